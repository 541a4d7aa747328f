// The platform the interface runs on, from the web view's platform text.

export type Platform = "macos" | "windows" | "linux" | "unknown";

export function platformText(): string {
  return typeof navigator === "undefined" ? "" : navigator.platform || "";
}

export function detectPlatform(text: string = platformText()): Platform {
  if (text.includes("Mac")) return "macos";
  if (text.includes("Win")) return "windows";
  if (text.includes("Linux")) return "linux";
  return "unknown";
}

// Path rules for the project directories the device scan includes.

import { detectPlatform } from "../boot/platform";

// The path trimmed, with "/" separators and no trailing "/"; on Windows also
// lower-cased.
export function comparableSourcePath(path: string, windows = detectPlatform() === "windows"): string {
  const comparable = path.trim().replace(/\\/g, "/").replace(/\/+$/, "");
  return windows ? comparable.toLowerCase() : comparable;
}

// Two comparable paths overlap when equal or when one lies inside the other.
export function sourcePathsOverlap(a: string, b: string): boolean {
  return a === b || a.startsWith(`${b}/`) || b.startsWith(`${a}/`);
}

// The last segment of the path, or the whole path when it has none.
export function sourceDisplayName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  const segment = trimmed.split(/[/\\]/).pop() ?? "";
  return segment === "" ? path : segment;
}

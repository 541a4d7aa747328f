// Shortcut texts ("Ctrl+Alt+J"): recording them from key presses and showing them.

import type { Platform } from "../boot/platform";

export const DEFAULT_CAPTURE_SHORTCUT = "Alt+X";
export const DEFAULT_LINK_SHORTCUT = "Alt+L";

export type RecordedKey = { kind: "cancel" } | { kind: "ignore" } | { kind: "accelerator"; accelerator: string };

interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const MODIFIER_KEYS = new Set(["Control", "Alt", "Shift", "Meta"]);

// The key of an accelerator from the physical key: letters, digits and F1 to F24.
function keyFromCode(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (m) return code;
  return null;
}

// What a key press means while a shortcut is being recorded.
export function recordKey(event: KeyLike): RecordedKey {
  if (event.key === "Escape") return { kind: "cancel" };
  if (MODIFIER_KEYS.has(event.key)) return { kind: "ignore" };
  const key = keyFromCode(event.code);
  if (key === null) return { kind: "ignore" };
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("Ctrl");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  if (event.metaKey) parts.push("Cmd");
  parts.push(key);
  return { kind: "accelerator", accelerator: parts.join("+") };
}

const MAC_SYMBOLS: Record<string, string> = {
  ctrl: "⌃",
  control: "⌃",
  alt: "⌥",
  option: "⌥",
  shift: "⇧",
  cmd: "⌘",
  command: "⌘",
  super: "⌘",
};

// The parts of a shortcut as shown: on macOS modifier symbols and upper-cased
// keys, elsewhere the parts as written.
export function shortcutDisplayParts(shortcut: string, platform: Platform): string[] {
  const parts = shortcut.split("+").map((part) => part.trim());
  if (platform !== "macos") return parts;
  return parts.map((part) => MAC_SYMBOLS[part.toLowerCase()] ?? part.toUpperCase());
}

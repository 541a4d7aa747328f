// Operations of the desktop shell itself, named "plugin:<area>|<operation>".
// Each window may call only the operations granted to it.

import type { JsonBytes, NoArgs } from "./types";

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

// A picture read from the clipboard, held by the shell under `rid` until
// the page closes that resource.
export interface ClipboardImage {
  rid: number;
  width: number;
  height: number;
  // 4 bytes per pixel, row by row without padding.
  rgba: Uint8Array;
}

export interface FrameworkCommands {
  "plugin:window|minimize": { args: NoArgs; answer: null };
  "plugin:window|toggle_maximize": { args: NoArgs; answer: null };
  "plugin:window|close": { args: NoArgs; answer: null };
  "plugin:window|is_maximized": { args: NoArgs; answer: boolean };
  "plugin:window|is_visible": { args: NoArgs; answer: boolean };
  "plugin:window|show": { args: NoArgs; answer: null };
  "plugin:window|set_focus": { args: NoArgs; answer: null };
  "plugin:window|start_dragging": { args: NoArgs; answer: null };
  "plugin:window|internal_toggle_maximize": { args: NoArgs; answer: null };
  "plugin:window|set_size": { args: { width: number; height: number }; answer: null };
  // "light", "dark", or null for no fixed theme (follow the system).
  "plugin:window|set_theme": { args: { theme: "light" | "dark" | null }; answer: null };
  // The keys held for the quick-import page while its window was shown before it.
  "plugin:window|take_held_keys": { args: NoArgs; answer: { text: string; submit: boolean } };
  "plugin:dialog|open": { args: OpenDialogOptions; answer: string | string[] | null };
  "plugin:dialog|save": { args: SaveDialogOptions; answer: string | null };
  "plugin:autostart|is_enabled": { args: NoArgs; answer: boolean };
  "plugin:autostart|enable": { args: NoArgs; answer: null };
  "plugin:autostart|disable": { args: NoArgs; answer: null };
  "plugin:app|version": { args: NoArgs; answer: string };
  "plugin:app|name": { args: NoArgs; answer: string };
  "plugin:app|identifier": { args: NoArgs; answer: string };
  "plugin:shell|open": { args: { url: string }; answer: null };
  "plugin:clipboard-manager|write_text": { args: { text: string }; answer: null };
  // An encoded picture (PNG), put on the clipboard as an image.
  "plugin:clipboard-manager|write_image": { args: { bytes: JsonBytes }; answer: null };
  "plugin:clipboard-manager|read_image": { args: NoArgs; answer: ClipboardImage };
  // The clipboard's picture as PNG bytes: the clipboard's own PNG when it
  // holds one, else its picture encoded once by the shell.
  "plugin:clipboard-manager|read_image_png": { args: NoArgs; answer: Uint8Array };
  "plugin:image|size": { args: { rid: number }; answer: { width: number; height: number } };
  "plugin:image|rgba": { args: { rid: number }; answer: Uint8Array };
  "plugin:resources|close": { args: { rid: number }; answer: null };
  "plugin:process|exit": { args: NoArgs; answer: null };
  "plugin:event|emit": { args: { event: string; payload?: unknown }; answer: null };
}

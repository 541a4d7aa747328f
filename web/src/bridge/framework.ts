// Operations of the desktop shell itself (windows, dialogs, launch at login,
// application information, opening links), reached through the bridge as
// named operations "plugin:<area>|<operation>". Each window may call only
// the operations granted to it; a refused or unknown operation rejects like
// any failed command.

import { getBridge, invoke } from "./core";
import type { OpenDialogOptions, SaveDialogOptions } from "./map";

export type { OpenDialogOptions, SaveDialogOptions } from "./map";

export type WindowLabel = "main" | "quick-import" | string;

// The label of the window this page runs in. The shell names it on the
// bridge; without a readable label the page counts as the main window.
export function currentWindowLabel(): WindowLabel {
  try {
    const label = (getBridge() as unknown as { label?: unknown } | undefined)?.label;
    return typeof label === "string" && label !== "" ? label : "main";
  } catch {
    return "main";
  }
}

// Whether the window shows what lies behind it where the page draws
// nothing: the shell says so on the bridge (a transparent window on a
// compositing screen). Without a compositor the uncovered corners of a
// rounded card would show black, so such a page draws square corners.
export function windowShowsThrough(): boolean {
  try {
    return (getBridge() as unknown as { transparent?: unknown } | undefined)?.transparent !== false;
  } catch {
    return true;
  }
}

const done = () => undefined;

// Window operations act on the window of the calling page.
export const appWindow = {
  minimize: () => invoke("plugin:window|minimize", {}).then(done),
  toggleMaximize: () => invoke("plugin:window|toggle_maximize", {}).then(done),
  close: () => invoke("plugin:window|close", {}).then(done),
  isMaximized: () => invoke("plugin:window|is_maximized", {}),
  startDragging: () => invoke("plugin:window|start_dragging", {}).then(done),
  internalToggleMaximize: () => invoke("plugin:window|internal_toggle_maximize", {}).then(done),
  // "light", "dark", or null for no fixed theme (follow the system).
  setTheme: (theme: "light" | "dark" | null) => invoke("plugin:window|set_theme", { theme }).then(done),
  // The keys the shell held for this page while its window was shown before
  // the page could take them (the quick-import window only): the text they
  // typed and pasted, and whether Enter was pressed.
  takeHeldKeys: () => invoke("plugin:window|take_held_keys", {}),
};

// The native file or folder picker: the chosen path(s), or null when cancelled.
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { ...options });
}

// The native save dialog: the chosen path, or null when cancelled.
export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invoke("plugin:dialog|save", { ...options });
}

// Puts an encoded picture (PNG) on the system clipboard as an image.
export function writeClipboardImage(png: Uint8Array): Promise<void> {
  return invoke("plugin:clipboard-manager|write_image", { bytes: Array.from(png) }).then(done);
}

// The clipboard's picture as PNG bytes; rejects when it holds no picture.
export function readClipboardPng(): Promise<Uint8Array> {
  return invoke("plugin:clipboard-manager|read_image_png", {});
}

// Ends the application (as the tray's quit item does).
export function exitApp(): Promise<void> {
  return invoke("plugin:process|exit", {}).then(done);
}

export const autostart = {
  isEnabled: () => invoke("plugin:autostart|is_enabled"),
  enable: () => invoke("plugin:autostart|enable").then(done),
  disable: () => invoke("plugin:autostart|disable").then(done),
};

// The running application's version text.
export function appVersion(): Promise<string> {
  return invoke("plugin:app|version");
}

// Opens an address in the user's default browser.
export async function shellOpen(url: string): Promise<void> {
  await invoke("plugin:shell|open", { url });
}

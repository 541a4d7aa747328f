// Operations of the desktop shell itself (windows, dialogs, launch at login,
// application information, opening links), reached through the bridge as
// named operations "plugin:<area>|<operation>". Each window may call only
// the operations granted to it; a refused or unknown operation rejects like
// any failed command.

import { getBridge, invokeDirect } from "./core";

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

// Window operations act on the window of the calling page.
function windowOp<T = unknown>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
  return invokeDirect<T>(`plugin:window|${operation}`, args);
}

export const appWindow = {
  minimize: () => windowOp<void>("minimize"),
  toggleMaximize: () => windowOp<void>("toggle_maximize"),
  close: () => windowOp<void>("close"),
  isMaximized: () => windowOp<boolean>("is_maximized"),
  startDragging: () => windowOp<void>("start_dragging"),
  internalToggleMaximize: () => windowOp<void>("internal_toggle_maximize"),
  // "light", "dark", or null for no fixed theme (follow the system).
  setTheme: (theme: "light" | "dark" | null) => windowOp<void>("set_theme", { theme }),
};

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

// The native file or folder picker: the chosen path(s), or null when cancelled.
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invokeDirect<string | string[] | null>("plugin:dialog|open", { ...options });
}

// The native save dialog: the chosen path, or null when cancelled.
export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return invokeDirect<string | null>("plugin:dialog|save", { ...options });
}

export const autostart = {
  isEnabled: () => invokeDirect<boolean>("plugin:autostart|is_enabled"),
  enable: () => invokeDirect<void>("plugin:autostart|enable"),
  disable: () => invokeDirect<void>("plugin:autostart|disable"),
};

// The running application's version text.
export function appVersion(): Promise<string> {
  return invokeDirect<string>("plugin:app|version");
}

// Opens an address in the user's default browser.
export function shellOpen(url: string): Promise<void> {
  return invokeDirect<void>("plugin:shell|open", { url });
}

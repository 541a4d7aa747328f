// The interface theme: resolved from the setting (following the system while
// it is "system"), applied as a class on the document, and mirrored into the
// native window on macOS.

import { useEffect, useState } from "react";

import { isDesktop } from "../bridge/core";
import { appWindow } from "../bridge/framework";
import { detectPlatform } from "../boot/platform";

// The theme preference: a fixed theme, or the system's.
export type ThemeSetting = "light" | "dark" | "system";

export type ResolvedTheme = "light" | "dark";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemDark(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

export function resolveTheme(setting: ThemeSetting, dark = systemDark()): ResolvedTheme {
  if (setting === "dark") return "dark";
  if (setting === "system") return dark ? "dark" : "light";
  return "light";
}

// The resolved theme, following the system's appearance while the setting is "system".
export function useResolvedTheme(setting: ThemeSetting): ResolvedTheme {
  const [dark, setDark] = useState(systemDark);
  useEffect(() => {
    if (setting !== "system" || typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_QUERY);
    setDark(query.matches);
    const onChange = (event: MediaQueryListEvent) => setDark(event.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, [setting]);
  return resolveTheme(setting, dark);
}

const OPAQUE_ROOT_CLASS = "tarnix-opaque-root";

// The first-frame script paints the root element with the boot colour, an
// inline style that would outlive every later theme change (and show in the
// window's corners). Once the stylesheet applies, the theme's styles take
// over: a root the script made opaque is marked so that it keeps the current
// theme's layout background, and the inline background is removed.
export function handOverBootBackground(root: HTMLElement): void {
  const boot = root.style.background;
  if (boot === "") return;
  if (boot !== "transparent") root.classList.add(OPAQUE_ROOT_CLASS);
  root.style.background = "";
}

export function applyThemeClass(element: Element, theme: ResolvedTheme): void {
  element.classList.remove("tarnix-light", "tarnix-dark");
  element.classList.add(`tarnix-${theme}`);
}

// On macOS inside the desktop app the native window follows the setting
// ("system" is sent as no fixed theme).
export function useNativeWindowTheme(setting: ThemeSetting): void {
  useEffect(() => {
    if (!isDesktop() || detectPlatform() !== "macos") return;
    appWindow.setTheme(setting === "system" ? null : setting).catch((error: unknown) => {
      console.warn("Failed to sync the native window theme:", error);
    });
  }, [setting]);
}

// The boot page's first-frame script, run as the page runs it, and the hand
// over of its background to the theme's styles once the shell is up.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import bootPage from "../../index.html?raw";

const firstFrameScript = [...bootPage.matchAll(/<script>([\s\S]*?)<\/script>/g)]
  .map((m) => m[1])
  .find((text) => text.includes("tarnix-settings"))!;

const root = document.documentElement;

// The colour as the style object reports it back.
function cssColour(colour: string): string {
  const probe = document.createElement("div");
  probe.style.background = colour;
  return probe.style.background;
}

function runFirstFrame() {
  const overlay = document.createElement("div");
  overlay.id = "boot-overlay";
  document.body.appendChild(overlay);
  new Function(firstFrameScript)();
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  document.getElementById("boot-overlay")?.remove();
  root.removeAttribute("style");
  root.className = "";
  vi.restoreAllMocks();
});

describe("first frame", () => {
  it.each([
    ["no record", null],
    ["the current version", { state: { theme: "dark" }, version: 0 }],
    ["a record without a version", { state: { theme: "dark" } }],
    ["another version", { state: { theme: "dark" }, version: 1 }],
    ["a light record", { state: { theme: "light" }, version: 0 }],
    ["a record without state", { version: 0 }],
  ])("with %s is dark exactly when the settings store reads the theme dark", async (_name, record) => {
    if (record !== null) localStorage.setItem("tarnix-settings", JSON.stringify(record));
    runFirstFrame();
    vi.resetModules();
    const { useSettingsStore } = await import("../state/settingsStore");
    const dark = useSettingsStore.getState().theme === "dark";
    expect(root.style.background).toBe(cssColour(dark ? "#1f1f1f" : "#f5f7fa"));
    expect(document.getElementById("boot-overlay")!.style.background).toBe(cssColour(dark ? "#1f1f1f" : "#f5f7fa"));
  });

  // A fresh import of the whole shell, its cloud client included: slow on a busy machine.
  it("hands the root's background over to the theme once the shell has mounted", async () => {
    localStorage.setItem("tarnix-settings", JSON.stringify({ state: { theme: "light" }, version: 0 }));
    runFirstFrame();
    expect(root.style.background).toBe(cssColour("#f5f7fa"));
    vi.resetModules();
    const { MainShell } = await import("./MainShell");
    const { useSettingsStore } = await import("../state/settingsStore");
    const { ToastProvider } = await import("../ui/Toast");
    render(
      <ToastProvider>
        <MainShell />
      </ToastProvider>,
    );
    act(() => useSettingsStore.getState().setTheme("dark"));
    expect(root.style.background).toBe("");
    expect([...root.classList].sort()).toEqual(["tarnix-dark", "tarnix-opaque-root"]);
  }, 20_000);
});

import { describe, expect, it } from "vitest";

import { shortcutDisplayParts, recordKey } from "./accelerator";
import { comparableSourcePath, sourceDisplayName, sourcePathsOverlap } from "../shared/paths";

describe("project folder paths", () => {
  it.each([
    ["/work/app", "/work/app", true],
    ["/work/app/sub", "/work/app", true],
    ["/work", "/work/app", true],
    ["/work/app2", "/work/app", false],
    ["/work/ap", "/work/app", false],
  ])("%s and %s overlap: %s", (a, b, expected) => {
    expect(sourcePathsOverlap(a, b)).toBe(expected);
  });

  it("compares trimmed paths with / separators, ignoring case only on Windows", () => {
    expect(comparableSourcePath("  C:\\Work\\App\\ ", false)).toBe("C:/Work/App");
    expect(comparableSourcePath("C:\\Work\\App", true)).toBe("c:/work/app");
    expect(sourcePathsOverlap(comparableSourcePath("/Work/App", false), comparableSourcePath("/work/app", false))).toBe(false);
  });

  it("names a source by its last segment", () => {
    expect(sourceDisplayName("/home/me/project/")).toBe("project");
    expect(sourceDisplayName("/")).toBe("/");
  });
});

describe("shortcut recording", () => {
  const press = (code: string, key: string, mods: Partial<Record<"ctrlKey" | "altKey" | "shiftKey" | "metaKey", boolean>> = {}) =>
    recordKey({ code, key, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });

  it.each([
    ["Control+Option+Command+J", press("KeyJ", "∆", { ctrlKey: true, altKey: true, metaKey: true }), "Ctrl+Alt+Cmd+J"],
    ["Shift+5", press("Digit5", "%", { shiftKey: true }), "Shift+5"],
    ["F12 alone", press("F12", "F12"), "F12"],
  ])("%s", (_name, result, accelerator) => {
    expect(result).toEqual({ kind: "accelerator", accelerator });
  });

  it.each([
    ["Space", press("Space", " ", { altKey: true })],
    ["an arrow key", press("ArrowUp", "ArrowUp")],
    ["F25", press("F25", "F25")],
    ["a lone modifier", press("ShiftLeft", "Shift", { shiftKey: true })],
  ])("ignores %s", (_name, result) => {
    expect(result).toEqual({ kind: "ignore" });
  });

  it("Escape cancels", () => {
    expect(press("Escape", "Escape")).toEqual({ kind: "cancel" });
  });

  it("shows modifier symbols on macOS only", () => {
    expect(shortcutDisplayParts("Ctrl+Alt+Cmd+J", "macos").join(" + ")).toBe("⌃ + ⌥ + ⌘ + J");
    expect(shortcutDisplayParts("cmd+shift+k", "macos").join("")).toBe("⌘⇧K");
    expect(shortcutDisplayParts("Alt + X", "linux")).toEqual(["Alt", "X"]);
  });
});

// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import App, { BRIDGE_ABSENT_TEXT, BRIDGE_PRESENT_TEXT } from "./App";
import type { TarnixBridge } from "./bridge";

const fakeBridge: TarnixBridge = {
  invoke: () => Promise.reject(new Error("not expected")),
  listen: () => Promise.resolve(1),
  unlisten: () => {},
  emit: () => {},
};

describe("App", () => {
  afterEach(() => {
    cleanup();
    delete window.__TARNIX__;
  });

  it.each([
    { name: "inside the desktop shell", bridge: fakeBridge, text: BRIDGE_PRESENT_TEXT, state: "present" },
    { name: "in a plain browser", bridge: undefined, text: BRIDGE_ABSENT_TEXT, state: "absent" },
  ])("reports the backend bridge $name", ({ bridge, text, state }) => {
    if (bridge) window.__TARNIX__ = bridge;
    render(<App />);
    expect(screen.getByRole("heading").textContent).toBe("Brevandor");
    const status = screen.getByText(text);
    expect(status.getAttribute("data-bridge")).toBe(state);
  });

  it("removes the boot overlay and reports ready once rendered", () => {
    const calls: string[] = [];
    window.__TARNIX__ = {
      ...fakeBridge,
      invoke: <T,>(name: string) => {
        calls.push(name);
        return Promise.resolve(null as T);
      },
    };
    const overlay = document.createElement("div");
    overlay.id = "boot-overlay";
    document.body.appendChild(overlay);
    render(<App />);
    expect(document.getElementById("boot-overlay")).toBeNull();
    expect(calls).toEqual(["main_window_ready"]);
  });
});

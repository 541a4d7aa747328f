import { beforeEach, describe, expect, it, vi } from "vitest";

import { NAVIGATION_KEY, startRoute } from "./navigation";

async function freshStore() {
  vi.resetModules();
  return (await import("./navigation")).useNavigationStore;
}

beforeEach(() => localStorage.clear());

describe("NavigationStore", () => {
  it("opens on the Device Skills page's library view signed out, on the Personal Skills page signed in", async () => {
    expect(startRoute(false)).toEqual({ page: "device-skills" });
    expect(startRoute(true)).toEqual({ page: "personal-skills" });
    const store = await freshStore();
    expect(store.getState()).toMatchObject({ route: { page: "device-skills" }, deviceScope: "global", selectedAgent: null });
  });

  it("never restores the route and persists only the sidebar's state", async () => {
    localStorage.setItem(
      NAVIGATION_KEY,
      JSON.stringify({ state: { route: { page: "settings" }, sidebarCollapsed: true, selectedAgent: "x", selectedProject: "/p" }, version: 0 }),
    );
    const store = await freshStore();
    expect(store.getState()).toMatchObject({
      route: { page: "device-skills" },
      sidebarCollapsed: true,
      selectedAgent: null,
      selectedProject: "/p",
      deviceScope: "project",
    });
    store.getState().navigate({ page: "settings" });
    store.getState().selectAgent("claude");
    const { state, version } = JSON.parse(localStorage.getItem(NAVIGATION_KEY)!);
    expect(version).toBe(0);
    expect(Object.keys(state).sort()).toEqual(["scopeCollapsed", "selectedProject", "sidebarCollapsed", "sidebarOrder"]);
    expect(state.selectedProject).toBeNull();
  });

  it("normalises a malformed sidebar order list by list", async () => {
    localStorage.setItem(
      NAVIGATION_KEY,
      JSON.stringify({ state: { sidebarOrder: { spaces: ["a", 1, "b", null], agents: "claude" } }, version: 0 }),
    );
    const store = await freshStore();
    expect(store.getState().sidebarOrder).toEqual({ spaces: ["a", "b"], agents: [], projects: [] });
  });

  it("replaces one order list and keeps the other two", async () => {
    const store = await freshStore();
    store.getState().setSidebarOrder("agents", ["b", "a"]);
    store.getState().setSidebarOrder("projects", ["/p"]);
    expect(store.getState().sidebarOrder).toEqual({ spaces: [], agents: ["b", "a"], projects: ["/p"] });
  });
});

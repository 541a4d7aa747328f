import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useAccountDialogs } from "../account/AccountHost";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { getDeviceId } from "../state/deviceId";
import { agent } from "../test/sidebarRecords";
import { useDetectedAgentsStore, useLibraryStore } from "../state/libraryStore";
import { writeDeviceScanSources } from "../state/scanSources";
import { SettingsLocale } from "../settings/SettingsLocale";
import { DEFAULT_SETTINGS, useSettingsStore } from "../state/settingsStore";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ToastProvider } from "../ui/Toast";
import { MainShell } from "./MainShell";
import { useNavigationStore } from "../chrome/navigation";

let bridge: FakeBridge | undefined;

function renderShell() {
  const overlay = document.createElement("div");
  overlay.id = "boot-overlay";
  document.body.appendChild(overlay);
  return render(
    <SettingsLocale>
      <ToastProvider>
        <MainShell />
      </ToastProvider>
    </SettingsLocale>,
  );
}

beforeEach(() => {
  localStorage.clear();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, scanSources: [] });
  useNavigationStore.setState({ route: { page: "personal-skills" } });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  bridge?.remove();
  bridge = undefined;
  vi.restoreAllMocks();
});

const ready = (b: FakeBridge) => b.calls.filter((c) => c.name === "main_window_ready");

describe("main shell", () => {
  it("reports ready only once the text font's faces for the first screen have loaded", async () => {
    const pending: (() => void)[] = [];
    const loaded = () => pending.forEach((resolve) => resolve());
    const requests: string[] = [];
    const load = vi.fn((font: string, text: string) => {
      requests.push(`${font}|${text}`);
      return new Promise<FontFace[]>((resolve) => pending.push(() => resolve([])));
    });
    Object.defineProperty(document, "fonts", { configurable: true, value: { load } });
    try {
      bridge = installFakeBridge({ main_window_ready: () => null, set_capture_shortcut: () => null, set_link_shortcut: () => null });
      renderShell();
      await waitFor(() => expect(load).toHaveBeenCalled());
      expect(requests.every((request) => request.includes("MiSans|"))).toBe(true);
      expect(requests.some((request) => request.includes("全"))).toBe(true);
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(ready(bridge)).toHaveLength(0);
      await act(async () => loaded());
      await waitFor(() => expect(ready(bridge!)).toHaveLength(1));
    } finally {
      delete (document as { fonts?: unknown }).fonts;
    }
  });

  it("inside the desktop app removes the boot overlay and reports ready once", async () => {
    bridge = installFakeBridge({ main_window_ready: () => null, set_capture_shortcut: () => null, set_link_shortcut: () => null });
    const view = renderShell();
    expect(document.getElementById("boot-overlay")).toBeNull();
    await waitFor(() => expect(ready(bridge!)).toHaveLength(1));
    act(() => useSettingsStore.getState().setLocale("en-US"));
    view.rerender(
      <SettingsLocale>
        <ToastProvider>
          <MainShell />
        </ToastProvider>
      </SettingsLocale>,
    );
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(ready(bridge)).toHaveLength(1);
  });

  it("in a plain browser still shows the shell, with no calls", () => {
    renderShell();
    expect(document.getElementById("boot-overlay")).toBeNull();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("个人空间");
  });

  it("registers both shortcuts at start (null for the defaults) and again when one changes", async () => {
    bridge = installFakeBridge({ main_window_ready: () => null });
    renderShell();
    expect(bridge.callsOf("set_capture_shortcut")).toEqual([{ shortcut: null }]);
    expect(bridge.callsOf("set_link_shortcut")).toEqual([{ shortcut: null }]);
    act(() => useSettingsStore.getState().setLinkShortcut("Alt+K"));
    expect(bridge.callsOf("set_link_shortcut")).toEqual([{ shortcut: null }, { shortcut: "Alt+K" }]);
  });

  it("keeps the directory watcher on the project sources from the start", async () => {
    writeDeviceScanSources(getDeviceId(), [{ path: "/work/proj", kind: "project" }]);
    bridge = installFakeBridge({ main_window_ready: () => null, configure_scan_watcher: () => 4 });
    renderShell();
    await act(() => Promise.resolve());
    expect(bridge.callsOf("configure_scan_watcher").at(-1)).toEqual({ sources: [{ path: "/work/proj", kind: "project" }] });
  });

  it("opens the settings page on the tray's preferences action and ignores other payloads", async () => {
    bridge = installFakeBridge({ main_window_ready: () => null });
    renderShell();
    await act(() => Promise.resolve());
    act(() => bridge!.dispatch("tray://action", "something-else"));
    expect(useNavigationStore.getState().route.page).toBe("personal-skills");
    act(() => bridge!.dispatch("tray://action", "preferences"));
    // The settings page's code loads when it is first opened, which takes
    // longer than waitFor's default second on a busy machine.
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("设置"), { timeout: 10_000 });
  });

  it("applies the theme to the document and the frame, and the locale to its language and title", () => {
    renderShell();
    expect(document.documentElement.classList.contains("tarnix-light")).toBe(true);
    act(() => useSettingsStore.getState().setTheme("dark"));
    expect(document.documentElement.classList.contains("tarnix-dark")).toBe(true);
    expect(document.documentElement.classList.contains("tarnix-light")).toBe(false);
    expect(document.querySelector(".layout")!.classList.contains("tarnix-dark")).toBe(true);
    act(() => useSettingsStore.getState().setLocale("ko-KR"));
    expect(document.documentElement.lang).toBe("ko-KR");
    expect(document.title).toBe("Brevandor");
  });

  it.each([
    ["Linux x86_64", 0],
    ["Win32", 3],
  ])("on %s draws %i title-bar buttons of its own", (platform, buttons) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    renderShell();
    expect(document.querySelectorAll(".window-titlebar")).toHaveLength(buttons === 0 ? 0 : 1);
    expect(document.querySelectorAll(".window-titlebar__button")).toHaveLength(buttons);
  });

  it("marks the root while the window is maximised", async () => {
    bridge = installFakeBridge({ main_window_ready: () => null, "plugin:window|is_maximized": () => true });
    renderShell();
    await waitFor(() => expect(document.documentElement.classList.contains("tarnix-window-maximized")).toBe(true));
    expect(bridge.callsOf("plugin:window|is_maximized")).toEqual([{}]);
  });

  it("scans once at start, so the sidebar lists every detected tool on any page, loading instead of 0 until then", async () => {
    useLibraryStore.setState({ libraryViews: [], scannedSkills: [], lastScanOwnerUserId: undefined });
    useDetectedAgentsStore.setState({ detectedAgents: [] });
    let finish: (result: unknown) => void = () => undefined;
    bridge = installFakeBridge({
      main_window_ready: () => null,
      scan_agents: () => new Promise((resolve) => (finish = resolve)),
      get_skill_scan_state: () => ({ firstSeen: {}, lastScanPaths: [] }),
      save_skill_scan_state: () => null,
      list_library_skills: () => [],
    });
    renderShell();
    await waitFor(() => expect(bridge!.callsOf("scan_agents")).toHaveLength(1));
    const scope = screen.getByRole("region", { name: "本地" });
    const counts = () => Array.from(scope.querySelectorAll(".sidebar__entry-count")).map((count) => count.textContent);
    expect(scope.getAttribute("aria-busy")).toBe("true");
    expect(counts()).toEqual([""]);
    await act(async () => finish({ agents: [agent("codex"), agent("cursor")], skills: [], issues: [] }));
    await waitFor(() => expect(counts()).toEqual(["0", "0", "0"]));
    expect(within(scope).getByRole("button", { name: /Codex/ })).not.toBeNull();
    expect(scope.getAttribute("aria-busy")).toBeNull();
    expect(bridge.callsOf("scan_agents")).toHaveLength(1);
  });

  it.each([
    ["opens the first tool holding skills when the library has none", [], "codex"],
    ["stays on the library view when the library holds skills", [{ id: "kept", relPath: "kept", deployments: [] }], null],
  ])("signed out, %s", async (_name, views, tool) => {
    useNavigationStore.setState({ route: { page: "device-skills" }, deviceScope: "global", selectedAgent: null, selectedProject: null });
    useLibraryStore.setState({ libraryViews: [], scannedSkills: [], lastScanOwnerUserId: undefined });
    const skill = {
      name: "fmt",
      path: "/h/.codex/skills/fmt",
      slug: "fmt",
      icon: null,
      agentToolType: "codex",
      contentHash: null,
      directoryHash: null,
      version: null,
      description: null,
      source: "tool_installed",
      projectRoot: null,
      createdAt: null,
      modifiedAt: null,
    };
    bridge = installFakeBridge({
      main_window_ready: () => null,
      scan_agents: () => ({ agents: [agent("cursor"), agent("codex")], skills: [skill], issues: [] }),
      get_skill_scan_state: () => ({ firstSeen: {}, lastScanPaths: [] }),
      save_skill_scan_state: () => null,
      list_library_skills: () => views,
      observe_library_cloud_versions: () => null,
    });
    renderShell();
    await waitFor(() => expect(useLibraryStore.getState().lastScanOwnerUserId).toBeNull());
    await waitFor(() => expect(bridge!.callsOf("list_library_skills").length).toBeGreaterThan(1));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(useNavigationStore.getState().selectedAgent).toBe(tool);
    if (tool !== null) expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Codex");
  });

  it.each(["点击登录", "新建空间", "立即登录"])("opens the sign-in dialog when %s is clicked signed out", async (name) => {
    useAccountDialogs.setState({ signIn: null });
    renderShell();
    fireEvent.click(screen.getByRole("button", { name }));
    expect(await screen.findByRole("dialog", { name: "登录 Brevandor" }, { timeout: 10_000 })).not.toBeNull();
  });
});

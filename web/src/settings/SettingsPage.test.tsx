import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { backendFailure, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ToastProvider } from "../ui/Toast";
import { diagnosticsFileName, nextClickCount, SettingsPage } from "./SettingsPage";
import { SettingsLocale } from "./SettingsLocale";
import { DEFAULT_SETTINGS, useSettingsStore } from "../state/settingsStore";
import { useUpdaterStore } from "./updaterStore";

let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, scanSources: [] });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  bridge = installFakeBridge({
    "plugin:autostart|is_enabled": () => false,
    "plugin:app|version": () => "0.7.4",
  });
});
afterEach(() => {
  cleanup();
  bridge.remove();
  vi.restoreAllMocks();
});

function renderPage() {
  return render(
    <SettingsLocale>
      <ToastProvider>
        <SettingsPage />
      </ToastProvider>
    </SettingsLocale>,
  );
}

const captureField = () => screen.getByRole("textbox", { name: "截图采集" });

describe("shortcut recording", () => {
  it("sends the recorded accelerator and keeps it once the backend took it", async () => {
    bridge.on("set_capture_shortcut", () => null);
    renderPage();
    expect((captureField() as HTMLInputElement).value).toBe("Alt + X");
    fireEvent.click(captureField());
    expect(screen.getByText("请按下新的快捷键组合")).not.toBeNull();
    fireEvent.keyDown(window, { key: "Shift", code: "ShiftLeft", shiftKey: true });
    fireEvent.keyDown(window, { key: " ", code: "Space", ctrlKey: true });
    expect(bridge.callsOf("set_capture_shortcut")).toEqual([]);
    fireEvent.keyDown(window, { key: "j", code: "KeyJ", ctrlKey: true, altKey: true });
    await screen.findByText("快捷键已更新。");
    expect(bridge.callsOf("set_capture_shortcut")).toEqual([{ shortcut: "Ctrl+Alt+J" }]);
    expect(useSettingsStore.getState().captureShortcut).toBe("Ctrl+Alt+J");
    expect((captureField() as HTMLInputElement).value).toBe("Ctrl + Alt + J");
  });

  it("keeps the stored shortcut when the backend refuses it", async () => {
    renderPage();
    fireEvent.click(screen.getByRole("textbox", { name: "链接采集" }));
    fireEvent.keyDown(window, { key: "k", code: "KeyK", altKey: true });
    await screen.findByText("快捷键注册失败，可能已被其他应用占用，请换一个组合。");
    expect(bridge.callsOf("set_link_shortcut")).toEqual([{ shortcut: "Alt+K" }]);
    expect(useSettingsStore.getState().linkShortcut).toBeNull();
  });

  it("stops on Escape without sending anything", () => {
    renderPage();
    fireEvent.click(captureField());
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    expect(captureField()).not.toBeNull();
    expect(bridge.calls.some((c) => c.name === "set_capture_shortcut")).toBe(false);
  });
});

describe("project folders", () => {
  const realPaths: Record<string, string> = { "/links/app": "/work/app", "/work/": "/work" };
  beforeEach(() => {
    bridge.on("canonicalize_scan_source_path", (args) => {
      const { path } = args as { path: string };
      return realPaths[path] ?? path;
    });
  });

  const addButton = () => screen.getByRole("button", { name: "添加项目" });

  it("adds a folder chosen in the native picker under its canonical path", async () => {
    bridge.on("plugin:dialog|open", () => "/links/app");
    renderPage();
    expect(screen.getByText("尚未添加项目")).not.toBeNull();
    fireEvent.click(addButton());
    await screen.findByText("项目已添加，正在刷新设备技能。");
    expect(bridge.callsOf("plugin:dialog|open")).toEqual([
      { directory: true, multiple: false, title: "添加项目" },
    ]);
    expect(useSettingsStore.getState().scanSources).toEqual([{ path: "/work/app", kind: "project" }]);
    expect(screen.getByText("app")).not.toBeNull();
  });

  it.each([
    ["inside a listed folder", "/work/app/sub"],
    ["containing a listed folder", "/work"],
    ["the same folder through a link", "/links/app"],
  ])("refuses a folder %s", async (_name, chosen) => {
    useSettingsStore.getState().setScanSources([{ path: "/work/app", kind: "project" }]);
    bridge.on("plugin:dialog|open", () => chosen);
    renderPage();
    fireEvent.click(addButton());
    await screen.findByText("该项目与已添加项目的目录范围重复。");
    expect(useSettingsStore.getState().scanSources).toHaveLength(1);
  });

  it("does nothing when the picker is cancelled", async () => {
    bridge.on("plugin:dialog|open", () => null);
    renderPage();
    fireEvent.click(addButton());
    await waitFor(() => expect((addButton() as HTMLButtonElement).disabled).toBe(false));
    expect(bridge.callsOf("canonicalize_scan_source_path")).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows the picker failure inline when a command is missing", async () => {
    bridge.on("plugin:dialog|open", () => "/x");
    bridge.on("canonicalize_scan_source_path", () => {
      throw "Command canonicalize_scan_source_path not found";
    });
    renderPage();
    fireEvent.click(addButton());
    await screen.findByText("无法添加该目录，请检查目录是否存在以及 Brevandor 是否有访问权限。");
  });

  it("removes a folder", async () => {
    useSettingsStore.getState().setScanSources([{ path: "/work/app", kind: "project" }, { path: "/other", kind: "project" }]);
    renderPage();
    fireEvent.click(screen.getAllByRole("button", { name: "移除" })[0]);
    await screen.findByText("项目已移除，正在刷新设备技能。");
    expect(useSettingsStore.getState().scanSources).toEqual([{ path: "/other", kind: "project" }]);
  });
});

describe("diagnostics console", () => {
  it("counts clicks within 3 s of the previous one", () => {
    let state = { count: 0, at: Number.NEGATIVE_INFINITY };
    for (const at of [0, 1000, 4000, 4100, 7200]) state = nextClickCount(state, at);
    expect(state.count).toBe(1);
    expect(nextClickCount({ count: 4, at: 100 }, 3100).count).toBe(5);
  });

  it("hints at the fifth click and opens at the tenth", async () => {
    bridge.on("open_diagnostics_console", () => null);
    renderPage();
    const version = await screen.findByRole("button", { name: "v0.7.4" });
    for (let i = 0; i < 4; i++) fireEvent.click(version);
    expect(screen.queryByText(/诊断控制台/)).toBeNull();
    fireEvent.click(version);
    expect(screen.getByText("再连续点击 5 次可打开诊断控制台。")).not.toBeNull();
    for (let i = 0; i < 5; i++) fireEvent.click(version);
    await screen.findByText("诊断控制台已打开。");
    expect(bridge.callsOf("open_diagnostics_console")).toHaveLength(1);
  });

  it("reports a console that cannot open", async () => {
    bridge.on("open_diagnostics_console", () => {
      throw "no console here";
    });
    renderPage();
    const version = await screen.findByRole("button", { name: "v0.7.4" });
    for (let i = 0; i < 10; i++) fireEvent.click(version);
    expect((await screen.findByRole("alert")).textContent).toBe("当前环境无法打开诊断控制台。");
  });
});

describe("the rest of the page", () => {
  it("shows the built-in version when the running one cannot be read", async () => {
    bridge.on("plugin:app|version", () => {
      throw "refused";
    });
    renderPage();
    await act(() => Promise.resolve());
    expect(screen.getByRole("button", { name: "v0.7.4" })).not.toBeNull();
  });

  it("mirrors the system's launch-at-login state and restores the switch when a change fails", async () => {
    bridge.on("plugin:autostart|enable", () => {
      throw new Error("permission denied by policy");
    });
    renderPage();
    const toggle = screen.getByRole("switch", { name: "开机自启动" });
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("false"));
    await waitFor(() => expect((toggle as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(toggle);
    await screen.findByText("permission denied by policy");
    expect(useSettingsStore.getState().autoStart).toBe(false);
  });

  it("switches theme and language at once", () => {
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "深色" }));
    expect(useSettingsStore.getState().theme).toBe("dark");
    fireEvent.click(screen.getByRole("combobox"));
    fireEvent.click(screen.getByRole("option", { name: "English" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Settings");
  });

  it("keeps auto-install's value but disables it while auto-check is off", () => {
    useSettingsStore.setState({ autoInstallUpdate: true });
    renderPage();
    fireEvent.click(screen.getByRole("switch", { name: "自动检查更新" }));
    const autoInstall = screen.getByRole("switch", { name: "自动安装更新" }) as HTMLButtonElement;
    expect(autoInstall.disabled).toBe(true);
    expect(autoInstall.getAttribute("aria-checked")).toBe("true");
  });

  it("exports diagnostics to the path chosen in the save dialog", async () => {
    bridge.on("plugin:dialog|save", () => "/tmp/out.zip");
    bridge.on("export_diagnostics", () => null);
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "导出诊断包" }));
    await screen.findByText("诊断包已导出。");
    expect(bridge.callsOf("plugin:dialog|save")).toEqual([
      { title: "导出诊断包", defaultPath: diagnosticsFileName(), filters: [{ name: "Zip", extensions: ["zip"] }] },
    ]);
    expect(bridge.callsOf("export_diagnostics")).toEqual([{ savePath: "/tmp/out.zip" }]);
    expect(diagnosticsFileName(new Date(Date.UTC(2024, 0, 2, 23)))).toBe("brevandor-diagnostics-2024-01-02.zip");
  });

  it("shows how far a running export is on its button, and takes it back when the export ends", async () => {
    bridge.on("plugin:dialog|save", () => "/tmp/out.zip");
    let finish: (value: null) => void = () => undefined;
    bridge.on("export_diagnostics", () => new Promise<null>((resolve) => (finish = resolve)));
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "导出诊断包" }));
    const running = await screen.findByRole("button", { name: "正在导出诊断包… 0%" });
    expect((running as HTMLButtonElement).disabled).toBe(true);
    const table: [unknown, string][] = [
      [{ done: 50, total: 100 }, "正在导出诊断包… 50%"],
      [{ done: 999, total: 1000 }, "正在导出诊断包… 99%"],
      [{ done: "1", total: 2 }, "正在导出诊断包… 99%"],
      [{ done: 3, total: 2 }, "正在导出诊断包… 99%"],
      [{ done: 1000, total: 1000 }, "正在导出诊断包… 100%"],
    ];
    for (const [payload, label] of table) {
      act(() => bridge.dispatch("diagnostics-export-progress", payload));
      expect(screen.getByRole("button", { name: label })).toBe(running);
    }
    await act(async () => finish(null));
    await screen.findByText("诊断包已导出。");
    act(() => bridge.dispatch("diagnostics-export-progress", { done: 1, total: 2 }));
    const idle = screen.getByRole("button", { name: "导出诊断包" });
    expect((idle as HTMLButtonElement).disabled).toBe(false);
  });

  it("copies the diagnostic summary, and says so when the clipboard refuses it", async () => {
    bridge.on("plugin:clipboard-manager|write_text", () => null);
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "复制诊断摘要" }));
    await screen.findByText("诊断摘要已复制。");
    const [{ text }] = bridge.callsOf("plugin:clipboard-manager|write_text") as { text: string }[];
    expect(text).toMatch(/^Brevandor v\S+\nplatform: \S+\nlocale: \S+\nlast error: /);

    bridge.on("plugin:clipboard-manager|write_text", () => Promise.reject(new Error("no clipboard")));
    fireEvent.click(screen.getByRole("button", { name: "复制诊断摘要" }));
    await screen.findByText("复制诊断摘要失败。");
  });

  it("outside the desktop app disables export and saves no shortcut", () => {
    bridge.remove();
    renderPage();
    expect((screen.getByRole("button", { name: "导出诊断包" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(captureField());
    fireEvent.keyDown(window, { key: "j", code: "KeyJ", altKey: true });
    expect(screen.getByText("请按下新的快捷键组合")).not.toBeNull();
  });
});

describe("the update card", () => {
  const RELEASE = {
    tag_name: "v0.8.0",
    body: "notes",
    html_url: "https://brevandor.app/releases/0.8.0",
    published_at: "2026-05-01T08:30:00Z",
    assets: [{ name: "latest.json", browser_download_url: "https://dl.brevandor.app/releases/latest.json" }],
  };
  beforeEach(() => {
    useUpdaterStore.setState({ status: "idle", readyUpdate: null, downloadingVersion: null, downloadProgress: null, restored: true });
    bridge.on("get_runtime_bundle_info", () => ({ legacyBundle: false, installer: null }));
    bridge.on("fetch_app_release", () => RELEASE);
  });

  it.each([
    ["a refused package", () => bridge.on("download_signed_app_update", () => Promise.reject("签名更新下载失败: bad signature")), "更新检查失败，请稍后重试。"],
    ["a tag that is no version", () => bridge.on("fetch_app_release", () => ({ ...RELEASE, tag_name: "next" })), "更新源缺少有效版本号"],
    ["a release without a manifest", () => bridge.on("fetch_app_release", () => ({ ...RELEASE, assets: [] })), "该版本暂不支持应用内安装，请前往官网手动下载。"],
  ])("shows %s in the failure banner", async (_name, arrange, text) => {
    arrange();
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "检查更新" }));
    const banner = await screen.findByRole("alert");
    expect(banner.textContent).toContain("更新操作未完成");
    expect(banner.textContent).toContain(text);
    expect(banner.textContent).not.toContain("bad signature");
    expect(useUpdaterStore.getState().readyUpdate).toBeNull();
  });

  it("shows a source it could not reach once, in its own words", async () => {
    bridge.on("fetch_app_release", () =>
      Promise.reject(backendFailure("updateSourceFailed", "更新源检查失败: Could not resolve host: updates.example", { reason: "Could not resolve host: updates.example" }, "io")),
    );
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "检查更新" }));
    const banner = await screen.findByRole("alert");
    expect(banner.textContent).toContain("更新检查失败，请稍后重试。");
    expect(document.body.textContent).not.toContain("Could not resolve host");
    expect(document.body.textContent?.split("更新检查失败，请稍后重试。").length).toBe(2);
  });

  it("downloads on a manual check, then offers the upgrade", async () => {
    bridge.on("download_signed_app_update", () => ({ version: "0.8.0", filePath: "/cache/p.bin" }));
    bridge.on("install_signed_app_update", () => null);
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "检查更新" }));
    await screen.findByText("v0.8.0 已下载完成，可重启升级。");
    fireEvent.click(screen.getByRole("button", { name: "重启升级" }));
    await waitFor(() => expect(bridge.callsOf("install_signed_app_update")).toHaveLength(1));
  });

  it("says so when the version is the latest", async () => {
    bridge.on("fetch_app_release", () => ({ ...RELEASE, tag_name: "0.7.4" }));
    renderPage();
    fireEvent.click(screen.getByRole("button", { name: "检查更新" }));
    await waitFor(() => expect(screen.getAllByText("当前已是最新版本。").length).toBe(2));
  });
});

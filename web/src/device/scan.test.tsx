import { act, cleanup, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { ScanResult, SkillEntry } from "../bridge/map/scan";
import { DEFAULT_SETTINGS, useSettingsStore } from "../state/settingsStore";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ToastProvider } from "../ui/Toast";
import { useDetectedAgentsStore, useLibraryStore } from "../state/libraryStore";
import { useDeviceSkillScan, useSkillScan } from "./scan";

const initialLibrary = useLibraryStore.getState();
let bridge: FakeBridge;

const wrapper = ({ children }: { children: ReactNode }) => <ToastProvider>{children}</ToastProvider>;

const entry = (path: string, name = "s"): SkillEntry => ({
  name,
  path,
  slug: null,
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
});

const agent = { instanceId: "codex:default", toolType: "codex", version: null, adapter: "codex", skillDirs: ["/c"], configDir: null, binaryPath: null, detectionSources: [] };

// A scan_agents answer the test settles by hand.
function manualScans() {
  const pending: { resolve(result: ScanResult): void; reject(error: unknown): void }[] = [];
  bridge.on("scan_agents", () => new Promise((resolve, reject) => pending.push({ resolve, reject })));
  return pending;
}

const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

beforeEach(() => {
  useLibraryStore.setState(initialLibrary, true);
  useDetectedAgentsStore.setState({ detectedAgents: [] });
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, scanSources: [{ path: "/proj", kind: "project" }] });
  bridge = installFakeBridge({
    get_skill_scan_state: () => ({ firstSeen: {}, lastScanPaths: [] }),
    save_skill_scan_state: () => null,
    list_library_skills: () => [],
  });
});
afterEach(async () => {
  // The listings a scan leaves for after its frame reach this test's bridge.
  await act(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  cleanup();
  bridge.remove();
});

describe("useSkillScan", () => {
  it("lets callers join the scan in progress or queue one behind it", async () => {
    const scans = manualScans();
    const a = renderHook(() => useSkillScan(), { wrapper }).result;
    const b = renderHook(() => useSkillScan(), { wrapper }).result;
    let first!: Promise<ScanResult>, joined!: Promise<ScanResult>, queued!: Promise<ScanResult>;
    act(() => {
      first = a.current.runScan({ silent: true });
      joined = b.current.runScan();
      queued = b.current.runScan({ silent: true, afterCurrent: true });
    });
    await flush();
    expect(bridge.callsOf("scan_agents")).toEqual([{ sources: [{ path: "/proj", kind: "project" }] }]);
    const result = { agents: [], skills: [entry("/c/x")], issues: [] };
    scans[0].resolve(result);
    await act(async () => {
      expect(await first).toBe(result);
      expect(await joined).toBe(result);
    });
    await flush();
    expect(bridge.callsOf("scan_agents")).toHaveLength(2);
    scans[1].resolve(result);
    await act(() => queued);
    expect(a.current.status).toBe("success");
  });

  it("applies a result to the stores and keeps the held list when nothing changed", async () => {
    bridge.on("scan_agents", () => ({ agents: [agent], skills: [entry("/c/x")], issues: [{ path: "/c/y", code: "unreadable_skill", message: "m" }] }));
    const { result } = renderHook(() => useSkillScan(), { wrapper });
    await act(() => result.current.runScan({ silent: true }));
    const held = useLibraryStore.getState().scannedSkills;
    expect(useDetectedAgentsStore.getState().detectedAgents).toEqual([agent]);
    expect(useLibraryStore.getState()).toMatchObject({ scanIssues: [{ path: "/c/y" }], lastScanSkillPaths: ["/c/x"], lastScanOwnerUserId: null });
    // The library is listed again after each scan, once its frame is out.
    await waitFor(() => expect(bridge.callsOf("list_library_skills")).toHaveLength(1));

    const heldAgents = useDetectedAgentsStore.getState().detectedAgents;
    bridge.on("scan_agents", () => ({ agents: [{ ...agent }], skills: [entry("/c/x")], issues: [] }));
    await act(() => result.current.runScan({ silent: true }));
    expect(useLibraryStore.getState().scannedSkills).toBe(held);
    expect(useDetectedAgentsStore.getState().detectedAgents).toBe(heldAgents);
    expect(useLibraryStore.getState().scanIssues).toEqual([]);
    await waitFor(() => expect(bridge.callsOf("list_library_skills")).toHaveLength(2));
  });

  it.each([
    ["shown", false, ["扫描失败，请稍后重试。"]],
    ["silent", true, []],
  ])("a failed %s scan keeps the held data and reports the error", async (_, silent, toasts) => {
    bridge.on("scan_agents", () => ({ agents: [agent], skills: [entry("/c/x")], issues: [] }));
    const { result } = renderHook(() => useSkillScan(), { wrapper });
    await act(() => result.current.runScan({ silent: true }));
    const held = useLibraryStore.getState().scannedSkills;
    bridge.on("scan_agents", () => {
      throw "permission denied";
    });
    await act(() => expect(result.current.runScan({ silent })).rejects.toBe("permission denied"));
    expect(result.current).toMatchObject({ status: "error", error: "permission denied", scanning: false });
    expect(useLibraryStore.getState().scannedSkills).toBe(held);
    expect(useDetectedAgentsStore.getState().detectedAgents).toEqual([agent]);
    expect(screen.queryByText("全局扫描中")).toBeNull();
    expect(screen.queryAllByRole("alert").map((toast) => toast.textContent)).toEqual(toasts);
  });

  it("shows the loading toast while a shown scan runs", async () => {
    const scans = manualScans();
    const { result } = renderHook(() => useSkillScan(), { wrapper });
    let run!: Promise<ScanResult>;
    act(() => {
      run = result.current.runScan();
    });
    expect(screen.getByText("全局扫描中")).toBeTruthy();
    expect(result.current.scanning).toBe(true);
    scans[0].resolve({ agents: [], skills: [], issues: [] });
    await act(() => run);
    expect(screen.queryByText("全局扫描中")).toBeNull();
  });
});

describe("useDeviceSkillScan", () => {
  it("scans when opened without this account's skills, not again when they are held, and on an account switch", async () => {
    bridge.on("scan_agents", () => ({ agents: [], skills: [entry("/c/x")], issues: [] }));
    const view = renderHook(({ owner, count }) => useDeviceSkillScan(owner, count), {
      wrapper,
      initialProps: { owner: null as string | null, count: 0 },
    });
    await flush();
    expect(bridge.callsOf("scan_agents")).toHaveLength(1);
    view.rerender({ owner: null, count: 1 });
    view.unmount();

    renderHook(() => useDeviceSkillScan(null, 1), { wrapper });
    await flush();
    expect(bridge.callsOf("scan_agents")).toHaveLength(1);

    renderHook(() => useDeviceSkillScan("user-2", 1), { wrapper });
    await flush();
    expect(bridge.callsOf("scan_agents")).toHaveLength(2);
    expect(screen.queryByText("全局扫描中")).toBeNull();
  });

  it("reloads icons after a shown scan, not after a silent one", async () => {
    bridge.on("scan_agents", () => ({ agents: [], skills: [entry("/c/x")], issues: [] }));
    const { result } = renderHook(() => useDeviceSkillScan(null, 0), { wrapper });
    await flush();
    expect(result.current.iconReloadToken).toBe(0);
    await act(() => result.current.runScan());
    expect(result.current.iconReloadToken).toBe(1);
    act(() => result.current.markIconFilesChanged());
    expect(result.current.iconReloadToken).toBe(2);
  });
});

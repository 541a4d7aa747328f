import { act, cleanup, renderHook, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ScanResult } from "../bridge/map/scan";
import { DEFAULT_SETTINGS, useSettingsStore } from "../state/settingsStore";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ToastProvider } from "../ui/Toast";
import { useLibraryStore } from "../state/libraryStore";
import { firstScreenDrawn, holdUntilFirstScreen } from "../state/firstScreen";
import { useScanSourceWatcher } from "./watcher";

const initialLibrary = useLibraryStore.getState();
const EMPTY: ScanResult = { agents: [], skills: [], issues: [] };
const WARNING = "目录自动监听未能启动，仍可使用手动刷新。";
let bridge: FakeBridge;

const wrapper = ({ children }: { children: ReactNode }) => <ToastProvider>{children}</ToastProvider>;
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const scans = () => bridge.callsOf("scan_agents").length;
const warnings = () => screen.queryAllByText(WARNING).length;

beforeEach(() => {
  vi.useFakeTimers();
  useLibraryStore.setState(initialLibrary, true);
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, scanSources: [] });
  bridge = installFakeBridge({
    scan_agents: () => EMPTY,
    configure_scan_watcher: () => 3,
    get_skill_scan_state: () => ({ firstSeen: {}, lastScanPaths: [] }),
    save_skill_scan_state: () => null,
    list_library_skills: () => [],
  });
});
afterEach(() => {
  cleanup();
  bridge.remove();
  vi.useRealTimers();
});

describe("useScanSourceWatcher", () => {
  it("rescans once 240 ms after the last of several events", async () => {
    renderHook(() => useScanSourceWatcher(), { wrapper });
    await advance(0);
    for (let i = 0; i < 5; i++) {
      act(() => bridge.dispatch("scan-sources-changed", "/c/x"));
      await advance(50);
    }
    expect(scans()).toBe(0);
    await advance(239);
    expect(scans()).toBe(1);
    await advance(1000);
    expect(scans()).toBe(1);
    // The scan may have found new project skill directories to watch.
    expect(bridge.callsOf("configure_scan_watcher")).toHaveLength(2);
  });

  it("runs exactly one more rescan for events that arrive during a rescan", async () => {
    const answers: (() => void)[] = [];
    bridge.on("scan_agents", () => new Promise((resolve) => answers.push(() => resolve(EMPTY))));
    renderHook(() => useScanSourceWatcher(), { wrapper });
    await advance(0);
    act(() => bridge.dispatch("scan-sources-changed", "/c/x"));
    await advance(240);
    expect(scans()).toBe(1);
    act(() => bridge.dispatch("scan-sources-changed", "/c/y"));
    await advance(240);
    act(() => bridge.dispatch("scan-sources-changed", "/c/z"));
    await advance(240);
    expect(scans()).toBe(1);
    answers[0]();
    await advance(0);
    expect(scans()).toBe(2);
    answers[1]();
    await advance(1000);
    expect(scans()).toBe(2);
  });

  it("configures the watcher at mount and rescans when the scan sources change", async () => {
    renderHook(() => useScanSourceWatcher(), { wrapper });
    await advance(1000);
    expect(scans()).toBe(0);
    act(() => {
      useSettingsStore.setState({ scanSources: [{ path: "/proj", kind: "project" }] });
    });
    await advance(240);
    expect(scans()).toBe(1);
    expect(bridge.callsOf("configure_scan_watcher")[1]).toEqual({ sources: [{ path: "/proj", kind: "project" }] });
    // The same content in a new list configures again but needs no rescan.
    act(() => {
      useSettingsStore.setState({ scanSources: [{ path: "/proj", kind: "project" }] });
    });
    await advance(1000);
    expect(scans()).toBe(1);
  });

  it("warns once for the same failure in a row and again after a success", async () => {
    let answer: () => number = () => {
      throw "inotify limit reached";
    };
    bridge.on("configure_scan_watcher", () => answer());
    renderHook(() => useScanSourceWatcher(), { wrapper });
    await advance(0);
    const replaceSources = async () => {
      act(() => {
        useSettingsStore.setState({ scanSources: [] });
      });
      await advance(0);
    };
    await replaceSources();
    expect(warnings()).toBe(1);
    answer = () => 3;
    await replaceSources();
    answer = () => {
      throw "inotify limit reached";
    };
    await replaceSources();
    expect(warnings()).toBe(2);
  });

  it("sets the watcher up once at start when its inputs settle before the first screen", async () => {
    holdUntilFirstScreen();
    renderHook(() => useScanSourceWatcher(), { wrapper });
    await advance(0);
    // The stored settings arrive: the same sources, as a new list.
    act(() => void useSettingsStore.setState({ scanSources: [] }));
    act(() => void useSettingsStore.setState({ scanSources: [] }));
    await advance(0);
    expect(bridge.callsOf("configure_scan_watcher")).toHaveLength(0);
    act(() => firstScreenDrawn());
    await advance(1000);
    expect(bridge.callsOf("configure_scan_watcher")).toEqual([{ sources: [] }]);
    expect(warnings()).toBe(0);
  });
});

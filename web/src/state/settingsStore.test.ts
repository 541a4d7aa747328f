import { beforeEach, describe, expect, it, vi } from "vitest";

import { DEVICE_ID_KEY } from "./deviceId";
import { installFakeBridge } from "../test/fakeBridge";
import { SCAN_SOURCES_KEY, SETTINGS_KEY, migrateLegacyScanSources, readDeviceScanSources } from "./scanSources";

const DEVICE = "device-1";

// A fresh store module, created over what local storage holds now.
async function freshStore() {
  vi.resetModules();
  return (await import("./settingsStore")).useSettingsStore;
}

function stored(): { state: Record<string, unknown>; version: number } {
  return JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "null");
}

const project = (path: string) => ({ path, kind: "project" as const });

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(DEVICE_ID_KEY, JSON.stringify(DEVICE));
});

describe("SettingsStore persistence", () => {
  it("starts from the defaults and writes { state, version: 0 } with the persisted fields only", async () => {
    const store = await freshStore();
    expect(store.getState()).toMatchObject({ locale: "zh-CN", theme: "light", autoStart: true, autoCheckUpdate: true, autoInstallUpdate: false, captureShortcut: null, errorReportingEnabled: true });
    store.getState().setTheme("dark");
    const record = stored();
    expect(record.version).toBe(0);
    expect(record.state.theme).toBe("dark");
    expect(Object.keys(record.state).sort()).toEqual(
      ["autoCheckUpdate", "autoInstallUpdate", "autoStart", "captureShortcut", "deviceName", "errorReportingEnabled", "lastImportWorkspaceId", "linkShortcut", "locale", "seenAnnouncementIds", "theme"],
    );
  });

  it("reads the record at creation, field by field, dropping fields of older versions", async () => {
    localStorage.setItem(
      SETTINGS_KEY,
      JSON.stringify({ state: { locale: "ja-JP", autoDownloadUpdate: true, scanSources: [project("/a")], linkShortcut: "Alt+K" }, version: 0 }),
    );
    const store = await freshStore();
    expect(store.getState()).toMatchObject({ locale: "ja-JP", linkShortcut: "Alt+K", theme: "light" });
    expect(store.getState()).not.toHaveProperty("autoDownloadUpdate");
    store.getState().setAutoStart(false);
    expect(stored().state).not.toHaveProperty("autoDownloadUpdate");
    expect(stored().state).not.toHaveProperty("scanSources");
  });

  it.each([
    ["another version", JSON.stringify({ state: { theme: "dark" }, version: 1 })],
    ["text that does not parse", "{not json"],
  ])("ignores a record with %s", async (_name, raw) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    localStorage.setItem(SETTINGS_KEY, raw);
    const store = await freshStore();
    expect(store.getState().theme).toBe("light");
    vi.restoreAllMocks();
  });

  it("adds seen announcements once each, in order", async () => {
    const store = await freshStore();
    store.getState().markAnnouncementsSeen(["a", "b"]);
    store.getState().markAnnouncementsSeen(["b", "c", "c"]);
    expect(store.getState().seenAnnouncementIds).toEqual(["a", "b", "c"]);
  });
});

describe("two windows over one record", () => {
  // Each window is a module instance of its own over the same storage.
  async function window() {
    vi.resetModules();
    return import("./settingsStore");
  }

  it("a window writes only its own changes, merged into the stored record, and follows the other's", async () => {
    const bridge = installFakeBridge();
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ state: { lastImportWorkspaceId: "team-a", linkShortcut: "Alt+K" }, version: 0 }));
    const main = await window();
    const quick = await window();
    main.useSettingsStore.getState().setLocale("en-US");
    main.useSettingsStore.getState().setTheme("dark");
    main.useSettingsStore.getState().setErrorReportingEnabled(false);
    // The quick window has not heard of these yet when it collects.
    quick.useSettingsStore.getState().setLastImportWorkspaceId("team-b");
    expect(stored().state).toMatchObject({
      locale: "en-US",
      theme: "dark",
      errorReportingEnabled: false,
      linkShortcut: "Alt+K",
      lastImportWorkspaceId: "team-b",
    });
    // A new start reads what both windows chose.
    expect((await window()).useSettingsStore.getState()).toMatchObject({ locale: "en-US", errorReportingEnabled: false, lastImportWorkspaceId: "team-b" });

    const announced = bridge.emitted.filter((event) => event.name === main.SETTINGS_CHANGED_EVENT).map((event) => event.args);
    expect(announced.map((payload) => (payload as { fields: unknown }).fields)).toEqual([
      { locale: "en-US" },
      { theme: "dark" },
      { errorReportingEnabled: false },
      { lastImportWorkspaceId: "team-b" },
    ]);
    for (const payload of announced) {
      main.receiveSettingsChange(payload);
      quick.receiveSettingsChange(payload);
    }
    expect(quick.useSettingsStore.getState()).toMatchObject({ locale: "en-US", theme: "dark", errorReportingEnabled: false });
    expect(main.useSettingsStore.getState().lastImportWorkspaceId).toBe("team-b");
    // A window's own announcement, heard after a later change of its own, changes nothing.
    main.useSettingsStore.getState().setTheme("light");
    main.receiveSettingsChange(announced[1]);
    expect(main.useSettingsStore.getState().theme).toBe("light");
    // Taking over the other's change writes nothing of this window's.
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ state: { theme: "system" }, version: 0 }));
    quick.receiveSettingsChange(announced[0]);
    expect(stored()).toEqual({ state: { theme: "system" }, version: 0 });
    bridge.remove();
  });
});

describe("scan sources per device", () => {
  it("keeps each device's list apart and normalises what it writes", async () => {
    localStorage.setItem(SCAN_SOURCES_KEY, JSON.stringify({ other: [project("/theirs")] }));
    const store = await freshStore();
    store.getState().setScanSources([project("/a"), project("/a"), { path: "/b", kind: "global" } as never, project("/c")]);
    expect(store.getState().scanSources).toEqual([project("/a"), project("/c")]);
    expect(JSON.parse(localStorage.getItem(SCAN_SOURCES_KEY)!)).toEqual({
      other: [project("/theirs")],
      [DEVICE]: [project("/a"), project("/c")],
    });
  });

  it.each([
    ["a list", [project("/x"), project("/x")], [project("/x")]],
    ["an older object form", { one: [project("/x")], two: [project("/y")], note: "z" }, [project("/x"), project("/y")]],
    ["anything else", "junk", []],
  ])("reads %s", (_name, value, expected) => {
    localStorage.setItem(SCAN_SOURCES_KEY, JSON.stringify({ [DEVICE]: value }));
    expect(readDeviceScanSources(DEVICE)).toEqual(expected);
  });

  it("moves a legacy list into an empty device list and drops it from the record", () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ state: { theme: "dark", scanSources: [project("/old")] }, version: 0 }));
    migrateLegacyScanSources(DEVICE);
    expect(readDeviceScanSources(DEVICE)).toEqual([project("/old")]);
    expect(stored()).toEqual({ state: { theme: "dark" }, version: 0 });
  });

  it("keeps a device's own list over the legacy one", () => {
    localStorage.setItem(SCAN_SOURCES_KEY, JSON.stringify({ [DEVICE]: [project("/mine")] }));
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ state: { scanSources: [project("/old")] }, version: 0 }));
    migrateLegacyScanSources(DEVICE);
    expect(readDeviceScanSources(DEVICE)).toEqual([project("/mine")]);
    expect(stored().state).toEqual({});
  });

  it("gives a new device an empty list", () => {
    migrateLegacyScanSources(DEVICE);
    expect(JSON.parse(localStorage.getItem(SCAN_SOURCES_KEY)!)).toEqual({ [DEVICE]: [] });
  });
});

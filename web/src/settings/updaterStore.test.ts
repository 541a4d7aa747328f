import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { DEFAULT_SETTINGS, useSettingsStore } from "../state/settingsStore";
import { startUpdateSchedule } from "./updateScheduler";
import {
  CHECK_INTERVAL_MS,
  fetchReleaseInfo,
  firstCheckDelay,
  LAST_CHECK_KEY,
  loadPendingUpdate,
  PENDING_UPDATE_KEY,
  PROGRESS_EVENT,
  useUpdaterStore,
  type PendingAppUpdate,
} from "./updaterStore";
import { compareVersions, normalizeVersion } from "../model/versions";
import { sanitizeFailureMessage } from "../bridge/sanitize";
import { LocalizedError } from "../i18n/localizedError";
import { translate, type TranslationKey } from "../i18n/translate";

const HOST = "https://dl.brevandor.app/releases";
const HOUR = 3_600_000;

function release(overrides: Record<string, unknown> = {}) {
  return {
    tag_name: "v1.4.0",
    body: "  修复若干问题  ",
    html_url: "https://brevandor.app/releases/1.4.0",
    published_at: "2026-05-01T08:30:00Z",
    assets: [
      { name: "brevandor.zip", browser_download_url: `${HOST}/brevandor.zip` },
      { name: "latest.json", browser_download_url: `${HOST}/latest.json` },
    ],
    ...overrides,
  };
}

function stored(overrides: Partial<PendingAppUpdate> = {}): PendingAppUpdate {
  return {
    version: "1.4.0",
    releaseNotes: "notes",
    manifestUrl: `${HOST}/latest.json`,
    filePath: "/cache/app-updates/1.4.0/package.bin",
    downloadedAt: 1,
    attemptCount: 0,
    lastAttemptAt: null,
    ...overrides,
  };
}

function store(update: PendingAppUpdate) {
  localStorage.setItem(PENDING_UPDATE_KEY, JSON.stringify({ schema: 2, ...update }));
}

let bridge: FakeBridge;

function resetStore() {
  useUpdaterStore.setState({ status: "idle", readyUpdate: null, downloadingVersion: null, downloadProgress: null, restored: false });
}

beforeEach(() => {
  localStorage.clear();
  resetStore();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  bridge = installFakeBridge({
    "plugin:app|version": () => "1.3.0",
    get_runtime_bundle_info: () => ({ legacyBundle: false, installer: null }),
    fetch_app_release: () => release(),
    clear_app_update_cache: () => null,
    notify_critical_failure: () => null,
    download_signed_app_update: () => ({ version: "1.4.0", filePath: "/cache/app-updates/1.4.0/package.bin", size: 10 }),
    install_signed_app_update: () => null,
  });
});

afterEach(() => {
  bridge.remove();
  vi.useRealTimers();
});

describe("versions", () => {
  it.each([
    ["1.2.10", "1.2.9", 1],
    ["v1.2.10", "1.2.9", 1],
    ["1.3.0-beta.2", "1.3.0", -1],
    ["1.3.0-beta.10", "1.3.0-beta.2", 1],
    ["1.3.0-alpha", "1.3.0-alpha.1", -1],
    ["1.3.0-1", "1.3.0-alpha", -1],
    ["1.3.0+build.7", "1.3.0", 0],
    ["not a version", "0.0.0", 0],
    ["0.0.1", "garbage", 1],
  ])("%s against %s is %i", (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
    expect(compareVersions(b, a)).toBe(-order || 0);
  });

  it.each([
    [" v01.002.3-rc.1+sha.5 ", "1.2.3-rc.1"],
    ["1.4.0", "1.4.0"],
    ["1.4", null],
    ["1.4.0-", null],
    ["1.4.0-a..b", null],
  ])("normalises %j to %j", (text, normal) => {
    expect(normalizeVersion(text)).toBe(normal);
  });
});

describe("the release information", () => {
  it("keeps the trusted assets and names the manifest", async () => {
    bridge.on("fetch_app_release", () =>
      release({
        assets: [
          { name: "latest.json", browser_download_url: "https://evil.example/latest.json" },
          { name: " ", browser_download_url: `${HOST}/blank.json` },
          { name: "latest.json", browser_download_url: `${HOST}/latest.json` },
        ],
      }),
    );
    expect(await fetchReleaseInfo("1.3.0")).toEqual({
      latestVersion: "1.4.0",
      releaseNotes: "修复若干问题",
      publishedAt: "2026-05-01T08:30:00Z",
      hasUpdate: true,
      updaterManifestUrl: `${HOST}/latest.json`,
    });
    expect(bridge.callsOf("fetch_app_release")).toEqual([{ endpoint: `${HOST}/release.json` }]);
  });

  // Each refusal is named by its key: the reader sees it in their language,
  // a zh-CN reader the very text the message (and the logs) carry.
  it.each<[string, () => void, TranslationKey, string]>([
    ["a tag that is no version", () => bridge.on("fetch_app_release", () => release({ tag_name: "latest" })), "errors.update.versionMissing", "更新源缺少有效版本号"],
    ["a release page over http", () => bridge.on("fetch_app_release", () => release({ html_url: "http://brevandor.app/r" })), "errors.update.releasePageUntrusted", "Release 地址必须使用受信任更新源的 HTTPS 地址"],
    ["a release page with a user", () => bridge.on("fetch_app_release", () => release({ html_url: "https://user:pw@brevandor.app/r" })), "errors.update.releasePageUntrusted", "Release 地址必须使用受信任更新源的 HTTPS 地址"],
    ["a release page that is no address", () => bridge.on("fetch_app_release", () => release({ html_url: "not an address" })), "errors.update.releasePageInvalid", "Release 地址无效"],
    ["an endpoint on an untrusted host", () => Object.assign(window.__TARNIX__!, { updateSource: { releaseEndpoint: "https://evil.example/release.json", trustedHosts: ["dl.brevandor.app"] } }), "errors.update.endpointUntrusted", "更新检查地址必须使用受信任更新源的 HTTPS 地址"],
    ["an endpoint that is no address", () => Object.assign(window.__TARNIX__!, { updateSource: { releaseEndpoint: "release.json", trustedHosts: ["dl.brevandor.app"] } }), "errors.update.endpointInvalid", "更新检查地址无效"],
  ])("refuses %s by its key", async (_name, arrange, key, text) => {
    arrange();
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const failure: unknown = await fetchReleaseInfo("1.3.0").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(LocalizedError);
    expect(failure).toMatchObject({ key, message: text });
    expect(sanitizeFailureMessage(failure, "fb", "zh-CN")).toBe(text);
    expect(sanitizeFailureMessage(failure, "fb", "en-US")).toBe(translate("en-US", key));
    expect(translate("en-US", key)).not.toBe(text);
    logged.mockRestore();
  });

  it("fills in missing notes and answers no manifest without latest.json", async () => {
    bridge.on("fetch_app_release", () => release({ body: "", assets: "none" }));
    const info = await fetchReleaseInfo("1.4.0");
    expect(info).toMatchObject({ releaseNotes: "该版本未提供更新说明。", hasUpdate: false, updaterManifestUrl: null });
  });
});

describe("checkForUpdate", () => {
  it("downloads a newer release, keeping the progress while it runs, and stores it", async () => {
    let finish!: () => void;
    bridge.on(
      "download_signed_app_update",
      () =>
        new Promise((resolve) => {
          finish = () => resolve({ version: "1.4.0", filePath: "/cache/p.bin", size: 10 });
        }),
    );
    const check = useUpdaterStore.getState().checkForUpdate();
    await vi.waitFor(() => expect(useUpdaterStore.getState().status).toBe("downloading"));
    await vi.waitFor(() => expect(bridge.callsOf("download_signed_app_update")).toHaveLength(1));
    expect(useUpdaterStore.getState().downloadingVersion).toBe("1.4.0");
    bridge.dispatch(PROGRESS_EVENT, { downloaded: 4, total: 10 });
    expect(useUpdaterStore.getState().downloadProgress).toEqual({ downloaded: 4, total: 10 });
    finish();
    await check;
    const state = useUpdaterStore.getState();
    expect(state).toMatchObject({ status: "idle", downloadingVersion: null, downloadProgress: null });
    expect(state.readyUpdate).toMatchObject({ version: "1.4.0", filePath: "/cache/p.bin", attemptCount: 0, lastAttemptAt: null });
    expect(loadPendingUpdate()).toEqual(state.readyUpdate);
    expect(bridge.callsOf("download_signed_app_update")).toEqual([{ endpoint: `${HOST}/latest.json`, expectedVersion: "1.4.0" }]);
    // Progress after the download no longer reaches the store.
    bridge.dispatch(PROGRESS_EVENT, { downloaded: 10, total: 10 });
    expect(useUpdaterStore.getState().downloadProgress).toBeNull();
    expect(Number(localStorage.getItem(LAST_CHECK_KEY))).toBeGreaterThan(0);
  });

  it("passes a failed download on, back to idle, and counts the check as made", async () => {
    bridge.on("download_signed_app_update", () => {
      throw "签名更新下载失败: signature verification failed";
    });
    await expect(useUpdaterStore.getState().checkForUpdate()).rejects.toBe("签名更新下载失败: signature verification failed");
    expect(useUpdaterStore.getState()).toMatchObject({ status: "idle", downloadingVersion: null, readyUpdate: null });
    expect(loadPendingUpdate()).toBeNull();
    expect(localStorage.getItem(LAST_CHECK_KEY)).not.toBeNull();
  });

  it("drops a stored update when no newer release exists", async () => {
    store(stored());
    bridge.on("fetch_app_release", () => release({ tag_name: "1.3.0" }));
    const info = await useUpdaterStore.getState().checkForUpdate({ manual: true });
    expect(info?.hasUpdate).toBe(false);
    expect(localStorage.getItem(PENDING_UPDATE_KEY)).toBeNull();
    expect(bridge.callsOf("clear_app_update_cache")).toHaveLength(1);
  });

  it("takes an update already downloaded without downloading again", async () => {
    store(stored());
    await useUpdaterStore.getState().checkForUpdate();
    expect(useUpdaterStore.getState().readyUpdate?.version).toBe("1.4.0");
    expect(bridge.callsOf("download_signed_app_update")).toEqual([]);
  });

  it("notifies of a release without a manifest on automatic checks only", async () => {
    bridge.on("fetch_app_release", () => release({ assets: [] }));
    await useUpdaterStore.getState().checkForUpdate({ manual: true });
    expect(bridge.callsOf("notify_critical_failure")).toEqual([]);
    await useUpdaterStore.getState().checkForUpdate();
    expect(bridge.callsOf("notify_critical_failure")).toEqual([
      { title: "Brevandor v1.4.0 可用", message: "新版本已发布，可在设置中查看更新说明，或前往官方下载页手动安装。" },
    ]);
  });

  it("makes no check on an MSI installation or while another step runs", async () => {
    bridge.on("get_runtime_bundle_info", () => ({ legacyBundle: false, installer: "msi" }));
    expect(await useUpdaterStore.getState().checkForUpdate({ manual: true })).toBeNull();
    bridge.on("get_runtime_bundle_info", () => ({ legacyBundle: false, installer: null }));
    useUpdaterStore.setState({ status: "installing" });
    expect(await useUpdaterStore.getState().checkForUpdate({ manual: true })).toBeNull();
    expect(bridge.callsOf("fetch_app_release")).toEqual([]);
  });
});

describe("installReadyUpdate and restorePendingUpdate", () => {
  it("counts the attempt, and drops the download when a manual installation fails", async () => {
    useUpdaterStore.setState({ readyUpdate: stored() });
    store(stored());
    bridge.on("install_signed_app_update", () => {
      throw "安装失败";
    });
    await expect(useUpdaterStore.getState().installReadyUpdate({ preserveOnFailure: true })).rejects.toBe("安装失败");
    expect(loadPendingUpdate()).toMatchObject({ attemptCount: 1 });
    expect(useUpdaterStore.getState()).toMatchObject({ status: "idle", readyUpdate: { attemptCount: 1 } });
    await expect(useUpdaterStore.getState().installReadyUpdate()).rejects.toBe("安装失败");
    expect(loadPendingUpdate()).toBeNull();
    expect(useUpdaterStore.getState().readyUpdate).toBeNull();
    expect(bridge.callsOf("clear_app_update_cache")).toHaveLength(1);
    expect(bridge.callsOf("install_signed_app_update")[0]).toEqual({ endpoint: `${HOST}/latest.json`, expectedVersion: "1.4.0" });
  });

  it("deletes a stored update the running version has reached, once per window", async () => {
    store(stored({ version: "1.3.0" }));
    await useUpdaterStore.getState().restorePendingUpdate();
    expect(localStorage.getItem(PENDING_UPDATE_KEY)).toBeNull();
    expect(bridge.callsOf("clear_app_update_cache")).toHaveLength(1);
    store(stored());
    await useUpdaterStore.getState().restorePendingUpdate();
    expect(useUpdaterStore.getState().readyUpdate).toBeNull();
  });

  it.each([
    ["never tried", { attemptCount: 0, lastAttemptAt: null }, true, true],
    ["tried 23 h ago", { attemptCount: 1, lastAttemptAt: -23 * HOUR }, true, false],
    ["tried 24 h ago", { attemptCount: 1, lastAttemptAt: -24 * HOUR }, true, true],
    ["automatic installation off", { attemptCount: 0, lastAttemptAt: null }, false, false],
  ])("installs a restored update at start when due: %s", async (_name, attempt, autoInstall, installs) => {
    const now = Date.now();
    const lastAttemptAt = attempt.lastAttemptAt === null ? null : now + attempt.lastAttemptAt;
    store(stored({ attemptCount: attempt.attemptCount, lastAttemptAt }));
    useSettingsStore.setState({ autoCheckUpdate: true, autoInstallUpdate: autoInstall });
    await useUpdaterStore.getState().restorePendingUpdate();
    expect(useUpdaterStore.getState().readyUpdate?.version).toBe("1.4.0");
    expect(bridge.callsOf("install_signed_app_update")).toHaveLength(installs ? 1 : 0);
  });

  it.each([
    ["another schema", { schema: 1, ...stored() }],
    ["no file", { schema: 2, ...stored(), filePath: "" }],
    ["not JSON", "{"],
  ])("deletes a stored value with %s", (_name, value) => {
    localStorage.setItem(PENDING_UPDATE_KEY, typeof value === "string" ? value : JSON.stringify(value));
    expect(loadPendingUpdate()).toBeNull();
    expect(localStorage.getItem(PENDING_UPDATE_KEY)).toBeNull();
  });

  it("falls back field by field", () => {
    localStorage.setItem(
      PENDING_UPDATE_KEY,
      JSON.stringify({ schema: 2, ...stored(), releaseNotes: 3, downloadedAt: "x", publishedAt: "", attemptCount: -1, lastAttemptAt: "y" }),
    );
    expect(loadPendingUpdate()).toEqual({ ...stored(), releaseNotes: "", downloadedAt: 0, attemptCount: 0, lastAttemptAt: null });
  });
});

describe("the schedule", () => {
  it.each([
    ["never checked", null, 30_000],
    ["checked 2 hours ago", -2 * HOUR, 4 * HOUR],
    ["checked 7 hours ago", -7 * HOUR, 30_000],
    ["checked 5 h 59 min 50 s ago", -(6 * HOUR - 10_000), 30_000],
    ["checked in the future", HOUR, 6 * HOUR],
  ])("waits for the first check when %s", (_name, offset, delay) => {
    const now = 10 * 24 * HOUR;
    expect(firstCheckDelay(now, offset === null ? null : now + offset)).toBe(delay);
  });

  it("checks 30 s after start, then 6 hours after each check ended, until stopped", async () => {
    vi.useFakeTimers();
    const stop = startUpdateSchedule();
    await vi.advanceTimersByTimeAsync(29_999);
    expect(bridge.callsOf("fetch_app_release")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf("fetch_app_release")).toHaveLength(1);
    // A failing check does not end the schedule.
    bridge.on("fetch_app_release", () => {
      throw "offline";
    });
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(bridge.callsOf("fetch_app_release")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(bridge.callsOf("fetch_app_release")).toHaveLength(3);
    stop();
    await vi.advanceTimersByTimeAsync(2 * CHECK_INTERVAL_MS);
    expect(bridge.callsOf("fetch_app_release")).toHaveLength(3);
  });
});

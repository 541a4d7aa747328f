// The application updates: when to look for a new version, its download
// through the backend, the downloaded update kept across restarts, and its
// installation. The backend does the transfer, the signature checks and the
// installation; this store holds the policy.

import { create } from "zustand";

import { getRuntimeBundleInfo, notifyCriticalFailure } from "../bridge/commands";
import { invoke, listenEvent, shellUpdateSource } from "../bridge/core";
import { appVersion } from "../bridge/framework";
import type { AppUpdateProgress } from "../bridge/map";
import { RELEASE_ENDPOINT, TRUSTED_UPDATE_HOSTS } from "../config/app";
import { LocalizedError } from "../i18n/localizedError";
import { translate, type TranslationKey } from "../i18n/translate";
import { useSettingsStore } from "../state/settingsStore";
import { compareVersions, normalizeVersion } from "../model/versions";

export const PENDING_UPDATE_KEY = "tarnix-pending-app-update";
export const LAST_CHECK_KEY = "tarnix-last-successful-update-check";
export const PROGRESS_EVENT = "app-update-download-progress";
const RETRY_INSTALL_MS = 86_400_000;

export interface PendingAppUpdate {
  version: string;
  releaseNotes: string;
  manifestUrl: string;
  filePath: string;
  downloadedAt: number;
  publishedAt?: string;
  attemptCount: number;
  lastAttemptAt: number | null;
}

export interface AppReleaseInfo {
  latestVersion: string;
  releaseNotes: string;
  publishedAt: string;
  hasUpdate: boolean;
  updaterManifestUrl: string | null;
}

export type UpdaterStatus = "idle" | "checking" | "downloading" | "installing";

export interface DownloadProgress {
  downloaded: number;
  total: number | null;
}

interface UpdaterState {
  status: UpdaterStatus;
  readyUpdate: PendingAppUpdate | null;
  downloadingVersion: string | null;
  downloadProgress: DownloadProgress | null;
  restored: boolean;
  restorePendingUpdate(): Promise<void>;
  checkForUpdate(options?: { manual?: boolean }): Promise<AppReleaseInfo | null>;
  installReadyUpdate(options?: { preserveOnFailure?: boolean }): Promise<void>;
}

// ---- sources -----------------------------------------------------------------

// The release endpoint and trusted hosts: the built-in ones, or those a test
// build's shell hands the page.
export function updateSource(): { releaseEndpoint: string; trustedHosts: readonly string[] } {
  return shellUpdateSource() ?? { releaseEndpoint: RELEASE_ENDPOINT, trustedHosts: TRUSTED_UPDATE_HOSTS };
}

// The addresses a check reads: the release endpoint, the release page and
// an asset's download address. Each refusal names which, in the reader's
// language (the zh-CN text is its message).
export type UpdateAddress = "endpoint" | "releasePage" | "asset";

const ADDRESS_REFUSALS: Record<UpdateAddress, Record<"invalid" | "untrusted", [TranslationKey, string]>> = {
  endpoint: {
    invalid: ["errors.update.endpointInvalid", "更新检查地址无效"],
    untrusted: ["errors.update.endpointUntrusted", "更新检查地址必须使用受信任更新源的 HTTPS 地址"],
  },
  releasePage: {
    invalid: ["errors.update.releasePageInvalid", "Release 地址无效"],
    untrusted: ["errors.update.releasePageUntrusted", "Release 地址必须使用受信任更新源的 HTTPS 地址"],
  },
  asset: {
    invalid: ["errors.update.assetInvalid", "安装资产地址无效"],
    untrusted: ["errors.update.assetUntrusted", "安装资产地址必须使用受信任更新源的 HTTPS 地址"],
  },
};

const VERSION_MISSING = "更新源缺少有效版本号";

export function checkTrustedUpdateUrl(address: unknown, which: UpdateAddress): void {
  const refuse = (rule: "invalid" | "untrusted") => new LocalizedError(...ADDRESS_REFUSALS[which][rule]);
  let url: URL;
  try {
    url = new URL(String(address));
  } catch {
    throw refuse("invalid");
  }
  const hosts = updateSource().trustedHosts;
  if (url.protocol !== "https:" || !hosts.includes(url.hostname.toLowerCase()) || url.username !== "" || url.password !== "") {
    throw refuse("untrusted");
  }
}

// ---- storage -------------------------------------------------------------------

const text = (value: unknown): value is string => typeof value === "string" && value !== "";

export function loadPendingUpdate(): PendingAppUpdate | null {
  let raw: string | null;
  try {
    raw = localStorage.getItem(PENDING_UPDATE_KEY);
  } catch {
    return null;
  }
  if (raw === null) return null;
  let value: Record<string, unknown> | null = null;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)) value = parsed as Record<string, unknown>;
  } catch {
    value = null;
  }
  if (!value || value.schema !== 2 || !text(value.version) || !text(value.manifestUrl) || !text(value.filePath)) {
    deletePendingUpdate();
    return null;
  }
  const update: PendingAppUpdate = {
    version: value.version,
    releaseNotes: typeof value.releaseNotes === "string" ? value.releaseNotes : "",
    manifestUrl: value.manifestUrl,
    filePath: value.filePath,
    downloadedAt: typeof value.downloadedAt === "number" && Number.isFinite(value.downloadedAt) ? value.downloadedAt : 0,
    attemptCount: typeof value.attemptCount === "number" && value.attemptCount >= 0 ? Math.floor(value.attemptCount) : 0,
    lastAttemptAt: typeof value.lastAttemptAt === "number" && Number.isFinite(value.lastAttemptAt) ? value.lastAttemptAt : null,
  };
  if (text(value.publishedAt)) update.publishedAt = value.publishedAt;
  return update;
}

function storePendingUpdate(update: PendingAppUpdate): void {
  try {
    localStorage.setItem(PENDING_UPDATE_KEY, JSON.stringify({ schema: 2, ...update }));
  } catch {
    // ignored: the update is then downloaded again
  }
}

function deletePendingUpdate(): void {
  try {
    localStorage.removeItem(PENDING_UPDATE_KEY);
  } catch {
    // ignored
  }
}

function dropPendingUpdate(): void {
  deletePendingUpdate();
  invoke("clear_app_update_cache").catch(() => undefined);
}

export function readLastSuccessfulCheck(): number | null {
  try {
    const raw = localStorage.getItem(LAST_CHECK_KEY);
    if (raw === null) return null;
    const value = Number(raw);
    return Number.isFinite(value) && value > 0 ? value : null;
  } catch {
    return null;
  }
}

function writeLastSuccessfulCheck(now: number): void {
  try {
    localStorage.setItem(LAST_CHECK_KEY, String(now));
  } catch {
    // ignored
  }
}

// ---- release information -------------------------------------------------------

export async function fetchReleaseInfo(runningVersion: string): Promise<AppReleaseInfo> {
  const { releaseEndpoint } = updateSource();
  if (releaseEndpoint === "") {
    return {
      latestVersion: normalizeVersion(runningVersion) ?? runningVersion,
      releaseNotes: "",
      publishedAt: "",
      hasUpdate: false,
      updaterManifestUrl: null,
    };
  }
  checkTrustedUpdateUrl(releaseEndpoint, "endpoint");
  const answer = await invoke("fetch_app_release", { endpoint: releaseEndpoint });
  const release = (typeof answer === "object" && answer !== null ? answer : {}) as Record<string, unknown>;
  const latestVersion = typeof release.tag_name === "string" ? normalizeVersion(release.tag_name) : null;
  if (latestVersion === null) throw new LocalizedError("errors.update.versionMissing", VERSION_MISSING);
  checkTrustedUpdateUrl(release.html_url, "releasePage");
  const assets: { name: string; url: string }[] = [];
  for (const item of Array.isArray(release.assets) ? release.assets : []) {
    if (typeof item !== "object" || item === null) continue;
    const { name, browser_download_url: url } = item as Record<string, unknown>;
    if (typeof name !== "string" || name.trim() === "") continue;
    try {
      checkTrustedUpdateUrl(url, "asset");
    } catch {
      continue;
    }
    assets.push({ name, url: String(url) });
  }
  const body = typeof release.body === "string" ? release.body.trim() : "";
  return {
    latestVersion,
    releaseNotes: body === "" ? "该版本未提供更新说明。" : body,
    publishedAt: typeof release.published_at === "string" ? release.published_at : "",
    hasUpdate: compareVersions(latestVersion, runningVersion) === 1,
    updaterManifestUrl: assets.find((asset) => asset.name === "latest.json")?.url ?? null,
  };
}

// ---- the store -----------------------------------------------------------------

function progressOf(payload: unknown): DownloadProgress | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { downloaded, total } = payload as AppUpdateProgress;
  if (typeof downloaded !== "number") return null;
  return { downloaded, total: typeof total === "number" ? total : null };
}

export const useUpdaterStore = create<UpdaterState>()((set, get) => ({
  status: "idle",
  readyUpdate: null,
  downloadingVersion: null,
  downloadProgress: null,
  restored: false,

  async restorePendingUpdate() {
    if (get().restored) return;
    set({ restored: true });
    const stored = loadPendingUpdate();
    if (!stored) return;
    let running: string;
    try {
      running = await appVersion();
    } catch {
      return;
    }
    if (compareVersions(stored.version, running) !== 1) {
      dropPendingUpdate();
      return;
    }
    set({ readyUpdate: stored });
    const { autoCheckUpdate, autoInstallUpdate } = useSettingsStore.getState();
    const due =
      stored.attemptCount <= 0 || stored.lastAttemptAt === null || Date.now() - stored.lastAttemptAt >= RETRY_INSTALL_MS;
    if (autoCheckUpdate && autoInstallUpdate && due) {
      await get().installReadyUpdate({ preserveOnFailure: true }).catch(() => undefined);
    }
  },

  async checkForUpdate(options = {}) {
    if (get().status !== "idle") return null;
    if ((await getRuntimeBundleInfo()).installer === "msi") return null;
    if (get().status !== "idle") return null;
    set({ status: "checking" });
    try {
      const running = await appVersion();
      const info = await fetchReleaseInfo(running);
      writeLastSuccessfulCheck(Date.now());
      if (!info.hasUpdate) {
        if (loadPendingUpdate()) dropPendingUpdate();
        set({ readyUpdate: null, status: "idle" });
        return info;
      }
      const stored = loadPendingUpdate();
      if (stored && stored.version === info.latestVersion) {
        set({ readyUpdate: stored, status: "idle" });
        return info;
      }
      if (!info.updaterManifestUrl) {
        set({ status: "idle" });
        if (!options.manual) {
          const locale = useSettingsStore.getState().locale;
          await notifyCriticalFailure(
            translate(locale, "updates.availableTitle", { version: info.latestVersion }),
            translate(locale, "updates.availableBody"),
          );
        }
        return info;
      }
      set({ status: "downloading", downloadingVersion: info.latestVersion, downloadProgress: null });
      let listening = true;
      const stop = await listenEvent(PROGRESS_EVENT, (payload) => {
        if (!listening) return;
        const progress = progressOf(payload);
        if (progress) set({ downloadProgress: progress });
      });
      try {
        const downloaded = await invoke("download_signed_app_update", {
          endpoint: info.updaterManifestUrl,
          expectedVersion: info.latestVersion,
        });
        const update: PendingAppUpdate = {
          version: info.latestVersion,
          releaseNotes: info.releaseNotes,
          manifestUrl: info.updaterManifestUrl,
          filePath: downloaded.filePath,
          downloadedAt: Date.now(),
          attemptCount: 0,
          lastAttemptAt: null,
        };
        if (info.publishedAt !== "") update.publishedAt = info.publishedAt;
        storePendingUpdate(update);
        set({ readyUpdate: update, status: "idle", downloadingVersion: null });
      } finally {
        listening = false;
        stop();
        set({ downloadProgress: null });
      }
      return info;
    } catch (error) {
      set({ status: "idle", downloadingVersion: null });
      throw error;
    }
  },

  async installReadyUpdate(options = {}) {
    const ready = get().readyUpdate;
    if (!ready) return;
    const attempt: PendingAppUpdate = { ...ready, attemptCount: ready.attemptCount + 1, lastAttemptAt: Date.now() };
    storePendingUpdate(attempt);
    set({ status: "installing", readyUpdate: attempt });
    try {
      await invoke("install_signed_app_update", { endpoint: attempt.manifestUrl, expectedVersion: attempt.version });
      set({ status: "idle" });
    } catch (error) {
      if (options.preserveOnFailure) {
        set({ status: "idle" });
      } else {
        dropPendingUpdate();
        set({ readyUpdate: null, status: "idle" });
      }
      throw error;
    }
  },
}));

// ---- schedule ------------------------------------------------------------------

const FIRST_CHECK_MS = 30_000;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;

// The wait before the first automatic check, from the last successful one.
export function firstCheckDelay(now: number, lastCheck: number | null): number {
  if (lastCheck === null) return FIRST_CHECK_MS;
  return Math.max(FIRST_CHECK_MS, CHECK_INTERVAL_MS - Math.max(0, now - lastCheck));
}

// The interface's own preferences. Persisted fields live in local storage
// under "tarnix-settings" as { state, version: 0 }; the project directories
// are kept per device (scanSources.ts).
//
// Both windows hold a copy of the store over the one stored record. A window
// writes only the fields it changed itself, merged into the record as it is
// stored now, and announces them; the other window takes them over. So a
// window that has been open for a while never writes its older copy of the
// other window's choices back.

import { create } from "zustand";
import { persist, type PersistStorage, type StorageValue } from "zustand/middleware";

import { emitEvent, isDesktop, listenWhileMounted } from "../bridge/core";

import { getDeviceId } from "./deviceId";
import type { ScanSource } from "../bridge/commands";
import type { ThemeSetting } from "../chrome/theme";
import { DEFAULT_LOCALE, type Locale } from "../i18n/translate";
import { normalizeScanSources, readDeviceScanSources, SETTINGS_KEY, writeDeviceScanSources } from "./scanSources";

export type { ThemeSetting };

export interface PersistedSettings {
  locale: Locale;
  theme: ThemeSetting;
  autoStart: boolean;
  autoCheckUpdate: boolean;
  autoInstallUpdate: boolean;
  skillEditEditorId?: string;
  seenAnnouncementIds: string[];
  captureShortcut: string | null;
  linkShortcut: string | null;
  lastImportWorkspaceId: string | null;
  errorReportingEnabled: boolean;
  // The name this device goes by on the cloud service; null for the
  // machine's own name.
  deviceName: string | null;
}

export interface SettingsState extends PersistedSettings {
  scanSources: ScanSource[];
  setScanSources(list: ScanSource[]): void;
  syncScanSources(): void;
  setLocale(locale: Locale): void;
  setTheme(theme: ThemeSetting): void;
  setAutoStart(value: boolean): void;
  setAutoCheckUpdate(value: boolean): void;
  setAutoInstallUpdate(value: boolean): void;
  setSkillEditEditorId(id: string | undefined): void;
  setCaptureShortcut(shortcut: string | null): void;
  setLinkShortcut(shortcut: string | null): void;
  setLastImportWorkspaceId(id: string | null): void;
  setErrorReportingEnabled(value: boolean): void;
  setDeviceName(name: string | null): void;
  markAnnouncementsSeen(ids: string[]): void;
}

export const PERSISTED_KEYS = [
  "locale",
  "theme",
  "autoStart",
  "autoCheckUpdate",
  "autoInstallUpdate",
  "skillEditEditorId",
  "seenAnnouncementIds",
  "captureShortcut",
  "linkShortcut",
  "lastImportWorkspaceId",
  "errorReportingEnabled",
  "deviceName",
] as const satisfies readonly (keyof PersistedSettings)[];

export const DEFAULT_SETTINGS: PersistedSettings = {
  locale: DEFAULT_LOCALE,
  theme: "light",
  autoStart: true,
  autoCheckUpdate: true,
  autoInstallUpdate: false,
  skillEditEditorId: undefined,
  seenAnnouncementIds: [],
  captureShortcut: null,
  linkShortcut: null,
  lastImportWorkspaceId: null,
  errorReportingEnabled: true,
  deviceName: null,
};

function loadScanSources(): ScanSource[] {
  return readDeviceScanSources(getDeviceId());
}

// A stored field replaces its default; fields that are not settings of this
// version (older ones such as scanSources or autoDownloadUpdate) are dropped.
export function mergeStoredSettings(stored: unknown, current: SettingsState): SettingsState {
  if (typeof stored !== "object" || stored === null) return current;
  const next = { ...current } as Record<string, unknown>;
  for (const key of PERSISTED_KEYS) {
    if (Object.prototype.hasOwnProperty.call(stored, key)) next[key] = (stored as Record<string, unknown>)[key];
  }
  return next as unknown as SettingsState;
}

function persistedPart(state: SettingsState): Partial<PersistedSettings> {
  const out: Record<string, unknown> = {};
  for (const key of PERSISTED_KEYS) out[key] = state[key];
  return out as Partial<PersistedSettings>;
}

export const SETTINGS_CHANGED_EVENT = "settings://changed";
type PersistedKey = (typeof PERSISTED_KEYS)[number];

// This page's own name in its announcements, so that it ignores its own.
const pageId = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
// The fields this window changed and has not written yet.
const ownChanges = new Set<PersistedKey>();

type StoredSettings = StorageValue<Partial<PersistedSettings>>;

function storedSettings(name: string): StoredSettings | null {
  const raw = localStorage.getItem(name);
  return raw === null ? null : (JSON.parse(raw) as StoredSettings);
}

// Reads the record whole; writes this window's own changes into the record
// as stored now (a record of another version counts as none).
const settingsStorage: PersistStorage<Partial<PersistedSettings>> = {
  getItem: storedSettings,
  setItem: (name, value) => {
    const changed = [...ownChanges];
    ownChanges.clear();
    if (changed.length === 0) return;
    let stored: StoredSettings | null = null;
    try {
      stored = storedSettings(name);
    } catch {
      // unreadable: written anew
    }
    const state: Record<string, unknown> = { ...value.state };
    const current = stored?.version === 0 && typeof stored.state === "object" && stored.state !== null ? stored.state : {};
    for (const key of PERSISTED_KEYS) {
      if (Object.prototype.hasOwnProperty.call(current, key)) state[key] = (current as Record<string, unknown>)[key];
    }
    const fields: Record<string, unknown> = {};
    for (const key of changed) {
      state[key] = value.state[key];
      fields[key] = value.state[key];
    }
    localStorage.setItem(name, JSON.stringify({ state, version: 0 }));
    if (isDesktop()) emitEvent(SETTINGS_CHANGED_EVENT, { from: pageId, fields }).catch(() => undefined);
  },
  removeItem: (name) => localStorage.removeItem(name),
};

// Takes over the fields another window announced it changed.
export function receiveSettingsChange(payload: unknown): void {
  const { from, fields } = (payload ?? {}) as { from?: unknown; fields?: unknown };
  if (from === pageId || typeof fields !== "object" || fields === null) return;
  const next: Record<string, unknown> = {};
  for (const key of PERSISTED_KEYS) {
    if (Object.prototype.hasOwnProperty.call(fields, key)) next[key] = (fields as Record<string, unknown>)[key];
  }
  if (Object.keys(next).length > 0) useSettingsStore.setState(next as Partial<SettingsState>);
}

// Follows the other window's changes until the returned function is called.
export function followSettingsChanges(): () => void {
  return listenWhileMounted(SETTINGS_CHANGED_EVENT, receiveSettingsChange);
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    (setState) => {
      // A setter's fields are this window's own change.
      const set = (patch: Partial<SettingsState> | ((state: SettingsState) => Partial<SettingsState>)) =>
        setState((state) => {
          const fields = typeof patch === "function" ? patch(state) : patch;
          for (const key of Object.keys(fields)) if ((PERSISTED_KEYS as readonly string[]).includes(key)) ownChanges.add(key as PersistedKey);
          return fields;
        });
      return {
        ...DEFAULT_SETTINGS,
        scanSources: loadScanSources(),
        setScanSources: (list) => {
          writeDeviceScanSources(getDeviceId(), normalizeScanSources(list));
          set({ scanSources: loadScanSources() });
        },
        syncScanSources: () => set({ scanSources: loadScanSources() }),
        setLocale: (locale) => set({ locale }),
        setTheme: (theme) => set({ theme }),
        setAutoStart: (autoStart) => set({ autoStart }),
        setAutoCheckUpdate: (autoCheckUpdate) => set({ autoCheckUpdate }),
        setAutoInstallUpdate: (autoInstallUpdate) => set({ autoInstallUpdate }),
        setSkillEditEditorId: (skillEditEditorId) => set({ skillEditEditorId }),
        setCaptureShortcut: (captureShortcut) => set({ captureShortcut }),
        setLinkShortcut: (linkShortcut) => set({ linkShortcut }),
        setLastImportWorkspaceId: (lastImportWorkspaceId) => set({ lastImportWorkspaceId }),
        setErrorReportingEnabled: (errorReportingEnabled) => set({ errorReportingEnabled }),
        setDeviceName: (name) => set({ deviceName: name?.trim() || null }),
        markAnnouncementsSeen: (ids) =>
          set((state) => {
            const seen = [...state.seenAnnouncementIds];
            for (const id of ids) if (!seen.includes(id)) seen.push(id);
            return { seenAnnouncementIds: seen };
          }),
      };
    },
    {
      name: SETTINGS_KEY,
      version: 0,
      storage: settingsStorage,
      partialize: persistedPart,
      merge: mergeStoredSettings,
    },
  ),
);

// The interface's own preferences. Persisted fields live in local storage
// under "tarnix-settings" as { state, version: 0 }; the project directories
// are kept per device (scanSources.ts).

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

import { getDeviceId } from "../account/deviceId";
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

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set) => ({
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
      markAnnouncementsSeen: (ids) =>
        set((state) => {
          const seen = [...state.seenAnnouncementIds];
          for (const id of ids) if (!seen.includes(id)) seen.push(id);
          return { seenAnnouncementIds: seen };
        }),
    }),
    {
      name: SETTINGS_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: persistedPart,
      merge: mergeStoredSettings,
    },
  ),
);

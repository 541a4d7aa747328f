// This device's project directories, kept per device id under one
// local-storage key so that a storage shared between machines never mixes
// their directories.

import type { ScanSource } from "../bridge/commands";

export const SCAN_SOURCES_KEY = "tarnix-scan-sources-by-device";
export const SETTINGS_KEY = "tarnix-settings";

export function localStore(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Only project entries, each (kind, path) once, first occurrence kept.
export function normalizeScanSources(list: unknown): ScanSource[] {
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const out: ScanSource[] = [];
  for (const entry of list) {
    if (!isObject(entry) || entry.kind !== "project" || typeof entry.path !== "string") continue;
    const key = `${entry.kind}\u0000${entry.path}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ path: entry.path, kind: "project" });
  }
  return out;
}

// A device's stored value as a list: a list as it is, an older object form
// flattened (its list-valued members in order), anything else empty.
function deviceList(value: unknown): ScanSource[] {
  if (Array.isArray(value)) return normalizeScanSources(value);
  if (isObject(value)) {
    return normalizeScanSources(Object.values(value).filter(Array.isArray).flat());
  }
  return [];
}

export function readScanSourceMap(store = localStore()): Record<string, unknown> {
  if (!store) return {};
  try {
    const raw = store.getItem(SCAN_SOURCES_KEY);
    if (raw === null) return {};
    const parsed: unknown = JSON.parse(raw);
    return isObject(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export function readDeviceScanSources(deviceId: string, store = localStore()): ScanSource[] {
  return deviceList(readScanSourceMap(store)[deviceId]);
}

// Stores the normalised list under this device's id; other devices' lists
// stay untouched. A failed write is ignored.
export function writeDeviceScanSources(deviceId: string, list: unknown, store = localStore()): void {
  if (!store) return;
  try {
    const map = readScanSourceMap(store);
    map[deviceId] = normalizeScanSources(list);
    store.setItem(SCAN_SOURCES_KEY, JSON.stringify(map));
  } catch {
    // storage full or unavailable: the list stays in memory only
  }
}

// Moves a scan-source list that older versions kept inside the settings
// record into this device's storage, then drops it from the record. Any
// failure ends it silently.
export function migrateLegacyScanSources(deviceId: string, store = localStore()): void {
  if (!store) return;
  try {
    const map = readScanSourceMap(store);
    const current = deviceList(map[deviceId]);
    const rawRecord = store.getItem(SETTINGS_KEY);
    const record: unknown = rawRecord === null ? null : JSON.parse(rawRecord);
    const state = isObject(record) && isObject(record.state) ? record.state : undefined;
    const legacy = normalizeScanSources(state?.scanSources);
    if (current.length === 0 && legacy.length > 0) {
      writeDeviceScanSources(deviceId, legacy, store);
    } else if (!Array.isArray(map[deviceId])) {
      writeDeviceScanSources(deviceId, current, store);
    }
    if (state && Object.prototype.hasOwnProperty.call(state, "scanSources")) {
      delete state.scanSources;
      store.setItem(SETTINGS_KEY, JSON.stringify(record));
    }
  } catch {
    // left as it was
  }
}

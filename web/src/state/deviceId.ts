// The interface's identifier of this installation (a version-4 UUID), kept
// in local storage and created on first use. Both windows read the same
// stored value.

import { readScanSourceMap, SCAN_SOURCES_KEY } from "./scanSources";

export const DEVICE_ID_KEY = "tarnix-device-id";

function storage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

function readStored(store: Storage): string | null {
  const raw = store.getItem(DEVICE_ID_KEY);
  if (raw === null || raw === "") return null;
  try {
    const parsed: unknown = JSON.parse(raw);
    return typeof parsed === "string" && parsed !== "" ? parsed : null;
  } catch {
    return raw;
  }
}

function storeNew(store: Storage | undefined): string {
  const id = crypto.randomUUID();
  try {
    store?.setItem(DEVICE_ID_KEY, JSON.stringify(id));
  } catch {
    // kept in memory for this call only
  }
  return id;
}

export function getDeviceId(): string {
  const store = storage();
  const existing = store ? readStored(store) : null;
  return existing ?? storeNew(store);
}

// The data this interface keeps under the device id (the project scan
// sources) moves from `from` to `to`: entries already under `to` come first,
// then those of `from` not among them. Other devices' entries stay as they
// are. A storage failure leaves everything in place.
export function carryDeviceData(from: string, to: string, store = storage()): void {
  if (!store || from === to) return;
  try {
    const map = readScanSourceMap(store);
    if (!Object.prototype.hasOwnProperty.call(map, from)) return;
    const moved = Array.isArray(map[from]) ? (map[from] as unknown[]) : [];
    const kept = Array.isArray(map[to]) ? (map[to] as unknown[]) : [];
    const seen = new Set(kept.map((entry) => JSON.stringify(entry)));
    map[to] = [...kept, ...moved.filter((entry) => !seen.has(JSON.stringify(entry)))];
    delete map[from];
    store.setItem(SCAN_SOURCES_KEY, JSON.stringify(map));
  } catch {
    // left under the old id
  }
}

// Retires `rejected` (the service no longer accepts it) and answers the id
// to use from now on. When another caller already replaced it, that
// caller's id is answered; otherwise a new id is stored and the device's
// data is carried over to it.
export function replaceDeviceId(rejected: string): string {
  const store = storage();
  const current = store ? readStored(store) : null;
  if (current !== null && current !== rejected) return current;
  const next = storeNew(store);
  carryDeviceData(rejected, next, store);
  return next;
}

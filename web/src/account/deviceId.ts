// The interface's identifier of this installation (a version-4 UUID), kept
// in local storage and created on first use.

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

export function getDeviceId(): string {
  const store = storage();
  const existing = store ? readStored(store) : null;
  if (existing) return existing;
  const id = crypto.randomUUID();
  try {
    store?.setItem(DEVICE_ID_KEY, JSON.stringify(id));
  } catch {
    // kept in memory for this call only
  }
  return id;
}

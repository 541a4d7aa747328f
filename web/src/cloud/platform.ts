// The desktop backend's side of the cloud client: the refresh token's file,
// the diagnostics mirrors of the two logs and the redaction of everything
// sent out of the machine. Outside the desktop app storing and removing do
// nothing, loading answers none, nothing is mirrored and nothing can be
// redacted.

import { invoke, isDesktop, shellCloudBaseUrlList } from "../bridge/core";
import { backendError } from "../errors/cloudErrors";
import type { LogMirror } from "./logs";
import type { RevokeStore } from "./revokeQueue";
import type { TokenStore } from "./session";

export const desktopTokenStore: TokenStore = {
  async load() {
    if (!isDesktop()) return null;
    try {
      const token = await invoke("load_refresh_token");
      return typeof token === "string" ? token : null;
    } catch (error) {
      throw backendError(error);
    }
  },
  async store(token) {
    if (!isDesktop()) return;
    try {
      await invoke("store_refresh_token", { token });
    } catch (error) {
      throw backendError(error);
    }
  },
  async remove(onlyIf) {
    if (!isDesktop()) return;
    try {
      await invoke("delete_refresh_token", onlyIf === undefined ? {} : { token: onlyIf });
    } catch (error) {
      throw backendError(error);
    }
  },
};

// The backend's file of refresh tokens whose revoke waits for the service.
export const desktopRevokeStore: RevokeStore = {
  async queue(token) {
    if (!isDesktop()) throw new Error("no revoke store outside the desktop app");
    try {
      await invoke("queue_token_revoke", { token });
    } catch (error) {
      throw backendError(error);
    }
  },
  async load() {
    if (!isDesktop()) return [];
    try {
      return await invoke("load_queued_revokes");
    } catch (error) {
      throw backendError(error);
    }
  },
  async forget(token) {
    if (!isDesktop()) return;
    try {
      await invoke("forget_queued_revoke", { token });
    } catch (error) {
      throw backendError(error);
    }
  },
};

export function desktopLogMirror(): LogMirror | null {
  if (!isDesktop()) return null;
  return {
    clientEvent: (event) => invoke("record_client_event", { event }),
    httpEvent: (event) => invoke("record_http_event", { event }),
  };
}

// `value` as it may leave the machine (an error report, a telemetry batch,
// the diagnostics summary): the backend's detector applied by the value's
// structure (redact_outgoing). The page keeps no rule of its own; when the
// backend cannot be asked, this throws and nothing is sent.
export async function redactOutgoing<T>(value: T): Promise<T> {
  try {
    return (await invoke("redact_outgoing", { value })) as T;
  } catch (error) {
    throw backendError(error);
  }
}

// The cloud base URLs the desktop shell gives this page (the ones its
// security policy allows), or null outside the desktop app.
export function shellCloudBaseUrls(): string[] | null {
  const urls = shellCloudBaseUrlList();
  if (!Array.isArray(urls)) return null;
  const list = urls.filter((url): url is string => typeof url === "string");
  return list.length > 0 ? list : null;
}

// The two sides of a copy's conflict as they stand right now: this device's
// (the version the copy was made from, whether its content has changed
// since, and that content as an upload would send it) and the cloud's (its
// latest version: number, time, device, author). Both are read fresh each
// time the conflict is shown, never taken from a conflict the service
// recorded for an earlier submission: the cloud may have moved on and the
// copy changed again since then.

import { credentialFiles, credentialPaths, manifestWithout } from "../../publish/credentialFiles";
import { readLocalContent, readServiceCopy, type CloudCopy } from "./cloudCopy";

export interface LocalSide {
  // The number of the version the copy was made from, when the service
  // still lists it.
  baseVersionNo: string | null;
  // Whether the content differs from that version (true when the version
  // is not known).
  changed: boolean;
  // The content's hash as an upload would send it (credential files left out).
  hash: string;
}

export interface CloudSide {
  versionNo: string | null;
  createdAt: string | null;
  deviceId: string | null;
  deviceName: string | null;
  author: string | null;
  hash: string;
}

export type ConflictSidesReading =
  // `cloud` is null when the cloud skill has no version.
  | { kind: "read"; local: LocalSide; cloud: CloudSide | null }
  | { kind: "lost"; what: "space" | "skill" }
  | { kind: "failed"; error: unknown };

export async function readConflictSides(copy: CloudCopy): Promise<ConflictSidesReading> {
  try {
    const service = await readServiceCopy(copy);
    if (service.lost) return { kind: "lost", what: service.lost };
    const content = await readLocalContent(copy.libraryPath);
    const sent = await manifestWithout(content, credentialPaths(await credentialFiles(copy.libraryPath, content)));
    // Older records keep the base's number where newer ones keep its id.
    const base = copy.baseVersion
      ? (service.versions.find((version) => version.id === copy.baseVersion) ??
        service.versions.find((version) => version.versionNo === copy.baseVersion) ??
        null)
      : null;
    const latest = service.latest;
    return {
      kind: "read",
      local: {
        baseVersionNo: base?.versionNo ?? null,
        changed: !base || base.contentHash !== sent.contentHash,
        hash: sent.contentHash,
      },
      cloud: latest
        ? {
            versionNo: latest.versionNo,
            createdAt: latest.createdAt,
            deviceId: latest.deviceId ?? null,
            deviceName: latest.deviceName ?? null,
            author: latest.createdByDisplayName,
            hash: latest.contentHash,
          }
        : null,
    };
  } catch (error) {
    return { kind: "failed", error };
  }
}

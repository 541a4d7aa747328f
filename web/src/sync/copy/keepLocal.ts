// "保留本地": the copy's content as it is on disk now becomes the cloud
// skill's latest version. The service's state is read right before acting.
// A pending conflict of the skill is kept only when it holds exactly this
// content against the latest as it is now (its number was checked above
// every version when it was sent); any other is left for the submission.
// When the latest already holds the content the copy follows it. Otherwise
// a new version is to be made, and that is the submission form's: it names
// the credential files the upload leaves out and keeps what the user chose,
// and its version follows the latest as read then (submitVersion with
// `overLatest`). A copy whose only change against its base is in files an
// upload leaves out has nothing to keep: the cloud's side loses nothing.
// When another device closes that conflict between the look and the
// keeping, the state is read once more.

import { invoke } from "../../bridge/core";
import { resolveConflict, type Conflict } from "../../cloud/operations/installations";
import { isApiError } from "../../errors/cloudErrors";
import { credentialFiles, credentialPaths, manifestWithout } from "../../publish/credentialFiles";
import { isNumberRefusal, isSkillLoss, isSpaceLoss, lostSince, readLocalContent, readServiceCopy, type CloudCopy } from "./cloudCopy";
import { closePendingConflicts } from "./settleConflict";

export type KeepLocalOutcome =
  // A new version with the local content, now the cloud's latest.
  | { kind: "published"; versionId: string; versionNo: string | null }
  // The cloud's latest already held the local content: the copy follows it.
  | { kind: "unchanged"; versionId: string; versionNo: string | null }
  // Another version came first between reading and making: nothing kept.
  | { kind: "cloud_moved" }
  // A new version is to be made: the submission form follows, over the
  // latest (nothing was written).
  | { kind: "needs_submission" }
  // The copy's only changes are in files no upload sends (credential
  // files): there is no local version to keep.
  | { kind: "nothing_to_keep" }
  | { kind: "lost"; what: "space" | "skill" }
  | { kind: "failed"; error: unknown };

const isVersionConflict = (error: unknown) => isApiError(error) && error.code === "VERSION_CONFLICT";
// Another window or device closed the conflict first.
const isConflictClosed = (error: unknown) => isApiError(error) && error.status === 409;

// Keeps the local side of the service's conflict `conflictId`, closes the
// others, and ties the copy to the version the service made, once it is the
// latest with the sent content; the copy's own content (credential files
// included) is its base. Null when the conflict was closed meanwhile.
async function keepServiceSide(
  copy: CloudCopy,
  conflictId: string,
  pending: readonly Conflict[],
  localHash: string,
  sentHash: string,
): Promise<KeepLocalOutcome | null> {
  try {
    await resolveConflict(conflictId, "keep_local");
  } catch (error) {
    if (isConflictClosed(error)) return null;
    throw error;
  }
  await closePendingConflicts(pending.filter((conflict) => conflict.id !== conflictId));
  const after = await readServiceCopy(copy);
  if (after.lost) return { kind: "lost", what: after.lost };
  if (!after.latest || after.latest.contentHash !== sentHash) return { kind: "cloud_moved" };
  await tieTo(copy, after.latest.id, localHash);
  return { kind: "published", versionId: after.latest.id, versionNo: after.latest.versionNo };
}

export async function keepLocal(copy: CloudCopy): Promise<KeepLocalOutcome> {
  try {
    // The state moving twice under it is the cloud moving on.
    return (await keepOnce(copy)) ?? (await keepOnce(copy)) ?? { kind: "cloud_moved" };
  } catch (error) {
    if (isVersionConflict(error) || isNumberRefusal(error)) return { kind: "cloud_moved" };
    if (isSkillLoss(error)) return { kind: "lost", what: "skill" };
    if (isSpaceLoss(error)) return { kind: "lost", what: "space" };
    const lost = await lostSince(copy);
    return lost ? { kind: "lost", what: lost } : { kind: "failed", error };
  }
}

// One look at the service and the keeping; null when the service's own
// conflict was closed before its side could be kept.
async function keepOnce(copy: CloudCopy): Promise<KeepLocalOutcome | null> {
  const service = await readServiceCopy(copy);
  if (service.lost) return { kind: "lost", what: service.lost };
  const content = await readLocalContent(copy.libraryPath);
  // Credential files stay on this device, as an upload leaves them out.
  const leaveOut = credentialPaths(await credentialFiles(copy.libraryPath, content));
  const sent = await manifestWithout(content, leaveOut);
  const same = service.pending.find(
    (conflict) => conflict.localHash === sent.contentHash && conflict.remoteHash === (service.latest?.contentHash ?? null),
  );
  if (same) return await keepServiceSide(copy, same.id, service.pending, content.contentHash, sent.contentHash);
  const latest = service.latest;
  if (latest && latest.contentHash === sent.contentHash) {
    // The cloud's latest is this content: the copy follows it, and what
    // waited to be settled about it is settled.
    await closePendingConflicts(service.pending);
    await tieTo(copy, latest.id, content.contentHash);
    return { kind: "unchanged", versionId: latest.id, versionNo: latest.versionNo };
  }
  const base = service.versions.find((version) => version.id === copy.baseVersion || version.versionNo === copy.baseVersion);
  if (base && base.contentHash === sent.contentHash) return { kind: "nothing_to_keep" };
  return { kind: "needs_submission" };
}

async function tieTo(copy: CloudCopy, versionId: string, localHash: string): Promise<void> {
  await invoke("complete_library_skill_claim", {
    ownerUserId: copy.ownerUserId,
    librarySkillId: copy.librarySkillId,
    cloudSkillId: copy.cloudSkillId,
    cloudVersionId: versionId,
    manifestContentHash: localHash,
    workspaceId: copy.workspaceId,
    workspaceType: copy.workspaceType,
  });
}

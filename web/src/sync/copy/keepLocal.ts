// "保留本地": the copy's content as it is on disk now becomes the cloud
// skill's latest version. The service's state is read right before acting:
// the version it follows is the latest read then, and its number is above
// every version the service holds then. A pending conflict of the skill is
// kept only when it holds exactly this content against the latest as it is
// now; any other is closed, never replayed (it may hold an older edit). A
// version is made only when the latest does not hold this content already.
// When another device closes that conflict between the look and the
// keeping, the state is read once more and the content goes up as a version
// of its own.

import { invoke } from "../../bridge/core";
import { resolveConflict, type Conflict } from "../../cloud/operations/installations";
import { isApiError } from "../../errors/cloudErrors";
import { credentialFiles, credentialPaths, manifestWithout } from "../../publish/credentialFiles";
import { uploadLibrarySkill } from "../../publish/uploadEngine";
import { nextVersionAbove } from "../../publish/versionNumbers";
import { isNumberRefusal, isSkillLoss, isSpaceLoss, lostSince, readLocalContent, readServiceCopy, type CloudCopy } from "./cloudCopy";
import { closePendingConflicts } from "./settleConflict";

export type KeepLocalOutcome =
  // A new version with the local content, now the cloud's latest.
  | { kind: "published"; versionId: string; versionNo: string | null }
  // The cloud's latest already held the local content: the copy follows it.
  | { kind: "unchanged"; versionId: string; versionNo: string | null }
  // Another version came first between reading and making: nothing kept.
  | { kind: "cloud_moved" }
  | { kind: "lost"; what: "space" | "skill" }
  | { kind: "failed"; error: unknown };

export interface KeepLocalOptions {
  deviceName: string;
}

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
  await invoke("complete_library_skill_claim", {
    ownerUserId: copy.ownerUserId,
    librarySkillId: copy.librarySkillId,
    cloudSkillId: copy.cloudSkillId,
    cloudVersionId: after.latest.id,
    manifestContentHash: localHash,
    workspaceId: copy.workspaceId,
    workspaceType: copy.workspaceType,
  });
  return { kind: "published", versionId: after.latest.id, versionNo: after.latest.versionNo };
}

export async function keepLocal(copy: CloudCopy, options: KeepLocalOptions): Promise<KeepLocalOutcome> {
  try {
    // The state moving twice under it is the cloud moving on.
    return (await keepOnce(copy, options)) ?? (await keepOnce(copy, options)) ?? { kind: "cloud_moved" };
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
async function keepOnce(copy: CloudCopy, options: KeepLocalOptions): Promise<KeepLocalOutcome | null> {
  const service = await readServiceCopy(copy);
  if (service.lost) return { kind: "lost", what: service.lost };
  const content = await readLocalContent(copy.libraryPath);
  // Credential files stay on this device, as an upload leaves them out.
  const leaveOut = credentialPaths(await credentialFiles(copy.libraryPath, content));
  const sent = await manifestWithout(content, leaveOut);
  // The service's own conflict holds exactly this content against the
  // latest as it is now: keeping its local side makes that version (its
  // number was checked above every version when it was sent, and nothing
  // came since).
  const same = service.pending.find(
    (conflict) => conflict.localHash === sent.contentHash && conflict.remoteHash === (service.latest?.contentHash ?? null),
  );
  if (same) return await keepServiceSide(copy, same.id, service.pending, content.contentHash, sent.contentHash);
  await closePendingConflicts(service.pending);
  const uploaded = await uploadLibrarySkill({
    workspaceId: copy.workspaceId,
    workspaceType: copy.workspaceType,
    ownerUserId: copy.ownerUserId,
    deviceName: options.deviceName,
    librarySkillId: copy.librarySkillId,
    libraryPath: copy.libraryPath,
    manifest: content,
    name: service.skill.name,
    description: service.skill.description,
    versionNo: nextVersionAbove(service.versions),
    releaseNotes: null,
    iconReference: null,
    iconSource: null,
    cloudSkillId: copy.cloudSkillId,
    baseVersionId: service.latest?.id ?? null,
    leaveOut,
  });
  const side = { versionId: uploaded.cloudVersionId, versionNo: uploaded.versionNo };
  return uploaded.versionMade ? { kind: "published", ...side } : { kind: "unchanged", ...side };
}

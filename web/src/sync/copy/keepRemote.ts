// "采用云端": the copy becomes the cloud skill's latest version as the
// service holds it right now (not the version the page last knew), its
// local changes replaced (the backend keeps a snapshot of them). New
// executable files are confirmed first: a confirmation holds only for the
// version it was given for.

import { updateCloudSkill, versionIsRisky, type KeptFilesReplaced } from "../../skills/install/cloudInstall";
import { isSkillLoss, isSpaceLoss, readServiceCopy, type CloudCopy } from "./cloudCopy";
import { closePendingConflicts } from "./settleConflict";

export type KeepRemoteOutcome =
  // With the device's kept files (.env and the like) the version replaced,
  // and the snapshot holding the copy's own changes it replaced (null when
  // it had none).
  | { kind: "installed"; versionId: string; versionNo: string | null; keptFilesReplaced: KeptFilesReplaced; localEditsKeptAt: string | null }
  // The latest brings executable files: ask, then call again with its id.
  | { kind: "confirm_executable"; versionId: string; versionNo: string | null }
  | { kind: "no_version" }
  | { kind: "lost"; what: "space" | "skill" }
  | { kind: "failed"; error: unknown };

export interface KeepRemoteOptions {
  // The version whose executable files the user confirmed.
  confirmedVersionId?: string | null;
}

export async function keepRemote(copy: CloudCopy, options: KeepRemoteOptions = {}): Promise<KeepRemoteOutcome> {
  try {
    const service = await readServiceCopy(copy);
    if (service.lost) return { kind: "lost", what: service.lost };
    const latest = service.latest;
    if (!latest) return { kind: "no_version" };
    if (versionIsRisky(latest) && options.confirmedVersionId !== latest.id) {
      return { kind: "confirm_executable", versionId: latest.id, versionNo: latest.versionNo };
    }
    await closePendingConflicts(service.pending);
    const { keptFilesReplaced, localEditsKeptAt } = await updateCloudSkill({
      ownerUserId: copy.ownerUserId,
      librarySkillId: copy.librarySkillId,
      version: latest,
      force: true,
      workspaceId: copy.workspaceId,
      cloudSkillId: copy.cloudSkillId,
      installations: copy.installations,
    });
    return { kind: "installed", versionId: latest.id, versionNo: latest.versionNo, keptFilesReplaced, localEditsKeptAt };
  } catch (error) {
    if (isSkillLoss(error)) return { kind: "lost", what: "skill" };
    if (isSpaceLoss(error)) return { kind: "lost", what: "space" };
    return { kind: "failed", error };
  }
}

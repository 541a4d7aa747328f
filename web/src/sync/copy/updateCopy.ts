// "更新", "回滚到此版本" and "重置": the copy becomes one version of its cloud
// skill. The service's state is read right before acting: "更新" takes the
// latest as the service holds it then (not the one the page last knew), a
// roll-back the version the user chose as long as the service still holds
// it, a reset the copy's own base. Local changes are replaced only when the
// caller says so (the backend keeps a snapshot of them); otherwise the
// backend refuses and the outcome asks. New executable files of the latest
// are confirmed first, and a confirmation holds only for the version it was
// given for.

import { isLocalEditsRefusal, updateCloudSkill, versionIsRisky, type KeptFilesReplaced } from "../../skills/install/cloudInstall";
import { isSkillLoss, isSpaceLoss, readServiceCopy, type CloudCopy } from "./cloudCopy";

export type UpdateTarget =
  // The cloud's latest version as the service holds it now.
  | { kind: "latest" }
  // One version the user chose (a roll-back).
  | { kind: "version"; versionId: string }
  // The version the copy was made from.
  | { kind: "base" };

export type UpdateOutcome =
  // `localEditsKeptAt`: the snapshot holding the copy's own changes the
  // version replaced, or null when it had none.
  | { kind: "installed"; versionId: string; versionNo: string | null; keptFilesReplaced: KeptFilesReplaced; localEditsKeptAt: string | null }
  // The copy holds changes of its own: ask, then call again with `force`.
  | { kind: "local_edits"; versionId: string; versionNo: string | null }
  // The latest brings executable files: ask, then call again with its id.
  | { kind: "confirm_executable"; versionId: string; versionNo: string | null }
  // The version asked for is no longer on the service (or the skill has none).
  | { kind: "no_version" }
  | { kind: "lost"; what: "space" | "skill" }
  | { kind: "failed"; error: unknown };

export interface UpdateOptions {
  // Replace the copy's local changes (a snapshot keeps them).
  force?: boolean;
  // The version whose executable files the user confirmed.
  confirmedVersionId?: string | null;
}

export async function updateCopy(copy: CloudCopy, target: UpdateTarget, options: UpdateOptions = {}): Promise<UpdateOutcome> {
  try {
    const service = await readServiceCopy(copy);
    if (service.lost) return { kind: "lost", what: service.lost };
    const wanted = target.kind === "latest" ? service.latest?.id : target.kind === "version" ? target.versionId : copy.baseVersion;
    // A base kept as a version number by older records names the version of that number.
    const version = wanted
      ? (service.versions.find((candidate) => candidate.id === wanted) ??
        (target.kind === "base" ? service.versions.find((candidate) => candidate.versionNo === wanted) : undefined))
      : undefined;
    if (!version) return { kind: "no_version" };
    if (target.kind === "latest" && versionIsRisky(version) && options.confirmedVersionId !== version.id) {
      return { kind: "confirm_executable", versionId: version.id, versionNo: version.versionNo };
    }
    try {
      const { keptFilesReplaced, localEditsKeptAt } = await updateCloudSkill({
        ownerUserId: copy.ownerUserId,
        librarySkillId: copy.librarySkillId,
        version,
        force: options.force ?? false,
        workspaceId: copy.workspaceId,
        cloudSkillId: copy.cloudSkillId,
        installations: copy.installations,
      });
      return { kind: "installed", versionId: version.id, versionNo: version.versionNo, keptFilesReplaced, localEditsKeptAt };
    } catch (error) {
      if (!options.force && isLocalEditsRefusal(error)) return { kind: "local_edits", versionId: version.id, versionNo: version.versionNo };
      throw error;
    }
  } catch (error) {
    if (isSkillLoss(error)) return { kind: "lost", what: "skill" };
    if (isSpaceLoss(error)) return { kind: "lost", what: "space" };
    return { kind: "failed", error };
  }
}

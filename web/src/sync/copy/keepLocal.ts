// "保留本地": the copy's content as it is on disk now becomes the cloud
// skill's latest version. The service's state is read right before acting:
// the version it follows is the latest read then, and its number is above
// every version the service holds then. A pending conflict of the skill is
// closed, never replayed: it may hold an older edit. A version is made only
// when the latest does not hold this content already.

import { isApiError } from "../../errors/cloudErrors";
import { credentialFiles } from "../../publish/credentialFiles";
import { uploadLibrarySkill } from "../../publish/uploadEngine";
import { nextVersionAbove } from "../../publish/versionNumbers";
import { isSkillLoss, isSpaceLoss, readLocalContent, readServiceCopy, type CloudCopy } from "./cloudCopy";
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

export async function keepLocal(copy: CloudCopy, options: KeepLocalOptions): Promise<KeepLocalOutcome> {
  try {
    const service = await readServiceCopy(copy);
    if (service.lost) return { kind: "lost", what: service.lost };
    const content = await readLocalContent(copy.libraryPath);
    // Credential files stay on this device, as an upload leaves them out.
    const leaveOut = await credentialFiles(content);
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
  } catch (error) {
    if (isVersionConflict(error)) return { kind: "cloud_moved" };
    if (isSkillLoss(error)) return { kind: "lost", what: "skill" };
    if (isSpaceLoss(error)) return { kind: "lost", what: "space" };
    return { kind: "failed", error };
  }
}

// "提交": the copy's content as it is on disk now becomes a new version of
// its cloud skill, following the version the copy was made from. The
// service's state is read right before acting: a lost space or skill is
// said as such, and the number must be above every version the service
// holds then. When another version came first the service refuses and keeps
// both sides as a conflict for the user to settle; nothing is reported as
// submitted then. No version is made when the latest already holds this
// content, and the outcome says so.

import { isApiError } from "../../errors/cloudErrors";
import { credentialFiles, credentialPaths } from "../../publish/credentialFiles";
import type { SubmitOutcome, SubmitRequest, TiedCopy } from "../../publish/deviceUpload/publication";
import { uploadLibrarySkill } from "../../publish/uploadEngine";
import { highestVersion, isAboveEveryVersion } from "../../publish/versionNumbers";
import { isNumberRefusal, isSkillLoss, isSpaceLoss, lostSince, readLocalContent, readServiceCopy } from "./cloudCopy";

export type { SubmitOutcome, SubmitRequest } from "../../publish/deviceUpload/publication";

const isVersionConflict = (error: unknown) => isApiError(error) && error.code === "VERSION_CONFLICT";

export async function submitVersion(copy: TiedCopy, request: SubmitRequest): Promise<SubmitOutcome> {
  try {
    const service = await readServiceCopy(copy);
    if (service.lost) return { kind: "lost", what: service.lost };
    if (!isAboveEveryVersion(request.versionNo, service.versions)) {
      return { kind: "number_taken", highest: highestVersion(service.versions) };
    }
    const content = await readLocalContent(copy.libraryPath);
    const kept = new Set(request.keptCredentialFiles ?? []);
    const leaveOut = credentialPaths(await credentialFiles(copy.libraryPath, content)).filter((file) => !kept.has(file));
    const result = await uploadLibrarySkill({
      workspaceId: copy.workspaceId,
      workspaceType: copy.workspaceType,
      ownerUserId: copy.ownerUserId,
      deviceName: request.deviceName,
      librarySkillId: copy.librarySkillId,
      libraryPath: copy.libraryPath,
      manifest: content,
      name: request.name,
      description: request.description,
      versionNo: request.versionNo,
      releaseNotes: request.releaseNotes,
      iconReference: request.iconReference,
      iconSource: request.iconSource,
      ...(request.coverBlobRef !== undefined && { coverBlobRef: request.coverBlobRef }),
      ...(request.displayStyle !== undefined && { displayStyle: request.displayStyle }),
      ...(request.iconTone !== undefined && { iconTone: request.iconTone }),
      ...(request.tags !== undefined && { tags: request.tags }),
      cloudSkillId: copy.cloudSkillId,
      baseVersionId: copy.baseVersion,
      leaveOut,
    });
    return result.versionMade ? { kind: "published", result } : { kind: "unchanged", result };
  } catch (error) {
    if (isVersionConflict(error)) return { kind: "conflict" };
    if (isNumberRefusal(error)) {
      const again = await readServiceCopy(copy).catch(() => null);
      return { kind: "number_taken", highest: again && !again.lost ? highestVersion(again.versions) : null };
    }
    if (isSkillLoss(error)) return { kind: "lost", what: "skill" };
    if (isSpaceLoss(error)) return { kind: "lost", what: "space" };
    const lost = await lostSince(copy);
    return lost ? { kind: "lost", what: lost } : { kind: "failed", error };
  }
}

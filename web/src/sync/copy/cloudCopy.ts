// One cloud skill's copy on this device, and the service's state of that
// skill as it is right now. Each action on a copy (keeping a side of a
// conflict, unbinding, submitting) reads the service through here right
// before it acts, so that no decision rests on a record the page loaded
// earlier.

import type { CloudWorkspaceType } from "../../bridge/map";
import { listConflicts, type Conflict } from "../../cloud/operations/installations";
import { listSkills, listVersions } from "../../cloud/operations/skills";
import type { CloudSkill, CloudSkillVersion, SkillManifest } from "../../cloud/records";
import { isApiError } from "../../errors/cloudErrors";
import { LocalizedError } from "../../i18n/localizedError";
import { cloudManifest } from "../../publish/deviceUpload/publication";
import { prepareWithinLimits } from "../../publish/manifestLimits";

// What a copy is on this device: the library entity, the cloud skill it is
// tied to for the account, and the version it was made from.
export interface CloudCopy {
  ownerUserId: string;
  librarySkillId: string;
  libraryPath: string;
  cloudSkillId: string;
  workspaceId: string;
  workspaceType: CloudWorkspaceType;
  // The version the copy was made from: its id, or a version number kept
  // in its place by older records.
  baseVersion: string | null;
  // Where the copy is deployed to agent tools (for the installation reports).
  installations: readonly { instanceId: string; localPath: string }[];
}

interface CopySource {
  library?: {
    librarySkillId: string;
    libraryPath: string;
    cloudSkillId: string | null;
    workspaceId: string | null;
    workspaceType: CloudWorkspaceType | null;
    baseVersion: string | null;
    deployments: readonly { scope: string; agentInstanceId?: string | null; targetPath: string }[];
  };
}

// The copy a device record stands for, or null when the record is not tied
// to a cloud skill for an account.
export function copyOf(record: CopySource, ownerUserId: string | null): CloudCopy | null {
  const library = record.library;
  if (!ownerUserId || !library?.cloudSkillId || !library.workspaceId || !library.workspaceType) return null;
  return {
    ownerUserId,
    librarySkillId: library.librarySkillId,
    libraryPath: library.libraryPath,
    cloudSkillId: library.cloudSkillId,
    workspaceId: library.workspaceId,
    workspaceType: library.workspaceType,
    baseVersion: library.baseVersion || null,
    installations: library.deployments
      .filter((deployment) => deployment.scope === "agent_global" && deployment.agentInstanceId)
      .map((deployment) => ({ instanceId: deployment.agentInstanceId!, localPath: deployment.targetPath })),
  };
}

// The service's state of the copy's cloud skill. `lost` names what is gone:
// the space (the account no longer sees it) or the skill in it.
export type ServiceCopy =
  | { lost: "space" | "skill" }
  | {
      lost: null;
      skill: CloudSkill;
      // Newest first, as the service lists them.
      versions: CloudSkillVersion[];
      latest: CloudSkillVersion | null;
      // The account's conflicts on this skill still waiting for a side.
      pending: Conflict[];
    };

// A refusal that means the space is no longer the account's to see.
export function isSpaceLoss(error: unknown): boolean {
  return isApiError(error) && (error.status === 403 || (error.status === 404 && (error.code === undefined || error.code === "NOT_FOUND")));
}

export function isSkillLoss(error: unknown): boolean {
  return isApiError(error) && error.status === 404 && error.code === "SKILL_NOT_FOUND";
}

// The upload's refusal of a number that is not above every version the
// service holds now: another version came since the look.
export function isNumberRefusal(error: unknown): boolean {
  return error instanceof LocalizedError && error.key === "deviceSkills.versionNotNewer";
}

// After an action failed: what of the copy's skill the service has lost
// since the look before it (an upload meets a skill deleted meanwhile only
// as a skill it cannot find), or null when both are still there or the
// service cannot tell now.
export async function lostSince(copy: Pick<CloudCopy, "workspaceId" | "cloudSkillId">): Promise<"space" | "skill" | null> {
  const again = await readServiceCopy(copy).catch(() => null);
  return again?.lost ?? null;
}

export async function readServiceCopy(copy: Pick<CloudCopy, "workspaceId" | "cloudSkillId">): Promise<ServiceCopy> {
  let skills: CloudSkill[];
  try {
    skills = await listSkills(copy.workspaceId);
  } catch (error) {
    if (isSpaceLoss(error)) return { lost: "space" };
    throw error;
  }
  const skill = skills.find((candidate) => candidate.id === copy.cloudSkillId);
  if (!skill) return { lost: "skill" };
  let versions: CloudSkillVersion[];
  try {
    versions = await listVersions(copy.workspaceId, skill.id);
  } catch (error) {
    if (isSkillLoss(error)) return { lost: "skill" };
    if (isSpaceLoss(error)) return { lost: "space" };
    throw error;
  }
  const latest = versions.find((version) => version.id === skill.latestVersionId) ?? null;
  const pending = (await listConflicts()).filter((conflict) => conflict.status === "pending" && conflict.skillId === skill.id);
  return { lost: null, skill, versions, latest, pending };
}

// The copy's content on disk now, as the backend reads it (every file,
// credential files included).
export async function readLocalContent(libraryPath: string): Promise<SkillManifest> {
  const prepared = await prepareWithinLimits([libraryPath]);
  const first = prepared[0];
  if (!first) throw new Error(`no skill at ${libraryPath}`);
  return cloudManifest(first.manifest);
}

// Cloud skills, their versions, review, publishing, catalogue and sync index.

import { list, nothing, number, optional, record, string, withDefault, type Decoder } from "../decode";
import {
  decodeCatalogItem,
  decodeSkill,
  decodeSyncEntry,
  decodeVersion,
  type CloudSkill,
  type CloudSkillVersion,
  type SkillCatalogItem,
  type SkillManifest,
  type SyncIndexEntry,
} from "../records";
import { cloud } from "../index";
import { download, downloadBytes, get, jsonBody, publishTimeout, send, seg, slow } from "./common";

const skills = (workspaceId: string) => `/v1/workspaces/${seg(workspaceId)}/skills`;
const skill = (workspaceId: string, skillId: string) => `${skills(workspaceId)}/${seg(skillId)}`;

export function listSkills(workspaceId: string): Promise<CloudSkill[]> {
  return get(list(decodeSkill), skills(workspaceId));
}

export interface NewSkill {
  name: string;
  slug: string;
  description?: string | null;
  icon?: unknown;
  cover?: unknown;
  displayStyle?: "icon" | "cover";
  iconTone?: number | null;
  tags?: string[];
  source?: unknown;
}

// A 409 answer means the slug is taken.
export function createSkill(workspaceId: string, input: NewSkill): Promise<CloudSkill> {
  return send(decodeSkill, "POST", skills(workspaceId), { ...input, visibility: "private" }, slow());
}

export interface SkillChanges {
  name?: string;
  description?: string | null;
  tags?: string[];
  icon?: unknown;
  cover?: unknown;
  displayStyle?: "icon" | "cover";
  iconTone?: number | null;
}

export function updateSkill(workspaceId: string, skillId: string, changes: SkillChanges): Promise<CloudSkill> {
  return send(decodeSkill, "PATCH", skill(workspaceId, skillId), { ...changes }, slow());
}

export function deleteSkill(workspaceId: string, skillId: string): Promise<void> {
  return send(nothing, "DELETE", skill(workspaceId, skillId));
}

export function listVersions(workspaceId: string, skillId: string): Promise<CloudSkillVersion[]> {
  return get(list(decodeVersion), `${skill(workspaceId, skillId)}/versions`);
}

export interface NewVersion {
  baseVersionId: string | null;
  contentHash: string;
  manifest: SkillManifest;
  deviceId: string | null;
  versionNo: string | null;
  releaseNotes: string | null;
  source?: unknown;
}

export function createVersion(workspaceId: string, skillId: string, input: NewVersion): Promise<CloudSkillVersion> {
  return send(decodeVersion, "POST", `${skill(workspaceId, skillId)}/versions`, { ...input }, slow());
}

export interface ReviewAnswer {
  status: string;
  labels: string[];
  retryAfterSeconds?: number;
}

const decodeReview: Decoder<ReviewAnswer> = record<ReviewAnswer>({
  status: string,
  labels: withDefault(list(string), () => []),
  retryAfterSeconds: optional(number),
});

export function getReview(workspaceId: string, skillId: string, versionId: string): Promise<ReviewAnswer> {
  return get(decodeReview, `${skill(workspaceId, skillId)}/versions/${seg(versionId)}/review`);
}

export type PublishResult =
  | { kind: "pending-review"; skillId: string; versionId: string; retryAfterSeconds?: number }
  | { kind: "published"; skill: CloudSkill };

const decodePending = record<{ skillId: string; versionId: string; retryAfterSeconds?: number }>({
  skillId: string,
  versionId: string,
  retryAfterSeconds: optional(number),
});

export async function publishFromPersonal(
  workspaceId: string,
  sourceSkillId: string,
  overwrite: boolean,
): Promise<PublishResult> {
  const answer = await cloud().apiRequestWithStatus(
    `${skills(workspaceId)}/publish-from-personal`,
    { method: "POST", body: jsonBody({ sourceSkillId, overwrite }), headers: { "x-tarnix-review": "1" } },
    publishTimeout(),
  );
  if (answer.status === 202) {
    const pending = decodePending(answer.body, "");
    return { kind: "pending-review", ...pending };
  }
  return { kind: "published", skill: decodeSkill(answer.body, "") };
}

// `signal` stops the request, its answer's body included.
export function getCatalog(workspaceId: string, signal?: AbortSignal): Promise<SkillCatalogItem[]> {
  return get(list(decodeCatalogItem), `/v1/workspaces/${seg(workspaceId)}/skill-catalog`, undefined, { signal });
}

export async function getSyncIndex(workspaceId: string): Promise<SyncIndexEntry[]> {
  const entries = await get(list(decodeSyncEntry), `${skills(workspaceId)}/sync-index`);
  return entries.map((entry) => ({ ...entry, workspaceId }));
}

export function fetchSkillIcon(workspaceId: string, skillId: string): Promise<Blob> {
  return download(`${skill(workspaceId, skillId)}/icon`, "技能图标加载失败", { cache: "no-store" });
}

// The skill's current cover picture, as the service holds it now.
export function fetchSkillCover(workspaceId: string, skillId: string): Promise<Uint8Array> {
  return downloadBytes(`${skill(workspaceId, skillId)}/cover`, "技能封面加载失败", { cache: "no-store" });
}


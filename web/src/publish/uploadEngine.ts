// Putting one local skill directory into a cloud space as a version of a
// cloud skill. Every cloud call is made here; the backend only reads files
// and manifests and records the outcome in the library.

import { registerDevice } from "../state/cloudDevice";
import { invoke } from "../bridge/core";
import { getRuntimeConfig } from "../cloud/index";
import { isApiError } from "../errors/cloudErrors";
import { signedInUserId } from "../cloud/signedInUser";
import { skillCleanups } from "../cloud/upkeep";
import {
  completeUploadSession,
  createUploadSession,
  deleteUploadSession,
  putSkillFileBlobs,
} from "../cloud/operations/blobs";
import {
  createSkill,
  deleteSkill,
  listSkills,
  listVersions,
  createVersion,
  updateSkill,
  type SkillChanges,
} from "../cloud/operations/skills";
import type { CloudSkill, CloudSkillVersion, CloudWorkspace, SkillManifest } from "../cloud/records";
import type { WorkspaceType } from "../cloud/records";
import { promoteMediaReference, parseMediaReference } from "../skills/media";
import { skillIconTone } from "../shared/iconTone";
import { visibleWorkspaceIds } from "../state/workspaces";
import { FRONT_MATTER_BYTE_LIMIT, isSkillMdPath, parseFrontMatterHints, type FrontMatterHints } from "./frontMatter";
import { normalizeIngestVersion } from "./ingest/rows";
import { isAboveEveryVersion, nextVersionAbove } from "./versionNumbers";
import { LocalizedError } from "../i18n";
import { credentialFiles, credentialPaths, manifestWithout } from "./credentialFiles";
import { checkManifestLimits, manifestLimitArgs, manifestLimitRefusal } from "./manifestLimits";
import { readSkillFileBytes } from "./skillFiles";
import { findPlaceholderSkill, nextFreeSlug, slugSeedOf } from "./slug";

export { checkManifestLimits, ManifestLimitError } from "./manifestLimits";
export { deriveSlugSeed, findPlaceholderSkill, nextFreeSlug, slugifyName } from "./slug";

export interface UploadSourceDescriptor {
  kind: "github" | "skillhub";
  key: string;
  url: string;
  meta?: unknown;
  channel?: string;
}

export interface UploadIdentityTarget {
  kind: "cloud_skill";
  cloudSkillId: string;
}

export interface UploadRequest {
  workspaceId: string;
  name: string;
  description: string | null;
  skillPath: string;
  manifest: SkillManifest;
  deviceName: string;
  versionNo: string;
  releaseNotes?: string | null;
  iconReference: string | null;
  iconSource: "author" | "custom" | null;
  coverBlobRef?: string | null;
  displayStyle?: "icon" | "cover";
  iconTone?: number;
  iconToneFallback?: number;
  tags?: string[];
  source?: UploadSourceDescriptor;
  identityTarget?: UploadIdentityTarget;
  missingSkillMessage?: string;
  // True when `versionNo` was not typed by the user (a found skill's own
  // front matter, or the first number): when it is not above every version
  // the service holds, the new version takes the patch after the highest
  // instead of being refused.
  versionNoSuggested?: boolean;
  // The cloud version the uploaded copy was made from (its id). The new
  // version follows it: when another version came first, the service keeps
  // both sides as a conflict instead of the new one superseding it. Without
  // it the new version follows the skill's latest.
  baseVersionId?: string | null;
}

export type ReviewStatus = "approved" | "pending" | "rejected";

export interface UploadResult {
  cloudSkillId: string;
  cloudVersionId: string;
  cloudSkill: CloudSkill;
  manifest: SkillManifest;
  reviewStatus: ReviewStatus;
  // False when the service already held this content as the skill's latest
  // version (or as the version under review after it): no version was made.
  versionMade: boolean;
  // The number of the version the upload ends on.
  versionNo: string | null;
}

export interface LibraryUploadArgs {
  workspaceId: string;
  workspaceType: WorkspaceType;
  ownerUserId: string;
  deviceName: string;
  librarySkillId: string;
  libraryPath: string;
  manifest: SkillManifest;
  name: string;
  description: string | null;
  versionNo: string;
  releaseNotes: string | null;
  iconReference: string | null;
  iconSource: "author" | "custom" | null;
  coverBlobRef?: string | null;
  displayStyle?: "icon" | "cover";
  iconTone?: number;
  tags?: string[];
  cloudSkillId: string | null;
  // The cloud version the library copy was made from.
  baseVersionId?: string | null;
  missingSkillMessage?: string;
  // Files of the manifest the upload leaves out (credential files the user
  // did not keep in).
  leaveOut?: readonly string[];
}

export const DEFAULT_MISSING_SKILL_MESSAGE = "云技能缺失";
// Performance marks around the blob transfer (the speed script's breakdown).
export const BLOBS_STARTED_MARK = "upload.blobs.started";
export const BLOBS_ENDED_MARK = "upload.blobs.ended";

// The hints of the manifest's first SKILL.md; none when it cannot be read.
export async function readFrontMatterHints(skillPath: string, manifest: SkillManifest): Promise<FrontMatterHints> {
  const file = manifest.files.find((entry) => isSkillMdPath(entry.path));
  if (!file) return {};
  try {
    const bytes = await readSkillFileBytes(skillPath, file.path, FRONT_MATTER_BYTE_LIMIT);
    return parseFrontMatterHints(new TextDecoder("utf-8").decode(bytes));
  } catch {
    return {};
  }
}

const isWebAddress = (text: string) => /^https?:/i.test(text) && parseMediaReference(text)?.kind === "remote";

// The icon value stored on the cloud skill (undefined: none).
export async function resolveCloudIcon(
  iconReference: string | null,
  iconSource: "author" | "custom" | null,
  declaredIcon: string | null,
  files: readonly { path: string }[],
): Promise<string | undefined> {
  const custom = iconReference?.trim() ?? "";
  const kind = parseMediaReference(custom)?.kind;
  if (custom !== "" && iconSource !== "author" && (kind === "blob" || kind === "local" || isWebAddress(custom))) {
    try {
      return (await promoteMediaReference(custom)) ?? undefined;
    } catch (error) {
      if (kind === "local") return undefined;
      if (kind === "blob" || isWebAddress(custom)) return custom;
      throw error;
    }
  }
  const declared = declaredIcon?.trim() ?? "";
  if (declared === "") return undefined;
  if (isWebAddress(declared)) return declared;
  const declaredKind = parseMediaReference(declared)?.kind;
  if (declaredKind === "blob" || declaredKind === "local") {
    try {
      return (await promoteMediaReference(declared)) ?? undefined;
    } catch {
      return undefined;
    }
  }
  return files.some((file) => file.path === declared) ? declared : undefined;
}

export interface WantedFields {
  name: string;
  description: string | null | undefined;
  tags?: string[];
  icon?: string;
  cover?: string | null;
  displayStyle?: "icon" | "cover";
  iconTone?: number;
}

// The display fields of `existing` that differ from the wanted ones.
export function cloudFieldChanges(existing: CloudSkill, wanted: WantedFields): SkillChanges {
  const changes: SkillChanges = {};
  if (wanted.name !== existing.name) changes.name = wanted.name;
  if ((wanted.description ?? "") !== (existing.description ?? "")) changes.description = wanted.description ?? "";
  if (wanted.tags !== undefined) {
    const current = existing.tags ?? [];
    if (wanted.tags.length !== current.length || wanted.tags.some((tag, i) => tag !== current[i])) changes.tags = wanted.tags;
  }
  if (wanted.icon !== undefined && wanted.icon !== existing.icon) changes.icon = wanted.icon;
  if (typeof wanted.iconTone === "number" && wanted.iconTone !== existing.iconTone) changes.iconTone = wanted.iconTone;
  if (wanted.cover !== undefined && wanted.cover !== existing.cover) changes.cover = wanted.cover;
  if (wanted.displayStyle !== undefined && wanted.displayStyle !== existing.displayStyle) {
    changes.displayStyle = wanted.displayStyle;
  }
  return changes;
}

const isConflict = (error: unknown) => isApiError(error) && error.status === 409;
const isNotFound = (error: unknown) => isApiError(error) && error.status === 404;

// Whether this device made the empty skill `skillId` in an upload that was
// cut before its first version (its clean-up queue holds it).
export function ownEmptySkill(workspaceId: string, skillId: string): boolean {
  const userId = signedInUserId();
  return userId !== null && skillCleanups().queued({ userId, workspaceId, skillId });
}

// Deletes a skill this upload made (or took back from its own queue) once
// the upload failed: only while the service still shows it without a
// version, read right before deleting. A version there, from anywhere,
// keeps it.
async function cleanUpEmptySkill(workspaceId: string, skillId: string, userId: string | null): Promise<void> {
  try {
    if ((await listVersions(workspaceId, skillId)).length > 0) return;
    await deleteSkill(workspaceId, skillId);
  } catch (cleanup) {
    // The empty skill is deleted once the service answers again: the user
    // hears of the upload's failure alone.
    if (userId && !(isApiError(cleanup) && cleanup.status < 500)) {
      skillCleanups().add({ userId, workspaceId, skillId });
    }
  }
}

// The cloud skill the upload lands on, and whether this upload created it.
async function chooseSkill(
  request: UploadRequest,
  seed: string,
  wanted: WantedFields,
): Promise<{ skill: CloudSkill; created: boolean }> {
  const { workspaceId, manifest } = request;
  const listed = await listSkills(workspaceId);
  let existing: CloudSkill | undefined;
  if (request.identityTarget) {
    const targetId = request.identityTarget.cloudSkillId;
    existing = listed.find((skill) => skill.id === targetId);
    if (!existing) throw new Error(request.missingSkillMessage ?? DEFAULT_MISSING_SKILL_MESSAGE);
  } else if (request.source) {
    const key = request.source.key;
    existing = listed.find((skill) => skill.sourceKey === key);
  }
  // An empty skill is taken only when this device made it (a cut upload of
  // its own); one another device is filling is never adopted.
  if (existing && !request.identityTarget && existing.latestVersionId === null && !ownEmptySkill(workspaceId, existing.id)) {
    existing = undefined;
  }
  if (!existing && !request.identityTarget) {
    existing = findPlaceholderSkill(
      listed.filter((skill) => ownEmptySkill(workspaceId, skill.id)),
      seed,
    );
  }

  if (existing) {
    // The tone asked for, else the fallback when the skill has none.
    const iconTone = request.iconTone ?? (existing.iconTone === null ? request.iconToneFallback : undefined);
    const changes = cloudFieldChanges(existing, { ...wanted, iconTone });
    if (Object.keys(changes).length === 0) return { skill: existing, created: false };
    const updated = await updateSkill(workspaceId, existing.id, changes);
    return { skill: updated, created: false };
  }

  const create = (slug: string) =>
    createSkill(workspaceId, {
      name: wanted.name,
      slug,
      description: wanted.description ?? null,
      icon: wanted.icon,
      ...(wanted.cover !== undefined && { cover: wanted.cover }),
      displayStyle: wanted.displayStyle,
      iconTone: request.iconTone ?? request.iconToneFallback,
      tags: wanted.tags,
      source: request.source,
    });
  try {
    return { skill: await create(nextFreeSlug(seed, manifest.contentHash, listed)), created: true };
  } catch (error) {
    if (!isConflict(error)) throw error;
  }
  const fresh = await listSkills(workspaceId);
  return { skill: await create(nextFreeSlug(seed, manifest.contentHash, fresh)), created: true };
}

// Puts the manifest's files into the blob store: a session first (unless
// the runtime configuration turns sessions off), then the files the service
// does not hold yet, several at once, in manifest order.
async function transferContents(
  request: UploadRequest,
  controller: AbortController,
  state: { sessionId: string | null },
): Promise<void> {
  const { manifest, workspaceId, skillPath } = request;
  const config = getRuntimeConfig();
  let files = manifest.files;
  if (config.uploadSessionsEnabled) {
    try {
      const session = await createUploadSession(workspaceId, manifest, `${workspaceId}:${manifest.contentHash}`);
      state.sessionId = session.session_id;
      const skipped = new Set(session.skipped);
      files = files.filter((file) => !skipped.has(file.blobHash));
    } catch (error) {
      if (!isNotFound(error)) throw error;
    }
  }
  performance.mark?.(BLOBS_STARTED_MARK);
  await putSkillFileBlobs(skillPath, files, { sessionId: state.sessionId ?? undefined, signal: controller.signal });
  performance.mark?.(BLOBS_ENDED_MARK);
  if (state.sessionId !== null) {
    const id = state.sessionId;
    state.sessionId = null;
    await completeUploadSession(id).catch(() => undefined);
  }
}

export async function uploadSkill(request: UploadRequest): Promise<UploadResult> {
  // Refused before any request: nothing is registered, created or sent.
  checkManifestLimits(request.manifest);
  return skillCleanups().hold(() => uploadChecked(request));
}

async function uploadChecked(request: UploadRequest): Promise<UploadResult> {
  const { workspaceId, manifest } = request;
  const deviceId = await registerDevice(request.deviceName);
  const hints = await readFrontMatterHints(request.skillPath, manifest);
  const seed = slugSeedOf(hints.slug, request.name, manifest.contentHash);
  const declaredIcon = manifest.declaredIcon?.trim() || hints.icon?.trim() || null;

  const icon = await resolveCloudIcon(request.iconReference, request.iconSource, declaredIcon, manifest.files);
  const cover = request.coverBlobRef === undefined ? undefined : await promoteMediaReference(request.coverBlobRef);
  const wanted: WantedFields = {
    name: request.name,
    description: request.description,
    tags: request.tags,
    icon,
    cover,
    displayStyle: request.displayStyle,
  };
  const { skill, created } = await chooseSkill(request, seed, wanted);
  // An empty skill an earlier cut upload of this account left is this
  // upload's own now: not deleted under it, and taken back if it fails too.
  const userId = signedInUserId();
  const adopted = !created && userId !== null && skillCleanups().release({ userId, workspaceId, skillId: skill.id });

  const controller = new AbortController();
  const state = { sessionId: null as string | null };
  let versionCreated = false;
  try {
    await transferContents(request, controller, state);
    const versions = await listVersions(workspaceId, skill.id);
    const same = heldContent(skill, versions, manifest.contentHash);
    if (same) {
      versionCreated = true;
      return result(skill, same, manifest, false);
    }
    const versionNo = request.versionNoSuggested ? nextVersionAbove(versions, request.versionNo) : request.versionNo;
    const baseVersionId = followedVersion({ ...request, versionNo }, skill, versions);
    const version = await createVersion(workspaceId, skill.id, {
      baseVersionId,
      contentHash: manifest.contentHash,
      manifest,
      deviceId,
      versionNo,
      releaseNotes: request.releaseNotes ?? null,
      source: request.source,
    });
    versionCreated = true;
    return result({ ...skill, latestVersionId: version.id }, version, manifest, true);
  } catch (error) {
    controller.abort(error);
    if (state.sessionId !== null) await deleteUploadSession(state.sessionId).catch(() => undefined);
    if ((created || adopted) && !versionCreated) await cleanUpEmptySkill(workspaceId, skill.id, userId);
    throw error;
  }
}

// The version of `skill` that already holds `contentHash` as the service
// shows it now: its latest, or a version still under review made after the
// latest (a cut upload's). An older version with the same content is not
// the skill's state: a new version is made.
function heldContent(skill: CloudSkill, versions: readonly CloudSkillVersion[], contentHash: string): CloudSkillVersion | undefined {
  const latest = versions.find((version) => version.id === skill.latestVersionId);
  if (latest?.contentHash === contentHash) return latest;
  return versions.find(
    (version) =>
      version.contentHash === contentHash &&
      version.moderationStatus === "pending" &&
      (!latest || (version.createdAt ?? "") > (latest.createdAt ?? "")),
  );
}

// The version a new version follows: the copy's base (a version number
// stored in its place names the listed version of that number), else the
// skill's latest. A new version must be numbered above every version the
// service holds, checked against the versions just listed: the page's
// catalogue may be older than the service.
function followedVersion(request: UploadRequest, skill: CloudSkill, versions: readonly CloudSkillVersion[]): string | null {
  if (!isAboveEveryVersion(request.versionNo, versions)) {
    throw new LocalizedError("deviceSkills.versionNotNewer", "版本号须高于云端最新版本");
  }
  const given = request.baseVersionId?.trim();
  if (!given) return skill.latestVersionId;
  const base = versions.find((version) => version.id === given) ?? versions.find((version) => version.versionNo === given);
  return base?.id ?? given;
}

function result(skill: CloudSkill, version: CloudSkillVersion, manifest: SkillManifest, versionMade: boolean): UploadResult {
  const moderation = version.moderationStatus;
  const reviewStatus: ReviewStatus = moderation === "pending" || moderation === "rejected" ? moderation : "approved";
  return {
    cloudSkillId: skill.id,
    cloudVersionId: version.id,
    cloudSkill: skill,
    manifest,
    reviewStatus,
    versionMade,
    versionNo: version.versionNo,
  };
}

export async function uploadLibrarySkill(args: LibraryUploadArgs): Promise<UploadResult> {
  // The manifest names the skill, never where the library keeps it on this
  // machine: every member and installer receives the stored manifest.
  const manifest: SkillManifest = await manifestWithout({ ...args.manifest, rootPath: args.name }, args.leaveOut ?? []);
  const uploaded = await uploadSkill({
    workspaceId: args.workspaceId,
    name: args.name,
    description: args.description,
    skillPath: args.libraryPath,
    manifest,
    deviceName: args.deviceName,
    versionNo: args.versionNo,
    releaseNotes: args.releaseNotes,
    iconReference: args.iconReference,
    iconSource: args.iconSource,
    ...(args.coverBlobRef !== undefined && { coverBlobRef: args.coverBlobRef }),
    ...(args.displayStyle !== undefined && { displayStyle: args.displayStyle }),
    ...(args.iconTone !== undefined && { iconTone: args.iconTone }),
    ...(args.tags !== undefined && { tags: args.tags }),
    ...(args.cloudSkillId !== null && { identityTarget: { kind: "cloud_skill", cloudSkillId: args.cloudSkillId } }),
    ...(args.cloudSkillId !== null && args.baseVersionId && { baseVersionId: args.baseVersionId }),
    ...(args.missingSkillMessage !== undefined && { missingSkillMessage: args.missingSkillMessage }),
  });
  await invoke("complete_library_skill_claim", {
    ownerUserId: args.ownerUserId,
    librarySkillId: args.librarySkillId,
    cloudSkillId: uploaded.cloudSkillId,
    cloudVersionId: uploaded.cloudVersionId,
    // The library's own content is the base, files left out of the upload
    // included: they stay here and are no local change.
    manifestContentHash: args.manifest.contentHash,
    workspaceId: args.workspaceId,
    workspaceType: args.workspaceType,
    visibleWorkspaceIds: visibleWorkspaceIds(args.ownerUserId) ?? undefined,
  });
  return uploaded;
}

export interface ImportedSkill {
  key: string;
  name: string;
  description: string | null;
  version: string | null;
  absPath: string;
  contentHash: string | null;
  source?: UploadSourceDescriptor;
  cloudSkillId?: string;
  // The credential files the user keeps in; the upload leaves out every
  // other file that usually holds credentials.
  keptCredentialFiles?: readonly string[];
}

export interface ImportedUpload {
  key: string;
  name: string;
  cloudSkill: CloudSkill;
  cloudVersionId: string;
  pendingReview: boolean;
}

export interface ImportedFailure {
  key: string;
  name: string;
  error: unknown;
}

export type ImportItemStatus = "imported" | "pending" | "failed" | "rejected";

export interface ImportItemResult {
  key: string;
  status: ImportItemStatus;
  message?: string;
}

export interface ImportedSkillsArgs {
  workspaceId: string;
  ownerUserId: string;
  deviceName: string;
  skills: readonly ImportedSkill[];
  // Called as each skill's outcome is known; a failure carries the error.
  onItemResult?: (item: { key: string; status: "imported" | "pending" | "failed"; error?: unknown }) => void;
}

// Uploads found skills straight from their directories, one after another;
// one skill's failure does not stop the next.
export async function uploadImportedSkills(
  args: ImportedSkillsArgs,
): Promise<{ uploaded: ImportedUpload[]; failed: ImportedFailure[] }> {
  const uploaded: ImportedUpload[] = [];
  const failed: ImportedFailure[] = [];
  for (const skill of args.skills) {
    try {
      const inspected = await invoke("inspect_skill_manifest", { path: skill.absPath, limits: manifestLimitArgs() }).catch((error: unknown) => {
        throw manifestLimitRefusal(error) ?? error;
      });
      const found: SkillManifest = { ...inspected, declaredIcon: inspected.declaredIcon ?? null, rootPath: skill.name };
      const kept = new Set(skill.keptCredentialFiles ?? []);
      const manifest = await manifestWithout(found, credentialPaths(await credentialFiles(skill.absPath, found)).filter((path) => !kept.has(path)));
      const toneSeed = manifest.contentHash || skill.contentHash || skill.key;
      const result = await uploadSkill({
        workspaceId: args.workspaceId,
        name: skill.name,
        description: skill.description,
        skillPath: skill.absPath,
        manifest,
        deviceName: args.deviceName,
        versionNo: normalizeIngestVersion(skill.version),
        versionNoSuggested: true,
        iconReference: null,
        iconSource: null,
        iconToneFallback: skillIconTone(toneSeed),
        ...(skill.source !== undefined && { source: skill.source }),
        ...(skill.cloudSkillId && { identityTarget: { kind: "cloud_skill", cloudSkillId: skill.cloudSkillId } }),
      });
      const pendingReview = result.reviewStatus === "pending";
      uploaded.push({ key: skill.key, name: skill.name, cloudSkill: result.cloudSkill, cloudVersionId: result.cloudVersionId, pendingReview });
      args.onItemResult?.({ key: skill.key, status: pendingReview ? "pending" : "imported" });
    } catch (error) {
      failed.push({ key: skill.key, name: skill.name, error });
      args.onItemResult?.({ key: skill.key, status: "failed", error });
    }
  }
  return { uploaded, failed };
}

export interface UploadTargetOption {
  key: string;
  label: string;
}

// The personal space first, then each team or creator space the account may
// write to, in list order.
export function uploadTargetOptions(workspaces: readonly CloudWorkspace[], personalLabel: string): UploadTargetOption[] {
  return [
    { key: "personal", label: personalLabel },
    ...workspaces
      .filter((space) => (space.workspaceType === "team" || space.workspaceType === "creator") && space.role !== "viewer")
      .map((space) => ({ key: space.id, label: space.name })),
  ];
}

export function resolveUploadTarget(
  key: string,
  workspaces: readonly CloudWorkspace[],
): { workspaceId: string; workspaceType: WorkspaceType } | null {
  const space =
    key === "personal"
      ? workspaces.find((candidate) => candidate.workspaceType === "personal")
      : workspaces.find((candidate) => candidate.id === key);
  return space ? { workspaceId: space.id, workspaceType: space.workspaceType } : null;
}

// Uploading skills of this device that are not yet in the library, and
// publishing the entries of the Device Skills page's upload forms. What
// those uploads decide is decided here, each time on the service's state as
// it is read right before acting:
// - which cloud skill a found skill is matched with: the space's catalogue
//   as it is when the user confirms the form. A skill another device is
//   still filling (no version yet, not made by this device) is never
//   offered;
// - that a cloud skill the user chose to overwrite is still there and not
//   being filled by another device when its upload starts; otherwise
//   nothing is sent and the user is asked again;
// - a new skill gets a slug of its own, and a failed upload cleans up only
//   a skill this device made that still holds no version at that moment
//   (the upload engine does both);
// - an entry counts as uploaded only once the service confirmed it.
// The hooks only turn the outcomes into view state and toasts.

import { invoke } from "../../bridge/core";
import type { IngestOverrides, IngestResult } from "../../bridge/map";
import { getCatalog, listSkills, listVersions } from "../../cloud/operations/skills";
import type { SkillCatalogItem, SkillManifest } from "../../cloud/records";
import { isApiError } from "../../errors/cloudErrors";
import { LocalizedError } from "../../i18n";
import type { DeviceSkill } from "../../model/deviceSkills";
import { credentialFiles, credentialPaths, type CredentialFile } from "../credentialFiles";
import { displayOverrides, normalizeIngestVersion, type IngestDialogRow } from "../ingest/rows";
import { prepareWithinLimits } from "../manifestLimits";
import { ownEmptySkill, uploadLibrarySkill, type UploadResult } from "../uploadEngine";
import {
  cloudManifest,
  NO_LIBRARY_SOURCE,
  type Publication,
  type PublicationEntry,
  type SubmitVersion,
  type UploadTarget,
} from "./publication";
import { findSimilarCloudSkill, type SimilarCandidate } from "./similar";

export type ClaimTarget = { action: "overwrite"; cloudSkillId: string } | { action: "create_new" };

export interface SimilarConflict {
  entryIndex: number;
  localSkillName: string;
  candidate: SimilarCandidate;
}

// One skill's content as the backend read it (its first path).
export interface ClaimContent {
  path: string;
  manifest: SkillManifest;
}

export type ContentOutcome =
  | { kind: "read"; contents: ClaimContent[] }
  // The backend answered fewer manifests than the skill has paths.
  | { kind: "unreadable" }
  | { kind: "failed"; error: unknown };

// The skills to upload: those with content and a folder.
export function claimableSkills(candidates: readonly DeviceSkill[]): DeviceSkill[] {
  return candidates.filter((skill) => skill.contentHash && skill.paths.length > 0);
}

// Each skill's content as it is on disk now, in the skills' order.
export async function readClaimContent(skills: readonly DeviceSkill[]): Promise<ContentOutcome> {
  try {
    const contents: ClaimContent[] = [];
    for (const skill of skills) {
      const answers = await prepareWithinLimits(skill.paths);
      if (answers.length < skill.paths.length) return { kind: "unreadable" };
      contents.push({ path: skill.paths[0], manifest: cloudManifest(answers[0].manifest) });
    }
    return { kind: "read", contents };
  } catch (error) {
    return { kind: "failed", error };
  }
}

// Each content's credential files, in the same order.
export function claimCredentialFiles(contents: readonly ClaimContent[]): Promise<CredentialFile[][]> {
  return Promise.all(contents.map((content) => credentialFiles(content.path, content.manifest)));
}

// True when the space's skill holds no version at all and this device did
// not make it: another device is filling it. Null when it is gone.
async function filledElsewhere(workspaceId: string, skill: { id: string; latestVersionId: string | null }): Promise<boolean | null> {
  if (skill.latestVersionId !== null || ownEmptySkill(workspaceId, skill.id)) return false;
  try {
    return (await listVersions(workspaceId, skill.id)).length === 0;
  } catch (error) {
    if (isApiError(error) && error.status === 404) return null;
    throw error;
  }
}

export interface ClaimMatch {
  // The skills that look like a skill of the space: the user chooses.
  conflicts: SimilarConflict[];
  choices: Map<string, ClaimTarget>;
}

// Matches each skill without a choice yet with the space's catalogue as it
// is now: a skill like none there becomes a new one; for one like a skill
// there the user is asked. A skill another device is still filling is
// passed over, so no upload is offered to adopt it.
export async function matchClaimSkills(
  skills: readonly DeviceSkill[],
  contents: ReadonlyMap<string, ClaimContent>,
  workspaceId: string | null,
  decided: ReadonlyMap<string, ClaimTarget>,
): Promise<ClaimMatch> {
  const choices = new Map(decided);
  const conflicts: SimilarConflict[] = [];
  const open = skills.map((skill, index) => ({ skill, index })).filter(({ skill }) => !choices.has(skill.id));
  if (open.length === 0) return { conflicts, choices };
  let catalog: SkillCatalogItem[] = workspaceId ? await getCatalog(workspaceId) : [];
  for (const { skill, index } of open) {
    const local = { name: skill.name, ...contents.get(skill.id)! };
    let candidate = await findSimilarCloudSkill(catalog, local);
    while (candidate && workspaceId && (await filledElsewhere(workspaceId, candidate.catalogItem.skill)) !== false) {
      const passed = candidate.catalogItem.skill.id;
      catalog = catalog.filter((item) => item.skill.id !== passed);
      candidate = await findSimilarCloudSkill(catalog, local);
    }
    if (candidate) conflicts.push({ entryIndex: index, localSkillName: skill.name, candidate });
    else choices.set(skill.id, { action: "create_new" });
  }
  return { conflicts, choices };
}

interface Ingested {
  result: IngestResult;
  name: string;
  description: string | null;
  displayVersion: string | null;
}

// One skill's progress, kept across attempts so nothing is done twice.
export interface ClaimProgress {
  ingested?: Ingested;
  manifest?: SkillManifest;
}

// A claim the user confirmed, kept across its attempts.
export interface ClaimRun {
  skills: DeviceSkill[];
  rows: IngestDialogRow[];
  note: string | null;
  target: UploadTarget | null;
  contents: Map<string, ClaimContent>;
  choices: Map<string, ClaimTarget>;
  progress: Map<string, ClaimProgress>;
}

export interface ClaimAccount {
  ownerUserId: string | null;
  personalWorkspaceId: string | null;
  // The error of a preparation that cannot go on.
  prepareFailedMessage: string;
}

export type IntakeOutcome =
  // Every skill is in the library: the publication to upload.
  | { kind: "ready"; publication: Publication; versionNo: string }
  // Nothing was uploaded; `ingested` names the skills already in the library.
  | { kind: "failed"; error: unknown; ingested: DeviceSkill[] };

// Each observation path that lies in a project, with the project's root.
function projectRootsOf(skill: DeviceSkill): Record<string, string> {
  const roots: Record<string, string> = {};
  for (const observation of skill.observations) {
    if (observation.path && observation.projectRoot) roots[observation.path] = observation.projectRoot;
  }
  return roots;
}

// Takes each skill of the run into the library under the target space (a
// skill already taken in by an earlier attempt is not taken again), and
// builds the publication of the library entities, each to the cloud skill
// the user chose.
export async function takeIntoLibrary(run: ClaimRun, account: ClaimAccount): Promise<IntakeOutcome> {
  const { skills, rows } = run;
  const rowOf = (skill: DeviceSkill) => rows.find((row) => row.key === skill.id);
  try {
    const workspaceId = run.target?.workspaceId ?? account.personalWorkspaceId;
    if (!account.ownerUserId || !workspaceId) throw new Error(account.prepareFailedMessage);
    const versionNo = normalizeIngestVersion(rows[0]?.values.version ?? skills[0].version);
    for (const skill of skills) {
      const progress = run.progress.get(skill.id) ?? {};
      run.progress.set(skill.id, progress);
      if (progress.ingested) continue;
      const paths = skill.observations.map((observation) => observation.path).filter(Boolean);
      if (paths.length === 0) throw new Error(account.prepareFailedMessage);
      const row = rowOf(skill);
      const changes = row ? displayOverrides(row, { includeIconTone: true }) : null;
      const { displayVersion, ...rest } = changes ?? {};
      const overrides: IngestOverrides = rest;
      const roots = projectRootsOf(skill);
      const result = await invoke("ingest_skill_into_library", {
        paths,
        ...(Object.keys(roots).length > 0 ? { projectRoots: roots } : {}),
        ...(Object.keys(overrides).length > 0 ? { overrides } : {}),
        workspaceId,
      });
      const description = row?.values.displayDescription.trim();
      progress.ingested = {
        result: { ...result, iconTone: result.iconTone || row?.iconTone || 0 },
        name: row?.values.displayName.trim() || skill.name,
        description: description || skill.description || null,
        displayVersion: displayVersion ?? null,
      };
    }
    for (const skill of skills) {
      const progress = run.progress.get(skill.id)!;
      if (progress.manifest) continue;
      const answers = await prepareWithinLimits([progress.ingested!.result.libraryPath]);
      if (!answers[0]) throw new Error(account.prepareFailedMessage);
      progress.manifest = cloudManifest(answers[0].manifest);
    }
    const secrets = await Promise.all(
      skills.map((skill) => {
        const progress = run.progress.get(skill.id)!;
        return credentialFiles(progress.ingested!.result.libraryPath, progress.manifest!).then(credentialPaths);
      }),
    );
    const publication: Publication = {
      mode: "claim",
      entries: skills.map((skill, index) => {
        const { ingested, manifest } = run.progress.get(skill.id)!;
        const { result } = ingested!;
        const choice = run.choices.get(skill.id);
        const row = rowOf(skill);
        const kept = new Set(row?.keptCredentialFiles ?? []);
        // A retry uploads under what the form holds now.
        const name = row?.values.displayName.trim() || ingested!.name;
        const description = row?.values.displayDescription.trim() || ingested!.description;
        return {
          leaveOut: secrets[index].filter((file) => !kept.has(file)),
          skill: { id: skill.id, name, description },
          prepared: { path: result.libraryPath, manifest: manifest! },
          librarySource: {
            librarySkillId: result.librarySkillId,
            libraryPath: result.libraryPath,
            cloudSkillId: choice?.action === "overwrite" ? choice.cloudSkillId : null,
            workspaceId,
            workspaceType: run.target?.workspaceType ?? "personal",
            iconReference: result.icon,
            iconSource: result.iconSource,
            coverBlobRef: result.coverBlobRef,
            displayStyle: result.displayStyle,
            iconTone: result.iconTone || null,
            tags: result.tags,
            rehomeFromLibrarySkillId: null,
          },
        };
      }),
    };
    return { kind: "ready", publication, versionNo };
  } catch (error) {
    return { kind: "failed", error, ingested: skills.filter((skill) => run.progress.get(skill.id)?.ingested) };
  }
}

// After the publication ended: each uploaded skill takes the display
// version typed in the form. Answers the run left for a retry (the skills
// whose upload failed), or null when every skill was uploaded. A retry
// lands on the cloud skill an attempt already reached; a skill whose chosen
// cloud skill moved is matched again.
export async function settleClaim(run: ClaimRun, failedEntries: readonly PublicationEntry[]): Promise<ClaimRun | null> {
  const failed = new Set(failedEntries.map((entry) => entry.librarySource?.librarySkillId));
  const failedOf = (skill: DeviceSkill) => failed.has(run.progress.get(skill.id)?.ingested?.result.librarySkillId ?? "");
  for (const skill of run.skills) {
    const ingested = run.progress.get(skill.id)?.ingested;
    if (!ingested?.displayVersion || failedOf(skill)) continue;
    await invoke("set_library_skill_display_metadata", {
      librarySkillId: ingested.result.librarySkillId,
      displayVersion: ingested.displayVersion,
    }).catch(() => undefined);
  }
  const left = run.skills.filter(failedOf);
  if (left.length === 0) return null;
  const choices = new Map(run.choices);
  for (const entry of failedEntries) {
    if (entry.landedCloudSkillId) choices.set(entry.skill.id, { action: "overwrite", cloudSkillId: entry.landedCloudSkillId });
    else if (entry.targetMoved) choices.delete(entry.skill.id);
  }
  const keys = new Set(left.map((skill) => skill.id));
  return { ...run, skills: left, rows: run.rows.filter((row) => keys.has(row.key)), choices };
}

// --- Publishing one entry of a form -------------------------------------

export interface PublishContext {
  ownerUserId: string;
  // The personal space: where an entry without a space goes.
  personalWorkspaceId: string;
  deviceName: string;
  missingSkillMessage: string;
  submitVersion: SubmitVersion;
}

export type EntryOutcome =
  // The service holds the entry's content as its skill's latest (or under
  // review after it); the library entity is tied to it.
  | { kind: "uploaded"; result: UploadResult }
  // A tied copy's new version met another version made first: the service
  // keeps both sides as a conflict for the user to settle.
  | { kind: "conflict"; error: unknown }
  // The number is not above every version the service holds now.
  | { kind: "number_taken"; highest: string | null; error: unknown }
  // The cloud skill the user chose is gone, or another device is filling
  // it: nothing was sent.
  | { kind: "target_moved"; error: unknown }
  // `landedCloudSkillId` names the cloud skill the entry reached before
  // the failure (a later step failed).
  | { kind: "failed"; error: unknown; landedCloudSkillId: string | null };

const TARGET_GONE = "你选择覆盖的云端技能已不存在，未做任何更改。再次确认时会重新比对。";
const TARGET_FILLING = "你选择覆盖的云端技能正由另一台设备上传，还没有版本，未做任何更改。再次确认时会重新比对。";

// Why the chosen cloud skill cannot take the upload now, read from the
// service right before sending; null when it can.
async function targetRefusal(workspaceId: string, cloudSkillId: string): Promise<LocalizedError | null> {
  const skill = (await listSkills(workspaceId)).find((candidate) => candidate.id === cloudSkillId);
  const filling = skill ? await filledElsewhere(workspaceId, skill) : null;
  if (filling === null) return new LocalizedError("deviceSkills.claimTargetGone", TARGET_GONE);
  return filling ? new LocalizedError("deviceSkills.claimTargetFilling", TARGET_FILLING) : null;
}

// A new version of a copy already tied to its cloud skill goes through the
// copy's submission, which reads the service and the disk right before.
async function submitEntry(
  entry: PublicationEntry,
  context: PublishContext,
  versionNo: string,
  releaseNotes: string | null,
): Promise<EntryOutcome> {
  const source = entry.librarySource!;
  const leftOut = new Set(entry.leaveOut ?? []);
  const kept = credentialPaths(await credentialFiles(entry.prepared.path, entry.prepared.manifest)).filter((file) => !leftOut.has(file));
  const outcome = await context.submitVersion(
    {
      ownerUserId: context.ownerUserId,
      librarySkillId: source.librarySkillId,
      libraryPath: entry.prepared.path,
      cloudSkillId: source.cloudSkillId!,
      workspaceId: source.workspaceId!,
      workspaceType: source.workspaceType!,
      baseVersion: source.baseVersionId ?? null,
    },
    {
      deviceName: context.deviceName,
      name: entry.skill.name,
      description: entry.skill.description,
      versionNo,
      releaseNotes,
      iconReference: source.iconReference,
      iconSource: source.iconSource,
      coverBlobRef: source.coverBlobRef,
      displayStyle: source.displayStyle ?? undefined,
      iconTone: source.iconTone ?? undefined,
      tags: source.tags,
      keptCredentialFiles: kept,
    },
  );
  switch (outcome.kind) {
    case "published":
    case "unchanged":
      return { kind: "uploaded", result: outcome.result };
    case "conflict":
      return {
        kind: "conflict",
        error: new LocalizedError("deviceSkills.cloudConflictMoved", "云端刚刚又有了新版本，未做任何更改。请再看一次两边的内容后选择。"),
      };
    case "number_taken":
      return {
        kind: "number_taken",
        highest: outcome.highest,
        error: new LocalizedError("deviceSkills.versionNotNewer", "版本号须高于云端最新版本"),
      };
    case "lost":
      return {
        kind: "failed",
        error: new LocalizedError("deviceSkills.cloudCopyLost", "该技能已不在云端，或该空间你已没有权限，未做任何更改。"),
        landedCloudSkillId: null,
      };
    case "failed":
      return { kind: "failed", error: outcome.error, landedCloudSkillId: null };
  }
}

// Publishes one entry: a tied copy's new version in "version" mode, else
// an upload of the library entity into its space, to the cloud skill the
// user chose (checked right before) or to a new one. Never throws.
export async function publishEntry(
  entry: PublicationEntry,
  mode: Publication["mode"],
  context: PublishContext,
  versionNo: string,
  releaseNotes: string | null,
): Promise<EntryOutcome> {
  let landed: string | null = null;
  try {
    const source = entry.librarySource;
    if (!source) throw new LocalizedError("errors.local.noLibrarySource", NO_LIBRARY_SOURCE);
    if (mode === "version" && source.cloudSkillId && source.workspaceId && source.workspaceType) {
      return await submitEntry(entry, context, versionNo, releaseNotes);
    }
    const workspaceId = source.workspaceId ?? context.personalWorkspaceId;
    const cloudSkillId = source.cloudSkillId ?? entry.landedCloudSkillId ?? null;
    if (mode === "claim" && cloudSkillId) {
      const refusal = await targetRefusal(workspaceId, cloudSkillId);
      if (refusal) return { kind: "target_moved", error: refusal };
    }
    const result = await uploadLibrarySkill({
      workspaceId,
      workspaceType: source.workspaceType ?? "personal",
      ownerUserId: context.ownerUserId,
      deviceName: context.deviceName,
      librarySkillId: source.librarySkillId,
      libraryPath: entry.prepared.path,
      manifest: entry.prepared.manifest,
      name: entry.skill.name,
      description: entry.skill.description,
      versionNo,
      releaseNotes,
      iconReference: source.iconReference,
      iconSource: source.iconSource,
      coverBlobRef: source.coverBlobRef,
      displayStyle: source.displayStyle ?? undefined,
      iconTone: source.iconTone ?? undefined,
      tags: source.tags,
      cloudSkillId,
      baseVersionId: source.cloudSkillId ? (source.baseVersionId ?? null) : null,
      missingSkillMessage: context.missingSkillMessage,
      ...(entry.leaveOut && entry.leaveOut.length > 0 ? { leaveOut: entry.leaveOut } : {}),
    });
    landed = result.cloudSkillId;
    const from = source.rehomeFromLibrarySkillId;
    if (from && from !== source.librarySkillId) {
      await invoke("rehome_library_skill_deployments", {
        sourceLibrarySkillId: from,
        targetLibrarySkillId: source.librarySkillId,
        ownerUserId: context.ownerUserId,
      });
    }
    return { kind: "uploaded", result };
  } catch (error) {
    return { kind: "failed", error, landedCloudSkillId: landed };
  }
}

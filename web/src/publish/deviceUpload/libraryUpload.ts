// Uploading a library skill from the Device Skills page ("上传" into a
// space, "提交" a new version of a tied copy), and publishing the entries of
// the page's upload forms. Every write of the upload is made here, in this
// order, each on the state read right before it:
//   1. place: the entity is copied into the target space, or the copy there
//      is found (asking before a skill of the space is overwritten); a copy
//      to be made only once the user confirms is a pending landing;
//   2. land: the pending landing is carried out when the form is confirmed;
//   3. prepare: the manifest of the entity as it is on disk now;
//   4. metadata: the form's name, description, tags, icon and cover go into
//      the library record;
//   5. credentials: the credential files the user did not keep in are left
//      out of the upload;
//   6. publish: the upload (or the tied copy's new version), which ties the
//      entity to what the service confirmed.
// Each call answers a typed outcome and never throws; a failure names the
// step it met, and what the steps before it did stays (a retry goes on from
// there). The hooks only turn the outcomes into view state and toasts.

import { invoke } from "../../bridge/core";
import type { SpaceUploadResolution } from "../../bridge/map";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { useLibraryStore } from "../../state/libraryStore";
import { visibleWorkspaceIds } from "../../state/workspaces";
import { credentialFiles, credentialPaths } from "../credentialFiles";
import { displayOverrides, isIngestVersion, rowFromLibrarySkill, suggestedNextVersion, type IngestDialogRow } from "../ingest/rows";
import { prepareWithinLimits } from "../manifestLimits";
import type { UploadResult } from "../uploadEngine";
import { serviceVersionFloor } from "../versionNumbers";
import { publishEntry, type EntryOutcome, type PublishContext } from "./claimUpload";
import { cloudManifest, type Publication, type PublicationEntry, type UploadTarget } from "./publication";

// A placement in the target space that is carried out only when the user
// confirms the form.
export interface PendingLanding {
  librarySkillId: string;
  workspaceId: string;
  ownerUserId: string | null;
  visibleWorkspaceIds: string[] | null;
  overwriteExisting: boolean;
}

// Where an upload into a space started: the entity's path (the form reads
// the icon there) and, for a copy, the entity whose deployments move to it.
export interface UploadStart {
  iconRootPath?: string;
  rehomeFromLibrarySkillId?: string | null;
}

// The entity's new place in the library, for the page's view of it.
export interface LibraryPathChange {
  librarySkillId: string;
  libraryPath: string;
  relPath: string;
}

export type UploadStep = "place" | "land" | "prepare" | "metadata" | "credentials" | "publish";

export type PlaceOutcome =
  // The record as it is in the target space (or is to be, with a pending
  // landing), and where the upload started.
  | { kind: "placed"; record: DeviceSkillRecord; landing: PendingLanding | null; start: UploadStart; moved: LibraryPathChange | null }
  // Another skill of the space holds the place: the user is asked.
  | { kind: "space_taken"; existingName: string }
  | { kind: "failed"; step: "place"; error: unknown };

// The form of one library upload, as it opens and as it reopens after a
// failed attempt.
export interface LibraryUploadForm {
  mode: "upload" | "submit";
  rows: IngestDialogRow[];
  // The change note the form opens with: what the user typed before a
  // failed attempt.
  note: string | null;
  publication: Publication;
  librarySkillId: string;
  landing: PendingLanding | null;
  record: DeviceSkillRecord;
}

export type FormOutcome = { kind: "form"; form: LibraryUploadForm } | { kind: "failed"; step: "prepare"; error: unknown };

// What publishing a publication's entries ended in, entry by entry.
export interface PublishRun {
  succeeded: { entry: PublicationEntry; result: UploadResult }[];
  failed: { entry: PublicationEntry; outcome: Exclude<EntryOutcome, { kind: "uploaded" }> }[];
}

export type LibraryUploadOutcome =
  // The service holds the content; the entity is tied to it.
  | { kind: "published"; librarySkillId: string; run: PublishRun }
  // A tied copy's new version met another version made first: the service
  // keeps both sides, nothing is published.
  | { kind: "conflict"; error: unknown }
  // The pending landing found another skill of the space in its place.
  | { kind: "space_taken"; existingName: string }
  // `retry` is the form to open again (the entries still to publish, the
  // rows with the number above the service's versions when it was taken).
  | { kind: "failed"; step: UploadStep; error: unknown; retry: LibraryUploadForm | null; run: PublishRun | null };

export interface UploadMessages {
  prepareFailed: string;
  workspaceUnavailable: string;
}

const ignore = () => undefined;

// The current path of a library entity: the library view's, else the given one.
function currentLibraryPath(librarySkillId: string, fallback: string): string {
  return useLibraryStore.getState().libraryViews.find((view) => view.id === librarySkillId)?.libraryPath ?? fallback;
}

async function prepareManifest(path: string, failedMessage: string) {
  // The limits apply before the backend reads a file: a tree too large is
  // refused at once instead of after hashing all of it.
  const prepared = await prepareWithinLimits([path]);
  const first = prepared[0];
  if (!first) throw new Error(failedMessage);
  return cloudManifest(first.manifest);
}

// Places the entity in the target space, or finds the copy already there.
export async function placeInSpace(
  record: DeviceSkillRecord,
  target: UploadTarget,
  ownerUserId: string | null,
  overwriteExisting: boolean,
): Promise<PlaceOutcome> {
  const library = record.library;
  if (!library) return { kind: "failed", step: "place", error: new Error("no library entity") };
  try {
    const visible = visibleWorkspaceIds(ownerUserId);
    const answer: SpaceUploadResolution = await invoke("resolve_space_upload_target", {
      librarySkillId: library.librarySkillId,
      workspaceId: target.workspaceId,
      ownerUserId,
      visibleWorkspaceIds: visible,
      overwriteExisting,
    });
    if (answer.kind === "conflict") return { kind: "space_taken", existingName: answer.existingName };
    const landing = answer.pendingLanding
      ? { librarySkillId: library.librarySkillId, workspaceId: target.workspaceId, ownerUserId, visibleWorkspaceIds: visible, overwriteExisting }
      : null;
    const moved = landing ? null : { librarySkillId: answer.librarySkillId, libraryPath: answer.libraryPath, relPath: answer.relPath };
    const { skill } = record;
    const placed: DeviceSkillRecord = {
      ...record,
      library: {
        ...library,
        librarySkillId: answer.librarySkillId,
        libraryPath: answer.libraryPath,
        relPath: answer.relPath,
        cloudSkillId: answer.cloudSkillId,
        attributionWorkspaceIds: answer.attributionWorkspaceIds,
        baseVersion: answer.baseVersion,
        baseHash: answer.baseHash,
        workspaceId: target.workspaceId,
        workspaceType: target.workspaceType,
        ...(answer.forked
          ? {
              displayTitle: skill.name,
              displayDescription: skill.description || null,
              displayVersion: skill.version,
              displayIcon: skill.icon,
              displayIconSource: skill.icon ? ("author" as const) : null,
              tags: [],
              ownerUserId,
              listingSyncState: "not_uploaded" as const,
            }
          : {}),
      },
    };
    return {
      kind: "placed",
      record: placed,
      landing,
      moved,
      start: { iconRootPath: library.libraryPath, rehomeFromLibrarySkillId: answer.forked ? library.librarySkillId : null },
    };
  } catch (error) {
    return { kind: "failed", step: "place", error };
  }
}

// The form of an upload of the record's library entity (`target` null: its
// own space), or of a new version of its cloud skill ("submit"), with the
// entity's credential files named and, for a new version, the number above
// every version the service holds now. Null when the record has no entity
// on disk.
export async function openUploadForm(
  mode: LibraryUploadForm["mode"],
  record: DeviceSkillRecord,
  target: UploadTarget | null,
  landing: PendingLanding | null,
  start: UploadStart,
  messages: Pick<UploadMessages, "prepareFailed">,
  // A new version that keeps this device's side over the cloud's latest.
  overLatest = false,
): Promise<FormOutcome | null> {
  const library = record.library;
  if (!library?.libraryPath) return null;
  try {
    // Before a pending landing the entity is still where the upload started.
    const path = landing && start.iconRootPath ? start.iconRootPath : currentLibraryPath(library.librarySkillId, library.libraryPath);
    const manifest = await prepareManifest(path, messages.prepareFailed);
    const publication: Publication = {
      mode: mode === "submit" || library.cloudSkillId ? "version" : "claim",
      entries: [
        {
          skill: { id: record.skill.id, name: record.skill.name, description: record.skill.description || null },
          prepared: { path, manifest },
          ...(overLatest && mode === "submit" ? { overLatest: true } : {}),
          librarySource: {
            librarySkillId: library.librarySkillId,
            libraryPath: path,
            cloudSkillId: library.cloudSkillId,
            baseVersionId: library.cloudSkillId ? library.baseVersion || null : null,
            workspaceId: target ? target.workspaceId : library.workspaceId,
            workspaceType: target ? target.workspaceType : library.workspaceType,
            iconReference: library.displayIcon,
            iconSource: library.displayIconSource,
            coverBlobRef: library.coverBlobRef,
            displayStyle: library.displayStyle,
            iconTone: library.iconTone > 0 ? library.iconTone : null,
            tags: [...library.tags],
            rehomeFromLibrarySkillId: start.rehomeFromLibrarySkillId ?? null,
          },
        },
      ],
    };
    let row = rowFromLibrarySkill(library, {
      fallbackName: record.skill.name,
      rootPath: start.iconRootPath ?? path,
      latestDeclaredIcon: record.latestVersion?.manifest?.declaredIcon ?? null,
    });
    const secrets = await credentialFiles(path, manifest);
    if (secrets.length > 0) row = { ...row, credentialFiles: secrets, keptCredentialFiles: [] };
    // A new version starts from the patch after the highest version the
    // service holds now and may not repeat or go below it.
    const latest =
      mode === "submit" && library.cloudSkillId && library.workspaceId
        ? await serviceVersionFloor(library.workspaceId, library.cloudSkillId, record.latestVersion?.versionNo ?? null)
        : undefined;
    if (latest && isIngestVersion(latest)) {
      row = { ...row, versionFloor: latest, values: { ...row.values, version: suggestedNextVersion(latest, library.displayVersion) } };
    }
    return { kind: "form", form: { mode, rows: [row], note: null, publication, librarySkillId: library.librarySkillId, landing, record } };
  } catch (error) {
    return { kind: "failed", step: "prepare", error };
  }
}

// Publishes the entries one after another; one entry's failure does not
// stop the next. `onEntry` hears when each entry starts and ends.
export async function publishEntries(
  publication: Publication,
  context: PublishContext,
  versionNo: string,
  releaseNotes: string | null,
  onEntry?: (entry: PublicationEntry, busy: boolean) => void,
): Promise<PublishRun> {
  const run: PublishRun = { succeeded: [], failed: [] };
  for (const entry of publication.entries) {
    onEntry?.(entry, true);
    const outcome = await publishEntry(entry, publication.mode, context, versionNo, releaseNotes);
    onEntry?.(entry, false);
    if (outcome.kind === "uploaded") {
      run.succeeded.push({ entry, result: outcome.result });
      continue;
    }
    const landed = outcome.kind === "failed" ? outcome.landedCloudSkillId : null;
    run.failed.push({
      entry: { ...entry, ...(landed ? { landedCloudSkillId: landed } : {}), ...(outcome.kind === "target_moved" ? { targetMoved: true } : {}) },
      outcome,
    });
  }
  return run;
}

// The account's side of a publication: the publish context, or null when
// no account or personal space is known.
export function publishContext(
  account: { ownerUserId: string | null; personalWorkspaceId: string | null },
  rest: Omit<PublishContext, "ownerUserId" | "personalWorkspaceId">,
): PublishContext | null {
  if (!account.ownerUserId || !account.personalWorkspaceId) return null;
  return { ...rest, ownerUserId: account.ownerUserId, personalWorkspaceId: account.personalWorkspaceId };
}

// Runs the confirmed form: lands the entity, stores the form's display
// values, leaves out the credential files the user did not keep and
// publishes. `context` null: no account or space to publish to.
export async function runLibraryUpload(
  form: LibraryUploadForm,
  row: IngestDialogRow,
  note: string | null,
  versionNo: string,
  context: PublishContext | null,
  messages: UploadMessages,
  onMoved?: (change: LibraryPathChange) => void,
): Promise<LibraryUploadOutcome> {
  let publication = form.publication;
  let librarySkillId = form.librarySkillId;
  let entry = publication.entries[0];
  let step: UploadStep = "land";
  const failed = (error: unknown, retry: LibraryUploadForm | null = null): LibraryUploadOutcome => ({ kind: "failed", step, error, retry, run: null });
  let landing = form.landing;
  // The form to open again after a failure: what the user typed, and the
  // landing still to make when it was not made.
  const again = (): LibraryUploadForm => ({ ...form, rows: [row], note, publication: { ...publication, entries: [entry] }, librarySkillId, landing });
  try {
    if (landing && entry.librarySource) {
      const answer: SpaceUploadResolution = await invoke("resolve_space_upload_target", { ...landing, commitLanding: true });
      if (answer.kind === "conflict") return { kind: "space_taken", existingName: answer.existingName };
      landing = null;
      onMoved?.({ librarySkillId: answer.librarySkillId, libraryPath: answer.libraryPath, relPath: answer.relPath });
      librarySkillId = answer.librarySkillId;
      entry = { ...entry, prepared: { ...entry.prepared, path: answer.libraryPath }, librarySource: { ...entry.librarySource, librarySkillId, libraryPath: answer.libraryPath } };
    }
    step = "prepare";
    // The content as it is on disk now, not as the form opened on it.
    entry = { ...entry, prepared: { path: entry.prepared.path, manifest: await prepareManifest(entry.prepared.path, messages.prepareFailed) } };
  } catch (error) {
    return failed(error, again());
  }
  const overrides = displayOverrides(row, { prefillIsDisplayValue: true });
  const icon = row.iconTouched ? row.values.icon : null;
  try {
    step = "metadata";
    if (overrides && (overrides.displayName || overrides.displayDescription || overrides.tags)) {
      await invoke("set_library_skill_display_metadata", {
        librarySkillId,
        ...(overrides.displayName ? { displayName: overrides.displayName } : {}),
        ...(overrides.displayDescription ? { displayDescription: overrides.displayDescription } : {}),
        ...(overrides.tags ? { tags: overrides.tags } : {}),
      });
    }
    if (icon) await invoke("set_library_skill_icon_record", { librarySkillId, icon });
    if (row.coverTouched) {
      await invoke("set_library_skill_cover_record", { librarySkillId, coverBlobRef: row.values.coverBlobRef });
      await invoke("set_library_skill_display_style_record", { librarySkillId, displayStyle: row.values.coverStyle });
    }
    step = "credentials";
    const kept = new Set(row.keptCredentialFiles ?? []);
    const leaveOut = credentialPaths(await credentialFiles(entry.prepared.path, entry.prepared.manifest)).filter((file) => !kept.has(file));
    const source = entry.librarySource;
    entry = {
      ...entry,
      leaveOut,
      skill: {
        ...entry.skill,
        name: row.values.displayName.trim() || entry.skill.name,
        description: row.values.displayDescription.trim() || entry.skill.description,
      },
      librarySource: source && {
        ...source,
        tags: [...row.values.tags],
        ...(icon ? { iconReference: icon, iconSource: "custom" as const } : {}),
        ...(row.coverTouched ? { coverBlobRef: row.values.coverBlobRef, displayStyle: row.values.coverStyle } : {}),
      },
    };
    publication = { ...publication, entries: [entry] };
  } catch (error) {
    return failed(error, again());
  }
  step = "publish";
  if (!context) return failed(new Error(messages.workspaceUnavailable), again());
  const run = await publishEntries(publication, context, versionNo, note);
  const failure = run.failed[0];
  if (failure) {
    if (publication.mode === "version" && failure.outcome.kind === "conflict") return { kind: "conflict", error: failure.outcome.error };
    // A number another version took meanwhile: the form opens again above
    // the service's versions as they are now.
    const taken = failure.outcome.kind === "number_taken" ? failure.outcome.highest : null;
    const rows = taken && isIngestVersion(taken) ? [{ ...row, versionFloor: taken, values: { ...row.values, version: suggestedNextVersion(taken, null) } }] : [row];
    const retry: LibraryUploadForm = { ...again(), rows, publication: { ...publication, entries: run.failed.map((failed) => failed.entry) } };
    return { kind: "failed", step, error: failure.outcome.error, retry, run };
  }
  // The number the user typed is the entity's version on this device too.
  if (overrides?.displayVersion) {
    await invoke("set_library_skill_display_metadata", { librarySkillId, displayVersion: overrides.displayVersion }).catch(ignore);
  }
  return { kind: "published", librarySkillId, run };
}

// Uploading a library skill into a space ("upload") or submitting a new
// version of a skill already in the cloud ("submit"), once the user
// confirmed the skill form; and the publish routine the claim upload ends in.

import { useCallback, useRef, useState } from "react";

import { invoke } from "../../bridge/core";
import type { SpaceUploadResolution } from "../../bridge/map";
import { useLibraryStore } from "../../state/libraryStore";
import { spaceLabel } from "../../state/workspaces";
import { moderationLabelsSuffix, useTranslation } from "../../i18n";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { useToast } from "../../ui/Toast";
import type { IngestDialogMode, IngestDialogRow } from "../ingest/rows";
import { credentialFiles, credentialPaths } from "../credentialFiles";
import { prepareWithinLimits } from "../manifestLimits";
import { pollReviewStatus } from "../review";
import type { UploadResult } from "../uploadEngine";
import { displayOverrides, isIngestVersion, normalizeIngestVersion, rowFromLibrarySkill, suggestedNextVersion } from "../ingest/rows";
import { publishEntry, type EntryOutcome } from "./claimUpload";
import { cloudManifest, type Publication, type PublicationEntry, type PublicationOutcome, type SubmitVersion, type UploadTarget } from "./publication";
import { reviewPollSettings } from "./reviewSettings";
import { serviceVersionFloor } from "../versionNumbers";

export type { UploadTarget } from "./publication";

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

export interface IngestDialogState {
  mode: IngestDialogMode;
  rows: IngestDialogRow[];
  busy: boolean;
  note?: string | null;
}

export interface PublicationOptions {
  ownerUserId: string | null;
  // The personal space.
  workspaceId: string | null;
  deviceName: string;
  prepareUploadFailedMessage: string;
  workspaceUnavailableMessage: string;
  cloudSkillMissingMessage: string;
  rescan(): void | Promise<unknown>;
  refreshDeviceSkills(): void | Promise<unknown>;
  refreshCloudSkills(): void | Promise<unknown>;
  onRowOperation(skillId: string, busy: boolean): void;
  onCloudSkillChanged?(cloudSkill: UploadResult["cloudSkill"]): void;
  onOutcome(outcome: PublicationOutcome): void;
  // A new version refused because another version of the skill came first:
  // the service keeps both sides as a conflict for the user to settle.
  onVersionConflict?(record: DeviceSkillRecord): void;
  // Submits a new version of a copy tied to its cloud skill.
  submitVersion: SubmitVersion;
}

export interface PublicationApi {
  ingestDialog: IngestDialogState | null;
  uploading: boolean;
  prepareManagedUpload(record: DeviceSkillRecord, target: UploadTarget | null, landing: PendingLanding | null, start?: UploadStart): Promise<void>;
  prepareVersion(record: DeviceSkillRecord): Promise<void>;
  confirmDialog(rows: IngestDialogRow[], changeNote: string | null): Promise<void>;
  closeDialog(): void;
  // Answers the entries whose upload failed.
  openClaimPreview(publication: Publication, versionNo: string, releaseNotes: string | null): Promise<PublicationEntry[]>;
}

interface OpenForm {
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

interface Published {
  failed: PublicationEntry[];
  // The one new version was refused as a conflict with a newer one.
  conflict: boolean;
  // The number was not above the service's versions: the highest there.
  numberTaken?: string | null;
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

export function usePublication(options: PublicationOptions): PublicationApi {
  const { t, locale } = useTranslation();
  const { showToast } = useToast();
  const [form, setForm] = useState<OpenForm | null>(null);
  const [uploading, setUploading] = useState(false);
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const formRef = useRef<OpenForm | null>(null);
  const uploadingRef = useRef(false);
  const setOpenForm = (next: OpenForm | null) => {
    formRef.current = next;
    setForm(next);
  };

  const open = useCallback(
    async (mode: OpenForm["mode"], record: DeviceSkillRecord, target: UploadTarget | null, landing: PendingLanding | null, start: UploadStart = {}) => {
      const library = record.library;
      if (!library?.libraryPath) return;
      try {
        const path = currentLibraryPath(library.librarySkillId, library.libraryPath);
        const manifest = await prepareManifest(path, optionsRef.current.prepareUploadFailedMessage);
        const publication: Publication = {
          mode: mode === "submit" || library.cloudSkillId ? "version" : "claim",
          entries: [
            {
              skill: { id: record.skill.id, name: record.skill.name, description: record.skill.description || null },
              prepared: { path, manifest },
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
        setOpenForm({ mode, rows: [row], note: null, publication, librarySkillId: library.librarySkillId, landing, record });
      } catch (error) {
        optionsRef.current.onOutcome({ kind: "failure", phase: "prepare", error });
      }
    },
    [],
  );

  const publish = useCallback(
    async (publication: Publication, versionNo: string, releaseNotes: string | null): Promise<Published> => {
      const o = optionsRef.current;
      const { entries, mode } = publication;
      if (!o.ownerUserId || !o.workspaceId) {
        o.onOutcome({ kind: "failure", phase: "publish", mode, error: new Error(o.workspaceUnavailableMessage), failedCount: entries.length });
        return { failed: entries, conflict: false };
      }
      uploadingRef.current = true;
      setUploading(true);
      const failed: { entry: PublicationEntry; outcome: Exclude<EntryOutcome, { kind: "uploaded" }> }[] = [];
      const succeeded: { entry: PublicationEntry; result: UploadResult }[] = [];
      const pending = new Map<string, { workspaceId: string; skillId: string; versionId: string; name: string }>();
      const context = {
        ownerUserId: o.ownerUserId,
        personalWorkspaceId: o.workspaceId,
        deviceName: o.deviceName,
        missingSkillMessage: o.cloudSkillMissingMessage,
        submitVersion: o.submitVersion,
      };
      try {
        for (const entry of entries) {
          if (mode === "claim") o.onRowOperation(entry.skill.id, true);
          const outcome = await publishEntry(entry, mode, context, versionNo, releaseNotes);
          if (mode === "claim") o.onRowOperation(entry.skill.id, false);
          if (outcome.kind !== "uploaded") {
            const landed = outcome.kind === "failed" ? outcome.landedCloudSkillId : null;
            failed.push({
              entry: { ...entry, ...(landed ? { landedCloudSkillId: landed } : {}), ...(outcome.kind === "target_moved" ? { targetMoved: true } : {}) },
              outcome,
            });
            continue;
          }
          const { result } = outcome;
          if (result.reviewStatus === "pending") {
            pending.set(`${result.cloudSkillId}\u0000${result.cloudVersionId}`, {
              workspaceId: result.cloudSkill.workspaceId,
              skillId: result.cloudSkillId,
              versionId: result.cloudVersionId,
              name: entry.skill.name,
            });
          }
          if (mode === "claim") o.onCloudSkillChanged?.(result.cloudSkill);
          succeeded.push({ entry, result });
        }
        if (succeeded.length > 0) {
          if (mode === "claim") await Promise.resolve(o.rescan()).catch(ignore);
          await Promise.resolve(o.refreshCloudSkills()).catch(ignore);
          await Promise.resolve(o.refreshDeviceSkills()).catch(ignore);
          const first = succeeded[0];
          o.onOutcome({
            kind: "success",
            mode,
            skillName: first.entry.skill.name,
            succeededCount: succeeded.length,
            workspaceId: first.result.cloudSkill.workspaceId,
            versionMade: succeeded.some((done) => done.result.versionMade),
            versionNo: first.result.versionNo,
          });
          if (pending.size > 0) {
            const skills = new Set([...pending.values()].map((review) => review.skillId));
            showToast(t("teamSkills.reviewPendingBatch", { count: skills.size }), "info");
            const settings = reviewPollSettings();
            for (const review of pending.values()) {
              const team = spaceLabel(review.workspaceId, { personal: t("nav.personalSkills"), unknown: t("nav.teamSkills") });
              pollReviewStatus({
                workspaceId: review.workspaceId,
                skillId: review.skillId,
                versionId: review.versionId,
                maxAttempts: settings.maxAttempts,
                onApproved: () => {
                  showToast(t("teamSkills.reviewApproved", { name: review.name, team }), "success");
                  void Promise.resolve(optionsRef.current.refreshCloudSkills()).catch(ignore);
                  void Promise.resolve(optionsRef.current.refreshDeviceSkills()).catch(ignore);
                },
                onRejected: (labels) =>
                  showToast(t("teamSkills.reviewRejected", { name: review.name, team }) + moderationLabelsSuffix(locale, labels), "error"),
                onExhausted: () => showToast(t("teamSkills.reviewStillPending", { name: review.name, team }), "info"),
              });
            }
          }
        }
        // A conflict is the conflict dialog's to show, not a failure.
        const conflict =
          o.onVersionConflict !== undefined && mode === "version" && entries.length === 1 && failed.length === 1 && failed[0].outcome.kind === "conflict";
        if (failed.length > 0 && !conflict) {
          o.onOutcome({ kind: "failure", phase: "publish", mode, error: failed[0].outcome.error, failedCount: failed.length });
        }
        const taken = failed.find((failure) => failure.outcome.kind === "number_taken")?.outcome;
        return {
          failed: failed.map((failure) => failure.entry),
          conflict,
          ...(taken?.kind === "number_taken" ? { numberTaken: taken.highest } : {}),
        };
      } finally {
        uploadingRef.current = false;
        setUploading(false);
      }
    },
    [showToast, t, locale],
  );

  const confirmDialog = useCallback(
    async (rows: IngestDialogRow[], changeNote: string | null) => {
      const current = formRef.current;
      if (!current || uploadingRef.current) return;
      setOpenForm(null);
      const row = rows[0];
      if (!row) return;
      const o = optionsRef.current;
      let publication = current.publication;
      let librarySkillId = current.librarySkillId;
      let overrides: ReturnType<typeof displayOverrides>;
      try {
        let entry = publication.entries[0];
        const landing = current.landing;
        if (landing && entry.librarySource) {
          const answer: SpaceUploadResolution = await invoke("resolve_space_upload_target", { ...landing, commitLanding: true });
          if (answer.kind === "conflict") throw new Error(`${t("deviceSkills.uploadSpaceConflictTitle")}：${answer.existingName}`);
          useLibraryStore.getState().updateLibraryViewPath(answer.librarySkillId, answer.libraryPath, answer.relPath);
          const manifest = await prepareManifest(answer.libraryPath, o.prepareUploadFailedMessage);
          librarySkillId = answer.librarySkillId;
          entry = {
            ...entry,
            prepared: { path: answer.libraryPath, manifest },
            librarySource: { ...entry.librarySource, librarySkillId: answer.librarySkillId, libraryPath: answer.libraryPath },
          };
        }
        overrides = displayOverrides(row, { prefillIsDisplayValue: true });
        if (overrides && (overrides.displayName || overrides.displayDescription || overrides.tags)) {
          await invoke("set_library_skill_display_metadata", {
            librarySkillId,
            ...(overrides.displayName ? { displayName: overrides.displayName } : {}),
            ...(overrides.displayDescription ? { displayDescription: overrides.displayDescription } : {}),
            ...(overrides.tags ? { tags: overrides.tags } : {}),
          });
        }
        const icon = row.iconTouched ? row.values.icon : null;
        if (icon) await invoke("set_library_skill_icon_record", { librarySkillId, icon });
        if (row.coverTouched) {
          await invoke("set_library_skill_cover_record", { librarySkillId, coverBlobRef: row.values.coverBlobRef });
          await invoke("set_library_skill_display_style_record", { librarySkillId, displayStyle: row.values.coverStyle });
        }
        const source = entry.librarySource;
        const kept = new Set(row.keptCredentialFiles ?? []);
        entry = {
          ...entry,
          leaveOut: credentialPaths(await credentialFiles(entry.prepared.path, entry.prepared.manifest)).filter((file) => !kept.has(file)),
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
        o.onOutcome({ kind: "failure", phase: "prepare", error });
        return;
      }
      const { failed, conflict, numberTaken } = await publish(publication, normalizeIngestVersion(row.values.version), changeNote);
      if (conflict) {
        // The catalogue learns of the other version; the dialog settles it.
        void Promise.resolve(o.refreshCloudSkills()).catch(ignore);
        o.onVersionConflict?.(current.record);
      } else if (failed.length > 0) {
        // A number another version took meanwhile: the form opens again
        // above the service's versions as they are now.
        const retryRows =
          numberTaken && isIngestVersion(numberTaken)
            ? rows.map((shown) => ({ ...shown, versionFloor: numberTaken, values: { ...shown.values, version: suggestedNextVersion(numberTaken, null) } }))
            : rows;
        setOpenForm({ ...current, rows: retryRows, note: changeNote, publication: { ...publication, entries: failed }, librarySkillId, landing: null });
      } else if (overrides?.displayVersion) {
        await invoke("set_library_skill_display_metadata", { librarySkillId, displayVersion: overrides.displayVersion }).catch(ignore);
      }
    },
    [publish, t],
  );

  const openClaimPreview = useCallback(
    async (publication: Publication, versionNo: string, releaseNotes: string | null) => {
      return (await publish(publication, versionNo, releaseNotes)).failed;
    },
    [publish],
  );

  return {
    ingestDialog: form ? { mode: form.mode, rows: form.rows, busy: uploading, note: form.note } : null,
    uploading,
    prepareManagedUpload: useCallback((record, target, landing, start) => open("upload", record, target, landing, start), [open]),
    prepareVersion: useCallback((record) => open("submit", record, null, null), [open]),
    confirmDialog,
    closeDialog: useCallback(() => {
      if (!uploadingRef.current) setOpenForm(null);
    }, []),
    openClaimPreview,
  };
}

// Uploading a library skill into a space ("upload") or submitting a new
// version of a skill already in the cloud ("submit"), once the user
// confirmed the skill form; and the publish routine the claim upload ends in.

import { useCallback, useRef, useState } from "react";

import { useLibraryStore } from "../../state/libraryStore";
import { spaceLabel } from "../../state/workspaces";
import { moderationLabelsSuffix, useTranslation } from "../../i18n";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { useToast } from "../../ui/Toast";
import type { IngestDialogMode, IngestDialogRow } from "../ingest/rows";
import { normalizeIngestVersion } from "../ingest/rows";
import { pollReviewStatus } from "../review";
import type { UploadResult } from "../uploadEngine";
import {
  openUploadForm,
  publishContext,
  publishEntries,
  runLibraryUpload,
  type LibraryPathChange,
  type LibraryUploadForm,
  type PendingLanding,
  type PublishRun,
  type UploadStart,
} from "./libraryUpload";
import type { Publication, PublicationEntry, PublicationOutcome, SubmitVersion, UploadTarget } from "./publication";
import { reviewPollSettings } from "./reviewSettings";

export type { UploadTarget } from "./publication";
export type { PendingLanding, UploadStart } from "./libraryUpload";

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
  // `overLatest`: the version keeps this device's side over the cloud's.
  prepareVersion(record: DeviceSkillRecord, overLatest?: boolean): Promise<void>;
  confirmDialog(rows: IngestDialogRow[], changeNote: string | null): Promise<void>;
  closeDialog(): void;
  // Answers the entries whose upload failed.
  openClaimPreview(publication: Publication, versionNo: string, releaseNotes: string | null): Promise<PublicationEntry[]>;
}

const ignore = () => undefined;

const moveView = (change: LibraryPathChange) =>
  useLibraryStore.getState().updateLibraryViewPath(change.librarySkillId, change.libraryPath, change.relPath);

export function usePublication(options: PublicationOptions): PublicationApi {
  const { t, locale } = useTranslation();
  const { showToast } = useToast();
  const [form, setForm] = useState<LibraryUploadForm | null>(null);
  const [uploading, setUploading] = useState(false);
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const formRef = useRef<LibraryUploadForm | null>(null);
  const uploadingRef = useRef(false);
  const setOpenForm = (next: LibraryUploadForm | null) => {
    formRef.current = next;
    setForm(next);
  };
  const setBusy = (busy: boolean) => {
    uploadingRef.current = busy;
    setUploading(busy);
  };

  const open = useCallback(
    async (
      mode: LibraryUploadForm["mode"],
      record: DeviceSkillRecord,
      target: UploadTarget | null,
      landing: PendingLanding | null,
      start: UploadStart = {},
      overLatest = false,
    ) => {
      const outcome = await openUploadForm(mode, record, target, landing, start, { prepareFailed: optionsRef.current.prepareUploadFailedMessage }, overLatest);
      if (!outcome) return;
      if (outcome.kind === "form") setOpenForm(outcome.form);
      else optionsRef.current.onOutcome({ kind: "failure", phase: "prepare", error: outcome.error });
    },
    [],
  );

  const context = () => {
    const o = optionsRef.current;
    return publishContext(
      { ownerUserId: o.ownerUserId, personalWorkspaceId: o.workspaceId },
      { deviceName: o.deviceName, missingSkillMessage: o.cloudSkillMissingMessage, submitVersion: o.submitVersion },
    );
  };

  // Tells what a publication ended in: the pages refresh, a success toast,
  // and the reviews of new versions that wait for one are followed.
  const tell = useCallback(
    async (mode: Publication["mode"], run: PublishRun) => {
      const o = optionsRef.current;
      const { succeeded } = run;
      if (succeeded.length === 0) return;
      if (mode === "claim") {
        for (const done of succeeded) o.onCloudSkillChanged?.(done.result.cloudSkill);
        await Promise.resolve(o.rescan()).catch(ignore);
      }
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
        ...(first.entry.overLatest ? { keptLocal: true } : {}),
      });
      const pending = new Map<string, { workspaceId: string; skillId: string; versionId: string; name: string }>();
      for (const { entry, result } of succeeded) {
        if (result.reviewStatus !== "pending") continue;
        pending.set(`${result.cloudSkillId}\u0000${result.cloudVersionId}`, {
          workspaceId: result.cloudSkill.workspaceId,
          skillId: result.cloudSkillId,
          versionId: result.cloudVersionId,
          name: entry.skill.name,
        });
      }
      if (pending.size === 0) return;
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
      const { mode } = current.publication;
      setBusy(true);
      let outcome;
      try {
        outcome = await runLibraryUpload(
          current,
          row,
          changeNote,
          normalizeIngestVersion(row.values.version),
          context(),
          { prepareFailed: o.prepareUploadFailedMessage, workspaceUnavailable: o.workspaceUnavailableMessage },
          moveView,
        );
        if (outcome.kind === "published" || (outcome.kind === "failed" && outcome.run)) await tell(mode, outcome.run!);
      } finally {
        setBusy(false);
      }
      switch (outcome.kind) {
        case "published":
          return;
        case "space_taken":
          o.onOutcome({ kind: "failure", phase: "prepare", error: new Error(`${t("deviceSkills.uploadSpaceConflictTitle")}：${outcome.existingName}`) });
          return;
        case "conflict":
          if (o.onVersionConflict) {
            // The catalogue learns of the other version; the dialog settles it.
            void Promise.resolve(o.refreshCloudSkills()).catch(ignore);
            o.onVersionConflict(current.record);
          } else {
            o.onOutcome({ kind: "failure", phase: "publish", mode, error: outcome.error, failedCount: 1 });
          }
          return;
        case "failed":
          if (outcome.step === "publish") o.onOutcome({ kind: "failure", phase: "publish", mode, error: outcome.error, failedCount: outcome.run?.failed.length ?? 1 });
          else o.onOutcome({ kind: "failure", phase: "prepare", error: outcome.error });
          // The form opens again with what the user typed.
          if (outcome.retry) setOpenForm(outcome.retry);
      }
    },
    [tell, t],
  );

  const openClaimPreview = useCallback(
    async (publication: Publication, versionNo: string, releaseNotes: string | null): Promise<PublicationEntry[]> => {
      const o = optionsRef.current;
      const { entries, mode } = publication;
      const account = context();
      if (!account) {
        o.onOutcome({ kind: "failure", phase: "publish", mode, error: new Error(o.workspaceUnavailableMessage), failedCount: entries.length });
        return entries;
      }
      setBusy(true);
      try {
        const run = await publishEntries(publication, account, versionNo, releaseNotes, (entry, busy) => {
          if (mode === "claim") o.onRowOperation(entry.skill.id, busy);
        });
        await tell(mode, run);
        if (run.failed.length > 0) o.onOutcome({ kind: "failure", phase: "publish", mode, error: run.failed[0].outcome.error, failedCount: run.failed.length });
        return run.failed.map((failed) => failed.entry);
      } finally {
        setBusy(false);
      }
    },
    [tell],
  );

  return {
    ingestDialog: form ? { mode: form.mode, rows: form.rows, busy: uploading, note: form.note } : null,
    uploading,
    prepareManagedUpload: useCallback((record, target, landing, start) => open("upload", record, target, landing, start), [open]),
    prepareVersion: useCallback((record, overLatest) => open("submit", record, null, null, {}, overLatest), [open]),
    confirmDialog,
    closeDialog: useCallback(() => {
      if (!uploadingRef.current) setOpenForm(null);
    }, []),
    openClaimPreview,
  };
}

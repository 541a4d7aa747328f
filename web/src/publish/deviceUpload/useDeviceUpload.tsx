// The Device Skills page's uploads: the account check, the choice of space,
// placing the library entity in that space, the skill form, the similar
// skill dialog and the toasts of their outcomes.

import { lazy, Suspense, useCallback, useMemo, useRef, useState, type ReactNode } from "react";

import { currentDeviceName } from "../../state/cloudDevice";
import { invoke } from "../../bridge/core";
import type { SpaceUploadResolution } from "../../bridge/map";
import type { CloudSkill, CloudWorkspace } from "../../cloud/records";
import { useLibraryStore } from "../../state/libraryStore";
import { useTranslation } from "../../i18n";
import type { DeviceSkill, DeviceSkillRecord } from "../../model/deviceSkills";
import { AgentTargetDialog, type AgentTargetOption } from "../../skills/AgentTargetDialog";
import { SimilarSkillDialog } from "../../skills/SimilarSkillDialog";
import { readCloudSkillFile, readCloudVersionFile } from "../../skills/detail/useCloudSkillDetail";
import { WorkspaceAvatar } from "../../shared/WorkspaceAvatar";
import { useWorkspaceStore, visibleWorkspaceIds } from "../../state/workspaces";
import { PromptDialog } from "../../ui/PromptDialog";
import { useToast } from "../../ui/Toast";
import { useErrorToast } from "../../ui/useErrorToast";
import { SkillIngestDialog } from "../ingest/SkillIngestDialog";
import type { IngestDialogRow } from "../ingest/rows";
import type { PublicationOutcome, SubmitVersion } from "./publication";
import { useClaimUpload } from "./useClaimUpload";
import { usePublication, type UploadTarget } from "./usePublication";

const SkillDetailView = lazy(() =>
  import("../../skills/detail/SkillDetailView").then((module) => ({ default: module.SkillDetailView })),
);

const PERSONAL = "personal";
const textOf = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const NO_SPACES: readonly CloudWorkspace[] = [];
const UPLOAD_ROLES = new Set(["owner", "admin", "member"]);

export interface DeviceUploadOptions {
  ownerUserId: string | null;
  rescan(): void | Promise<unknown>;
  refreshDeviceSkills(options?: { silent?: boolean }): void | Promise<unknown>;
  refreshCloudSkills(): void | Promise<unknown>;
  setRowOperation(skillId: string, operation: "uploading" | null): void;
  // A first upload made or reached this cloud skill.
  onCloudSkillChanged(skill: CloudSkill): void;
  // Skills were taken into the library although their upload did not run.
  onIngested(): void;
  // A new version met a newer one made elsewhere: the conflict to settle.
  onVersionConflict?(record: DeviceSkillRecord): void;
  // Submits a new version of a copy tied to its cloud skill.
  submitVersion: SubmitVersion;
}

export interface DeviceUpload {
  // "上传": a skill of this device, into a space.
  upload(record: DeviceSkillRecord): void;
  // "提交": a new version of a skill already in the cloud.
  submit(record: DeviceSkillRecord): void;
  dialogs: ReactNode;
}

interface SpaceConflict {
  record: DeviceSkillRecord;
  target: UploadTarget;
  name: string;
}

// The spaces offered besides the personal one: team and creator spaces the
// account may write to.
function writableSpaces(workspaces: readonly CloudWorkspace[]) {
  const writable = (type: string) => workspaces.filter((space) => space.workspaceType === type && UPLOAD_ROLES.has(space.role));
  return { teams: writable("team"), creators: writable("creator") };
}

export function useDeviceUpload(options: DeviceUploadOptions): DeviceUpload {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const reportError = useErrorToast();
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const { ownerUserId } = options;
  const workspaces = useWorkspaceStore((state) =>
    ownerUserId !== null && state.ownerUserId === ownerUserId ? state.workspaces : NO_SPACES,
  );
  const personal = workspaces.find((space) => space.workspaceType === "personal") ?? null;
  const personalWorkspaceId = personal?.id ?? null;

  const spaceLabel = useCallback(
    (workspaceId: string | null | undefined) => {
      const space = workspaces.find((entry) => entry.id === workspaceId);
      if (!space) return t("deviceSkills.personalLibrary");
      return space.workspaceType === "personal" ? t("nav.personalSkills") : space.name;
    },
    [workspaces, t],
  );

  const onOutcome = useCallback(
    (outcome: PublicationOutcome) => {
      if (outcome.kind === "success") {
        if (outcome.mode === "claim") {
          showToast(t("deviceSkills.uploadToCloudSuccess", { name: outcome.skillName, space: spaceLabel(outcome.workspaceId) }), "success");
        } else if (outcome.versionMade) {
          showToast(t("deviceSkills.uploadSuccess", { name: outcome.skillName }), "success");
        } else {
          showToast(t("deviceSkills.uploadUnchanged", { name: outcome.skillName, version: outcome.versionNo ?? "" }), "info");
        }
        void Promise.resolve(optionsRef.current.refreshDeviceSkills({ silent: true })).catch(() => undefined);
      } else if (outcome.phase === "prepare") {
        reportError(outcome.error, t("skills.prepareUploadFailed"), { flow: "device-upload", stage: "prepare" });
      } else {
        const fallback =
          outcome.mode === "claim" ? t("deviceSkills.uploadBatchFailed", { count: outcome.failedCount || 1 }) : t("skills.uploadFailed");
        reportError(outcome.error, fallback, { flow: "device-upload", stage: "upload" });
      }
    },
    [reportError, showToast, spaceLabel, t],
  );

  const rowOperation = useCallback((skillId: string, busy: boolean) => optionsRef.current.setRowOperation(skillId, busy ? "uploading" : null), []);

  const publication = usePublication({
    ownerUserId,
    workspaceId: personalWorkspaceId,
    deviceName: currentDeviceName(),
    prepareUploadFailedMessage: t("skills.prepareUploadFailed"),
    workspaceUnavailableMessage: t("skills.workspaceUnavailable"),
    cloudSkillMissingMessage: t("skills.cloudSkillMissing"),
    rescan: () => optionsRef.current.rescan(),
    refreshDeviceSkills: () => optionsRef.current.refreshDeviceSkills(),
    refreshCloudSkills: () => optionsRef.current.refreshCloudSkills(),
    onRowOperation: rowOperation,
    onCloudSkillChanged: (skill) => optionsRef.current.onCloudSkillChanged(skill),
    onOutcome,
    onVersionConflict: (record) => optionsRef.current.onVersionConflict?.(record),
    submitVersion: (copy, request) => optionsRef.current.submitVersion(copy, request),
  });

  const claim = useClaimUpload({
    ownerUserId,
    personalWorkspaceId,
    onResolved: publication.openClaimPreview,
    onIngested: async () => {
      optionsRef.current.onIngested();
      await Promise.resolve(optionsRef.current.rescan());
      await Promise.resolve(optionsRef.current.refreshDeviceSkills());
    },
    onRowOperation: rowOperation,
    onError: (error, fallback) => void reportError(error, fallback, { flow: "device-upload" }),
    prepareUploadFailedMessage: t("skills.prepareUploadFailed"),
    loadDetailFailedMessage: t("skills.loadDetailFailed"),
  });

  const [picker, setPicker] = useState<{ record: DeviceSkillRecord; selected: string } | null>(null);
  const [conflict, setConflict] = useState<SpaceConflict | null>(null);
  const [claimTarget, setClaimTarget] = useState<UploadTarget | null>(null);

  // Places the entity in the target space (asking before it overwrites a
  // skill there), then opens the form.
  const placeAndPrepare = useCallback(
    async (record: DeviceSkillRecord, target: UploadTarget, overwriteExisting: boolean) => {
      const library = record.library!;
      const owner = optionsRef.current.ownerUserId;
      try {
        const visible = visibleWorkspaceIds(owner);
        const answer: SpaceUploadResolution = await invoke("resolve_space_upload_target", {
          librarySkillId: library.librarySkillId,
          workspaceId: target.workspaceId,
          ownerUserId: owner,
          visibleWorkspaceIds: visible,
          overwriteExisting,
        });
        if (answer.kind === "conflict") {
          setConflict({ record, target, name: answer.existingName });
          return;
        }
        const landing = answer.pendingLanding
          ? { librarySkillId: library.librarySkillId, workspaceId: target.workspaceId, ownerUserId: owner, visibleWorkspaceIds: visible, overwriteExisting }
          : null;
        if (!landing) useLibraryStore.getState().updateLibraryViewPath(answer.librarySkillId, answer.libraryPath, answer.relPath);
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
                  ownerUserId: owner,
                  listingSyncState: "not_uploaded" as const,
                }
              : {}),
          },
        };
        await publication.prepareManagedUpload(placed, target, landing, {
          iconRootPath: library.libraryPath,
          rehomeFromLibrarySkillId: answer.forked ? library.librarySkillId : null,
        });
      } catch (error) {
        reportError(error, t("skills.uploadFailed"), { flow: "device-upload", stage: "upload" });
      }
    },
    [publication, reportError, t],
  );

  const startWith = useCallback(
    (record: DeviceSkillRecord, target: UploadTarget | null) => {
      if (!record.library) {
        setClaimTarget(target);
        claim.startClaim([record.skill], target);
      } else if (!target) {
        void publication.prepareManagedUpload(record, null, null);
      } else {
        void placeAndPrepare(record, target, false);
      }
    },
    [claim, placeAndPrepare, publication],
  );

  const personalTarget = useMemo<UploadTarget | null>(
    () => (personal ? { workspaceId: personal.id, workspaceType: "personal" } : null),
    [personal],
  );

  const upload = useCallback(
    (record: DeviceSkillRecord) => {
      if (!optionsRef.current.ownerUserId) {
        showToast(t("deviceSkills.loginToUpload"), "info");
        return;
      }
      const { teams, creators } = writableSpaces(workspaces);
      if (record.source === "local" && teams.length + creators.length > 0) {
        setPicker({ record, selected: PERSONAL });
        return;
      }
      startWith(record, personalTarget);
    },
    [personalTarget, showToast, startWith, t, workspaces],
  );

  const submit = useCallback(
    (record: DeviceSkillRecord) => {
      if (!optionsRef.current.ownerUserId) {
        showToast(t("deviceSkills.loginToUpload"), "info");
        return;
      }
      void publication.prepareVersion(record);
    },
    [publication, showToast, t],
  );

  const pickerOptions = useMemo<AgentTargetOption[]>(() => {
    const { teams, creators } = writableSpaces(workspaces);
    const grouped = teams.length > 0 && creators.length > 0;
    const spaceOption = (space: CloudWorkspace, groupLabel?: string): AgentTargetOption => ({
      key: space.id,
      label: space.name,
      icon: <WorkspaceAvatar workspace={space} />,
      ...(groupLabel ? { groupLabel } : {}),
    });
    return [
      {
        key: PERSONAL,
        label: personal ? t("nav.personalSkills") : t("deviceSkills.personalLibrary"),
        ...(personal ? { icon: <WorkspaceAvatar workspace={personal} /> } : {}),
      },
      ...teams.map((space) => spaceOption(space, grouped ? t("nav.teamSkills") : undefined)),
      ...creators.map((space) => spaceOption(space, grouped ? t("nav.creatorBadge") : undefined)),
    ];
  }, [personal, t, workspaces]);

  const confirmPicker = () => {
    if (!picker) return;
    setPicker(null);
    if (picker.selected === PERSONAL) {
      startWith(picker.record, personalTarget);
      return;
    }
    const space = workspaces.find((entry) => entry.id === picker.selected);
    startWith(picker.record, space ? { workspaceId: space.id, workspaceType: space.workspaceType, label: space.name } : personalTarget);
  };

  const claimForm = claim.ingestDialog;
  const managedForm = publication.ingestDialog;
  const similar = claim.similarConflict;
  const dialogs = (
    <>
      <AgentTargetDialog
        open={picker !== null}
        className="agent-target-dialog--space-picker"
        title={t("deviceSkills.uploadPickSpaceTitle")}
        description={t("deviceSkills.uploadPickSpaceDescription")}
        options={pickerOptions}
        selectionMode="single"
        selectedKeys={picker ? [picker.selected] : []}
        onSelectionChange={(key, checked) => {
          if (checked) setPicker((shown) => (shown ? { ...shown, selected: key } : shown));
        }}
        confirmLabel={t("deviceSkills.uploadPickSpaceConfirm")}
        cancelLabel={t("deviceSkills.cancel")}
        onClose={() => setPicker(null)}
        onConfirm={confirmPicker}
      />
      <PromptDialog
        open={conflict !== null}
        title={t("deviceSkills.uploadSpaceConflictTitle")}
        description={conflict ? t("deviceSkills.uploadSpaceConflictDescription", { name: conflict.name }) : undefined}
        cancelLabel={t("deviceSkills.cancel")}
        confirmLabel={t("deviceSkills.uploadSpaceConflictConfirm")}
        onClose={() => setConflict(null)}
        onConfirm={() => {
          if (!conflict) return;
          setConflict(null);
          void placeAndPrepare(conflict.record, conflict.target, true);
        }}
      />
      <SkillIngestDialog
        open={claimForm !== null || managedForm !== null}
        mode={claimForm?.mode ?? managedForm?.mode ?? "claim"}
        rows={claimForm?.rows ?? managedForm?.rows ?? []}
        busy={claimForm?.busy ?? managedForm?.busy ?? false}
        initialNote={claimForm ? claimForm.note : managedForm?.note}
        onClose={claimForm ? claim.closeIngest : publication.closeDialog}
        onConfirm={(rows: IngestDialogRow[], note: string | null) => void (claimForm ? claim.confirmIngest(rows, note) : publication.confirmDialog(rows, note))}
      />
      <SimilarSkillDialog
        conflict={
          similar
            ? {
                candidate: {
                  reason: similar.candidate.reason,
                  catalogItem: {
                    ...similar.candidate.catalogItem,
                    skill: { ...similar.candidate.catalogItem.skill, icon: textOf(similar.candidate.catalogItem.skill.icon) },
                  },
                },
                localSkillName: similar.localSkillName,
                workspaceId: similar.candidate.catalogItem.skill.workspaceId,
                cloudWorkspaceLabel: claimTarget?.label ?? spaceLabel(claimTarget?.workspaceId ?? personalWorkspaceId),
              }
            : null
        }
        busy={claim.similarDetailLoading}
        fileReader={readCloudVersionFile}
        onClose={claim.closeSimilarConflict}
        onView={claim.viewSimilarSkill}
        onOverwrite={() => similar && void claim.resolveSimilarConflict({ action: "overwrite", cloudSkillId: similar.candidate.catalogItem.skill.id })}
        onCreateNew={() => void claim.resolveSimilarConflict({ action: "create_new" })}
      />
      {claim.similarSkillDetail && (
        <Suspense fallback={null}>
          <SkillDetailView
            detail={claim.similarSkillDetail}
            context="cloud"
            record={null}
            signedIn
            reader={readCloudSkillFile}
            onClose={claim.closeSimilarSkillDetail}
          />
        </Suspense>
      )}
    </>
  );

  return { upload, submit, dialogs };
}

export type { DeviceSkill };

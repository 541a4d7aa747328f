// The actions that reach a cloud space: updating to the latest version, the
// cloud conflict, unbinding, resetting, rolling back and sharing an install
// link. Each needs a signed-in account; the cloud operations themselves come
// from the caller, and without them the action ends in its "unavailable"
// message.

import { useRef, type ReactNode } from "react";

import { useTranslation, type TranslationKey } from "../../i18n";
import type { KeptFilesReplaced } from "../../skills/install/cloudInstall";
import { UpdateRiskDialog, type UpdateRiskKind } from "../../skills/UpdateRiskDialog";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { PromptDialog } from "../../ui/PromptDialog";
import type { CloudSkillVersion, DeviceSkillRecord } from "../../model/deviceSkills";
import { currentDeviceName } from "../../state/cloudDevice";
import { copyOf, type CloudCopy } from "../../sync/copy/cloudCopy";
import { readConflictSides, type ConflictSidesReading } from "../../sync/copy/conflictSides";
import { keepLocal as keepLocalFlow, type KeepLocalOutcome } from "../../sync/copy/keepLocal";
import { keepRemote as keepRemoteFlow, type KeepRemoteOutcome } from "../../sync/copy/keepRemote";
import { unbindCopy } from "../../sync/copy/unbind";
import type { UpdateOptions, UpdateOutcome, UpdateTarget } from "../../sync/copy/updateCopy";
import { ConflictSides } from "./ConflictSides";
import { usePendingDialog, type ActionContext } from "./context";

export type RowOperation = "uploading" | "updating" | "retryable_error";

export type InstallPromptResult = { ok: true } | { ok: false; stage: "create" | "copy"; error?: unknown };

// The cloud operations the page hands in once an account is signed in.
export interface DeviceCloudOperations {
  // Brings the copy to one version of its cloud skill, read from the
  // service right before (sync/copy/updateCopy).
  updateCopy?(copy: CloudCopy, target: UpdateTarget, options: UpdateOptions): Promise<UpdateOutcome>;
  // The submission of the library content as a new cloud version.
  submitNewVersion?(record: DeviceSkillRecord): Promise<void>;
  createInstallPrompt?(request: {
    workspaceId: string;
    cloudSkillId: string;
    versionId: string;
    name: string;
  }): Promise<InstallPromptResult>;
}

// The cloud conflict dialog: the record, and both sides as read once the
// dialog opened. `kept` is the side already kept on the service, so that
// trying again after a failed update does not ask twice.
interface ConflictPending {
  record: DeviceSkillRecord;
  sides: ConflictSidesReading | null;
  kept: "keep_local" | "keep_remote" | null;
}

const CONFLICT_FLOW = "device-cloud-conflict";

interface RiskPending {
  record: DeviceSkillRecord;
  kind: UpdateRiskKind;
  // Confirming forces the update over local changes: set only where the
  // question said so (or the user chose the cloud's side of a conflict).
  force: boolean;
  // The version whose executable files the question names: confirming
  // holds for that version only.
  confirmed: string | null;
  // Taking the cloud's side of a conflict.
  keptRemote?: boolean;
}

function hasExecutable(record: DeviceSkillRecord): boolean {
  return record.latestVersion?.manifest?.files.some((file) => file.executable) ?? false;
}

// The question before an update that replaces local changes: it says so,
// and names the new executable files too when there are any.
function overwriteRisk(record: DeviceSkillRecord, confirmed: string | null = null): RiskPending {
  const executable = confirmed !== null || hasExecutable(record);
  return {
    record,
    kind: executable ? "executable_overwrite" : "overwrite",
    force: true,
    confirmed: confirmed ?? (executable ? (record.latestVersion?.id ?? null) : null),
  };
}

interface VersionPending {
  record: DeviceSkillRecord;
  version: CloudSkillVersion;
}

interface ResetPending {
  record: DeviceSkillRecord;
  versions: readonly CloudSkillVersion[];
}

// Local content that no longer matches the cloud version it came from.
export function isOffBaseline(record: DeviceSkillRecord): boolean {
  return (
    !record.cloudMissing &&
    record.source !== "local" &&
    (record.actionState === "can_upload" || record.actionState === "conflict")
  );
}

export function useCloudActions(
  context: ActionContext,
  options: {
    cloud: DeviceCloudOperations;
    setRowOperation(skillId: string, operation: RowOperation | null): void;
    markIconFilesChanged?(): void;
    // Reloads the cloud catalogue, whose latest versions the records follow.
    refreshCloudSkills?(): unknown;
  },
): {
  update(record: DeviceSkillRecord, force?: boolean): void;
  cloudConflict(record: DeviceSkillRecord): void;
  unbind(record: DeviceSkillRecord): void;
  reset(record: DeviceSkillRecord, versions: readonly CloudSkillVersion[]): void;
  rollbackVersion(record: DeviceSkillRecord, version: CloudSkillVersion): void;
  share(record: DeviceSkillRecord): Promise<void>;
  dialogs: ReactNode;
} {
  const { t } = useTranslation();
  const { toasts, ownerUserId } = context;
  const { cloud, setRowOperation } = options;
  const risk = usePendingDialog<RiskPending>();
  const conflict = usePendingDialog<ConflictPending>();
  // Counts the dialog's openings: a lookup answering for an earlier one is dropped.
  const conflictLookup = useRef(0);
  const unbindDialog = usePendingDialog<DeviceSkillRecord>();
  const resetDialog = usePendingDialog<ResetPending>();
  const rollbackDialog = usePendingDialog<VersionPending>();

  // The device's own kept files a version replaced stay only in the
  // update's snapshot: said once the update stands, with where they are.
  const reportKeptFilesReplaced = (record: DeviceSkillRecord, replaced: KeptFilesReplaced | void) => {
    if (!replaced || replaced.files.length === 0) return;
    toasts.warning("deviceSkills.keptFilesReplaced", {
      name: record.skill.name,
      files: replaced.files.join(", "),
      path: replaced.keptAt ?? "",
    });
  };

  // What an update of the copy ended in, said as a toast; true when it
  // installed. A lost space or skill changes nothing and says so.
  const toldUpdate = async (
    record: DeviceSkillRecord,
    outcome: UpdateOutcome,
    // `done` hears whether the copy's own changes were replaced (a snapshot
    // keeps them).
    texts: { done: (editsReplaced: boolean) => void; failed: TranslationKey; flow: string; noVersion?: TranslationKey },
  ): Promise<boolean> => {
    switch (outcome.kind) {
      case "installed":
        await context.rescan();
        context.refresh();
        options.markIconFilesChanged?.();
        texts.done(outcome.localEditsKeptAt !== null);
        reportKeptFilesReplaced(record, outcome.keptFilesReplaced);
        return true;
      case "lost":
        context.refresh();
        toasts.warning("deviceSkills.cloudCopyLost");
        return false;
      case "no_version":
        toasts.failure(undefined, texts.noVersion ?? "skills.noAvailableVersion", texts.flow);
        return false;
      case "failed":
        toasts.failure(outcome.error, texts.failed, texts.flow);
        return false;
      case "local_edits":
      case "confirm_executable":
        return false;
    }
  };

  // The copy of a record, for an account; null (said as unavailable) when
  // the record is not tied to a cloud skill.
  const copyFor = (record: DeviceSkillRecord, unavailable: TranslationKey, flow: string): CloudCopy | null => {
    const copy = cloud.updateCopy ? copyOf(record, ownerUserId) : null;
    if (!copy) toasts.failure(undefined, unavailable, flow);
    return copy;
  };

  // Brings the library skill to the cloud's latest version as the service
  // holds it now. `confirmed` names the version whose executable files the
  // user confirmed.
  const runUpdate = async (record: DeviceSkillRecord, force: boolean, confirmed: string | null): Promise<void> => {
    const id = record.skill.id;
    setRowOperation(id, "updating");
    const copy = copyFor(record, "skills.workspaceUnavailable", "device-update-target");
    if (!copy || !cloud.updateCopy) {
      setRowOperation(id, "retryable_error");
      return;
    }
    const outcome = await cloud.updateCopy(copy, { kind: "latest" }, { force, confirmedVersionId: confirmed });
    setRowOperation(id, outcome.kind === "failed" ? "retryable_error" : null);
    if (outcome.kind === "local_edits") {
      // The library skill holds changes the record had not shown yet: the
      // user is asked whether to replace them, never forced silently.
      context.refresh();
      risk.open(overwriteRisk(record, confirmed));
      return;
    }
    if (outcome.kind === "confirm_executable") {
      risk.open({ record, kind: "executable", force, confirmed: outcome.versionId });
      return;
    }
    await toldUpdate(record, outcome, {
      done: (replaced) => toasts.success(replaced ? "deviceSkills.updateSuccessSnapshot" : "deviceSkills.updateSuccess", { name: record.skill.name }),
      failed: "deviceSkills.updateFailed",
      flow: "device-update",
    });
  };

  const update = (record: DeviceSkillRecord, force = false) => {
    const latest = record.latestVersion;
    if (!latest || !record.library?.cloudSkillId || !record.library.librarySkillId) return;
    if (isOffBaseline(record)) risk.open(overwriteRisk(record));
    else if (hasExecutable(record)) risk.open({ record, kind: "executable", force, confirmed: latest.id });
    else void runUpdate(record, force, null);
  };

  const confirmRisk = async () => {
    const pending = risk.value;
    if (!pending) return;
    risk.close();
    if (pending.keptRemote) await keepRemote(pending.confirmed, pending.record);
    else await runUpdate(pending.record, pending.force, pending.confirmed);
  };

  // Opens the dialog and reads both sides as they stand now (the service's
  // latest version, the copy on disk); the choices wait for the reading.
  const openConflict = (record: DeviceSkillRecord) => {
    const lookup = ++conflictLookup.current;
    conflict.open({ record, sides: null, kept: null });
    const copy = copyOf(record, ownerUserId);
    if (!copy) return;
    conflict.setBusy(true);
    void readConflictSides(copy).then((sides) => {
      if (lookup !== conflictLookup.current) return;
      conflict.update((pending) => ({ ...pending, sides }));
      conflict.setBusy(false);
    });
  };

  // Tells a kept side's outcome; true when the dialog may close.
  const toldKeepOutcome = (outcome: KeepLocalOutcome | KeepRemoteOutcome): boolean => {
    switch (outcome.kind) {
      case "published":
        toasts.success("deviceSkills.cloudConflictKeptLocal");
        return true;
      case "unchanged":
        toasts.success("deviceSkills.cloudConflictKeptLocalSame", { version: outcome.versionNo ?? "" });
        return true;
      case "installed":
        toasts.success("deviceSkills.cloudConflictKeptRemote", { version: outcome.versionNo ?? "" });
        return true;
      case "cloud_moved":
        toasts.warning("deviceSkills.cloudConflictMoved");
        return false;
      case "lost":
        toasts.warning("deviceSkills.cloudCopyLost");
        return true;
      case "no_version":
        toasts.failure(undefined, "skills.noAvailableVersion", CONFLICT_FLOW);
        return true;
      case "failed":
        toasts.failure(outcome.error, "deviceSkills.cloudConflictFailed", CONFLICT_FLOW);
        return false;
      case "confirm_executable":
        return true;
    }
  };

  // Whatever the outcome, the records are read again: the service's state
  // may have moved under the dialog.
  const afterKeep = async () => {
    await context.rescan();
    context.refresh();
    Promise.resolve()
      .then(() => options.refreshCloudSkills?.())
      .catch(() => undefined);
  };

  // The local content as it is now becomes the cloud's latest version (the
  // flow reads the service and the disk right before acting).
  const keepLocal = async () => {
    const pending = conflict.value;
    if (!pending || conflict.busy) return;
    const copy = copyOf(pending.record, ownerUserId);
    if (!copy) {
      toasts.failure(undefined, "deviceSkills.cloudConflictFailed", CONFLICT_FLOW);
      return;
    }
    conflict.setBusy(true);
    const outcome = await keepLocalFlow(copy, { deviceName: currentDeviceName() });
    await afterKeep();
    if (outcome.kind === "cloud_moved") {
      // The dialog stays, showing the conflict as it is now.
      toldKeepOutcome(outcome);
      openConflict(pending.record);
      return;
    }
    conflict.setBusy(false);
    if (toldKeepOutcome(outcome)) conflict.close();
  };

  // The copy becomes the cloud's latest version as the service holds it now.
  const keepRemote = async (confirmedVersionId: string | null = null, record = conflict.value?.record ?? null) => {
    if (!record) return;
    const copy = copyOf(record, ownerUserId);
    if (!copy) {
      toasts.failure(undefined, "deviceSkills.cloudConflictFailed", CONFLICT_FLOW);
      return;
    }
    if (conflict.value) conflict.setBusy(true);
    const id = record.skill.id;
    setRowOperation(id, "updating");
    const outcome = await keepRemoteFlow(copy, { confirmedVersionId });
    if (outcome.kind === "confirm_executable") {
      setRowOperation(id, null);
      conflict.close();
      risk.open({ record, kind: "executable", force: true, confirmed: outcome.versionId, keptRemote: true });
      return;
    }
    setRowOperation(id, outcome.kind === "failed" ? "retryable_error" : null);
    await afterKeep();
    if (outcome.kind === "installed") options.markIconFilesChanged?.();
    if (conflict.value) conflict.setBusy(false);
    if (toldKeepOutcome(outcome)) conflict.close();
    if (outcome.kind === "installed") reportKeptFilesReplaced(record, outcome.keptFilesReplaced);
  };

  const confirmUnbind = async () => {
    const record = unbindDialog.value;
    if (!record || unbindDialog.busy) return;
    const librarySkillId = record.library?.librarySkillId;
    if (!ownerUserId || !librarySkillId) {
      toasts.failure(undefined, "skillDetail.unbindFailed", "device-unbind");
      return;
    }
    unbindDialog.setBusy(true);
    const outcome = await unbindCopy(ownerUserId, librarySkillId);
    if (outcome.kind === "failed") {
      unbindDialog.setBusy(false);
      toasts.failure(outcome.error, "skillDetail.unbindFailed", "device-unbind");
      return;
    }
    unbindDialog.close();
    context.refresh();
    toasts.success("skillDetail.unbindSuccess", { name: record.skill.name });
  };

  // The reset closes its question at once and reports through toasts. The
  // copy goes back to its base as the service holds it now.
  const confirmReset = async () => {
    const pending = resetDialog.value;
    if (!pending) return;
    resetDialog.close();
    const { record } = pending;
    const copy = copyFor(record, "deviceSkills.resetSkillUnavailable", "device-reset-target");
    if (!copy || !cloud.updateCopy) return;
    const outcome = await cloud.updateCopy(copy, { kind: "base" }, { force: true });
    await toldUpdate(record, outcome, {
      done: (replaced) =>
        toasts.success(replaced ? "deviceSkills.resetSkillDoneSnapshot" : "deviceSkills.resetSkillDone", {
          name: record.skill.name,
          version: outcome.kind === "installed" ? (outcome.versionNo ?? "") : "",
        }),
      failed: "deviceSkills.resetSkillFailed",
      flow: "device-reset",
      noVersion: "deviceSkills.resetSkillUnavailable",
    });
  };

  const confirmRollback = async () => {
    const pending = rollbackDialog.value;
    if (!pending || rollbackDialog.busy) return;
    const { record, version } = pending;
    const copy = copyFor(record, "deviceSkills.rollbackVersionFailed", "device-rollback");
    if (!copy || !cloud.updateCopy) return;
    rollbackDialog.setBusy(true);
    const outcome = await cloud.updateCopy(copy, { kind: "version", versionId: version.id }, { force: true });
    rollbackDialog.setBusy(false);
    const done = await toldUpdate(record, outcome, {
      done: (replaced) =>
        toasts.success(replaced ? "deviceSkills.rollbackVersionDoneSnapshot" : "deviceSkills.rollbackVersionDone", {
          name: record.skill.name,
          version: outcome.kind === "installed" ? (outcome.versionNo ?? version.versionNo) : version.versionNo,
        }),
      failed: "deviceSkills.rollbackVersionFailed",
      flow: "device-rollback",
    });
    if (done || outcome.kind !== "failed") rollbackDialog.close();
  };

  // The link names the space the skill belongs to, whichever it is.
  const share = async (record: DeviceSkillRecord) => {
    const cloudSkillId = record.library?.cloudSkillId;
    const workspaceId = record.library?.workspaceId;
    const version = record.latestVersion;
    if (!cloudSkillId || !workspaceId || !version || !cloud.createInstallPrompt) {
      toasts.warning("deviceSkills.installPromptUnavailable");
      return;
    }
    let result: InstallPromptResult;
    try {
      result = await cloud.createInstallPrompt({ workspaceId, cloudSkillId, versionId: version.id, name: record.skill.name });
    } catch (error) {
      result = { ok: false, stage: "create", error };
    }
    if (result.ok) toasts.success("deviceSkills.installPromptShared");
    else if (result.stage === "create") toasts.failure(result.error, "deviceSkills.installPromptShareFailed", "device-install-prompt");
    else toasts.failure(undefined, "deviceSkills.installPromptCopyFailed", "device-install-prompt");
  };

  const conflictName = conflict.value?.record.skill.name ?? "";

  const dialogs = (
    <>
      <UpdateRiskDialog
        record={risk.value?.record ?? null}
        kind={risk.value?.kind}
        onClose={risk.close}
        onConfirm={() => void confirmRisk()}
      />
      <Dialog
        open={conflict.value !== null}
        title={t("deviceSkills.cloudConflictTitle")}
        description={t("deviceSkills.cloudConflictDescription", { name: conflictName })}
        onClose={conflict.requestClose}
        closeDisabled={conflict.busy}
        className="ui-prompt-dialog cloud-conflict-dialog"
        actions={
          <div className="ui-prompt-dialog__buttons">
            <Button variant="secondary" disabled={conflict.busy} onClick={conflict.requestClose}>
              {t("deviceSkills.cancel")}
            </Button>
            <Button variant="danger" disabled={conflict.busy} onClick={() => void keepRemote(null)}>
              {t("deviceSkills.cloudConflictKeepRemote")}
            </Button>
            <Button variant="primary" disabled={conflict.busy} onClick={() => void keepLocal()}>
              {t("deviceSkills.cloudConflictKeepLocal")}
            </Button>
          </div>
        }
      >
        <ConflictSides reading={conflict.value?.sides ?? null} />
      </Dialog>
      <PromptDialog
        open={unbindDialog.value !== null}
        title={t("skillDetail.unbind")}
        description={t("skillDetail.unbindConfirmDescription")}
        cancelLabel={t("deviceSkills.cancel")}
        confirmLabel={t("skillDetail.unbind")}
        confirmVariant="danger"
        busy={unbindDialog.busy}
        onClose={unbindDialog.requestClose}
        onConfirm={() => void confirmUnbind()}
      />
      <PromptDialog
        open={resetDialog.value !== null}
        title={t("deviceSkills.resetSkillTitle")}
        description={t("deviceSkills.resetSkillDescription")}
        cancelLabel={t("deviceSkills.cancel")}
        confirmLabel={t("deviceSkills.resetSkillConfirm")}
        confirmVariant="danger"
        onClose={resetDialog.close}
        onConfirm={() => void confirmReset()}
      />
      <PromptDialog
        open={rollbackDialog.value !== null}
        title={t("deviceSkills.rollbackVersionConfirmTitle")}
        description={t("deviceSkills.rollbackVersionConfirmMessage", {
          version: rollbackDialog.value?.version.versionNo ?? "",
          name: rollbackDialog.value?.record.skill.name ?? "",
        })}
        cancelLabel={t("deviceSkills.cancel")}
        confirmLabel={t("deviceSkills.rollbackVersion")}
        confirmVariant="danger"
        busy={rollbackDialog.busy}
        onClose={rollbackDialog.requestClose}
        onConfirm={() => void confirmRollback()}
      />
    </>
  );

  return {
    update,
    cloudConflict: openConflict,
    unbind: (record) => unbindDialog.open(record),
    reset: (record, versions) => resetDialog.open({ record, versions }),
    rollbackVersion: (record, version) => rollbackDialog.open({ record, version }),
    share,
    dialogs,
  };
}

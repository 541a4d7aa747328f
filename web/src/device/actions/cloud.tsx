// The actions that reach a cloud space: updating to the latest version, the
// cloud conflict, unbinding, resetting, rolling back and sharing an install
// link. Each needs a signed-in account; the cloud operations themselves come
// from the caller, and without them the action ends in its "unavailable"
// message.

import { useRef, type ReactNode } from "react";

import type { Conflict } from "../../cloud/operations/installations";
import { useTranslation, type TranslationKey } from "../../i18n";
import { isLocalEditsRefusal } from "../../skills/install/cloudInstall";
import { UpdateRiskDialog, type UpdateRiskKind } from "../../skills/UpdateRiskDialog";
import { Button } from "../../ui/Button";
import { Dialog } from "../../ui/Dialog";
import { PromptDialog } from "../../ui/PromptDialog";
import type { CloudSkillVersion, DeviceSkillRecord } from "../../model/deviceSkills";
import { clearLibrarySkillAttribution } from "./commands";
import { usePendingDialog, type ActionContext } from "./context";

export type RowOperation = "uploading" | "updating" | "retryable_error";

export interface CloudUpdateRequest {
  record: DeviceSkillRecord;
  version: CloudSkillVersion;
  force: boolean;
}

export type InstallPromptResult = { ok: true } | { ok: false; stage: "create" | "copy"; error?: unknown };

// The cloud operations the page hands in once an account is signed in.
export interface DeviceCloudOperations {
  // The cloud update of a library skill to one version.
  updateFromCloud?(request: CloudUpdateRequest): Promise<void>;
  // The submission of the library content as a new cloud version.
  submitNewVersion?(record: DeviceSkillRecord): Promise<void>;
  // The account's cloud conflicts, and keeping one side of one of them.
  listConflicts?(): Promise<Conflict[]>;
  resolveConflict?(conflictId: string, resolution: "keep_local" | "keep_remote"): Promise<void>;
  createInstallPrompt?(request: {
    workspaceId: string;
    cloudSkillId: string;
    versionId: string;
    name: string;
  }): Promise<InstallPromptResult>;
}

// The cloud conflict dialog: the record, and the service's pending conflict
// of its cloud skill once found. `kept` is the side already kept on the
// service, so that trying again after a failed update does not ask twice.
interface ConflictPending {
  record: DeviceSkillRecord;
  conflict: Conflict | null;
  kept: "keep_local" | "keep_remote" | null;
}

const CONFLICT_FLOW = "device-cloud-conflict";

interface RiskPending {
  record: DeviceSkillRecord;
  kind: UpdateRiskKind;
  // Confirming forces the update over local changes: set only where the
  // question said so (or the user chose the cloud's side of a conflict).
  force: boolean;
  // Taking the cloud's side of a conflict: said once the update succeeded.
  keptRemote?: boolean;
}

function hasExecutable(record: DeviceSkillRecord): boolean {
  return record.latestVersion?.manifest?.files.some((file) => file.executable) ?? false;
}

// The question before an update that replaces local changes: it says so,
// and names the new executable files too when there are any.
function overwriteRisk(record: DeviceSkillRecord): RiskPending {
  return { record, kind: hasExecutable(record) ? "executable_overwrite" : "overwrite", force: true };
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

  // Brings the library skill to the cloud's latest version; true on success.
  // Taking the cloud's side of a conflict reports as the conflict's outcome,
  // one toast either way.
  const runUpdate = async (record: DeviceSkillRecord, force: boolean, keptRemote = false): Promise<boolean> => {
    const id = record.skill.id;
    const version = record.latestVersion;
    setRowOperation(id, "updating");
    if (!ownerUserId || !cloud.updateFromCloud || !version) {
      setRowOperation(id, "retryable_error");
      toasts.failure(undefined, "skills.workspaceUnavailable", "device-update-target");
      return false;
    }
    try {
      await cloud.updateFromCloud({ record, version, force });
    } catch (error) {
      // The library skill holds changes the record had not shown yet: the
      // user is asked whether to replace them, never forced silently.
      if (!force && isLocalEditsRefusal(error)) {
        setRowOperation(id, null);
        context.refresh();
        risk.open(overwriteRisk(record));
        return false;
      }
      setRowOperation(id, "retryable_error");
      if (keptRemote) toasts.failure(error, "deviceSkills.cloudConflictFailed", CONFLICT_FLOW);
      else toasts.failure(error, "deviceSkills.updateFailed", "device-update");
      return false;
    }
    await context.rescan();
    context.refresh();
    setRowOperation(id, null);
    options.markIconFilesChanged?.();
    if (keptRemote) toasts.success("deviceSkills.cloudConflictKeptRemote");
    else toasts.success("deviceSkills.updateSuccess", { name: record.skill.name });
    return true;
  };

  const update = (record: DeviceSkillRecord, force = false) => {
    const latest = record.latestVersion;
    if (!latest || !record.library?.cloudSkillId || !record.library.librarySkillId) return;
    if (isOffBaseline(record)) risk.open(overwriteRisk(record));
    else if (hasExecutable(record)) risk.open({ record, kind: "executable", force });
    else void runUpdate(record, force);
  };

  const confirmRisk = async () => {
    const pending = risk.value;
    if (!pending) return;
    risk.close();
    await runUpdate(pending.record, pending.force, pending.keptRemote);
  };

  // Opens the dialog and looks up the service's pending conflict of the
  // record's cloud skill; a failed lookup leaves none.
  const openConflict = (record: DeviceSkillRecord) => {
    const lookup = ++conflictLookup.current;
    conflict.open({ record, conflict: null, kept: null });
    const cloudSkillId = record.library?.cloudSkillId;
    if (!cloudSkillId || !cloud.listConflicts) return;
    conflict.setBusy(true);
    void cloud
      .listConflicts()
      .then(
        (conflicts) => conflicts.find((candidate) => candidate.status === "pending" && candidate.skillId === cloudSkillId) ?? null,
        () => null,
      )
      .then((found) => {
        if (lookup !== conflictLookup.current) return;
        conflict.update((pending) => ({ ...pending, conflict: found }));
        conflict.setBusy(false);
      });
  };

  // Keeps one side of the pending conflict on the service; false (with the
  // failure shown and the dialog usable again) when the service refused.
  const keepOnService = async (pending: ConflictPending, side: "keep_local" | "keep_remote"): Promise<boolean> => {
    if (!pending.conflict || pending.kept === side) return true;
    if (!cloud.resolveConflict) {
      toasts.failure(undefined, "deviceSkills.cloudConflictFailed", CONFLICT_FLOW);
      return false;
    }
    conflict.setBusy(true);
    try {
      await cloud.resolveConflict(pending.conflict.id, side);
    } catch (error) {
      conflict.setBusy(false);
      toasts.failure(error, "deviceSkills.cloudConflictFailed", CONFLICT_FLOW);
      return false;
    }
    conflict.update((shown) => ({ ...shown, kept: side }));
    return true;
  };

  // With a conflict on the service, the service makes the local side the
  // skill's new version. Without one, the local content goes up through the
  // submission of a new version, which reports its own outcome.
  const keepLocal = async () => {
    const pending = conflict.value;
    if (!pending || conflict.busy) return;
    if (pending.conflict) {
      if (!(await keepOnService(pending, "keep_local"))) return;
      context.refresh();
      // The cloud's latest version is now the local content: the records
      // follow once the catalogue says so.
      Promise.resolve()
        .then(() => options.refreshCloudSkills?.())
        .catch(() => undefined);
      conflict.close();
      toasts.success("deviceSkills.cloudConflictKeptLocal");
      return;
    }
    if (!ownerUserId || !cloud.submitNewVersion) {
      toasts.failure(undefined, "deviceSkills.cloudConflictFailed", CONFLICT_FLOW);
      return;
    }
    conflict.setBusy(true);
    try {
      await cloud.submitNewVersion(pending.record);
    } catch (error) {
      conflict.setBusy(false);
      toasts.failure(error, "deviceSkills.cloudConflictFailed", CONFLICT_FLOW);
      return;
    }
    conflict.close();
  };

  // The service closes its conflict, then the library skill is updated to
  // the cloud's latest version with force.
  const keepRemote = async () => {
    const pending = conflict.value;
    if (!pending || conflict.busy) return;
    if (!(await keepOnService(pending, "keep_remote"))) return;
    const { record } = pending;
    // New executable files are still shown for confirmation first.
    if (hasExecutable(record)) {
      conflict.close();
      risk.open({ record, kind: "executable", force: true, keptRemote: true });
      return;
    }
    conflict.setBusy(true);
    const updated = await runUpdate(record, true, true);
    if (!updated) {
      conflict.setBusy(false);
      return;
    }
    conflict.close();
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
    try {
      await clearLibrarySkillAttribution(ownerUserId, librarySkillId);
    } catch (error) {
      unbindDialog.setBusy(false);
      toasts.failure(error, "skillDetail.unbindFailed", "device-unbind");
      return;
    }
    unbindDialog.close();
    context.refresh();
    toasts.success("skillDetail.unbindSuccess", { name: record.skill.name });
  };

  // The reset closes its question at once and reports through toasts.
  const confirmReset = async () => {
    const pending = resetDialog.value;
    if (!pending) return;
    resetDialog.close();
    const { record, versions } = pending;
    const base = record.library?.baseVersion;
    const version = base ? versions.find((v) => v.id === base || v.versionNo === base) : undefined;
    if (!version || !ownerUserId || !record.library?.librarySkillId || !record.library.cloudSkillId || !cloud.updateFromCloud) {
      toasts.failure(undefined, "deviceSkills.resetSkillUnavailable", "device-reset-target");
      return;
    }
    try {
      await cloud.updateFromCloud({ record, version, force: true });
    } catch (error) {
      toasts.failure(error, "deviceSkills.resetSkillFailed", "device-reset");
      return;
    }
    await context.rescan();
    context.refresh();
    toasts.success("deviceSkills.resetSkillDone", { name: record.skill.name, version: version.versionNo });
  };

  const confirmRollback = async () => {
    const pending = rollbackDialog.value;
    if (!pending || rollbackDialog.busy) return;
    const { record, version } = pending;
    if (!ownerUserId || !record.library?.librarySkillId || !record.library.cloudSkillId || !cloud.updateFromCloud) {
      toasts.failure(undefined, "deviceSkills.rollbackVersionFailed", "device-rollback");
      return;
    }
    rollbackDialog.setBusy(true);
    try {
      await cloud.updateFromCloud({ record, version, force: true });
    } catch (error) {
      rollbackDialog.setBusy(false);
      toasts.failure(error, "deviceSkills.rollbackVersionFailed", "device-rollback");
      return;
    }
    await context.rescan();
    context.refresh();
    rollbackDialog.close();
    toasts.success("deviceSkills.rollbackVersionDone", { name: record.skill.name, version: version.versionNo });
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
  // The two sides' lines: the first 8 characters of each content hash.
  const conflictFound = conflict.value?.conflict ?? null;
  const conflictSides: [TranslationKey, string][] = [];
  if (conflictFound?.localHash) conflictSides.push(["deviceSkills.cloudConflictLocalSide", conflictFound.localHash]);
  if (conflictFound?.remoteHash) conflictSides.push(["deviceSkills.cloudConflictRemoteSide", conflictFound.remoteHash]);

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
            <Button variant="danger" disabled={conflict.busy} onClick={() => void keepRemote()}>
              {t("deviceSkills.cloudConflictKeepRemote")}
            </Button>
            <Button variant="primary" disabled={conflict.busy} onClick={() => void keepLocal()}>
              {t("deviceSkills.cloudConflictKeepLocal")}
            </Button>
          </div>
        }
      >
        {conflictSides.length > 0 && (
          <ul className="cloud-conflict-dialog__sides">
            {conflictSides.map(([key, hash]) => (
              <li key={key} className="cloud-conflict-dialog__side">
                {t(key, { hash: hash.slice(0, 8) })}
              </li>
            ))}
          </ul>
        )}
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

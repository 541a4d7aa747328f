// What both space pages do with the skills of the space they show: the
// deployments on this device, the install dialog with its overwrite
// confirmation, removing an installed target, removal from the space, install
// links, trials, the detail and the edit-info dialog. A page gives its space,
// the key group of its texts and its flow names; it decides itself which
// actions it offers and how its cards and header look.

import { currentDeviceName } from "../state/cloudDevice";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { invoke } from "../bridge/core";
import type { SkillCatalogItem, WorkspaceType } from "../cloud/records";
import type { SkillCatalogItem as CachedCatalogItem } from "../model/deviceSkills";
import { useDetectedAgentsStore, useLibraryStore } from "../state/libraryStore";
import { useSkillScan } from "../device/scan";
import { useTranslation } from "../i18n";
import type { SkillDetailViewProps } from "../skills/detail/SkillDetailView";
import { readCloudSkillFile, readCloudVersionFile, useCloudSkillDetail } from "../skills/detail/useCloudSkillDetail";
import { cloudListingOf } from "../skills/infoEditor/CloudInfoEditDialog";
import { useCloudInfoEditor } from "../skills/infoEditor/useCloudInfoEditor";
import type { InstallTargetChip } from "../skills/InstalledTargetsStrip";
import { useSpaceSkillInstall, type InstallOutcome } from "../skills/install/useCloudInstall";
import { sameValue } from "../shared/sameProps";
import { useSkillTrials } from "../skills/trials/useSkillTrials";
import { reportRemovedInstallations } from "../sync/uninstallReports";
import { useToast } from "../ui/Toast";
import { useFailureToast } from "../ui/useFailureToast";
import { deploymentsByCloudSkill, type SpaceDeployments } from "./deploymentsByCloudSkill";
import { agentInstallTargets, removeTargetDeployments } from "./personalSkills";
import type { SpaceConfirmDialogProps, SpaceInstallDialogProps, SpaceRemovalDialogProps } from "./SpaceSkillDialogs";
import type { SpaceSkillTrial } from "./SpaceSkillCard";
import { removingTargetOf } from "./SpaceSkillGrid";
import { useSpaceSkillRemoval } from "./useSpaceSkillRemoval";
import { useSpaceSkillShare, type SpaceShareOutcome } from "./useSpaceSkillShare";
import { visibleWorkspaceIds } from "../state/workspaces";

// The edit-info dialog loads when first opened.
const CloudInfoEditDialog = lazy(() =>
  import("../skills/infoEditor/CloudInfoEditDialog").then((module) => ({ default: module.CloudInfoEditDialog })),
);

const NO_CHIPS: Readonly<Record<string, readonly InstallTargetChip[]>> = {};
const NO_TARGETS: readonly InstallTargetChip[] = [];

// The flow names a page's failures are reported under.
export interface SpacePageFlows {
  install: string;
  removeDeployment: string;
  share: string;
  remove: string;
  loadDetail: string;
  scanTargets: string;
}

export interface SpacePageActionsOptions {
  ownerUserId: string;
  workspaceId: string | null;
  workspaceType: WorkspaceType;
  // The key group of the page's install and removal texts.
  texts: "personalSkills" | "teamSkills";
  flows: SpacePageFlows;
  // The scan of the install dialog and the one after an installation run
  // with the scanning notice (else silently).
  visibleInstallScan: boolean;
  // A skill without a shareable version is told as a warning (else as a failure).
  unshareableAsWarning: boolean;
  refresh(): Promise<void>;
  // Whether a failure came from the space being out of reach; the page then
  // tells that itself and the failure is not shown again.
  spaceGone?(failure: unknown): Promise<boolean>;
}

// The cached catalogue's items are the service's records with absent texts
// made empty (every field is kept), so the cards read them as such.
export const asServiceItems = (items: readonly CachedCatalogItem[]) => items as unknown as readonly SkillCatalogItem[];

function sameDeployments(a: SpaceDeployments, b: SpaceDeployments): boolean {
  if (a === b) return true;
  if (a.size !== b.size) return false;
  for (const [skillId, entry] of a) if (!sameValue(entry, b.get(skillId))) return false;
  return true;
}

// The deployments of the previous render while the new ones are equal, so
// that a listing that changed nothing rebuilds nothing.
function useStableDeployments(value: SpaceDeployments): SpaceDeployments {
  const held = useRef(value);
  if (!sameDeployments(held.current, value)) held.current = value;
  return held.current;
}

export function useSpacePageActions(options: SpacePageActionsOptions, records: readonly SkillCatalogItem[]) {
  const { ownerUserId, workspaceId, workspaceType, texts, flows, visibleInstallScan, unshareableAsWarning, refresh, spaceGone } = options;
  const { t } = useTranslation();
  const { showToast } = useToast();
  const reportFailure = useFailureToast();

  // The library views, listed again when the page opens and for each account.
  const libraryViews = useLibraryStore((state) => state.libraryViews);
  useEffect(() => {
    void useLibraryStore.getState().refreshLibraryViews(ownerUserId);
  }, [ownerUserId]);
  const listed = useMemo(() => deploymentsByCloudSkill(libraryViews, ownerUserId), [libraryViews, ownerUserId]);
  const deploymentsMap = useStableDeployments(listed);
  const chipsBySkill = useMemo(() => {
    if (deploymentsMap.size === 0) return NO_CHIPS;
    const chips: Record<string, readonly InstallTargetChip[]> = {};
    for (const [skillId, entry] of deploymentsMap) chips[skillId] = entry.targets;
    return chips;
  }, [deploymentsMap]);

  const detectedAgents = useDetectedAgentsStore((state) => state.detectedAgents);
  const installTargets = useMemo(() => agentInstallTargets(detectedAgents), [detectedAgents]);

  // The silent rescan: no busy indicator, and its failure is not the
  // failure of the action it follows. The visible scan reports its own.
  const scan = useSkillScan();
  const runScan = scan.runScan;
  const rescan = useCallback(() => runScan({ silent: true }).catch(() => undefined), [runScan]);
  const installRescan = useCallback(
    () => runScan({ silent: !visibleInstallScan }).catch(() => undefined),
    [runScan, visibleInstallScan],
  );
  const scanTargets = useCallback(() => {
    runScan({ silent: !visibleInstallScan }).catch((failure: unknown) => {
      if (!visibleInstallScan) reportFailure(failure, "scan.failed", flows.scanTargets);
    });
  }, [runScan, visibleInstallScan, reportFailure, flows.scanTargets]);

  // Detail: the item shown, and its id apart for the removal's callback.
  const [detailItem, setDetailItem] = useState<SkillCatalogItem | null>(null);
  const detailId = useRef<string | null>(null);
  const onDetailError = useCallback(
    (failure: unknown) => {
      detailId.current = null;
      setDetailItem(null);
      const gone = spaceGone ? spaceGone(failure) : Promise.resolve(false);
      void gone.then((told) => {
        if (!told) reportFailure(failure, "skills.loadDetailFailed", flows.loadDetail);
      });
    },
    [reportFailure, flows.loadDetail, spaceGone],
  );
  const detail = useCloudSkillDetail(onDetailError);
  const openDetail = useCallback(
    (item: SkillCatalogItem) => {
      detailId.current = item.skill.id;
      setDetailItem(item);
      detail.open(item, workspaceId);
    },
    [detail, workspaceId],
  );
  const closeDetail = useCallback(() => {
    detailId.current = null;
    setDetailItem(null);
    detail.close();
  }, [detail]);
  // The detail's item as the catalogue now has it.
  const shownItem = detailItem ? (records.find((item) => item.skill.id === detailItem.skill.id) ?? detailItem) : null;

  // Install.
  const onInstallOutcome = useCallback(
    (outcome: InstallOutcome) => {
      if (outcome.kind === "success") {
        showToast(t(`${texts}.installSuccess`, { name: outcome.record.skill.name }), "success");
      } else if (outcome.kind === "partial") {
        showToast(t(`${texts}.installPartial`, { success: outcome.successCount, failed: outcome.failedCount }), "warning");
      } else if (outcome.kind === "error") {
        reportFailure(outcome.error, `${texts}.installFailed`, flows.install);
      }
    },
    [showToast, reportFailure, t, texts, flows.install],
  );
  const install = useSpaceSkillInstall({
    ownerUserId,
    workspaceId,
    workspaceType,
    targets: installTargets,
    deviceName: currentDeviceName(),
    workspaceUnavailableMessage: t("skills.workspaceUnavailable"),
    rescan: installRescan,
    refresh,
    onOutcome: onInstallOutcome,
    // Read when the dialog opens.
    visibleWorkspaceIds: visibleWorkspaceIds(ownerUserId) ?? undefined,
  });

  // Removing one installed target: its deployments one after another, each
  // cloud installation among them reported to the service once removed.
  const [removingTarget, setRemovingTarget] = useState<string | null>(null);
  const removing = useRef(false);
  const removeTarget = useCallback(
    async (item: SkillCatalogItem, target: InstallTargetChip) => {
      const entry = deploymentsMap.get(item.skill.id);
      if (!entry || removing.current) return;
      removing.current = true;
      setRemovingTarget(`${item.skill.id}:${target.key}`);
      const installations = entry.targets.find((candidate) => candidate.key === target.key)?.installations ?? {};
      try {
        const removed = await removeTargetDeployments(entry, target.key, async (librarySkillId, deploymentId) => {
          await invoke("remove_deployment", { librarySkillId, deploymentId });
          if (Object.prototype.hasOwnProperty.call(installations, deploymentId)) {
            reportRemovedInstallations(entry.workspaceId, item.skill.id, [installations[deploymentId]]);
          }
        });
        await rescan();
        if (removed) showToast(t("skills.removeDeploymentSuccess", { name: removed.name }), "success");
      } catch (failure) {
        reportFailure(failure, "skills.removeDeploymentFailed", flows.removeDeployment);
      } finally {
        removing.current = false;
        setRemovingTarget(null);
      }
    },
    [deploymentsMap, rescan, showToast, reportFailure, t, flows.removeDeployment],
  );
  const onRemoveDeployment = useCallback(
    (item: SkillCatalogItem, target: InstallTargetChip) => void removeTarget(item, target),
    [removeTarget],
  );

  // Removal from the space; a removed skill's open detail closes.
  const onCloudRemoved = useCallback(
    (ids: string[]) => {
      if (detailId.current !== null && ids.includes(detailId.current)) closeDetail();
    },
    [closeDetail],
  );
  const removal = useSpaceSkillRemoval({
    workspaceId,
    ownerUserId,
    deployments: deploymentsMap,
    refresh,
    onOutcome: (outcome) => {
      if (outcome.kind === "success") showToast(t(`${texts}.removeSuccess`, { count: outcome.count }), "success");
      else reportFailure(outcome.error, "personalSkills.removeFailed", flows.remove);
      if (outcome.keptLocal > 0) showToast(t("spaceRemoval.keptLocal"), "info");
    },
    onCloudRemoved,
    onLocalChanged: () => void rescan(),
  });

  // Share.
  const onShareOutcome = useCallback(
    (outcome: SpaceShareOutcome) => {
      if (outcome.kind === "unavailable") {
        if (unshareableAsWarning) showToast(t("deviceSkills.installPromptUnavailable"), "warning");
        else reportFailure(undefined, "deviceSkills.installPromptUnavailable", flows.share);
        return;
      }
      const { result } = outcome;
      if (result.ok) showToast(t("deviceSkills.installPromptShared"), "success");
      else if (result.stage === "create") reportFailure(result.error, "deviceSkills.installPromptShareFailed", flows.share);
      else reportFailure(undefined, "deviceSkills.installPromptCopyFailed", flows.share);
    },
    [showToast, reportFailure, t, unshareableAsWarning, flows.share],
  );
  const sharing = useSpaceSkillShare(workspaceId, onShareOutcome);

  // Trials.
  const trials = useSkillTrials(workspaceId);
  const trialOf = useCallback(
    (item: SkillCatalogItem): SpaceSkillTrial => ({
      busy: trials.busy.has(item.skill.id),
      disabledReason: trials.disabledReason(item.skill.lifecycleStatus, item.latestVersion),
      onTry: () => void trials.runTrial(item.skill.id, item.skill.name),
    }),
    [trials],
  );

  // Edit info: the open detail follows a save.
  const editor = useCloudInfoEditor(workspaceId, ownerUserId, {
    onSaved: (submission) => detail.updateListing(submission.name, submission.description, submission.tags),
    onIconSaved: (reference) => detail.updateIcon(reference),
    onCoverSaved: (reference, displayStyle) => detail.updateCover(reference, displayStyle ?? null),
    refresh,
  });

  // The detail's props every page gives; the page adds its own actions.
  const detailProps: SkillDetailViewProps | null =
    shownItem && detail.detail
      ? {
          detail: detail.detail,
          context: "cloud",
          record: null,
          signedIn: true,
          workspaceType,
          reader: readCloudSkillFile,
          workspaceId: shownItem.skill.workspaceId || workspaceId,
          skillId: shownItem.skill.id,
          installedTargets: chipsBySkill[shownItem.skill.id] ?? NO_TARGETS,
          removingTargetKey: removingTargetOf(removingTarget, shownItem.skill.id),
          onRemoveTarget: (target) => void removeTarget(shownItem, target),
          onAddTarget: () => install.open(shownItem),
          onRemoveFromWorkspace: () => removal.open(shownItem.skill.id),
          onRetryVersions: detail.retryVersions,
          onClose: closeDetail,
        }
      : null;

  const pending = install.pendingInstall;
  const installOptions = useMemo(
    () => installTargets.map((target) => ({ key: target.key, kind: "agent" as const, agent: target.kind === "agent" ? target.agent : undefined })),
    [installTargets],
  );
  const executable = pending?.latestVersion?.manifest.files.some((file) => file.executable) ?? false;
  const installDialog: SpaceInstallDialogProps = {
    open: pending !== null,
    title: t(`${texts}.installTitle`, { name: pending?.skill.name ?? "" }),
    description: t(`${texts}.installDescription`),
    targets: installOptions,
    installedKeys: install.installedTargetKeys,
    installedReason: t(`${texts}.installedTarget`),
    selectedKeys: install.selectedTargetKeys,
    busy: install.installingId !== null && !install.pendingConflict,
    confirmDisabled: !pending?.latestVersion || install.selectedTargetKeys.length === 0,
    confirmLabel: t(`${texts}.confirmInstall`),
    cancelLabel: t(`${texts}.cancel`),
    emptyMessage: t(`${texts}.noTargets`),
    scanLabel: t(`${texts}.scanTargets`),
    scanning: scan.scanning,
    onScan: scanTargets,
    warning: executable ? t(`${texts}.executableWarning`) : undefined,
    onToggle: install.toggleTarget,
    onClose: install.close,
    onConfirm: () => void install.confirm(),
    onCancelBusy: install.cancelInstall,
  };
  const overwriteDialog: SpaceConfirmDialogProps = {
    open: install.pendingConflict,
    title: t(install.conflictWithLibraryCopy ? "deviceSkills.libraryCopyConflictTitle" : "deviceSkills.slugConflictTitle"),
    description: t(
      install.conflictWithLibraryCopy ? "deviceSkills.libraryCopyConflictDescription" : "deviceSkills.slugConflictDescription",
    ),
    cancelLabel: t("deviceSkills.cancel"),
    confirmLabel: t("deviceSkills.slugConflictReplace"),
    busy: install.installingId !== null,
    onClose: install.dismissConflict,
    onConfirm: () => void install.confirm(true),
  };
  const removalDialog: SpaceRemovalDialogProps = {
    open: removal.pendingIds.length > 0,
    title: t(`${texts}.removeTitle`),
    description: t("spaceRemoval.description"),
    cancelLabel: t("personalSkills.cancel"),
    confirmLabel: t("spaceRemoval.detach"),
    dangerLabel: t("spaceRemoval.purge"),
    busy: removal.busy,
    pendingAction: removal.pendingAction,
    onClose: removal.close,
    onDetach: () => void removal.resolve("detach"),
    onPurge: () => void removal.resolve("purge"),
  };

  const editing = editor.target;
  const editorDialog: ReactNode = editing ? (
    <Suspense fallback={null}>
      <CloudInfoEditDialog
        open
        listing={cloudListingOf(editing.skill)}
        cloudSource={workspaceId ? { workspaceId, skillId: editing.skill.id } : null}
        manifest={editing.latestVersion?.manifest}
        fileReader={readCloudVersionFile}
        busy={editor.saving}
        onSubmit={(submission) => void editor.submit(submission)}
        onClose={editor.close}
      />
    </Suspense>
  ) : null;

  return {
    chipsBySkill,
    removingTarget,
    onRemoveDeployment,
    install,
    removal,
    sharing,
    trialOf,
    editor,
    shownItem,
    openDetail,
    detailProps,
    dialogs: { install: installDialog, overwrite: overwriteDialog, removal: removalDialog },
    editorDialog,
  };
}

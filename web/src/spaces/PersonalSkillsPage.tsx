import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { requestSignIn } from "../account/AccountHost";
import { useCurrentUser } from "../account/authStore";
import { invoke } from "../bridge/core";
import { PageHeader } from "../chrome/PageHeader";
import { exposeToTests, testHooksEnabled } from "../chrome/testHooks";
import { useNavigationStore } from "../chrome/navigation";
import type { SkillCatalogItem } from "../cloud/records";
import type { SkillCatalogItem as CachedCatalogItem } from "../model/deviceSkills";
import { useDetectedAgentsStore, useLibraryStore } from "../device/libraryStore";
import { useSkillScan } from "../device/scan";
import { useTranslation } from "../i18n";
import { useSpacePublishing } from "../publish/spaces/useSpacePublishing";
import { readCloudSkillFile, readCloudVersionFile, useCloudSkillDetail } from "../skills/detail/useCloudSkillDetail";
import { cloudListingOf } from "../skills/infoEditor/CloudInfoEditDialog";
import { useCloudInfoEditor } from "../skills/infoEditor/useCloudInfoEditor";
import type { InstallTargetChip } from "../skills/InstalledTargetsStrip";
import { useSpaceSkillInstall, type InstallOutcome } from "../skills/install/useCloudInstall";
import type { SkillMenuItem } from "../skills/SkillActionsMenu";
import { sameValue } from "../skills/sameProps";
import { SkillTrialButton } from "../skills/trials/SkillTrialButton";
import { useSkillTrials } from "../skills/trials/useSkillTrials";
import { clearSpaceCatalogCache, useSpaceSkills } from "../sync/catalogCache";
import { Button } from "../ui/Button";
import { EmptyState } from "../ui/EmptyState";
import { useToast } from "../ui/Toast";
import { useFailureToast } from "../ui/useFailureToast";
import { deploymentsByCloudSkill, type SpaceDeployments } from "./deploymentsByCloudSkill";
import { agentInstallTargets, removeTargetDeployments } from "./personalSkills";
import { SpaceSkillDialogs } from "./SpaceSkillDialogs";
import { SpaceSkillsSkeleton, type SpaceSkillTrial } from "./SpaceSkillCard";
import { removingTargetOf, SpaceSkillGrid } from "./SpaceSkillGrid";
import { useSpaceSkillRemoval, type SpaceRemovalOutcome } from "./useSpaceSkillRemoval";
import { useSpaceSkillShare, type SpaceShareOutcome } from "./useSpaceSkillShare";
import { visibleWorkspaceIds, useWorkspaceStore } from "./workspaces";
import "./personalSkills.css";

// The edit-info dialog loads when first opened.
const CloudInfoEditDialog = lazy(() =>
  import("../skills/infoEditor/CloudInfoEditDialog").then((module) => ({ default: module.CloudInfoEditDialog })),
);

export const FIRST_CARDS_MARK = "personal-skills:first-cards";
const NO_CHIPS: Readonly<Record<string, readonly InstallTargetChip[]>> = {};
const NO_TARGETS: readonly InstallTargetChip[] = [];

// The personal space of the account: the first of type "personal" in the
// workspace list held for it.
function usePersonalWorkspaceId(ownerUserId: string): string | null {
  return useWorkspaceStore((state) =>
    state.ownerUserId === ownerUserId
      ? (state.workspaces.find((space) => space.workspaceType === "personal")?.id ?? null)
      : null,
  );
}

// The cached catalogue's items are the service's records with absent texts
// made empty (every field is kept), so the cards read them as such.
const asServiceItems = (items: readonly CachedCatalogItem[]) => items as unknown as readonly SkillCatalogItem[];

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

function PersonalSpace({ ownerUserId }: { ownerUserId: string }) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const reportFailure = useFailureToast();
  const navigate = useNavigationStore((state) => state.navigate);
  const workspaceId = usePersonalWorkspaceId(ownerUserId);
  const space = useSpaceSkills(ownerUserId, workspaceId);
  const { refresh } = space;
  const records = asServiceItems(space.records);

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
  // failure of the action it follows.
  const scan = useSkillScan();
  const runScan = scan.runScan;
  const rescan = useCallback(() => runScan({ silent: true }).catch(() => undefined), [runScan]);
  const scanTargets = useCallback(() => {
    runScan({ silent: true }).catch((failure: unknown) => reportFailure(failure, "scan.failed", "personal-scan-targets"));
  }, [runScan, reportFailure]);

  // Detail: the item shown, and its id apart for the removal's callback.
  const [detailItem, setDetailItem] = useState<SkillCatalogItem | null>(null);
  const detailId = useRef<string | null>(null);
  const onDetailError = useCallback(
    (failure: unknown) => {
      detailId.current = null;
      setDetailItem(null);
      reportFailure(failure, "skills.loadDetailFailed", "personal-load-detail");
    },
    [reportFailure],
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
        showToast(t("personalSkills.installSuccess", { name: outcome.record.skill.name }), "success");
      } else if (outcome.kind === "partial") {
        showToast(t("personalSkills.installPartial", { success: outcome.successCount, failed: outcome.failedCount }), "warning");
      } else if (outcome.kind === "error") {
        reportFailure(outcome.error, "personalSkills.installFailed", "personal-install");
      }
    },
    [showToast, reportFailure, t],
  );
  const install = useSpaceSkillInstall({
    ownerUserId,
    workspaceId,
    workspaceType: "personal",
    targets: installTargets,
    deviceName: t("personalSkills.currentDevice"),
    workspaceUnavailableMessage: t("skills.workspaceUnavailable"),
    rescan,
    refresh,
    onOutcome: onInstallOutcome,
    // Read when the dialog opens.
    visibleWorkspaceIds: visibleWorkspaceIds(ownerUserId) ?? undefined,
  });

  // Removing one installed target: its deployments one after another.
  const [removingTarget, setRemovingTarget] = useState<string | null>(null);
  const removing = useRef(false);
  const removeTarget = useCallback(
    async (item: SkillCatalogItem, target: InstallTargetChip) => {
      const entry = deploymentsMap.get(item.skill.id);
      if (!entry || removing.current) return;
      removing.current = true;
      setRemovingTarget(`${item.skill.id}:${target.key}`);
      try {
        const removed = await removeTargetDeployments(entry, target.key, (librarySkillId, deploymentId) =>
          invoke("remove_deployment", { librarySkillId, deploymentId }),
        );
        await rescan();
        if (removed) showToast(t("skills.removeDeploymentSuccess", { name: removed.name }), "success");
      } catch (failure) {
        reportFailure(failure, "skills.removeDeploymentFailed", "personal-remove-deployment");
      } finally {
        removing.current = false;
        setRemovingTarget(null);
      }
    },
    [deploymentsMap, rescan, showToast, reportFailure, t],
  );

  // Removal from the space.
  const onRemovalOutcome = useCallback(
    (outcome: SpaceRemovalOutcome) => {
      if (outcome.kind === "success") showToast(t("personalSkills.removeSuccess", { count: outcome.count }), "success");
      else reportFailure(outcome.error, "personalSkills.removeFailed", "personal-remove");
      if (outcome.keptLocal > 0) showToast(t("spaceRemoval.keptLocal"), "info");
    },
    [showToast, reportFailure, t],
  );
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
    onOutcome: onRemovalOutcome,
    onCloudRemoved,
    onLocalChanged: () => void rescan(),
  });

  // Share.
  const onShareOutcome = useCallback(
    (outcome: SpaceShareOutcome) => {
      if (outcome.kind === "unavailable") {
        reportFailure(undefined, "deviceSkills.installPromptUnavailable", "personal-share");
        return;
      }
      const { result } = outcome;
      if (result.ok) showToast(t("deviceSkills.installPromptShared"), "success");
      else if (result.stage === "create") reportFailure(result.error, "deviceSkills.installPromptShareFailed", "personal-share");
      else reportFailure(undefined, "deviceSkills.installPromptCopyFailed", "personal-share");
    },
    [showToast, reportFailure, t],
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

  // For the speed script: a way to load the catalogue afresh, and when the
  // first cards of the page are on screen (the frame that drew them has
  // been painted: the timer set in that frame runs after its paint).
  useEffect(() => exposeToTests("personalSkills", () => ({ forgetCatalogue: clearSpaceCatalogCache })), []);
  const marked = useRef(false);
  useLayoutEffect(() => {
    if (marked.current || records.length === 0 || !testHooksEnabled()) return;
    marked.current = true;
    requestAnimationFrame(() => setTimeout(() => performance.mark(FIRST_CARDS_MARK), 0));
  }, [records]);

  // Team and circle publishing; the catalogue follows a publish or a decided review.
  const publishing = useSpacePublishing(ownerUserId, refresh);
  const publishMenuItems = publishing.menuItems;

  const menuItems = useCallback(
    (item: SkillCatalogItem): SkillMenuItem[] => [
      { label: t("skills.viewDetails"), onSelect: () => openDetail(item) },
      { label: t("personalSkills.installOther"), onSelect: () => install.open(item) },
      { label: t("personalSkills.share"), onSelect: () => void sharing.share(item) },
      ...publishMenuItems(item),
      { label: t("personalSkills.remove"), onSelect: () => removal.open(item.skill.id), danger: true, separatorBefore: true },
    ],
    [t, openDetail, install, sharing, publishMenuItems, removal],
  );
  const onRemoveDeployment = useCallback(
    (item: SkillCatalogItem, target: InstallTargetChip) => void removeTarget(item, target),
    [removeTarget],
  );

  let body;
  if (records.length > 0) {
    body = (
      <SpaceSkillGrid
        key={workspaceId ?? ""}
        records={records}
        variant="cloud-personal"
        menuLabel={t("personalSkills.moreActions")}
        fileReader={readCloudVersionFile}
        workspaceId={workspaceId}
        menuItems={menuItems}
        trial={trialOf}
        deployments={chipsBySkill}
        removingTarget={removingTarget}
        onRemoveDeployment={onRemoveDeployment}
        onAddDeployment={install.open}
        onOpen={openDetail}
      />
    );
  } else if (space.loading) {
    body = <SpaceSkillsSkeleton label={t("personalSkills.loading")} />;
  } else {
    body = (
      <EmptyState
        title={t("personalSkills.emptyTitle")}
        description={t("personalSkills.emptyDescription")}
        actions={<Button onClick={() => navigate({ page: "device-skills" })}>{t("personalSkills.addFromDevice")}</Button>}
      />
    );
  }

  const pending = install.pendingInstall;
  const installOptions = useMemo(
    () => installTargets.map((target) => ({ key: target.key, kind: "agent" as const, agent: target.kind === "agent" ? target.agent : undefined })),
    [installTargets],
  );
  const executable = pending?.latestVersion?.manifest.files.some((file) => file.executable) ?? false;
  const editing = editor.target;

  return (
    <section className="personal-skills-page">
      <PageHeader title={t("nav.personalSkills")} />
      {space.error !== null && (
        <div className="personal-skills__notice" role="alert">
          <span>{space.error}</span>
          <Button size="small" variant="ghost" onClick={() => void refresh()}>
            {t("personalSkills.retry")}
          </Button>
        </div>
      )}
      <div className="personal-skills__body">{body}</div>
      <SpaceSkillDialogs
        detail={
          shownItem && detail.detail
            ? {
                detail: detail.detail,
                context: "cloud",
                record: null,
                signedIn: true,
                workspaceType: "personal",
                reader: readCloudSkillFile,
                installedTargets: chipsBySkill[shownItem.skill.id] ?? NO_TARGETS,
                removingTargetKey: removingTargetOf(removingTarget, shownItem.skill.id),
                onRemoveTarget: (target) => void removeTarget(shownItem, target),
                onAddTarget: () => install.open(shownItem),
                onShare: () => void sharing.share(shownItem),
                onEditInfo: () => editor.open(shownItem),
                trialButton: <SkillTrialButton {...trialOf(shownItem)} />,
                onPublishToTeam: publishing.publishToTeam ? () => publishing.publishToTeam?.(shownItem) : undefined,
                onRemoveFromWorkspace: () => removal.open(shownItem.skill.id),
                onClose: closeDetail,
              }
            : null
        }
        install={{
          open: pending !== null,
          title: t("personalSkills.installTitle", { name: pending?.skill.name ?? "" }),
          description: t("personalSkills.installDescription"),
          targets: installOptions,
          installedKeys: install.installedTargetKeys,
          installedReason: t("personalSkills.installedTarget"),
          selectedKeys: install.selectedTargetKeys,
          busy: install.installingId !== null && !install.pendingConflict,
          confirmDisabled: !pending?.latestVersion || install.selectedTargetKeys.length === 0,
          confirmLabel: t("personalSkills.confirmInstall"),
          cancelLabel: t("personalSkills.cancel"),
          emptyMessage: t("personalSkills.noTargets"),
          scanLabel: t("personalSkills.scanTargets"),
          scanning: scan.scanning,
          onScan: scanTargets,
          warning: executable ? t("personalSkills.executableWarning") : undefined,
          onToggle: install.toggleTarget,
          onClose: install.close,
          onConfirm: () => void install.confirm(),
        }}
        overwrite={{
          open: install.pendingConflict,
          title: t("deviceSkills.slugConflictTitle"),
          description: t("deviceSkills.slugConflictDescription"),
          cancelLabel: t("deviceSkills.cancel"),
          confirmLabel: t("deviceSkills.slugConflictReplace"),
          busy: install.installingId !== null,
          onClose: install.dismissConflict,
          onConfirm: () => void install.confirm(true),
        }}
        removal={{
          open: removal.pendingIds.length > 0,
          title: t("personalSkills.removeTitle"),
          description: t("spaceRemoval.description"),
          cancelLabel: t("personalSkills.cancel"),
          confirmLabel: t("spaceRemoval.detach"),
          dangerLabel: t("spaceRemoval.purge"),
          busy: removal.busy,
          pendingAction: removal.pendingAction,
          onClose: removal.close,
          onDetach: () => void removal.resolve("detach"),
          onPurge: () => void removal.resolve("purge"),
        }}
        {...publishing.dialogs}
      />
      {editing && (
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
      )}
    </section>
  );
}

// The Personal Skills page: the cloud skills of the signed-in account's
// personal space. Signed out it offers the sign-in.
export default function PersonalSkillsPage() {
  const { t } = useTranslation();
  const user = useCurrentUser();
  if (user) return <PersonalSpace key={user.id} ownerUserId={user.id} />;
  return (
    <section className="personal-skills-page">
      <PageHeader title={t("nav.personalSkills")} />
      <EmptyState
        title={t("personalSkills.loginTitle")}
        actions={
          <Button variant="primary" onClick={requestSignIn}>
            {t("authDialog.loginNow")}
          </Button>
        }
      />
    </section>
  );
}

import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { useTranslation } from "../i18n";
import type { CredentialFile } from "../bridge/map";
import { sourceDisplayName } from "../shared/paths";
import { useSettingsStore } from "../state/settingsStore";
import { PageHeader } from "../chrome/PageHeader";
import { useNavigationStore } from "../chrome/navigation";
import { LibraryCardGrid } from "../skills/LibraryCardGrid";
import { ScanIssuesDialog } from "../skills/ScanIssuesDialog";
import { useDeviceSkillDetail } from "../skills/detail/useDeviceSkillDetail";
import { FooterBadges, type SkillCardAction } from "../skills/SkillCard";
import type { SkillMenuItem } from "../skills/SkillActionsMenu";
import { primaryTagOf, tagLabel } from "../shared/tagVocabulary";
import { Alert } from "../ui/Alert";
import { Button } from "../ui/Button";
import { EmptyState } from "../ui/EmptyState";
import { FilterTabs } from "../ui/FilterTabs";
import { Icon } from "../ui/Icon";
import { IconButton } from "../ui/IconButton";
import { ScrollCollapse } from "../ui/ScrollCollapse";
import { useToast } from "../ui/Toast";
import { useFailureToast } from "../ui/useFailureToast";
import { Tooltip } from "../ui/Tooltip";
import { useDeviceSkillActions, type DeviceSkillActions } from "./actions";
import { useAddSkill } from "./addSkill";
import {
  actionButton,
  addedRecordsOf,
  CATEGORY_ALL,
  categoryOptions,
  cloudSkillKey,
  deviceViewOf,
  footerBadges,
  markCloudMissing,
  menuEntries,
  projectFilterOptions,
  recordsOfCategory,
  recordsOfView,
  selectionFixes,
  sortByFirstSeen,
  titleExtras,
  viewKind,
  type ActionButton,
  type ButtonAction,
  type MenuAction,
  type MenuEntry,
  type TitleExtra,
  type WorkspaceSummary,
} from "./deviceView";
import { useDeviceSkills } from "./grouping";
import { useDetectedAgentsStore, useLibraryStore } from "../state/libraryStore";
import { useCloudCatalog, useDeviceSkillRecords } from "./records";
import { submitVersion as submitCopyVersion } from "../sync/copy/submitVersion";
import { deviceCloudOperations, fetchDetailVersions, recordVersionOf } from "./cloudUpdates";
import { toolDisplayName } from "../model/toolCatalog";
import { scansOnOpen, signedInUserId, useDeviceSkillScan } from "./scan";
import type { DeviceSkillRecord } from "../model/deviceSkills";
import { createInstallPrompt } from "../sync/uninstallReports";
import { useWorkspaceStore } from "../state/workspaces";
import type { DeviceCloudOperations } from "./actions";
import { useDeviceDisplayInfo } from "../publish/ingest/DeviceDisplayInfo";
import { useDeviceUpload } from "../publish/deviceUpload/useDeviceUpload";
import { cloudSkillOf } from "../state/cloudRecords";
import "./deviceSkills.css";

// Signed out, or before the signed-in account's spaces are listed.
const NO_WORKSPACES: readonly WorkspaceSummary[] = [];
const NO_IDS: readonly string[] = [];
const DEVICE_CLOUD_OPERATIONS: DeviceCloudOperations = { createInstallPrompt };

// The detail view, with the Markdown renderer and the highlighter, loads
// when a detail is first opened.
const SkillDetailView = lazy(() =>
  import("../skills/detail/SkillDetailView").then((module) => ({ default: module.SkillDetailView })),
);

interface CardModel {
  button: ActionButton | null;
  badges: string[];
  extras: TitleExtra[];
  menu: MenuEntry[];
}

function TitleExtras({ extras }: { extras: readonly TitleExtra[] }) {
  const { t, locale } = useTranslation();
  // "path (why)" for each file, joined as the language joins a list.
  const credentialList = (files: readonly CredentialFile[]) =>
    new Intl.ListFormat(locale, { type: "conjunction" }).format(
      files.map((file) => `${file.path}（${t(`deviceSkills.credentialReason.${file.kind}`)}）`),
    );
  return (
    <>
      {extras.map((extra) => {
        if (extra.kind === "status") {
          return (
            <span key={extra.labelKey} className={`skill-status-badge skill-status-badge--${extra.modifier}`}>
              {t(extra.labelKey)}
            </span>
          );
        }
        if (extra.kind === "changes") {
          return (
            <span key={extra.kind} className="skill-card__change-label">
              {t(extra.labelKey)}
            </span>
          );
        }
        if (extra.kind === "heldBack") {
          return (
            <Tooltip key={extra.kind} content={t("deviceSkills.heldBackTooltip", { files: credentialList(extra.files) })}>
              <span className="skill-card__change-label skill-card__change-label--muted skill-card__held-back" tabIndex={0}>
                {t(extra.labelKey)}
              </span>
            </Tooltip>
          );
        }
        if (extra.kind === "replacedByLink") {
          return (
            <Tooltip key={extra.kind} content={t("deviceSkills.replacedByLinkTooltip", { folder: extra.folder })}>
              <span className="skill-card__change-label skill-card__change-label--muted" tabIndex={0}>
                {t(extra.labelKey)}
              </span>
            </Tooltip>
          );
        }
        return (
          <Tooltip key={extra.kind} content={t(extra.tooltipKey)}>
            <span className="skill-card__change-label skill-card__change-label--muted" tabIndex={0}>
              {t(extra.labelKey)}
            </span>
          </Tooltip>
        );
      })}
    </>
  );
}

// The Device Skills page: the library entities and the skills found in agent
// tools and project folders, for the library, one tool or one project.
// Marked in the first frame of the page's load that draws skill cards (its
// time counts from the start of the page's load).
export const DEVICE_FIRST_CARDS_MARK = "device-skills:first-cards";
let firstCardsMarked = false;

export default function DeviceSkillsPage() {
  const { t, locale } = useTranslation();
  const { showToast } = useToast();
  const ownerUserId = signedInUserId();
  const signedIn = ownerUserId !== null;
  // The spaces the workspace store holds for this account: the cloud
  // catalogue, the latest versions the cards update to and the share link's
  // space all come from them.
  const workspaces = useWorkspaceStore((state) =>
    ownerUserId !== null && state.ownerUserId === ownerUserId ? state.workspaces : NO_WORKSPACES,
  );
  const personalWorkspaceId = workspaces.find((space) => space.workspaceType === "personal")?.id ?? null;
  // Spaces the account lost since they were listed: their copies stay lost.
  const droppedWorkspaceIds = useWorkspaceStore((state) =>
    ownerUserId !== null && state.ownerUserId === ownerUserId ? state.lostIds : NO_IDS,
  );

  const selectedAgent = useNavigationStore((state) => state.selectedAgent);
  const selectedProject = useNavigationStore((state) => state.selectedProject);
  const selectAgent = useNavigationStore((state) => state.selectAgent);
  const selectProject = useNavigationStore((state) => state.selectProject);
  const navigate = useNavigationStore((state) => state.navigate);
  const deviceScope = useNavigationStore((state) => state.deviceScope);
  const view = useMemo(
    () => deviceViewOf(selectedAgent, selectedProject, deviceScope),
    [selectedAgent, selectedProject, deviceScope],
  );
  const kind = viewKind(view);
  // The title names what is shown: the tool or the project, else the library.
  let pageTitle = t("deviceSkills.pageTitle");
  if (kind === "agent") pageTitle = toolDisplayName(view.toolFilter);
  else if (kind === "project") pageTitle = view.projectFilter ? sourceDisplayName(view.projectFilter) : t("nav.projects");

  const scannedCount = useLibraryStore((state) => state.scannedSkills.length);
  const scanIssues = useLibraryStore((state) => state.scanIssues);
  const firstSeen = useLibraryStore((state) => state.skillFirstSeen);
  const scanApplied = useLibraryStore((state) => state.lastScanOwnerUserId !== undefined);
  const detectedAgents = useDetectedAgentsStore((state) => state.detectedAgents);
  const scanSources = useSettingsStore((state) => state.scanSources);

  const deviceSkills = useDeviceSkills();
  // Read before the scan hook starts the scan.
  const [scanOnOpen] = useState(() => scansOnOpen(ownerUserId, scannedCount));
  const scan = useDeviceSkillScan(ownerUserId, scannedCount);
  const catalog = useCloudCatalog(ownerUserId, workspaces);
  const knownCloudSkillIds = useMemo(() => new Set(catalog.cloudSkills.map((skill) => skill.id)), [catalog.cloudSkills]);
  const cloudSkillKeys = useMemo(
    () => new Set(catalog.cloudSkills.map((skill) => cloudSkillKey(skill.workspaceId, skill.id))),
    [catalog.cloudSkills],
  );
  const recordState = useDeviceSkillRecords({
    skills: deviceSkills,
    personalWorkspaceId,
    ownerUserId,
    knownCloudSkillIds,
    latestVersionsByCloudSkillId: catalog.latestVersionsByCloudSkillId,
    installationsByCloudSkillId: catalog.installationsByCloudSkillId,
    catalogReady: catalog.reconciliationReady,
    listOnOpen: !scanOnOpen,
  });

  const catalogReady = catalog.reconciliationReady;
  const lostWorkspaceIds = useMemo(
    () =>
      droppedWorkspaceIds.length === 0
        ? catalog.lostWorkspaceIds
        : new Set([...catalog.lostWorkspaceIds, ...droppedWorkspaceIds]),
    [catalog.lostWorkspaceIds, droppedWorkspaceIds],
  );
  const records = useMemo(
    () => markCloudMissing(recordState.records, { ready: catalogReady, workspaces, skillKeys: cloudSkillKeys, lostWorkspaceIds }),
    [recordState.records, catalogReady, workspaces, cloudSkillKeys, lostWorkspaceIds],
  );
  const busy = scan.scanning || recordState.loading;

  const [category, setCategory] = useState(CATEGORY_ALL);
  const viewRecords = useMemo(() => sortByFirstSeen(recordsOfView(records, view), firstSeen), [records, view, firstSeen]);
  const addedRecords = useMemo(() => addedRecordsOf(records, view), [records, view]);
  const categories = useMemo(() => categoryOptions(viewRecords, workspaces), [viewRecords, workspaces]);
  const visibleRecords = useMemo(
    () => recordsOfCategory(viewRecords, category, workspaces),
    [viewRecords, category, workspaces],
  );
  const scanSourcePaths = useMemo(() => scanSources.map((source) => source.path), [scanSources]);
  const projectOptions = useMemo(() => projectFilterOptions(records, scanSourcePaths), [records, scanSourcePaths]);

  // The selection is checked against settled data only: before the first
  // scan or while one runs, the records do not yet say what exists.
  useEffect(() => {
    if (busy || !scanApplied) return;
    const fixes = selectionFixes({
      selectedAgent,
      selectedProject,
      category,
      records,
      detectedAgents,
      projectOptions,
      categoryOptions: categories,
    });
    if (fixes.clearTool) selectAgent(null);
    if (fixes.clearProject) selectProject(null);
    if (fixes.resetCategory) setCategory(CATEGORY_ALL);
  }, [busy, scanApplied, selectedAgent, selectedProject, category, records, detectedAgents, projectOptions, categories, selectAgent, selectProject]);

  const refreshRecords = recordState.refresh;
  const runScan = scan.runScan;
  // The submission of a new version belongs to the uploads below.
  const submitVersion = useRef<(record: DeviceSkillRecord) => void>(() => undefined);
  const actions = useDeviceSkillActions({
    records,
    view,
    ownerUserId,
    refresh: useCallback(() => refreshRecords(), [refreshRecords]),
    rescan: useCallback(() => runScan({ silent: true, afterCurrent: true }).catch(() => undefined), [runScan]),
    markIconFilesChanged: scan.markIconFilesChanged,
    refreshCloudSkills: catalog.refresh,
    cloud: useMemo(
      () =>
        ownerUserId
          ? {
              ...DEVICE_CLOUD_OPERATIONS,
              ...deviceCloudOperations(),
              submitNewVersion: async (record: DeviceSkillRecord) => submitVersion.current(record),
            }
          : DEVICE_CLOUD_OPERATIONS,
      [ownerUserId],
    ),
  });
  const latestActions = useRef<DeviceSkillActions>(actions);
  latestActions.current = actions;

  const failureToast = useFailureToast();
  const skillDetail = useDeviceSkillDetail({
    records,
    personalWorkspaceId,
    fetchVersions: signedIn ? fetchDetailVersions : undefined,
    onError: useCallback((failure: unknown) => failureToast(failure, "skills.loadDetailFailed", "device-detail"), [failureToast]),
  });
  const openDetail = skillDetail.open;
  const displayInfo = useDeviceDisplayInfo({
    ownerUserId,
    personalWorkspaceId,
    refreshDeviceSkills: useCallback(() => refreshRecords(), [refreshRecords]),
    markIconFilesChanged: scan.markIconFilesChanged,
  });
  const editDisplayInfo = displayInfo.open;

  const closeDetail = skillDetail.close;
  const uploads = useDeviceUpload({
    ownerUserId,
    rescan: useCallback(() => runScan({ silent: true, afterCurrent: true }).catch(() => undefined), [runScan]),
    refreshDeviceSkills: refreshRecords,
    refreshCloudSkills: catalog.refresh,
    setRowOperation: actions.setRowOperation,
    onCloudSkillChanged: (skill) => catalog.upsertCloudSkill(cloudSkillOf(skill)),
    onIngested: closeDetail,
    onVersionConflict: useCallback((record: DeviceSkillRecord) => latestActions.current.run.cloudConflict(record), []),
    submitVersion: submitCopyVersion,
  });
  const { upload, submit } = uploads;
  submitVersion.current = submit;

  const runButton = useCallback(
    (action: ButtonAction, record: DeviceSkillRecord) => {
      const { run } = latestActions.current;
      switch (action) {
        case "upload":
          upload(record);
          return;
        case "reupload":
          submit(record);
          return;
        case "update":
        case "retry":
          run.update(record);
          return;
        case "cloudConflict":
          run.cloudConflict(record);
          return;
        case "submitProject":
          // Reports its own failure.
          void run.submitProject(record);
          return;
      }
    },
    [upload, submit],
  );

  const runMenu = useCallback((entry: MenuEntry, record: DeviceSkillRecord) => {
    const { run } = latestActions.current;
    // The actions report their own failures, so none is awaited here.
    const handlers: Partial<Record<MenuAction, () => void>> = {
      openDirectory: () => {
        if (entry.path) void run.openDirectory(entry.path);
      },
      resolveProjectConflict: () => run.resolveProjectDivergence(record),
      redeployProject: () => void run.pushProject(record),
      addHeldBackFiles: () => run.addHeldBackFiles(record),
      resolveLinkReplaced: () => run.resolveLinkReplaced(record),
      viewDetails: () => openDetail(record),
      share: () => void run.share(record),
      editDisplayInfo: () => editDisplayInfo(record),
      deployToAgents: () => run.deploy(record, "tools"),
      addToProject: () => run.deploy(record, "projects"),
      removeProjectDeployment: () => run.removeProjectDeployment(record),
      uninstall: () => run.uninstall(record),
    };
    handlers[entry.action]?.();
  }, [openDetail, editDisplayInfo]);

  // One model per record, built on first use and kept while the inputs stay.
  const rowOperations = actions.rowOperations;
  const modelOf = useMemo(() => {
    const context = { view, signedIn, workspaces };
    const primaryTag = (tags: readonly string[]) => {
      const slug = primaryTagOf(tags);
      return slug === null ? "" : tagLabel(slug, locale);
    };
    const badgeContext = { ...context, t, locale, now: Date.now(), firstSeen, primaryTag };
    const cache = new WeakMap<DeviceSkillRecord, CardModel>();
    return (record: DeviceSkillRecord): CardModel => {
      let model = cache.get(record);
      if (!model) {
        model = {
          button: actionButton(record, rowOperations[record.skill.id], context),
          badges: footerBadges(record, badgeContext),
          extras: titleExtras(record, context),
          menu: menuEntries(record, context),
        };
        cache.set(record, model);
      }
      return model;
    };
  }, [view, signedIn, workspaces, t, locale, firstSeen, rowOperations]);

  const cardAction = useCallback(
    (record: DeviceSkillRecord): SkillCardAction | null => {
      const model = modelOf(record).button;
      if (!model) return null;
      const action = model.action;
      return {
        tone: model.tone,
        busy: model.busy,
        label: t(model.labelKey),
        onClick: () => action && runButton(action, record),
      };
    },
    [modelOf, runButton, t],
  );
  const cardFooter = useCallback((record: DeviceSkillRecord) => <FooterBadges texts={modelOf(record).badges} />, [modelOf]);
  const cardTitleExtra = useCallback((record: DeviceSkillRecord): ReactNode => {
    const extras = modelOf(record).extras;
    return extras.length > 0 ? <TitleExtras extras={extras} /> : null;
  }, [modelOf]);
  const cardMenu = useCallback(
    (record: DeviceSkillRecord): SkillMenuItem[] =>
      modelOf(record).menu.map((entry) => ({
        label: t(entry.labelKey),
        danger: entry.danger,
        separatorBefore: entry.separatorBefore,
        onSelect: () => runMenu(entry, record),
      })),
    [modelOf, runMenu, t],
  );

  // The issues dialog stays open only while there are issues to list.
  const [issuesOpen, setIssuesOpen] = useState(false);
  const hasIssues = scanIssues.length > 0;
  useEffect(() => {
    if (!hasIssues) setIssuesOpen(false);
  }, [hasIssues]);
  const [listElement, setListElement] = useState<HTMLDivElement | null>(null);

  const refresh = () => {
    scan.runScan({ afterCurrent: true }).catch(() => undefined);
  };
  const addSkill = useAddSkill({
    ownerUserId,
    workspaces,
    cloudSkills: catalog.cloudSkills,
    latestVersions: catalog.latestVersionsByCloudSkillId,
    catalogReady: catalog.reconciliationReady,
    view,
    viewRecords: addedRecords,
    detectedAgents,
    rescan: useCallback(() => runScan({ silent: true, afterCurrent: true }).catch(() => undefined), [runScan]),
    refresh: refreshRecords,
  });

  const notice = [scan.error, recordState.error, signedIn ? null : t("deviceSkills.loginToUpload")]
    .filter((text): text is string => Boolean(text))
    .join(" · ");
  const viewKey = `${view.scope}\u0000${view.toolFilter}\u0000${view.projectFilter ?? ""}`;

  const cardsShown = visibleRecords.length > 0;
  useLayoutEffect(() => {
    if (!cardsShown || firstCardsMarked) return;
    firstCardsMarked = true;
    performance.mark?.(DEVICE_FIRST_CARDS_MARK);
  }, [cardsShown]);

  let body: ReactNode;
  if (visibleRecords.length > 0) {
    body = (
      <LibraryCardGrid
        key={viewKey}
        records={visibleRecords}
        variant={kind}
        iconReloadToken={scan.iconReloadToken}
        action={cardAction}
        footer={cardFooter}
        titleExtra={cardTitleExtra}
        menuItems={cardMenu}
        menuLabel={t("deviceSkills.moreActions")}
        onOpen={openDetail}
      />
    );
  } else if (viewRecords.length > 0 && !busy) {
    body = (
      <EmptyState
        description={t("skills.noMatches")}
        actions={<Button onClick={() => setCategory(CATEGORY_ALL)}>{t("deviceSkills.clearFilter")}</Button>}
      />
    );
  } else {
    const offerProject = view.scope === "project" && !busy && scanSources.length === 0;
    body = (
      <EmptyState
        description={busy ? t("deviceSkills.scanning") : t("deviceSkills.emptyDescription")}
        actions={
          offerProject ? (
            <Button icon={<Icon name="add-blod" />} onClick={() => navigate({ page: "settings" })}>
              {t("deviceSkills.addProject")}
            </Button>
          ) : undefined
        }
      />
    );
  }

  return (
    <section className="device-skills-page">
      <PageHeader
        title={pageTitle}
        actions={
          <>
            <IconButton
              label={t("deviceSkills.refresh")}
              icon={<Icon name="refresh-bold" />}
              variant="secondary"
              disabled={busy}
              onClick={refresh}
            />
            <Button variant="primary" className="device-skills__add-skill" icon={<Icon name="add-blod" />} onClick={addSkill.openAddSkill}>
              {t("deviceSkills.addSkill")}
            </Button>
          </>
        }
      />
      {notice && <p className="device-skills__notice">{notice}</p>}
      {skillDetail.loading && <p className="device-skills__loading">{t("deviceSkills.loadingDetails")}</p>}
      {hasIssues && (
        <Alert
          variant="warning"
          className="device-skills__issues"
          title={t("deviceSkills.scanIssues", { count: scanIssues.length })}
          actions={
            <Button size="small" onClick={() => setIssuesOpen(true)}>
              {t("deviceSkills.viewScanIssues")}
            </Button>
          }
        >
          {t("deviceSkills.scanIssuesHint")}
        </Alert>
      )}
      <ScrollCollapse scrollElement={listElement} resetKey={`${viewKey}\u0000${category}`} className="device-skills__filters">
        <div>
          <FilterTabs
            label={t("deviceSkills.categoryTabsLabel")}
            value={category}
            options={categories.map((option) => ({ value: option.value, label: option.labelKey ? t(option.labelKey) : (option.label ?? "") }))}
            onChange={setCategory}
          />
        </div>
      </ScrollCollapse>
      <div ref={setListElement} className="device-skills__list" aria-busy={busy || undefined}>
        {body}
      </div>
      <ScanIssuesDialog open={issuesOpen && hasIssues} issues={scanIssues} onClose={() => setIssuesOpen(false)} />
      {addSkill.dialogs}
      {skillDetail.detail && (
        <Suspense fallback={null}>
          <SkillDetailView
            detail={skillDetail.detail}
            record={skillDetail.record}
            signedIn={signedIn}
            iconReloadToken={scan.iconReloadToken}
            onClose={skillDetail.close}
            onEditorLaunchError={(message) => showToast(message, "error", { telemetry: { flow: "device-launch" } })}
            onUpdate={() => skillDetail.record && actions.run.update(skillDetail.record)}
            onUpload={() => skillDetail.record && upload(skillDetail.record)}
            onReupload={() => skillDetail.record && submit(skillDetail.record)}
            onUninstall={() => skillDetail.record && actions.run.uninstall(skillDetail.record)}
            onUnbind={() => skillDetail.record && actions.run.unbind(skillDetail.record)}
            onRetryVersions={skillDetail.retryVersions}
            snapshots={{
              ownerUserId,
              onRestored: () => void runScan({ silent: true, afterCurrent: true }).catch(() => undefined).then(() => refreshRecords()),
            }}
            onReset={() => skillDetail.record && actions.run.reset(skillDetail.record, skillDetail.detail?.cloudVersions.map((v) => recordVersionOf(v, skillDetail.record?.library?.cloudSkillId ?? "")) ?? [])}
            onRollback={(version) => {
              const cloudSkillId = skillDetail.record?.library?.cloudSkillId;
              if (skillDetail.record && cloudSkillId) actions.run.rollbackVersion(skillDetail.record, recordVersionOf(version, cloudSkillId));
            }}
          />
        </Suspense>
      )}
      {actions.dialogs}
      {displayInfo.dialog}
      {uploads.dialogs}
    </section>
  );
}

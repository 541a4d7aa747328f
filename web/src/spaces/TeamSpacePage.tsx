import { useCallback, useEffect, useMemo, useState } from "react";

import { requestSignIn } from "../account/AccountHost";
import { useCurrentUser } from "../state/authStore";
import { PageHeader } from "../chrome/PageHeader";
import { exposeToTests } from "../chrome/e2eHooks";
import type { SkillCatalogItem } from "../cloud/records";
import { useTranslation } from "../i18n";
import { useSkillImportDialog } from "../import/dialog";
import { readCloudVersionFile } from "../skills/detail/useCloudSkillDetail";
import type { SkillMenuItem } from "../skills/SkillActionsMenu";
import { SkillTrialButton } from "../skills/trials/SkillTrialButton";
import { useSpaceSkills } from "../state/catalogCache";
import { Button } from "../ui/Button";
import { EmptyState } from "../ui/EmptyState";
import { Icon } from "../ui/Icon";
import { IconButton } from "../ui/IconButton";
import { useToast } from "../ui/Toast";
import { useFailureToast } from "../ui/useFailureToast";
import { JoinByCodeDialog } from "./JoinByCodeDialog";
import { useMembersController } from "./members";
import { SpaceLoadFailure, SpaceLoadNotice } from "./SpaceLoadFailure";
import { SpaceSkillDialogs } from "./SpaceSkillDialogs";
import { SpaceSkillsSkeleton, type SpaceSkillStatusBadge } from "./SpaceSkillCard";
import { SpaceSkillGrid } from "./SpaceSkillGrid";
import { useTeamActions, type TeamActionKind } from "./teamActions";
import { TeamCreateDialog } from "./TeamCreateDialog";
import { TeamManageDialog } from "./TeamManageDialog";
import { ALL_TAGS, filterByTag, hasNewerVersion, sameTagFilter, tagFilterChoices, teamSpaceRights, type TagFilter } from "./teamSpace";
import { asServiceItems, useSpacePageActions } from "./useSpacePageActions";
import {
  confirmWorkspaceGone,
  isSpaceAccessFailure,
  teamQuotaReached,
  useSpaceCatalogueUpkeep,
  useWorkspaceList,
  type CloudWorkspace,
  type WorkspaceList,
} from "../state/workspaces";
import "./personalSkills.css";
import "./teamSpace.css";

const ACTION_FAILURE = {
  create: "teamSkills.operationFailed",
  settings: "teamSkills.settingsSaveFailed",
  disband: "teamSkills.disbandFailed",
} as const satisfies Record<TeamActionKind, string>;

const TEAM_FLOWS = {
  install: "team-install",
  removeDeployment: "team-remove-deployment",
  share: "team-install-prompt",
  remove: "team-remove",
  loadDetail: "team-load-detail",
  scanTargets: "team-scan-targets",
};

interface TeamSpaceProps {
  ownerUserId: string;
  list: WorkspaceList;
  space: CloudWorkspace | null;
}

// The page for one space: made afresh when the current space changes, so
// that its filter, install flow, member controls and cards start anew (the
// space's cached skills show at once while they reload).
function TeamSpace({ ownerUserId, list, space }: TeamSpaceProps) {
  const { t, locale } = useTranslation();
  const reportFailure = useFailureToast();
  const workspaceId = space?.id ?? null;
  const catalogue = useSpaceSkills(ownerUserId, workspaceId);
  const { refresh } = catalogue;
  // What colleagues added meanwhile shows without a switch of spaces.
  useSpaceCatalogueUpkeep(workspaceId !== null ? refresh : null);
  const records = asServiceItems(catalogue.records);
  const role = space?.role ?? null;
  const spaceType = space?.workspaceType ?? null;
  const rights = useMemo(
    () => teamSpaceRights(role && spaceType ? { role, workspaceType: spaceType } : null, ownerUserId),
    [role, spaceType, ownerUserId],
  );

  const onActionError = useCallback(
    (error: unknown, kind: TeamActionKind) => reportFailure(error, ACTION_FAILURE[kind], `team-${kind}`),
    [reportFailure],
  );
  const onMemberError = useCallback(
    (error: unknown) => reportFailure(error, "teamSkills.operationFailed", "team-members"),
    [reportFailure],
  );
  const actions = useTeamActions(list, onActionError);
  const members = useMembersController(space, list.refresh, onMemberError);
  // A request about the space refused as if it did not exist: the list is
  // asked again, and when the space is gone the page says so (no toast).
  const spaceGone = useCallback(
    async (failure: unknown) => workspaceId !== null && isSpaceAccessFailure(failure) && confirmWorkspaceGone(ownerUserId, workspaceId),
    [ownerUserId, workspaceId],
  );
  const catalogueFailure = catalogue.failure;
  useEffect(() => {
    if (catalogueFailure !== null) void spaceGone(catalogueFailure);
  }, [catalogueFailure, spaceGone]);
  useEffect(() => exposeToTests("teamMembers", () => ({ open: members.open, count: members.members.length, spaceId: space?.id ?? null })));

  const page = useSpacePageActions(
    {
      ownerUserId,
      workspaceId,
      workspaceType: space?.workspaceType ?? "team",
      texts: "teamSkills",
      flows: TEAM_FLOWS,
      visibleInstallScan: true,
      unshareableAsWarning: true,
      refresh,
      spaceGone,
    },
    records,
  );
  const { install, removal, sharing, trialOf, editor, openDetail, shownItem } = page;
  const importer = useSkillImportDialog({ defaultSpaceKey: workspaceId ?? "personal", refresh, failureFlow: "team-import-target" });

  // Tag filter.
  const [filter, setFilter] = useState<TagFilter>(ALL_TAGS);
  const choices = useMemo(() => tagFilterChoices(records, locale), [records, locale]);
  const shown = useMemo(() => filterByTag(records, filter), [records, filter]);

  const menuItems = useCallback(
    (item: SkillCatalogItem): SkillMenuItem[] => {
      // Without a version there is nothing to open or install; sharing says
      // why it cannot.
      const versioned = item.latestVersion != null;
      const items: SkillMenuItem[] = versioned ? [{ label: t("skills.viewDetails"), onSelect: () => openDetail(item) }] : [];
      if (rights.share) items.push({ label: t("deviceSkills.share"), onSelect: () => void sharing.share(item) });
      if (versioned) items.push({ label: t("teamSkills.installOther"), onSelect: () => install.open(item) });
      if (rights.remove(item.skill)) {
        items.push({ label: t("skillDetail.removeWorkspace"), onSelect: () => removal.open(item.skill.id), danger: true, separatorBefore: true });
      }
      return items;
    },
    [t, rights, openDetail, sharing, install, removal],
  );
  const statusBadges = useCallback(
    (item: SkillCatalogItem): SpaceSkillStatusBadge[] => {
      if (!hasNewerVersion(item)) return [];
      const text = t("teamSkills.updateBadge");
      return [{ kind: "update", text, title: text }];
    },
    [t],
  );

  const listFailed = list.error !== null && !list.loading;
  const retry = () => {
    void list.refresh(workspaceId);
    if (catalogue.error !== null) void refresh();
  };

  let body;
  let failureShown = false;
  if (space === null && list.lostTeamWorkspace) {
    body = (
      <EmptyState
        title={t("teamSkills.spaceLostTitle", { name: list.lostTeamWorkspace.name })}
        description={t("teamSkills.spaceLostDescription")}
        actions={
          <Button variant="primary" onClick={list.dismissLostTeamWorkspace}>
            {t("teamSkills.spaceLostDismiss")}
          </Button>
        }
      />
    );
  } else if (space === null && listFailed && list.workspaces.length === 0) {
    // The spaces are not known: the empty "no team" state would be untrue.
    failureShown = true;
    body = <SpaceLoadFailure message={list.error ?? ""} unreachable={list.unreachable} retryLabel={t("teamSkills.retry")} onRetry={retry} />;
  } else if (space === null && list.loading) {
    body = <EmptyState title={t("teamSkills.loading")} />;
  } else if (space === null) {
    body = <NoTeam list={list} actions={actions} />;
  } else if (records.length === 0 && catalogue.loading) {
    body = <SpaceSkillsSkeleton label={t("teamSkills.loading")} />;
  } else if (records.length === 0 && catalogue.error !== null) {
    failureShown = true;
    body = <SpaceLoadFailure message={catalogue.error} unreachable={catalogue.unreachable} retryLabel={t("teamSkills.retry")} onRetry={retry} />;
  } else if (shown.length > 0) {
    body = (
      <SpaceSkillGrid
        key={space.id}
        records={shown}
        variant="cloud-team"
        menuLabel={t("teamSkills.moreActions")}
        fileReader={readCloudVersionFile}
        workspaceId={space.id}
        menuItems={menuItems}
        statusBadges={statusBadges}
        trial={rights.trial ? trialOf : undefined}
        deployments={page.chipsBySkill}
        removingTarget={page.removingTarget}
        onRemoveDeployment={page.onRemoveDeployment}
        onAddDeployment={install.open}
        onOpen={openDetail}
      />
    );
  } else if (records.length > 0) {
    body = (
      <EmptyState
        title={t("skills.noMatches")}
        actions={<Button onClick={() => setFilter(ALL_TAGS)}>{t("deviceSkills.clearFilter")}</Button>}
      />
    );
  } else {
    body = <EmptyState title={t("teamSkills.emptyDescription")} />;
  }

  const error = failureShown ? null : listFailed ? list.error : catalogue.error;

  return (
    <section className="team-space-page personal-skills-page">
      <PageHeader
        title={space?.name ?? t("nav.teamSkills")}
        actions={
          space ? (
            <>
              <IconButton
                label={t("spaceSkills.refresh")}
                icon={<Icon name="refresh-bold" />}
                variant="secondary"
                disabled={catalogue.loading}
                onClick={() => void refresh()}
              />
              {rights.importSkills && (
                <Button size="small" icon={<Icon name="download" />} onClick={importer.open}>
                  {t("deviceSkills.importSkill")}
                </Button>
              )}
              {rights.manageMembers && <Button onClick={members.openDialog}>{t("teamSkills.manageMembers")}</Button>}
              {rights.leave && (
                <Button variant="ghost" onClick={() => members.setPendingLeave(true)}>
                  {t("teamSkills.leaveSpace")}
                </Button>
              )}
            </>
          ) : undefined
        }
      />
      {error !== null && (
        <SpaceLoadNotice
          message={error}
          unreachable={listFailed ? list.unreachable : catalogue.unreachable}
          cached={records.length > 0 && catalogue.error !== null}
          retryLabel={t("teamSkills.retry")}
          onRetry={retry}
        />
      )}
      {space !== null && records.length > 0 && (
        <div className="team-space__tags" role="group" aria-label={t("teamSkills.tagFilterLabel")}>
          {choices.map((choice) => {
            const selected = sameTagFilter(choice.filter, filter);
            const label =
              choice.label ??
              (choice.filter.kind === "all" ? t("teamSkills.tagFilterAll") : t("teamSkills.tagFilterUncategorized"));
            return (
              <button
                key={choice.filter.kind === "tag" ? choice.filter.slug : choice.filter.kind}
                type="button"
                className="team-space__tag"
                aria-pressed={selected}
                onClick={() => setFilter(choice.filter)}
              >
                {label}
              </button>
            );
          })}
        </div>
      )}
      <div className="personal-skills__body">{body}</div>
      <SpaceSkillDialogs
        detail={
          shownItem && page.detailProps
            ? {
                ...page.detailProps,
                onShare: rights.share ? () => void sharing.share(shownItem) : undefined,
                onEditInfo: rights.editListing ? () => editor.open(shownItem) : undefined,
                trialButton: rights.trial ? <SkillTrialButton {...trialOf(shownItem)} /> : undefined,
                onRemoveFromWorkspace: rights.remove(shownItem.skill) ? () => removal.open(shownItem.skill.id) : undefined,
              }
            : null
        }
        {...page.dialogs}
      />
      {page.editorDialog}
      {importer.dialog}
      <TeamManageDialog space={space} controller={members} actions={actions} />
    </section>
  );
}

// No team-like space yet: create one, or join one by an invite code.
function NoTeam({ list, actions }: { list: WorkspaceList; actions: ReturnType<typeof useTeamActions> }) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const user = useCurrentUser();
  const [createOpen, setCreateOpen] = useState(false);
  const [joinOpen, setJoinOpen] = useState(false);
  const startCreate = () => {
    void teamQuotaReached().then((reached) => {
      if (reached) showToast(t("teamQuota.reached"), "error", { telemetry: { flow: "team-quota" } });
      else setCreateOpen(true);
    });
  };
  return (
    <>
      <EmptyState
        title={t("teamSkills.noTeamTitle")}
        description={t("teamSkills.noTeamDescription")}
        actions={
          <>
            <Button variant="primary" onClick={startCreate}>
              {t("nav.newWorkspace")}
            </Button>
            <Button onClick={() => setJoinOpen(true)}>{t("nav.joinTeam")}</Button>
          </>
        }
      />
      <TeamCreateDialog open={createOpen} actions={actions} onClose={() => setCreateOpen(false)} />
      {user && <JoinByCodeDialog open={joinOpen} accountId={user.id} reload={list.refresh} onClose={() => setJoinOpen(false)} />}
    </>
  );
}

// The team space page: the cloud skills of the current team-like space;
// loaded as a script of its own on first use. Signed out it offers the sign-in.
export default function TeamSpacePage() {
  const { t } = useTranslation();
  const user = useCurrentUser();
  const list = useWorkspaceList(user?.id ?? null, true);
  const space = list.currentTeamWorkspace;
  if (user) return <TeamSpace key={`${user.id}:${space?.id ?? ""}`} ownerUserId={user.id} list={list} space={space} />;
  return (
    <section className="team-space-page personal-skills-page">
      <PageHeader title={space?.name ?? t("nav.teamSkills")} />
      <EmptyState
        title={t("teamSkills.loginTitle")}
        description={t("teamSkills.loginDescription")}
        actions={
          <Button variant="primary" onClick={requestSignIn}>
            {t("authDialog.loginNow")}
          </Button>
        }
      />
    </section>
  );
}

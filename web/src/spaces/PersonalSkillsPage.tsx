import { useCallback, useEffect, useLayoutEffect, useRef } from "react";

import { requestSignIn } from "../account/AccountHost";
import { useCurrentUser } from "../state/authStore";
import { PageHeader } from "../chrome/PageHeader";
import { exposeToTests, testHooksEnabled } from "../chrome/e2eHooks";
import { useNavigationStore } from "../chrome/navigation";
import type { SkillCatalogItem } from "../cloud/records";
import { useTranslation } from "../i18n";
import { useSkillImportDialog } from "../import/dialog";
import { useSpacePublishing } from "./useSpacePublishing";
import { readCloudVersionFile } from "../skills/detail/useCloudSkillDetail";
import type { SkillMenuItem } from "../skills/SkillActionsMenu";
import { SkillTrialButton } from "../skills/trials/SkillTrialButton";
import {
  catalogueRequestTiming,
  clearSpaceCatalogCache,
  heldPersonalWorkspaceId,
  holdPersonalWorkspaceId,
  useSpaceSkills,
} from "../state/catalogCache";
import { Button } from "../ui/Button";
import { EmptyState } from "../ui/EmptyState";
import { Icon } from "../ui/Icon";
import { SpaceLoadFailure, SpaceLoadNotice } from "./SpaceLoadFailure";
import { SpaceSkillDialogs } from "./SpaceSkillDialogs";
import { SpaceSkillsSkeleton } from "./SpaceSkillCard";
import { SpaceSkillGrid } from "./SpaceSkillGrid";
import { asServiceItems, useSpacePageActions } from "./useSpacePageActions";
import { useWorkspaceList, useWorkspaceStore } from "../state/workspaces";
import "./personalSkills.css";

export const FIRST_CARDS_MARK = "personal-skills:first-cards";

// The personal space of the account: the first of type "personal" in the
// workspace list held for it. While the list cannot be loaded, the one
// known from an earlier start, so that its held cards show.
function usePersonalWorkspaceId(ownerUserId: string, listFailed: boolean): string | null {
  const known = useWorkspaceStore((state) =>
    state.ownerUserId === ownerUserId
      ? (state.workspaces.find((space) => space.workspaceType === "personal")?.id ?? null)
      : null,
  );
  useEffect(() => {
    if (known !== null) holdPersonalWorkspaceId(ownerUserId, known);
  }, [ownerUserId, known]);
  // Once taken, the held space stays while the list is asked for again.
  const fellBack = useRef(false);
  if (listFailed) fellBack.current = true;
  return known ?? (fellBack.current ? heldPersonalWorkspaceId(ownerUserId) : null);
}

const PERSONAL_FLOWS = {
  install: "personal-install",
  removeDeployment: "personal-remove-deployment",
  share: "personal-share",
  remove: "personal-remove",
  loadDetail: "personal-load-detail",
  scanTargets: "personal-scan-targets",
};

function PersonalSpace({ ownerUserId }: { ownerUserId: string }) {
  const { t } = useTranslation();
  const navigate = useNavigationStore((state) => state.navigate);
  // The list another holder keeps loaded: until it is, the personal space is
  // not known, and a failed load is told here as well.
  const list = useWorkspaceList(ownerUserId, true);
  const listFailed = list.error !== null && !list.loading;
  const workspaceId = usePersonalWorkspaceId(ownerUserId, listFailed);
  const space = useSpaceSkills(ownerUserId, workspaceId);
  const { refresh } = space;
  const records = asServiceItems(space.records);
  const actions = useSpacePageActions(
    {
      ownerUserId,
      workspaceId,
      workspaceType: "personal",
      texts: "personalSkills",
      flows: PERSONAL_FLOWS,
      visibleInstallScan: false,
      unshareableAsWarning: false,
      refresh,
    },
    records,
  );
  const { install, removal, sharing, trialOf, editor, openDetail, shownItem } = actions;

  // For the speed script: a way to load the catalogue afresh, and when the
  // first cards of the page are on screen (the frame that drew them has
  // been painted: the timer set in that frame runs after its paint), with
  // the times of the request whose records they are (null for records no
  // request of this run fetched).
  useEffect(() => exposeToTests("personalSkills", () => ({ forgetCatalogue: clearSpaceCatalogCache })), []);
  const marked = useRef(false);
  useLayoutEffect(() => {
    if (marked.current || space.records.length === 0 || !testHooksEnabled()) return;
    marked.current = true;
    const request = catalogueRequestTiming(space.records) ?? null;
    requestAnimationFrame(() => setTimeout(() => performance.mark(FIRST_CARDS_MARK, { detail: { request } }), 0));
  }, [space.records]);

  // Team and circle publishing; the catalogue follows a publish or a decided review.
  const publishing = useSpacePublishing(ownerUserId, refresh);
  const importDialog = useSkillImportDialog({ defaultSpaceKey: "personal", refresh, failureFlow: "personal-import-target" });
  const publishMenuItems = publishing.menuItems;

  const menuItems = useCallback((item: SkillCatalogItem): SkillMenuItem[] => {
    const share: SkillMenuItem = { label: t("personalSkills.share"), onSelect: () => void sharing.share(item) };
    const remove: SkillMenuItem = { label: t("personalSkills.remove"), onSelect: () => removal.open(item.skill.id), danger: true, separatorBefore: true };
    // Without a version there is nothing to open, install or publish; sharing
    // says why it cannot.
    if (!item.latestVersion) return [share, remove];
    return [
      { label: t("skills.viewDetails"), onSelect: () => openDetail(item) },
      { label: t("personalSkills.installOther"), onSelect: () => install.open(item) },
      share,
      ...publishMenuItems(item),
      remove,
    ];
  }, [t, openDetail, install, sharing, publishMenuItems, removal]);

  // Without the list the list is loaded again (the catalogue follows it);
  // with it, the catalogue.
  const retry = () => {
    if (listFailed) void list.refresh();
    if (workspaceId !== null) void refresh();
  };
  const failure =
    space.error !== null && workspaceId !== null
      ? { message: space.error, unreachable: space.unreachable }
      : listFailed
        ? { message: list.error!, unreachable: list.unreachable }
        : null;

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
        deployments={actions.chipsBySkill}
        removingTarget={actions.removingTarget}
        onRemoveDeployment={actions.onRemoveDeployment}
        onAddDeployment={install.open}
        onOpen={openDetail}
      />
    );
  } else if (failure !== null) {
    body = <SpaceLoadFailure {...failure} retryLabel={t("personalSkills.retry")} onRetry={retry} />;
  } else if (space.loading || workspaceId === null) {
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

  return (
    <section className="personal-skills-page">
      <PageHeader
        title={t("nav.personalSkills")}
        actions={
          <Button size="small" icon={<Icon name="download" />} onClick={importDialog.open}>
            {t("deviceSkills.importSkill")}
          </Button>
        }
      />
      {failure !== null && records.length > 0 && (
        <SpaceLoadNotice message={failure.message} unreachable={failure.unreachable} cached retryLabel={t("personalSkills.retry")} onRetry={retry} />
      )}
      <div className="personal-skills__body">{body}</div>
      <SpaceSkillDialogs
        detail={
          shownItem && actions.detailProps
            ? {
                ...actions.detailProps,
                onShare: () => void sharing.share(shownItem),
                onEditInfo: () => editor.open(shownItem),
                trialButton: <SkillTrialButton {...trialOf(shownItem)} />,
                onPublishToTeam: publishing.publishToTeam ? () => publishing.publishToTeam?.(shownItem) : undefined,
              }
            : null
        }
        {...actions.dialogs}
        {...publishing.dialogs}
      />
      {actions.editorDialog}
      {importDialog.dialog}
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

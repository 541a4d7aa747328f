// The main window's left column: the product mark, the cloud spaces, the
// local filter of the Device Skills page and the account block.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { migrateLibraryEntitiesToSpaces } from "../bridge/commands";
import { useDeviceSkills } from "../device/grouping";
import { firstScreenDrawn, holdUntilFirstScreen } from "../state/firstScreen";
import { useLibraryStore } from "../state/libraryStore";
import { afterPaint } from "../ui/afterPaint";
import { useTranslation } from "../i18n";
import type { CloudWorkspace } from "../cloud/records";
import { applySavedOrder, useDragReorder } from "../ui/dragReorder";
import { useNavigationStore } from "../chrome/navigation";
import { exposeToTests } from "../chrome/e2eHooks";
import { WorkspaceAvatar } from "../shared/WorkspaceAvatar";
import { JoinByCodeDialog } from "../spaces/JoinByCodeDialog";
import { useTeamActions } from "../spaces/teamActions";
import { TeamCreateDialog } from "../spaces/TeamCreateDialog";
import {
  teamQuotaReached,
  useWorkspaceList,
  useWorkspaceRefresh,
  useWorkspaceStore,
  type WorkspaceList,
} from "../state/workspaces";
import { useToast } from "../ui/Toast";
import { useFailureToast } from "../ui/useFailureToast";
import { cx } from "../ui/classNames";
import { Icon } from "../ui/Icon";
import { IconButton } from "../ui/IconButton";
import { Tooltip } from "../ui/Tooltip";
import { cancelSpaceCatalogPrefetch, scheduleSpaceCatalogPrefetch } from "../state/catalogCache";
import { useAgentToolsReport, useDeviceHeartbeat } from "../state/cloudDevice";
import { AccountBlock, type AccountActions, type SidebarAccount } from "./AccountMenu";
import { SidebarScope } from "./SidebarScope";
import "./sidebar.css";

export type { SidebarAccount } from "./AccountMenu";

export interface SidebarProps extends AccountActions {
  // The signed-in account, or null.
  account?: SidebarAccount | null;
  // The cloud service's phase; "beta" shows a badge beside the name.
  systemPhase?: "beta" | "ga" | null;
}

// At start and whenever the account changes: the account's flat library
// entities move into its spaces (answer and failure ignored), then the
// library is listed again for that account, or for no account. At start
// the library as stored shows meanwhile, its health filled in when the
// listing answers.
export function useAccountLibrary(userId: string | null): void {
  const started = useRef(false);
  // Before the pages' effects: the start-up calls they send wait for the
  // first screen (state/firstScreen), drawn from the stored library.
  useLayoutEffect(() => {
    if (started.current) return;
    started.current = true;
    holdUntilFirstScreen();
    const drawn = () => void afterPaint(firstScreenDrawn);
    useLibraryStore.getState().showStoredLibraryViews(userId).then(drawn, drawn);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, for the account at start
  }, []);
  useEffect(() => {
    let current = true;
    const refresh = () => {
      if (current) void useLibraryStore.getState().refreshLibraryViews(userId);
    };
    if (userId !== null) migrateLibraryEntitiesToSpaces(userId).then(refresh, refresh);
    else refresh();
    return () => {
      current = false;
    };
  }, [userId]);
}

function BrandMark() {
  return (
    <svg className="sidebar__brand-mark" viewBox="0 0 32 32" aria-hidden="true">
      <rect x="1" y="1" width="30" height="30" rx="8" className="sidebar__brand-mark-tile" />
      <path d="M9 11.5 16 8l7 3.5-7 3.5z" className="sidebar__brand-mark-layer sidebar__brand-mark-layer--top" />
      <path d="M9 16.2 16 19.7l7-3.5" className="sidebar__brand-mark-layer" />
      <path d="M9 20.7 16 24.2l7-3.5" className="sidebar__brand-mark-layer" />
    </svg>
  );
}

function Brand({ beta }: { beta: boolean }) {
  return (
    <div className="sidebar__brand">
      <BrandMark />
      <span className="sidebar__brand-name">Brevandor</span>
      {beta && <span className="sidebar__brand-badge">BETA</span>}
    </div>
  );
}

function SpaceEntry({
  space,
  label,
  collapsed,
  active,
  dragging = false,
  creator = false,
  accountId = null,
  onClick,
}: {
  space: CloudWorkspace | null;
  label: string;
  collapsed: boolean;
  active: boolean;
  dragging?: boolean;
  creator?: boolean;
  // The account whose catalogue of the space a resting pointer prefetches.
  accountId?: string | null;
  onClick(): void;
}) {
  const { t } = useTranslation();
  const prefetch = () => scheduleSpaceCatalogPrefetch(accountId, space?.id);
  const cancelPrefetch = () => cancelSpaceCatalogPrefetch(accountId, space?.id);
  const button = (
    <button
      type="button"
      className={cx(
        "sidebar__space",
        (space === null || space.workspaceType === "personal") && "sidebar__space--personal",
        active && "sidebar__space--active",
        dragging && "sidebar__space--dragging",
      )}
      aria-current={active ? "page" : undefined}
      aria-label={collapsed ? label : undefined}
      data-space-id={space?.id}
      onClick={onClick}
      onPointerEnter={prefetch}
      onFocus={prefetch}
      onPointerLeave={cancelPrefetch}
      onBlur={cancelPrefetch}
    >
      {space === null || space.workspaceType === "personal" ? (
        space?.avatarUrl ? (
          <WorkspaceAvatar workspace={space} className="sidebar__space-avatar" />
        ) : (
          <span className="sidebar__space-avatar sidebar__space-avatar--personal" aria-hidden="true">
            <Icon name="zhishiku" />
          </span>
        )
      ) : (
        <WorkspaceAvatar workspace={space} className="sidebar__space-avatar" />
      )}
      <span className="sidebar__space-name">{label}</span>
      {creator && (
        <span className="sidebar__space-badge" title={t("nav.creatorBadge")} aria-label={t("nav.creatorBadge")}>
          {t("nav.creatorBadge")}
        </span>
      )}
    </button>
  );
  return collapsed ? (
    <Tooltip content={label} placement="right">
      {button}
    </Tooltip>
  ) : (
    button
  );
}

// Opens a team-like space on the team space page.
function openTeamSpace(accountId: string, spaceId: string): void {
  useWorkspaceStore.getState().selectTeamWorkspace(accountId, spaceId);
  const nav = useNavigationStore.getState();
  if (nav.route.page !== "team-skills") nav.navigate({ page: "team-skills" });
}

function CloudSection({
  collapsed,
  accountId,
  list,
  onCreateSpace,
}: {
  collapsed: boolean;
  accountId: string | null;
  list: WorkspaceList;
  onCreateSpace(): void;
}) {
  const { t } = useTranslation();
  const page = useNavigationStore((state) => state.route.page);
  const savedOrder = useNavigationStore((state) => state.sidebarOrder.spaces);
  const teamIds = useMemo(
    () => applySavedOrder(list.teamWorkspaces.map((space) => space.id), savedOrder, "last"),
    [list.teamWorkspaces, savedOrder],
  );
  const teams = useMemo(
    () => teamIds.map((id) => list.teamWorkspaces.find((space) => space.id === id)).filter((space) => space !== undefined),
    [teamIds, list.teamWorkspaces],
  );
  const { containerRef, draggedId, startDrag, consumeDragClick } = useDragReorder(teamIds, (order) =>
    useNavigationStore.getState().setSidebarOrder("spaces", order),
  );
  const currentId = list.currentTeamWorkspace?.id ?? null;
  const personalActive = page === "personal-skills";
  return (
    <section className={cx("sidebar__assets", list.offline && "sidebar__assets--offline")} aria-label={t("nav.cloudSection")}>
      <div className="sidebar__section-header">
        <span className="sidebar__section-title">{t("nav.cloudSection")}</span>
        {list.offline && (
          <Tooltip content={t("nav.cloudOfflineDescription")} placement={collapsed ? "right" : "top"}>
            <span className="sidebar__offline" role="status" aria-label={t("nav.cloudOfflineDescription")}>
              {t("nav.cloudOffline")}
            </span>
          </Tooltip>
        )}
        <IconButton
          className="sidebar__new-space"
          label={t("nav.newWorkspace")}
          icon={<Icon name="add-blod" />}
          tooltipPlacement={collapsed ? "right" : "top"}
          onClick={onCreateSpace}
        />
      </div>
      <SpaceEntry
        space={list.personalWorkspace}
        label={t("nav.personalSkills")}
        collapsed={collapsed}
        accountId={accountId}
        active={personalActive}
        onClick={() => {
          if (!personalActive) useNavigationStore.getState().navigate({ page: "personal-skills" });
        }}
      />
      {accountId !== null && teams.length > 0 && (
        <ul ref={containerRef} className="sidebar__rows sidebar__spaces">
          {teams.map((space) => (
            <li key={space.id} data-reorder-id={space.id} onPointerDown={(event) => startDrag(event, space.id)}>
              <SpaceEntry
                space={space}
                label={space.name}
                collapsed={collapsed}
                accountId={accountId}
                active={page === "team-skills" && currentId === space.id}
                dragging={draggedId === space.id}
                onClick={() => {
                  if (!consumeDragClick()) openTeamSpace(accountId, space.id);
                }}
              />
            </li>
          ))}
        </ul>
      )}
      {accountId !== null &&
        list.creatorWorkspaces.map((space) => (
          <SpaceEntry
            key={space.id}
            space={space}
            label={space.name}
            collapsed={collapsed}
            accountId={accountId}
            creator
            active={page === "team-skills" && currentId === space.id}
            onClick={() => openTeamSpace(accountId, space.id)}
          />
        ))}
    </section>
  );
}

export function Sidebar({ account = null, systemPhase = null, onRequestSignIn, onJoinTeam, onRequestSignOut }: SidebarProps) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const reportFailure = useFailureToast();
  const collapsed = useNavigationStore((state) => state.sidebarCollapsed);
  const skills = useDeviceSkills();
  const accountId = account?.id ?? null;
  useAccountLibrary(accountId);
  // The main window's cloud upkeep while an account is signed in.
  useDeviceHeartbeat(accountId);
  useAgentToolsReport(accountId);
  useWorkspaceRefresh(accountId);
  const list = useWorkspaceList(accountId);
  const onActionError = useCallback(
    (error: unknown) => reportFailure(error, "teamSkills.operationFailed", "workspace-create"),
    [reportFailure],
  );
  const actions = useTeamActions(list, onActionError);
  // The suite reaches the sidebar's own team actions here, to judge the
  // sidebar's list after a rename or a disband made through them.
  useEffect(() => exposeToTests("teamActions", () => ({ ...actions, currentId: list.currentTeamWorkspace?.id ?? null })));
  const [createOpen, setCreateOpen] = useState(false);
  const [joinOpen, setJoinOpen] = useState(false);
  // Everything closes when the account changes.
  useEffect(() => {
    setCreateOpen(false);
    setJoinOpen(false);
  }, [accountId]);

  const startCreate = () => {
    if (accountId === null) {
      onRequestSignIn?.();
      return;
    }
    void teamQuotaReached().then((reached) => {
      if (reached) showToast(t("teamQuota.reached"), "error", { telemetry: { flow: "team-quota" } });
      else setCreateOpen(true);
    });
  };
  const startJoin = () => {
    if (accountId === null) onRequestSignIn?.();
    else if (onJoinTeam) onJoinTeam();
    else setJoinOpen(true);
  };
  return (
    <aside className={cx("sidebar", collapsed && "sidebar--collapsed")}>
      <Brand beta={systemPhase === "beta"} />
      <div className="sidebar__body">
        <CloudSection collapsed={collapsed} accountId={accountId} list={list} onCreateSpace={startCreate} />
        <SidebarScope skills={skills} collapsed={collapsed} />
      </div>
      <AccountBlock
        account={account}
        collapsed={collapsed}
        onRequestSignIn={onRequestSignIn}
        onJoinTeam={startJoin}
        onRequestSignOut={onRequestSignOut}
      />
      {accountId !== null && (
        <>
          <TeamCreateDialog open={createOpen} actions={actions} onClose={() => setCreateOpen(false)} />
          <JoinByCodeDialog open={joinOpen} accountId={accountId} reload={list.refresh} onClose={() => setJoinOpen(false)} />
        </>
      )}
    </aside>
  );
}

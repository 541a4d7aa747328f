// The main window's left column: the product mark, the cloud spaces, the
// local filter of the Device Skills page and the account block.

import { useEffect } from "react";

import { migrateLibraryEntitiesToSpaces } from "../bridge/commands";
import { useDeviceSkills } from "../device/grouping";
import { useLibraryStore } from "../device/libraryStore";
import { useTranslation } from "../i18n";
import { useNavigationStore } from "../chrome/navigation";
import { cx } from "../ui/classNames";
import { Icon } from "../ui/Icon";
import { IconButton } from "../ui/IconButton";
import { Tooltip } from "../ui/Tooltip";
import { AccountBlock, type AccountActions, type SidebarAccount } from "./AccountMenu";
import { SidebarScope } from "./SidebarScope";
import "./sidebar.css";

export type { SidebarAccount } from "./AccountMenu";

export interface SidebarProps extends AccountActions {
  // The signed-in account, or null.
  account?: SidebarAccount | null;
  // The cloud service's phase; "beta" shows a badge beside the name.
  systemPhase?: "beta" | "ga" | null;
  // Starts creating a space (only asked with an account).
  onCreateSpace?(): void;
}

// At start and whenever the account changes: the account's flat library
// entities move into its spaces (answer and failure ignored), then the
// library is listed again for that account, or for no account.
export function useAccountLibrary(userId: string | null): void {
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

function CloudSection({
  collapsed,
  signedIn,
  onCreateSpace,
  onRequestSignIn,
}: {
  collapsed: boolean;
  signedIn: boolean;
  onCreateSpace?(): void;
  onRequestSignIn?(): void;
}) {
  const { t } = useTranslation();
  const page = useNavigationStore((state) => state.route.page);
  const active = page === "personal-skills";
  const label = t("nav.personalSkills");
  const personal = (
    <button
      type="button"
      className={cx("sidebar__space", "sidebar__space--personal", active && "sidebar__space--active")}
      aria-current={active ? "page" : undefined}
      aria-label={collapsed ? label : undefined}
      onClick={() => {
        if (!active) useNavigationStore.getState().navigate({ page: "personal-skills" });
      }}
    >
      <span className="sidebar__space-avatar sidebar__space-avatar--personal" aria-hidden="true">
        <Icon name="zhishiku" />
      </span>
      <span className="sidebar__space-name">{label}</span>
    </button>
  );
  return (
    <section className="sidebar__assets" aria-label={t("nav.cloudSection")}>
      <div className="sidebar__section-header">
        <span className="sidebar__section-title">{t("nav.cloudSection")}</span>
        <IconButton
          className="sidebar__new-space"
          label={t("nav.newWorkspace")}
          icon={<Icon name="add-blod" />}
          tooltipPlacement={collapsed ? "right" : "top"}
          onClick={() => (signedIn ? onCreateSpace?.() : onRequestSignIn?.())}
        />
      </div>
      {collapsed ? (
        <Tooltip content={label} placement="right">
          {personal}
        </Tooltip>
      ) : (
        personal
      )}
    </section>
  );
}

export function Sidebar({ account = null, systemPhase = null, onCreateSpace, onRequestSignIn, onJoinTeam, onRequestSignOut }: SidebarProps) {
  const collapsed = useNavigationStore((state) => state.sidebarCollapsed);
  const skills = useDeviceSkills();
  useAccountLibrary(account?.id ?? null);
  return (
    <aside className={cx("sidebar", collapsed && "sidebar--collapsed")}>
      <Brand beta={systemPhase === "beta"} />
      <div className="sidebar__body">
        <CloudSection
          collapsed={collapsed}
          signedIn={account !== null}
          onCreateSpace={onCreateSpace}
          onRequestSignIn={onRequestSignIn}
        />
        <SidebarScope skills={skills} collapsed={collapsed} />
      </div>
      <AccountBlock
        account={account}
        collapsed={collapsed}
        onRequestSignIn={onRequestSignIn}
        onJoinTeam={onJoinTeam}
        onRequestSignOut={onRequestSignOut}
      />
    </aside>
  );
}

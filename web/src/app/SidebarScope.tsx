// The sidebar's local section: the Device Skills page's filter by agent tool
// or by project, each entry with its skill count, in the user's order.

import { useMemo, type ReactNode } from "react";

import { detectPlatform } from "../boot/platform";
import { logoFallbackLetter, toolLogoIsMono } from "../model/toolCatalog";
import { useDetectedAgentsStore, useLibraryStore } from "../state/libraryStore";
import { useFirstScanPending } from "../device/scan";
import type { DeviceSkill } from "../model/deviceSkills";
import { useTranslation } from "../i18n";
import { addProjectSource } from "../settings/addProjectSource";
import { useSettingsStore } from "../state/settingsStore";
import { useDragReorder } from "../ui/dragReorder";
import { useNavigationStore, type DeviceScope, type SidebarList } from "../chrome/navigation";
import { cx } from "../ui/classNames";
import { Icon } from "../ui/Icon";
import { SegmentedPill } from "../ui/Segmented";
import { useToast } from "../ui/Toast";
import { Tooltip } from "../ui/Tooltip";
import {
  ALL_TOOLS,
  countGlobalSkills,
  countProjectSkills,
  countToolSkills,
  mergeShownOrder,
  orderEntries,
  projectEntries,
  toolEntries,
  type OrderedEntries,
  type ScopeEntry,
} from "./sidebarCounts";

type EntryKind = "tool" | "project" | "all";

const windows = () => detectPlatform() === "windows";

function EntryIcon({ kind, entry }: { kind: EntryKind; entry: ScopeEntry }) {
  if (kind === "all") return <Icon name={windows() ? "shebei-fill1" : "shebei-fill"} className="sidebar__entry-icon" />;
  if (kind === "project") return <Icon name="wenjianjia" className="sidebar__entry-icon" />;
  if (entry.iconUrl) {
    return (
      <img
        className={cx("sidebar__entry-logo", toolLogoIsMono(entry.value) && "tool-logo--mono")}
        src={entry.iconUrl}
        alt=""
        draggable={false}
      />
    );
  }
  return (
    <span className="sidebar__entry-letter" aria-hidden="true">
      {logoFallbackLetter(entry.label)}
    </span>
  );
}

interface EntryButtonProps {
  kind: EntryKind;
  entry: ScopeEntry;
  active: boolean;
  collapsed: boolean;
  dragging?: boolean;
  // The count is not known yet (the first scan runs).
  loading?: boolean;
  onClick(): void;
}

function EntryButton({ kind, entry, active, collapsed, dragging = false, loading = false, onClick }: EntryButtonProps) {
  const button = (
    <button
      type="button"
      className={cx(
        "sidebar__entry",
        `sidebar__entry--${kind}`,
        active && "sidebar__entry--active",
        dragging && "sidebar__entry--dragging",
      )}
      aria-current={active ? "page" : undefined}
      aria-label={collapsed ? entry.label : undefined}
      onClick={onClick}
    >
      <span className="sidebar__entry-figure">
        <EntryIcon kind={kind} entry={entry} />
      </span>
      <span className="sidebar__entry-label">{entry.label}</span>
      {loading ? (
        <span className="sidebar__entry-count sidebar__entry-count--loading" aria-hidden="true" />
      ) : (
        <span className="sidebar__entry-count">{entry.count}</span>
      )}
    </button>
  );
  return collapsed ? (
    <Tooltip content={entry.label} placement="right">
      {button}
    </Tooltip>
  ) : (
    button
  );
}

// Counts and entries from the stores; nothing is requested for them.
export function useScopeEntries(skills: readonly DeviceSkill[]): {
  all: ScopeEntry;
  tools: OrderedEntries;
  projects: OrderedEntries;
} {
  const { t } = useTranslation();
  const views = useLibraryStore((state) => state.libraryViews);
  const agents = useDetectedAgentsStore((state) => state.detectedAgents);
  const sources = useSettingsStore((state) => state.scanSources);
  const order = useNavigationStore((state) => state.sidebarOrder);
  const collapsed = useNavigationStore((state) => state.scopeCollapsed);
  const sortedTools = useMemo(() => toolEntries(countToolSkills(views, skills, agents)), [views, skills, agents]);
  const sortedProjects = useMemo(() => projectEntries(countProjectSkills(views, skills, sources)), [views, skills, sources]);
  return {
    all: { value: ALL_TOOLS, label: t("nav.globalScope"), count: countGlobalSkills(views) },
    tools: useMemo(() => orderEntries(sortedTools, order.agents, collapsed), [sortedTools, order.agents, collapsed]),
    projects: useMemo(
      () => orderEntries(sortedProjects, order.projects, collapsed),
      [sortedProjects, order.projects, collapsed],
    ),
  };
}

// Opens the Device Skills page filtered by the entry's list and selection.
function selectEntry(scope: DeviceScope, value: string | null): void {
  const nav = useNavigationStore.getState();
  if (nav.route.page !== "device-skills") nav.navigate({ page: "device-skills" });
  nav.setDeviceScope(scope);
  if (scope === "global") nav.selectAgent(value);
  else nav.selectProject(value);
}

interface ScopeListProps {
  list: SidebarList;
  entries: OrderedEntries;
  collapsed: boolean;
  loading?: boolean;
  lead?: ReactNode;
  tail?: ReactNode;
}

// One reorderable list: the shown entries can be dragged; the new order is
// merged into the full order and saved.
function ScopeList({ list, entries, collapsed, loading = false, lead, tail }: ScopeListProps) {
  const scope: DeviceScope = list === "agents" ? "global" : "project";
  const kind: EntryKind = list === "agents" ? "tool" : "project";
  const page = useNavigationStore((state) => state.route.page);
  const deviceScope = useNavigationStore((state) => state.deviceScope);
  const selected = useNavigationStore((state) => (list === "agents" ? state.selectedAgent : state.selectedProject));
  const shownIds = useMemo(() => entries.shown.map((entry) => entry.value), [entries]);
  const { containerRef, draggedId, startDrag, consumeDragClick } = useDragReorder(shownIds, (order) =>
    useNavigationStore.getState().setSidebarOrder(list, mergeShownOrder(entries, order)),
  );
  const listActive = page === "device-skills" && deviceScope === scope;
  return (
    <div className={cx("sidebar__list", `sidebar__list--${list}`)}>
      {lead}
      <ul ref={containerRef} className="sidebar__rows">
        {entries.shown.map((entry) => (
          <li key={entry.value} data-reorder-id={entry.value} onPointerDown={(event) => startDrag(event, entry.value)}>
            <EntryButton
              kind={kind}
              entry={entry}
              collapsed={collapsed}
              active={listActive && selected === entry.value}
              dragging={draggedId === entry.value}
              loading={loading}
              onClick={() => {
                if (!consumeDragClick()) selectEntry(scope, entry.value);
              }}
            />
          </li>
        ))}
      </ul>
      {tail}
    </div>
  );
}

function AddProjectEntry({ collapsed }: { collapsed: boolean }) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const label = t("nav.addProject");
  const add = async () => {
    const outcome = await addProjectSource(t("settings.addDirectory"));
    if (outcome.kind === "added") showToast(t("settings.scanDirectoryAdded"), "success");
    else if (outcome.kind === "duplicate")
      showToast(t("settings.pathDuplicateError"), "error", { telemetry: { flow: "scan-directory-add" } });
    else if (outcome.kind === "failed")
      showToast(t("settings.directoryPickerFailed"), "error", { telemetry: { flow: "scan-directory-picker" } });
  };
  const button = (
    <button
      type="button"
      className="sidebar__entry sidebar__entry--add"
      aria-label={collapsed ? label : undefined}
      onClick={() => void add()}
    >
      <span className="sidebar__entry-figure">
        <Icon name="add-blod" className="sidebar__entry-icon" />
      </span>
      <span className="sidebar__entry-label">{label}</span>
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

export function SidebarScope({ skills, collapsed }: { skills: readonly DeviceSkill[]; collapsed: boolean }) {
  const { t } = useTranslation();
  const { all, tools, projects } = useScopeEntries(skills);
  const page = useNavigationStore((state) => state.route.page);
  const deviceScope = useNavigationStore((state) => state.deviceScope);
  const selectedAgent = useNavigationStore((state) => state.selectedAgent);
  const scopeCollapsed = useNavigationStore((state) => state.scopeCollapsed);
  const setScopeCollapsed = useNavigationStore((state) => state.setScopeCollapsed);
  const scanPending = useFirstScanPending();

  // On the Device Skills page the page follows the switch: the project
  // list opens its selected project (else the first one), the tool list the
  // library view, each highlighted in the list now shown.
  const switchScope = (scope: DeviceScope) => {
    const nav = useNavigationStore.getState();
    nav.setDeviceScope(scope);
    if (nav.route.page !== "device-skills") return;
    if (scope === "global") {
      if (nav.selectedProject !== null) nav.selectAgent(null);
      return;
    }
    const kept = projects.shown.find((entry) => entry.value === nav.selectedProject);
    nav.selectProject(kept?.value ?? projects.shown[0]?.value ?? null);
  };

  const pinned = (
    <EntryButton
      kind="all"
      entry={all}
      collapsed={collapsed}
      loading={scanPending}
      active={page === "device-skills" && deviceScope === "global" && selectedAgent === null}
      onClick={() => selectEntry("global", null)}
    />
  );
  const toolList = <ScopeList list="agents" entries={tools} collapsed={collapsed} loading={scanPending} lead={pinned} />;
  const projectList = (
    <ScopeList
      list="projects"
      entries={projects}
      collapsed={collapsed}
      loading={scanPending}
      tail={<AddProjectEntry collapsed={collapsed} />}
    />
  );

  return (
    <section className="sidebar__scope" aria-label={t("nav.localSection")} aria-busy={scanPending || undefined}>
      <div className="sidebar__section-header">
        <span className="sidebar__section-title">{t("nav.localSection")}</span>
      </div>
      {collapsed ? (
        <>
          <div className="sidebar__group-title">{t("nav.agents")}</div>
          {toolList}
          <div className="sidebar__group-title">{t("nav.projects")}</div>
          {projectList}
        </>
      ) : (
        <>
          <div className="sidebar__scope-controls">
            <SegmentedPill<DeviceScope>
              label={t("nav.scope")}
              value={deviceScope}
              options={[
                { value: "global", label: t("nav.agents") },
                { value: "project", label: t("nav.projects") },
              ]}
              onChange={switchScope}
            />
            <Tooltip content={scopeCollapsed ? t("nav.expandTooltip") : t("nav.collapseTooltip")}>
              <button
                type="button"
                className="sidebar__scope-toggle"
                onClick={() => setScopeCollapsed(!scopeCollapsed)}
              >
                <Icon name={scopeCollapsed ? "zhankai" : "zhedie"} />
                <span>{scopeCollapsed ? t("nav.expand") : t("nav.collapse")}</span>
              </button>
            </Tooltip>
          </div>
          {deviceScope === "global" ? toolList : projectList}
        </>
      )}
    </section>
  );
}

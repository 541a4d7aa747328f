// What the Device Skills page shows for the sidebar's current choice: which
// records belong to the view, in which order, under which category, and what
// each card says and offers. Everything here is plain data; the page turns
// the named actions into handlers.

import type { CloudWorkspaceType, CredentialFile, DeploymentRecord, DeploymentStatus } from "../bridge/map";
import type { AgentDetection } from "../bridge/map/scan";
import { formatRelativeTime, type Locale, type TranslateFn, type TranslationKey } from "../i18n";
import { sourceDisplayName } from "../shared/paths";
import { representativePath } from "../shared/representativePath";
import { compareNameKeys, nameKeyOf } from "./nameOrder";
import type { CloudSkill, CloudSkillVersion, DeviceSkill, DeviceSkillRecord } from "../model/deviceSkills";

// The account's workspaces as far as this page needs them.
export type WorkspaceRole = "owner" | "admin" | "member" | "viewer";

export interface WorkspaceSummary {
  id: string;
  name: string;
  workspaceType: CloudWorkspaceType;
  role: WorkspaceRole;
}

export type DeviceScope = "global" | "project";

// Tool filter "library" is the library as a whole; any other value a tool id.
export const LIBRARY_FILTER = "library";

export interface DeviceView {
  scope: DeviceScope;
  toolFilter: string;
  projectFilter: string | null;
}

export type ViewKind = "library" | "agent" | "project";

// The project scope without a selected project (no project yet) shows no
// records rather than the tool view last shown.
export function deviceViewOf(
  selectedAgent: string | null,
  selectedProject: string | null,
  deviceScope: "global" | "project" = "global",
): DeviceView {
  if (selectedProject) return { scope: "project", toolFilter: LIBRARY_FILTER, projectFilter: selectedProject };
  if (deviceScope === "project") return { scope: "project", toolFilter: LIBRARY_FILTER, projectFilter: null };
  return { scope: "global", toolFilter: selectedAgent ?? LIBRARY_FILTER, projectFilter: null };
}

// Also the card variant of the grid.
export function viewKind(view: DeviceView): ViewKind {
  if (view.scope === "project") return "project";
  return view.toolFilter === LIBRARY_FILTER ? "library" : "agent";
}

// Paths as the backend keys folders: "/" separators and no trailing "/".
// Linux paths are case-sensitive, so the case is kept.
export function folderKey(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "");
}

const zhCollator = new Intl.Collator("zh-CN");

// ---------------------------------------------------------------------------
// Records of the view

export function isGlobalRecord(record: DeviceSkillRecord): boolean {
  const sources = record.skill.sources;
  return sources.length === 0 || sources.some((source) => source !== "project");
}

export function isProjectRecord(record: DeviceSkillRecord): boolean {
  return record.skill.projectRoots.length > 0;
}

function holdsProject(skill: DeviceSkill, projectKey: string): boolean {
  return skill.projectRoots.some((root) => folderKey(root) === projectKey);
}

// The records the view considers, before sorting and category filtering.
export function recordsOfView(records: readonly DeviceSkillRecord[], view: DeviceView): DeviceSkillRecord[] {
  const kind = viewKind(view);
  if (kind === "project") {
    const key = folderKey(view.projectFilter ?? "");
    return records.filter((record) => isProjectRecord(record) && holdsProject(record.skill, key));
  }
  if (kind === "agent") {
    return records.filter(
      (record) => isGlobalRecord(record) && record.skill.agentToolTypes.includes(view.toolFilter),
    );
  }
  return records.filter(
    (record) =>
      (isGlobalRecord(record) || isProjectRecord(record)) &&
      record.library !== undefined &&
      !record.library.relPath.startsWith(".spaces/"),
  );
}

// The records whose cloud skill the add-skill dialog marks as added: those
// of the view; in the library view also the space entities, which it does
// not list but which is where a skill added from a space goes.
export function addedRecordsOf(records: readonly DeviceSkillRecord[], view: DeviceView): DeviceSkillRecord[] {
  if (viewKind(view) !== "library") return recordsOfView(records, view);
  return records.filter((record) => (isGlobalRecord(record) || isProjectRecord(record)) && record.library !== undefined);
}

export function firstSeenOf(skill: DeviceSkill, firstSeen: Readonly<Record<string, number>>): number {
  const path = representativePath(skill);
  return path === null ? 0 : (firstSeen[path] ?? 0);
}

// Newest first; equal times in name order.
export function sortByFirstSeen(
  records: readonly DeviceSkillRecord[],
  firstSeen: Readonly<Record<string, number>>,
): DeviceSkillRecord[] {
  const keyed = records.map((record) => ({
    record,
    seen: firstSeenOf(record.skill, firstSeen),
    name: nameKeyOf(record.skill.name),
  }));
  keyed.sort((a, b) => b.seen - a.seen || compareNameKeys(a.name, b.name));
  return keyed.map((entry) => entry.record);
}

// ---------------------------------------------------------------------------
// Categories

export const CATEGORY_ALL = "all";

export function recordCategory(record: DeviceSkillRecord, workspaces: readonly WorkspaceSummary[]): string {
  if (record.source === "personal") return "personal";
  if (record.source === "team") {
    const id = record.library?.workspaceId ?? null;
    const team = id !== null && workspaces.some((space) => space.id === id && space.workspaceType === "team");
    return team ? `team:${id}` : "team:";
  }
  return "local";
}

export interface CategoryOption {
  value: string;
  // A translation key, or the workspace name for a team tab.
  labelKey?: TranslationKey;
  label?: string;
}

export function categoryOptions(
  records: readonly DeviceSkillRecord[],
  workspaces: readonly WorkspaceSummary[],
): CategoryOption[] {
  const present = new Set(records.map((record) => recordCategory(record, workspaces)));
  const options: CategoryOption[] = [{ value: CATEGORY_ALL, labelKey: "deviceSkills.categoryAll" }];
  if (present.has("local")) options.push({ value: "local", labelKey: "deviceSkills.categoryLocal" });
  if (present.has("personal")) options.push({ value: "personal", labelKey: "nav.personalSkills" });
  for (const space of workspaces) {
    if (space.workspaceType === "team" && present.has(`team:${space.id}`)) {
      options.push({ value: `team:${space.id}`, label: space.name });
    }
  }
  if (present.has("team:")) options.push({ value: "team:", labelKey: "nav.teamSkills" });
  return options;
}

export function recordsOfCategory(
  records: readonly DeviceSkillRecord[],
  category: string,
  workspaces: readonly WorkspaceSummary[],
): readonly DeviceSkillRecord[] {
  if (category === CATEGORY_ALL) return records;
  return records.filter((record) => recordCategory(record, workspaces) === category);
}

// ---------------------------------------------------------------------------
// Project filter options

export interface ProjectOption {
  path: string;
  label: string;
  count: number;
}

export function projectFilterOptions(
  records: readonly DeviceSkillRecord[],
  scanSourcePaths: readonly string[],
): ProjectOption[] {
  const byKey = new Map<string, ProjectOption>();
  for (const record of records) {
    if (!isProjectRecord(record)) continue;
    const counted = new Set<string>();
    for (const root of record.skill.projectRoots) {
      const key = folderKey(root);
      if (counted.has(key)) continue;
      counted.add(key);
      const option = byKey.get(key);
      if (option) option.count += 1;
      else byKey.set(key, { path: root, label: sourceDisplayName(root), count: 1 });
    }
  }
  for (const path of scanSourcePaths) {
    const key = folderKey(path);
    if (!byKey.has(key)) byKey.set(key, { path, label: sourceDisplayName(path), count: 0 });
  }
  return [...byKey.values()].sort((a, b) => zhCollator.compare(a.label, b.label));
}

// ---------------------------------------------------------------------------
// Keeping the selection valid

export interface SelectionFixes {
  clearTool: boolean;
  clearProject: boolean;
  resetCategory: boolean;
}

export function selectionFixes(input: {
  selectedAgent: string | null;
  selectedProject: string | null;
  category: string;
  records: readonly DeviceSkillRecord[];
  detectedAgents: readonly AgentDetection[];
  projectOptions: readonly ProjectOption[];
  categoryOptions: readonly CategoryOption[];
}): SelectionFixes {
  const { selectedAgent, selectedProject } = input;
  const clearTool =
    selectedAgent !== null &&
    !input.detectedAgents.some((agent) => agent.toolType === selectedAgent) &&
    !input.records.some((record) => isGlobalRecord(record) && record.skill.agentToolTypes.includes(selectedAgent));
  const clearProject =
    selectedProject !== null &&
    !input.projectOptions.some((option) => folderKey(option.path) === folderKey(selectedProject));
  const resetCategory =
    input.category !== CATEGORY_ALL && !input.categoryOptions.some((option) => option.value === input.category);
  return { clearTool, clearProject, resetCategory };
}

// ---------------------------------------------------------------------------
// Workspaces, roles and deployment health

function workspaceOf(record: DeviceSkillRecord, workspaces: readonly WorkspaceSummary[]): WorkspaceSummary | undefined {
  const id = record.library?.workspaceId ?? null;
  return id === null ? undefined : workspaces.find((space) => space.id === id);
}

// A viewer of a team or creator workspace may not submit to it.
export function isViewerOf(record: DeviceSkillRecord, workspaces: readonly WorkspaceSummary[]): boolean {
  const space = workspaceOf(record, workspaces);
  return space !== undefined && space.workspaceType !== "personal" && space.role === "viewer";
}

// Local changes not yet in the cloud version the record came from.
export function isOffBaseline(record: DeviceSkillRecord): boolean {
  return (
    !record.cloudMissing &&
    record.source !== "local" &&
    (record.actionState === "can_upload" || record.actionState === "conflict")
  );
}

export function projectDeploymentsOf(record: DeviceSkillRecord, project: string): DeploymentRecord[] {
  const key = folderKey(project);
  return (record.library?.deployments ?? []).filter(
    (deployment) =>
      deployment.scope === "project" && deployment.projectRoot !== null && folderKey(deployment.projectRoot) === key,
  );
}

// The library's credential files the record's copies in the project go
// without (the project is a git work tree and the user did not choose to
// give them), each named once.
export function heldBackFiles(record: DeviceSkillRecord, project: string): CredentialFile[] {
  const files = new Map<string, CredentialFile>();
  for (const deployment of projectDeploymentsOf(record, project)) {
    for (const file of deployment.heldBack ?? []) if (!files.has(file.path)) files.set(file.path, file);
  }
  return [...files.values()];
}

// The health of the record's copy in the project. When the skill sits in the
// project more than once, a copy that needs attention speaks for it.
export function projectHealth(record: DeviceSkillRecord, project: string): DeploymentStatus | null {
  const deployments = projectDeploymentsOf(record, project);
  if (deployments.length === 0) return null;
  return (deployments.find((deployment) => deployment.healthStatus !== "ok") ?? deployments[0]).healthStatus;
}

// ---------------------------------------------------------------------------
// Cards

export interface CardContext {
  view: DeviceView;
  signedIn: boolean;
  workspaces: readonly WorkspaceSummary[];
}

export interface BadgeContext extends CardContext {
  t: TranslateFn;
  locale: Locale;
  now: number;
  firstSeen: Readonly<Record<string, number>>;
  // The label of the first level-one tag, "" when none.
  primaryTag(tags: readonly string[]): string;
}

function sourceLabel(record: DeviceSkillRecord, workspaces: readonly WorkspaceSummary[], t: TranslateFn): string {
  if (record.cloudMissing) return t("skillDetail.cloudMissing");
  if (record.source === "personal") return t("deviceSkills.personalLibrary");
  if (record.source === "team") {
    const space = workspaceOf(record, workspaces);
    if (!space) return t("deviceSkills.teamLibrary");
    return space.workspaceType === "personal" ? t("nav.personalSkills") : space.name;
  }
  return "";
}

export function footerBadges(record: DeviceSkillRecord, context: BadgeContext): string[] {
  const { t, locale, now } = context;
  const justNow = t("common.justNow");
  const { skill, library } = record;
  const modified = skill.modifiedAt ?? library?.updatedAt ?? record.latestVersion?.createdAt ?? null;
  let time = "";
  if (modified !== null) {
    time = t("deviceSkills.lastModified", { time: formatRelativeTime(modified, locale, justNow, now) });
  } else {
    const seen = firstSeenOf(skill, context.firstSeen);
    const created = skill.createdAt ?? library?.createdAt ?? (seen > 0 ? seen : null);
    if (created !== null) time = t("deviceSkills.createdAt", { time: formatRelativeTime(created, locale, justNow, now) });
  }
  const badges = library?.cloudSkillId
    ? [sourceLabel(record, context.workspaces, t), context.primaryTag(library.tags), time]
    : [time];
  return badges.filter((badge) => badge !== "");
}

export type TitleExtra =
  | { kind: "status"; labelKey: TranslationKey; modifier: "update" | "deprecated" }
  | { kind: "changes"; labelKey: "deviceSkills.hasChangesBadge" }
  | { kind: "offBaseline"; labelKey: "deviceSkills.offBaselineBadge"; tooltipKey: "deviceSkills.offBaselineTooltip" }
  | { kind: "replacedByLink"; labelKey: "deviceSkills.replacedByLinkBadge"; folder: string }
  | { kind: "heldBack"; labelKey: "deviceSkills.heldBackBadge"; files: CredentialFile[] };

// The skill folder another skills tool's link leads to, in a slot where that
// link replaced this record's own link; null when no slot is so replaced.
export function replacingFolder(record: DeviceSkillRecord): string | null {
  const replaced = record.library?.deployments.find(
    (deployment) => deployment.healthStatus === "link_replaced" && deployment.replacedBy,
  );
  return replaced?.replacedBy ?? null;
}

const HEALTH_BADGES: Partial<Record<DeploymentStatus, { labelKey: TranslationKey; modifier: "update" | "deprecated" }>> = {
  behind: { labelKey: "deviceSkills.projectBehindBadge", modifier: "update" },
  locally_modified: { labelKey: "deviceSkills.projectLocalBadge", modifier: "update" },
  diverged: { labelKey: "deviceSkills.projectDivergedBadge", modifier: "deprecated" },
  target_missing: { labelKey: "deviceSkills.projectMissingBadge", modifier: "deprecated" },
};

export function titleExtras(record: DeviceSkillRecord, context: CardContext): TitleExtra[] {
  const extras: TitleExtra[] = [];
  if (context.view.scope === "project" && context.view.projectFilter !== null) {
    const health = projectHealth(record, context.view.projectFilter);
    const badge = health === null ? undefined : HEALTH_BADGES[health];
    if (badge) extras.push({ kind: "status", ...badge });
    const held = heldBackFiles(record, context.view.projectFilter);
    if (held.length > 0) extras.push({ kind: "heldBack", labelKey: "deviceSkills.heldBackBadge", files: held });
  }
  const folder = replacingFolder(record);
  if (folder !== null) extras.push({ kind: "replacedByLink", labelKey: "deviceSkills.replacedByLinkBadge", folder });
  const viewer = isViewerOf(record, context.workspaces);
  const cloudRecord = !record.cloudMissing && record.source !== "local";
  if (cloudRecord && record.actionState === "can_upload" && !viewer) {
    extras.push({ kind: "changes", labelKey: "deviceSkills.hasChangesBadge" });
  } else if (viewer && isOffBaseline(record)) {
    extras.push({
      kind: "offBaseline",
      labelKey: "deviceSkills.offBaselineBadge",
      tooltipKey: "deviceSkills.offBaselineTooltip",
    });
  }
  return extras;
}

export type RowOperation = "uploading" | "updating" | "retryable_error";
export type ButtonTone = "primary" | "success" | "danger" | "submit" | "warning";
export type ButtonAction = "upload" | "reupload" | "update" | "cloudConflict" | "submitProject" | "retry";

export interface ActionButton {
  // Absent while the row's operation runs (the button is busy).
  action: ButtonAction | null;
  labelKey: TranslationKey;
  tone: ButtonTone;
  busy: boolean;
}

const button = (action: ButtonAction, labelKey: TranslationKey, tone: ButtonTone): ActionButton => ({
  action,
  labelKey,
  tone,
  busy: false,
});

export function actionButton(
  record: DeviceSkillRecord,
  operation: RowOperation | undefined,
  context: CardContext,
): ActionButton | null {
  if (operation === "uploading") return { action: null, labelKey: "deviceSkills.uploading", tone: "primary", busy: true };
  if (operation === "updating") return { action: null, labelKey: "deviceSkills.updating", tone: "success", busy: true };
  if (operation === "retryable_error") return button("retry", "deviceSkills.retry", "danger");
  // The cloud lost the skill: nothing can be submitted to it or taken from
  // it (the detail view offers unbinding, which keeps it as a local skill).
  if (record.cloudMissing && record.source !== "local") return null;
  const viewer = isViewerOf(record, context.workspaces);
  const { view } = context;
  if (
    view.scope === "project" &&
    view.projectFilter !== null &&
    record.library &&
    !viewer &&
    projectHealth(record, view.projectFilter) === "locally_modified"
  ) {
    return button("submitProject", "deviceSkills.submitProject", "submit");
  }
  switch (record.actionState) {
    case "can_upload":
      if (record.source === "local") return button("upload", "deviceSkills.upload", "primary");
      return context.signedIn && !viewer ? button("reupload", "deviceSkills.reupload", "submit") : null;
    case "can_update":
      return button("update", "deviceSkills.update", "success");
    case "conflict":
      return viewer ? button("update", "deviceSkills.update", "warning") : button("cloudConflict", "deviceSkills.conflict", "warning");
    case "idle":
      return viewKind(view) === "library" && context.signedIn && record.library?.listingSyncState === "stale"
        ? button("reupload", "deviceSkills.reupload", "submit")
        : null;
  }
}

export type MenuAction =
  | "openDirectory"
  | "resolveProjectConflict"
  | "redeployProject"
  | "addHeldBackFiles"
  | "resolveLinkReplaced"
  | "viewDetails"
  | "share"
  | "editDisplayInfo"
  | "deployToAgents"
  | "addToProject"
  | "removeProjectDeployment"
  | "uninstall";

export interface MenuEntry {
  action: MenuAction;
  labelKey: TranslationKey;
  danger?: boolean;
  separatorBefore?: boolean;
  // The directory to open, for "openDirectory".
  path?: string;
}

// The directory "打开目录" opens in this view, or null.
export function directoryToOpen(record: DeviceSkillRecord, view: DeviceView): string | null {
  const { skill } = record;
  switch (viewKind(view)) {
    case "project":
      return skill.paths.length === 1 ? representativePath(skill) : null;
    case "agent":
      return skill.observations.find((observation) => observation.agentToolType === view.toolFilter)?.path || null;
    case "library":
      return record.library?.libraryPath || representativePath(skill);
  }
}

export function menuEntries(record: DeviceSkillRecord, context: CardContext): MenuEntry[] {
  const { view } = context;
  const kind = viewKind(view);
  const entries: MenuEntry[] = [];
  const directory = directoryToOpen(record, view);
  if (directory) entries.push({ action: "openDirectory", labelKey: "deviceSkills.openDirectory", path: directory });
  const projectLibraryRecord = kind === "project" && record.library !== undefined && view.projectFilter !== null;
  if (projectLibraryRecord) {
    const health = projectHealth(record, view.projectFilter!);
    if (health === "diverged") {
      entries.push({ action: "resolveProjectConflict", labelKey: "deviceSkills.resolveProjectConflict", danger: true });
    } else if (health === "target_missing") {
      entries.push({ action: "redeployProject", labelKey: "deviceSkills.redeployProject" });
    }
    if (heldBackFiles(record, view.projectFilter!).length > 0) {
      entries.push({ action: "addHeldBackFiles", labelKey: "deviceSkills.addHeldBackFiles" });
    }
  }
  if (record.library?.deployments.some((deployment) => deployment.healthStatus === "link_replaced")) {
    entries.push({ action: "resolveLinkReplaced", labelKey: "deviceSkills.resolveLinkReplaced", danger: true });
  }
  entries.push({ action: "viewDetails", labelKey: "deviceSkills.viewDetails" });
  if (kind === "library") {
    // A link to a cloud skill that is gone would install nothing.
    if (!(record.cloudMissing && record.source !== "local")) entries.push({ action: "share", labelKey: "deviceSkills.share" });
    if (record.library) entries.push({ action: "editDisplayInfo", labelKey: "deviceSkills.editDisplayInfo" });
  }
  entries.push({ action: "deployToAgents", labelKey: "deviceSkills.deployToAgents" });
  entries.push({ action: "addToProject", labelKey: "deviceSkills.addToProject" });
  entries.push(
    projectLibraryRecord
      ? { action: "removeProjectDeployment", labelKey: "deviceSkills.removeProjectDeployment", danger: true, separatorBefore: true }
      : { action: "uninstall", labelKey: "deviceSkills.uninstall", danger: true, separatorBefore: true },
  );
  return entries;
}

// ---------------------------------------------------------------------------
// Cloud-missing mark

// Marks the records whose cloud skill is gone from a fully loaded catalogue
// of one of the account's workspaces, and those of a workspace the service
// no longer shows the account (disbanded, or the account removed): nothing
// can be submitted there, and unbinding keeps the copy as a local skill.
// Records that keep their mark are the same objects, so memoised cards stay
// put.
export function markCloudMissing(
  records: readonly DeviceSkillRecord[],
  catalog: {
    ready: boolean;
    workspaces: readonly WorkspaceSummary[];
    skillKeys: ReadonlySet<string>;
    lostWorkspaceIds?: ReadonlySet<string>;
  },
): DeviceSkillRecord[] {
  return records.map((record) => {
    const cloudSkillId = record.library?.cloudSkillId ?? null;
    const workspaceId = record.library?.workspaceId ?? null;
    const missing =
      cloudSkillId !== null &&
      workspaceId !== null &&
      (catalog.lostWorkspaceIds?.has(workspaceId) ||
        (catalog.ready &&
          catalog.workspaces.some((space) => space.id === workspaceId) &&
          !catalog.skillKeys.has(cloudSkillKey(workspaceId, cloudSkillId))));
    return Boolean(record.cloudMissing) === missing ? record : { ...record, cloudMissing: missing };
  });
}

export function cloudSkillKey(workspaceId: string, cloudSkillId: string): string {
  return `${workspaceId}\u0000${cloudSkillId}`;
}

// ---------------------------------------------------------------------------
// Add-skill dialog

// One tab per workspace, the personal workspace first.
export function addSkillTabs(
  workspaces: readonly WorkspaceSummary[],
  personalLabel: string,
): { id: string; label: string }[] {
  const personal = workspaces.filter((space) => space.workspaceType === "personal");
  const others = workspaces.filter((space) => space.workspaceType !== "personal");
  return [
    ...personal.map((space) => ({ id: space.id, label: personalLabel })),
    ...others.map((space) => ({ id: space.id, label: space.name })),
  ];
}

// The active cloud skills of one workspace, newest first, each marked added
// when a record of the view is attributed to it.
export function addSkillItems(
  cloudSkills: readonly CloudSkill[],
  latestVersions: ReadonlyMap<string, CloudSkillVersion>,
  workspaceId: string,
  viewRecords: readonly DeviceSkillRecord[],
): { item: { skill: CloudSkill; latestVersion: CloudSkillVersion | null }; workspaceId: string; installed: boolean }[] {
  const attributed = new Set(viewRecords.flatMap((record) => (record.library?.cloudSkillId ? [record.library.cloudSkillId] : [])));
  return cloudSkills
    .filter((skill) => skill.workspaceId === workspaceId && skill.lifecycleStatus === "active")
    .sort((a, b) => Date.parse(b.updatedAt) - Date.parse(a.updatedAt))
    .map((skill) => ({
      item: { skill, latestVersion: latestVersions.get(skill.id) ?? null },
      workspaceId,
      installed: attributed.has(skill.id),
    }));
}

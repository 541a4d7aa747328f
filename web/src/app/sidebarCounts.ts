// The entries of the sidebar's local section and their skill counts, worked
// out from what the stores already hold: the library views with their
// deployments, the scanned skills grouped into device skills, the detected
// agent tools and the project scan sources.

import type { LibrarySkillView } from "../bridge/map";
import type { AgentDetection, ScanSource } from "../bridge/map/scan";
import { toolDisplayName, toolLogo } from "../model/toolCatalog";
import type { DeviceSkill } from "../model/deviceSkills";
import { sourceDisplayName } from "../shared/paths";
import { applySavedOrder, reorderVisibleSubset } from "../ui/dragReorder";

// The value of the pinned entry that leads the tool list.
export const ALL_TOOLS = "__all__";

export interface ScopeEntry {
  // A tool type, a project root, or ALL_TOOLS.
  value: string;
  label: string;
  count: number;
  iconUrl?: string;
}

const collator = new Intl.Collator("zh-CN");

// The target paths of every deployment of the views: made once per list of
// views, and only once scanned skills are to be told apart from them.
const targetsOfViews = new WeakMap<readonly LibrarySkillView[], Set<string>>();

function deploymentTargets(views: readonly LibrarySkillView[]): Set<string> {
  let targets = targetsOfViews.get(views);
  if (targets === undefined) {
    targets = new Set<string>();
    for (const view of views) for (const deployment of view.deployments) targets.add(deployment.targetPath);
    targetsOfViews.set(views, targets);
  }
  return targets;
}

function add(counts: Map<string, number>, key: string, amount = 1): void {
  counts.set(key, (counts.get(key) ?? 0) + amount);
}

// Skills per tool: each library deployment into a tool, plus each scanned
// observation in a tool that is not itself a library deployment (those are
// counted once, as deployments). Skills found only in projects do not count
// for tools. Every detected tool is listed, also with 0.
export function countToolSkills(
  views: readonly LibrarySkillView[],
  skills: readonly DeviceSkill[],
  agents: readonly AgentDetection[],
): Map<string, number> {
  const counts = new Map<string, number>();
  for (const agent of agents) add(counts, agent.toolType, 0);
  for (const view of views) {
    for (const deployment of view.deployments) if (deployment.toolType) add(counts, deployment.toolType);
  }
  if (skills.length === 0) return counts;
  const targets = deploymentTargets(views);
  for (const skill of skills) {
    if (skill.sources.every((source) => source === "project")) continue;
    for (const observation of skill.observations) {
      if (observation.agentToolType && !targets.has(observation.path)) add(counts, observation.agentToolType);
    }
  }
  return counts;
}

// Skills per project root: each library entity deployed into the project
// (once, however many of its deployments go there), plus each scanned skill
// of the project none of whose copies is a library deployment. Every
// project scan source is listed, also with 0.
export function countProjectSkills(
  views: readonly LibrarySkillView[],
  skills: readonly DeviceSkill[],
  sources: readonly ScanSource[],
): Map<string, number> {
  const counts = new Map<string, number>();
  for (const source of sources) if (source.kind === "project") add(counts, source.path, 0);
  const roots: string[] = [];
  for (const view of views) {
    roots.length = 0;
    for (const deployment of view.deployments) {
      const root = deployment.projectRoot;
      if (deployment.scope === "project" && root && !roots.includes(root)) roots.push(root);
    }
    for (const root of roots) add(counts, root);
  }
  if (skills.length === 0) return counts;
  const targets = deploymentTargets(views);
  for (const skill of skills) {
    if (skill.projectRoots.length === 0) continue;
    if (skill.observations.some((observation) => targets.has(observation.path))) continue;
    for (const root of skill.projectRoots) add(counts, root);
  }
  return counts;
}

// The library entities outside the cloud spaces' folders.
export function countGlobalSkills(views: readonly LibrarySkillView[]): number {
  return views.filter((view) => !view.relPath.startsWith(".spaces/")).length;
}

function byLabel(a: ScopeEntry, b: ScopeEntry): number {
  return collator.compare(a.label, b.label);
}

// One entry per tool, by display name; the icon is the tool's logo when it has one.
export function toolEntries(counts: ReadonlyMap<string, number>): ScopeEntry[] {
  return [...counts]
    .map(([tool, count]) => {
      const logo = toolLogo(tool);
      const entry: ScopeEntry = { value: tool, label: toolDisplayName(tool), count };
      if (logo !== "") entry.iconUrl = logo;
      return entry;
    })
    .sort(byLabel);
}

// One entry per project root, labelled and sorted by its last path segment.
export function projectEntries(counts: ReadonlyMap<string, number>): ScopeEntry[] {
  return [...counts].map(([root, count]) => ({ value: root, label: sourceDisplayName(root), count })).sort(byLabel);
}

export interface OrderedEntries {
  // Every entry, in the user's order.
  all: ScopeEntry[];
  // The entries shown: all of them, or without the empty ones when collapsed.
  shown: ScopeEntry[];
}

// Entries the saved order does not know come first (in sorted order), then
// the saved ones in the saved order; collapsing hides the empty ones.
export function orderEntries(sorted: readonly ScopeEntry[], saved: readonly string[], collapsed: boolean): OrderedEntries {
  const byValue = new Map(sorted.map((entry) => [entry.value, entry]));
  const all = applySavedOrder(
    sorted.map((entry) => entry.value),
    [...saved],
    "first",
  ).map((value) => byValue.get(value)!);
  return { all, shown: collapsed ? all.filter((entry) => entry.count > 0) : all };
}

// The full order after the shown entries were dragged into `newShownOrder`:
// the shown entries take, in their new order, the places shown entries held.
export function mergeShownOrder(entries: OrderedEntries, newShownOrder: string[]): string[] {
  return reorderVisibleSubset(
    entries.all.map((entry) => entry.value),
    entries.shown.map((entry) => entry.value),
    newShownOrder,
  );
}

// The first tool of the sidebar's tool list (in the user's order) that
// holds skills, or null when none does.
export function firstToolWithSkills(
  views: readonly LibrarySkillView[],
  skills: readonly DeviceSkill[],
  agents: readonly AgentDetection[],
  savedOrder: readonly string[],
): string | null {
  const entries = orderEntries(toolEntries(countToolSkills(views, skills, agents)), savedOrder, true);
  return entries.shown[0]?.value ?? null;
}

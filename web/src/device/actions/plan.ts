// The decisions behind the device skill actions, free of React: which
// targets a dialog offers, whether an install would meet a skill of the same
// folder name, how per-target results count, and what an uninstall removes.

import { BackendError } from "../../bridge/errors";
import type { DeploymentAlignResult, DeploymentRecord, SkillCopyFailure } from "../../bridge/map";
import type { AgentDetection, ScanSource } from "../../bridge/map/scan";
import { deployableAgents, agentSkillsRoot, toolDisplayName } from "../../model/toolCatalog";
import type { DeviceSkill, DeviceSkillRecord } from "../../model/deviceSkills";

// What the page shows: the library as a whole, one tool, or one project.
export interface DeviceSkillView {
  scope: "global" | "project";
  // A tool id, or "library".
  toolFilter: string;
  projectFilter: string | null;
}

export type DeployFocus = "tools" | "projects" | "both";

// Backslashes as "/" and no trailing "/".
export function normalizePath(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "");
}

export function lastPathSegment(path: string): string {
  const parts = normalizePath(path).split("/");
  return parts[parts.length - 1] ?? "";
}

const collator = new Intl.Collator("zh-CN");

// Every project a skill can be placed into: the project scan sources, the
// project roots of every record and of every project deployment, each once,
// by folder name.
export function targetProjects(records: readonly DeviceSkillRecord[], scanSources: readonly ScanSource[]): string[] {
  const byKey = new Map<string, string>();
  const add = (root: string | null | undefined) => {
    if (!root) return;
    const key = normalizePath(root);
    if (!byKey.has(key)) byKey.set(key, root);
  };
  for (const source of scanSources) if (source.kind === "project") add(source.path);
  for (const record of records) {
    for (const root of record.skill.projectRoots) add(root);
    for (const deployment of record.library?.deployments ?? []) {
      if (deployment.scope === "project") add(deployment.projectRoot);
    }
  }
  return [...byKey.values()].sort(
    (a, b) => collator.compare(lastPathSegment(a), lastPathSegment(b)) || (a < b ? -1 : a > b ? 1 : 0),
  );
}

export interface TargetOption {
  key: string;
  kind: "agent" | "project";
  agent?: AgentDetection;
  label: string;
  sublabel: string;
  disabled: boolean;
}

// The options of the install and copy dialogs: the deployable agents unless
// the focus is projects, the target projects unless it is tools. Disabled
// are the targets that already hold the skill: with a library record, those
// holding one of its deployments; with a skill found on the disk (`held`),
// the tools and projects it was found in, where a copy would meet itself.
export function targetOptions(
  agents: readonly AgentDetection[],
  projects: readonly string[],
  focus: DeployFocus,
  deployments: readonly DeploymentRecord[] = [],
  held?: DeviceSkill,
): TargetOption[] {
  const heldTools = new Set(held?.agentToolTypes ?? []);
  const heldProjects = new Set((held?.projectRoots ?? []).map(normalizePath));
  const options: TargetOption[] = [];
  if (focus !== "projects") {
    for (const agent of deployableAgents(agents)) {
      options.push({
        key: agent.instanceId,
        kind: "agent",
        agent,
        label: toolDisplayName(agent.toolType),
        sublabel: agentSkillsRoot(agent),
        disabled:
          heldTools.has(agent.toolType) ||
          deployments.some((d) => d.scope === "agent_global" && d.agentInstanceId === agent.instanceId),
      });
    }
  }
  if (focus !== "tools") {
    for (const root of projects) {
      const key = normalizePath(root);
      options.push({
        key: root,
        kind: "project",
        label: lastPathSegment(root),
        sublabel: root,
        disabled:
          heldProjects.has(key) ||
          deployments.some((d) => d.scope === "project" && d.projectRoot && normalizePath(d.projectRoot) === key),
      });
    }
  }
  return options;
}

export interface ChosenTargets {
  agentIds: string[];
  projectRoots: string[];
}

// The selected keys that name an enabled option, split into agent instance
// ids and project roots, in option order.
export function chosenTargets(options: readonly TargetOption[], selected: readonly string[]): ChosenTargets {
  const keys = new Set(selected);
  const chosen = options.filter((option) => !option.disabled && keys.has(option.key));
  return {
    agentIds: chosen.filter((option) => option.kind === "agent").map((option) => option.key),
    projectRoots: chosen.filter((option) => option.kind === "project").map((option) => option.key),
  };
}

// True when another library skill already sits at one of the targets under
// the folder name this skill would take there.
export function hasNameConflict(
  record: DeviceSkillRecord,
  records: readonly DeviceSkillRecord[],
  targets: ChosenTargets,
): boolean {
  const library = record.library;
  if (!library) return false;
  const folder = lastPathSegment(library.relPath);
  const agentIds = new Set(targets.agentIds);
  const projectPaths = new Set(targets.projectRoots.map((root) => `${normalizePath(root)}/.agents/skills/${folder}`));
  return records.some(
    (other) =>
      other.library !== undefined &&
      other.library.librarySkillId !== library.librarySkillId &&
      other.library.deployments.some((d) =>
        d.scope === "agent_global"
          ? d.agentInstanceId !== null && agentIds.has(d.agentInstanceId) && lastPathSegment(d.targetPath) === folder
          : projectPaths.has(normalizePath(d.targetPath)),
      ),
  );
}

export type CopyFailureReason = "exists" | "toolMissing" | "projectMissing" | "insideSource" | "inLibrary" | "other";

export interface CopyFailure {
  // The target's name as the dialog showed it; empty when the text names
  // none of the targets sent.
  target: string;
  reason: CopyFailureReason;
}

// Each failed target of a plain copy with the name the dialog showed it by
// (empty when it names none of the targets sent).
export function copyFailures(failures: readonly SkillCopyFailure[], options: readonly TargetOption[]): CopyFailure[] {
  return failures.map((failure) => {
    const option = options.find(
      (candidate) => candidate.kind === failure.targetKind && candidate.key === failure.target,
    );
    return { target: option?.label ?? "", reason: failure.reason };
  });
}

export interface DeployCount {
  success: number;
  failed: number;
  // The first failed target's failure: a BackendError when the answer
  // carries it whole, else its text.
  firstError: BackendError | string | null;
  // Where the targets' former content that was not the library's went in
  // the Trash, in order.
  trashed: string[];
}

function failureOf(result: DeploymentAlignResult): BackendError | string {
  return result.failure ? new BackendError(result.failure) : (result.error ?? "");
}

export function countDeployResults(results: readonly DeploymentAlignResult[]): DeployCount {
  const failures = results.filter((result) => !result.success);
  return {
    success: results.length - failures.length,
    failed: failures.length,
    firstError: failures.length > 0 ? failureOf(failures[0]) : null,
    trashed: results.flatMap((result) => result.trashedPaths ?? []),
  };
}

export function isToolView(view: DeviceSkillView): boolean {
  return view.scope === "global" && view.toolFilter !== "library";
}

// The record's deployment into the project shown, if any.
export function projectDeployment(record: DeviceSkillRecord, projectRoot: string | null): DeploymentRecord | null {
  if (!projectRoot || !record.library) return null;
  const key = normalizePath(projectRoot);
  return (
    record.library.deployments.find(
      (d) => d.scope === "project" && d.projectRoot !== null && normalizePath(d.projectRoot) === key,
    ) ?? null
  );
}

export type UninstallPlan =
  // Ask, then remove the entity with every installation.
  | { kind: "confirm-remove-from-library" }
  // Remove the installations in the tool shown, one after another; the
  // library copy stays. `offerLibraryRemoval`: they were all its
  // installations, so removing the entity too is offered (through the
  // confirmation only).
  | { kind: "remove-deployments"; deploymentIds: string[]; offerLibraryRemoval: boolean }
  // Ask, then delete these scanned directories.
  | { kind: "confirm-uninstall-paths"; paths: string[] };

// A library entity is never removed without the confirmation that lists
// what goes: in a tool view the action takes only that tool's
// installations, and an entity shown there without one (the tool reads
// the library copy itself) is only ever offered the confirmation.
export function uninstallPlan(record: DeviceSkillRecord, view: DeviceSkillView): UninstallPlan {
  const tool = isToolView(view) ? view.toolFilter : null;
  const library = record.library;
  if (library) {
    if (tool === null) return { kind: "confirm-remove-from-library" };
    const inTool = library.deployments.filter((d) => d.scope === "agent_global" && d.toolType === tool);
    if (inTool.length === 0) return { kind: "confirm-remove-from-library" };
    return {
      kind: "remove-deployments",
      deploymentIds: inTool.map((d) => d.id),
      offerLibraryRemoval: inTool.length === library.deployments.length,
    };
  }
  if (tool === null) return { kind: "confirm-uninstall-paths", paths: [...record.skill.paths] };
  const paths = record.skill.observations.filter((o) => o.agentToolType === tool).map((o) => o.path);
  return { kind: "confirm-uninstall-paths", paths: [...new Set(paths)] };
}

// A deployment whose removal loses changes made at its target.
export function hasLocalChanges(deployment: DeploymentRecord): boolean {
  return deployment.healthStatus === "locally_modified" || deployment.healthStatus === "diverged";
}

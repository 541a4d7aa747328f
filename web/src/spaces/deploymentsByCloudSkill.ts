// Where this device deploys each cloud skill of an account: from the library
// views, keyed by the cloud skill an entity is attributed to, with its
// deployments grouped into the targets a space page shows (one per agent
// tool type, one per project).

import type { LibrarySkillView } from "../bridge/map";
import { toolDisplayName } from "../model/toolCatalog";
import type { InstallTargetChip } from "../skills/InstalledTargetsStrip";
import { installationsOfDeployments, type RemovedInstallation } from "../sync/uninstallReports";

// One installed target of a space skill: the chip the page shows, with the
// deployments that fall into it (removing the target removes them all) and,
// by deployment id, the cloud installations they are.
export interface SpaceDeploymentTarget extends InstallTargetChip {
  toolType: string | null;
  deploymentIds: string[];
  installations: Record<string, RemovedInstallation>;
}

// `workspaceId` is the space the library skill is attributed in.
export interface SpaceDeploymentEntry {
  librarySkillId: string;
  workspaceId: string;
  targets: SpaceDeploymentTarget[];
}

export type SpaceDeployments = ReadonlyMap<string, SpaceDeploymentEntry>;

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

// Views attributed to another account (or to none) are left out; the first
// view of a cloud skill wins. Deployments without a tool type (agent scope)
// or project root (project scope) have no target and are skipped.
export function deploymentsByCloudSkill(
  views: readonly LibrarySkillView[],
  ownerUserId: string | null,
  toolName: (toolType: string) => string = toolDisplayName,
): Map<string, SpaceDeploymentEntry> {
  const byCloudSkill = new Map<string, SpaceDeploymentEntry>();
  if (!ownerUserId) return byCloudSkill;
  for (const view of views) {
    const attribution = view.attribution;
    if (!attribution || attribution.ownerUserId !== ownerUserId) continue;
    if (byCloudSkill.has(attribution.cloudSkillId)) continue;
    const targets = new Map<string, SpaceDeploymentTarget>();
    for (const deployment of view.deployments) {
      let key: string;
      let target: Omit<SpaceDeploymentTarget, "deploymentIds" | "installations">;
      if (deployment.scope === "agent_global" && deployment.toolType) {
        key = `agent:${deployment.toolType}`;
        target = { key, kind: "agent", toolType: deployment.toolType, name: toolName(deployment.toolType) };
      } else if (deployment.scope === "project" && deployment.projectRoot) {
        key = `project:${deployment.projectRoot}`;
        target = { key, kind: "project", toolType: deployment.toolType, name: lastSegment(deployment.projectRoot) };
      } else {
        continue;
      }
      let grouped = targets.get(key);
      if (!grouped) {
        grouped = { ...target, deploymentIds: [], installations: {} };
        targets.set(key, grouped);
      }
      grouped.deploymentIds.push(deployment.id);
      const [installation] = installationsOfDeployments([deployment]);
      if (installation) grouped.installations[deployment.id] = installation;
    }
    byCloudSkill.set(attribution.cloudSkillId, { librarySkillId: view.id, workspaceId: attribution.workspaceId, targets: [...targets.values()] });
  }
  return byCloudSkill;
}

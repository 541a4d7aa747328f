// The parts of the Personal Skills page that follow from its data alone: the
// agent tools a cloud skill can be installed into, and the removal of one
// installed target's deployments.

import type { AgentDetection } from "../bridge/map/scan";
import { deployableAgents } from "../model/toolCatalog";
import { agentTarget, type InstallTarget } from "../skills/install/cloudInstall";
import type { SpaceDeploymentEntry } from "./deploymentsByCloudSkill";

// The detected agents with a configuration or skill directory, as install
// targets, sorted by the tool's display name.
export function agentInstallTargets(agents: readonly AgentDetection[]): InstallTarget[] {
  return deployableAgents(agents)
    .map(agentTarget)
    .filter((target): target is InstallTarget => target !== null);
}

// Removes every deployment of the entry's target `targetKey`, one after
// another; rejects with the first failure (the deployments before it are
// gone). Answers the target removed, or null when the entry has no such
// target.
export async function removeTargetDeployments(
  entry: SpaceDeploymentEntry,
  targetKey: string,
  removeDeployment: (librarySkillId: string, deploymentId: string) => Promise<unknown>,
): Promise<SpaceDeploymentEntry["targets"][number] | null> {
  const target = entry.targets.find((candidate) => candidate.key === targetKey);
  if (!target) return null;
  for (const deploymentId of target.deploymentIds) await removeDeployment(entry.librarySkillId, deploymentId);
  return target;
}

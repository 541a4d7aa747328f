// Small library, scan and agent records for the sidebar's tests.

import type { DeploymentRecord, LibrarySkillView } from "../bridge/map";
import type { AgentDetection } from "../bridge/map/scan";
import type { DeviceSkill, SkillObservation } from "../model/deviceSkills";

export function deployment(targetPath: string, toolType: string | null, projectRoot: string | null = null): DeploymentRecord {
  return {
    id: targetPath,
    librarySkillId: "",
    targetPath,
    scope: projectRoot ? "project" : "agent_global",
    agentInstanceId: null,
    toolType,
    projectRoot,
    mode: "symlink",
    deployedHash: "",
    healthStatus: "ok",
  };
}

export function view(relPath: string, deployments: DeploymentRecord[] = []): LibrarySkillView {
  return { id: relPath, relPath, deployments } as unknown as LibrarySkillView;
}

export function skill(sources: DeviceSkill["sources"], at: [path: string, tool: string | null, root?: string][]): DeviceSkill {
  const observations = at.map(
    ([path, tool, root]) => ({ path, agentToolType: tool, projectRoot: root ?? null }) as SkillObservation,
  );
  const roots = [...new Set(at.flatMap(([, , root]) => (root ? [root] : [])))];
  return { id: at[0][0], sources, observations, projectRoots: roots } as unknown as DeviceSkill;
}

export function agent(toolType: string): AgentDetection {
  return {
    instanceId: `${toolType}:default`,
    toolType,
    version: null,
    adapter: toolType,
    skillDirs: [],
    configDir: null,
    binaryPath: null,
    detectionSources: [],
  };
}

// Small record builders for the action tests.

import type { DeploymentRecord } from "../bridge/map";
import type { AgentDetection } from "../bridge/map/scan";
import type { DeviceSkillRecord, SkillObservation } from "../model/deviceSkills";

export function agent(toolType: string, configDir = `/home/u/.${toolType}`): AgentDetection {
  return {
    instanceId: `${toolType}:${configDir}`,
    toolType,
    version: null,
    adapter: toolType,
    skillDirs: [`${configDir}/skills`],
    configDir,
    binaryPath: null,
    detectionSources: [],
  };
}

export function deployment(fields: Partial<DeploymentRecord> & Pick<DeploymentRecord, "id" | "targetPath">): DeploymentRecord {
  return {
    librarySkillId: "",
    scope: "agent_global",
    agentInstanceId: null,
    toolType: null,
    projectRoot: null,
    mode: "symlink",
    deployedHash: "h",
    healthStatus: "ok",
    ...fields,
  };
}

// An installation of a library skill in an agent tool.
export function agentDeployment(id: string, tool: AgentDetection, folder: string, extra: Partial<DeploymentRecord> = {}) {
  return deployment({
    id,
    targetPath: `${tool.skillDirs[0]}/${folder}`,
    agentInstanceId: tool.instanceId,
    toolType: tool.toolType,
    ...extra,
  });
}

// A copy of a library skill in a project.
export function projectDeploymentOf(id: string, root: string, folder: string, extra: Partial<DeploymentRecord> = {}) {
  return deployment({
    id,
    targetPath: `${root}/.agents/skills/${folder}`,
    scope: "project",
    projectRoot: root,
    mode: "copy",
    ...extra,
  });
}

export function libraryRecord(id: string, name: string, deployments: DeploymentRecord[] = [], relPath = id): DeviceSkillRecord {
  const observations: SkillObservation[] = deployments.map((d) => ({
    path: d.targetPath,
    contentHash: d.deployedHash,
    directoryHash: d.deployedHash,
    agentToolType: d.toolType,
    projectRoot: d.projectRoot,
    createdAt: null,
    modifiedAt: null,
  }));
  const tools = [...new Set(deployments.map((d) => d.toolType).filter((t): t is string => !!t))];
  const roots = [...new Set(deployments.map((d) => d.projectRoot).filter((r): r is string => !!r))];
  return {
    skill: {
      id: `library:${id}`,
      slug: relPath,
      contentHash: "h",
      directoryHash: "h",
      name,
      icon: null,
      description: "",
      version: null,
      paths: deployments.map((d) => d.targetPath),
      observations,
      agentToolTypes: tools,
      sources: [],
      projectRoots: roots,
      createdAt: null,
      modifiedAt: null,
    },
    source: "local",
    actionState: "can_upload",
    pathStates: [],
    latestVersion: null,
    installations: [],
    library: {
      librarySkillId: id,
      libraryPath: `/home/u/.library/${relPath}`,
      relPath,
      actionState: "can_upload",
      listingSyncState: "not_uploaded",
      coverBlobRef: null,
      displayStyle: null,
      displayTitle: name,
      displayDescription: null,
      displayVersion: null,
      displayIcon: null,
      displayIconSource: null,
      iconTone: 1,
      declaredIcon: null,
      tags: [],
      attributionWorkspaceIds: [],
      deployments,
      ownerUserId: null,
      cloudSkillId: null,
      workspaceId: null,
      workspaceType: null,
      baseVersion: null,
      baseHash: null,
      createdAt: "",
      updatedAt: "",
    },
  };
}

// A skill found only by scanning, seen at the given (tool, path) places.
export function scannedRecord(name: string, places: { tool: string | null; path: string; projectRoot?: string }[]): DeviceSkillRecord {
  const observations: SkillObservation[] = places.map((place) => ({
    path: place.path,
    contentHash: "c",
    directoryHash: "c",
    agentToolType: place.tool,
    projectRoot: place.projectRoot ?? null,
    createdAt: null,
    modifiedAt: null,
  }));
  return {
    skill: {
      id: `global::${name}`,
      slug: name,
      contentHash: "c",
      directoryHash: "c",
      name,
      icon: null,
      description: "",
      version: null,
      paths: places.map((place) => place.path).sort(),
      observations,
      agentToolTypes: [...new Set(places.map((place) => place.tool).filter((t): t is string => !!t))],
      sources: ["tool_installed"],
      projectRoots: [...new Set(places.map((place) => place.projectRoot).filter((r): r is string => !!r))],
      createdAt: null,
      modifiedAt: null,
    },
    source: "local",
    actionState: "can_upload",
    pathStates: [],
    latestVersion: null,
    installations: [],
  };
}

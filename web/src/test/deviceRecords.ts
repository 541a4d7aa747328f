// Small builders of device skill records for tests: a scanned-only skill, a
// library entity with deployments, the deployments themselves, and a
// detected agent tool.

import type { AgentDetection, DeploymentRecord, DeploymentStatus, LibrarySkillView } from "../bridge/map";
import type { DeviceSkill, DeviceSkillLibrary, DeviceSkillRecord, SkillObservation } from "../model/deviceSkills";

export function observation(path: string, fields: Partial<SkillObservation> = {}): SkillObservation {
  return {
    path,
    contentHash: null,
    directoryHash: null,
    agentToolType: null,
    projectRoot: null,
    createdAt: null,
    modifiedAt: null,
    ...fields,
  };
}

export function deviceSkill(name: string, fields: Partial<DeviceSkill> = {}): DeviceSkill {
  return {
    id: `global::${name}`,
    slug: name,
    contentHash: null,
    directoryHash: null,
    name,
    icon: null,
    description: "",
    version: null,
    paths: [],
    observations: [],
    agentToolTypes: [],
    sources: [],
    projectRoots: [],
    createdAt: null,
    modifiedAt: null,
    ...fields,
  };
}

// A skill found by scanning only: in the given tools, or in the given project.
export function scannedRecord(
  name: string,
  where: { tools?: string[]; project?: string },
  fields: Partial<DeviceSkill> = {},
): DeviceSkillRecord {
  const tools = where.tools ?? [];
  const observations = where.project
    ? [observation(`${where.project}/.agents/skills/${name}`, { projectRoot: where.project })]
    : tools.map((tool) => observation(`/home/u/.${tool}/skills/${name}`, { agentToolType: tool }));
  const skill = deviceSkill(name, {
    id: `${where.project ? "project" : "global"}:${where.project ?? ""}:${name}`,
    paths: observations.map((entry) => entry.path),
    observations,
    agentToolTypes: tools,
    sources: where.project ? ["project"] : ["tool_installed"],
    projectRoots: where.project ? [where.project] : [],
    ...fields,
  });
  return {
    skill,
    source: "local",
    actionState: "can_upload",
    pathStates: observations.map((entry) => ({ observation: entry, status: "local_only" })),
    latestVersion: null,
    installations: [],
  };
}

export function deployment(
  target: { tool: string } | { project: string },
  name: string,
  healthStatus: DeploymentStatus = "ok",
): DeploymentRecord {
  const project = "project" in target ? target.project : null;
  const tool = "tool" in target ? target.tool : null;
  return {
    id: `dep-${tool ?? project}-${name}`,
    librarySkillId: `lib-${name}`,
    targetPath: project ? `${project}/.agents/skills/${name}` : `/home/u/.${tool}/skills/${name}`,
    scope: project ? "project" : "agent_global",
    agentInstanceId: tool ? `${tool}:default` : null,
    toolType: tool,
    projectRoot: project,
    mode: "symlink",
    deployedHash: "h",
    healthStatus,
  };
}

// A library entity with its deployments, shaped as the record builder shapes it.
export function libraryRecord(
  name: string,
  deployments: DeploymentRecord[] = [],
  fields: Partial<DeviceSkillLibrary> & Partial<Pick<DeviceSkillRecord, "source" | "actionState" | "cloudMissing">> = {},
): DeviceSkillRecord {
  const { source = "local", actionState = "can_upload", cloudMissing, ...libraryFields } = fields;
  const tools = [...new Set(deployments.flatMap((entry) => (entry.toolType ? [entry.toolType] : [])))];
  const projects = [...new Set(deployments.flatMap((entry) => (entry.projectRoot ? [entry.projectRoot] : [])))];
  const hasAgent = deployments.some((entry) => entry.scope === "agent_global");
  const hasProject = deployments.some((entry) => entry.scope === "project");
  const observations = deployments.map((entry) =>
    observation(entry.targetPath, { contentHash: entry.deployedHash, directoryHash: entry.deployedHash, agentToolType: entry.toolType ?? "" }),
  );
  const skill = deviceSkill(name, {
    id: `library:lib-${name}`,
    contentHash: "h",
    directoryHash: "h",
    paths: deployments.map((entry) => entry.targetPath),
    observations,
    agentToolTypes: tools,
    projectRoots: projects,
    sources: [...(hasAgent ? (["tool_installed"] as const) : []), ...(hasProject ? (["project"] as const) : [])],
  });
  const library: DeviceSkillLibrary = {
    librarySkillId: `lib-${name}`,
    libraryPath: `/home/u/.local/share/library/${name}`,
    relPath: name,
    actionState,
    listingSyncState: "not_uploaded",
    coverBlobRef: null,
    displayStyle: null,
    displayTitle: name,
    displayDescription: null,
    displayVersion: null,
    displayIcon: null,
    displayIconSource: null,
    iconTone: 0,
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
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    ...libraryFields,
  };
  return {
    skill,
    source,
    actionState,
    pathStates: observations.map((entry) => ({ observation: entry, status: "managed" })),
    latestVersion: null,
    installations: [],
    library,
    ...(cloudMissing === undefined ? {} : { cloudMissing }),
  };
}

// A library listing's entry for `name`: a local skill with no deployments
// unless `fields` says otherwise.
export function libraryView(name: string, fields: Partial<LibrarySkillView> = {}): LibrarySkillView {
  return {
    id: `lib-${name}`,
    slug: name,
    relPath: name,
    title: name,
    description: `about ${name}`,
    version: null,
    icon: null,
    iconSource: null,
    iconTone: 0,
    coverBlobRef: null,
    displayStyle: "icon",
    contentHash: `hash-${name}`,
    displayName: null,
    displayDescription: null,
    displayVersion: null,
    tags: [],
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    attribution: null,
    attributionWorkspaceIds: [],
    actionState: "can_upload",
    listingSyncState: "not_uploaded",
    source: "local",
    libraryPath: `/home/u/.local/share/library/${name}`,
    createdAtMs: null,
    modifiedAtMs: null,
    deployments: [],
    declaredIcon: null,
    ...fields,
  };
}

// A detected agent tool whose skills folder is `skills` under `home`.
export const agentDetection = (tool: string, home = `/h/.${tool}`): AgentDetection => ({
  instanceId: `${tool}:${home}`,
  toolType: tool,
  version: null,
  adapter: tool,
  skillDirs: [`${home}/skills`],
  configDir: home,
  binaryPath: null,
  detectionSources: [],
});

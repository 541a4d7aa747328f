// The backend commands behind the device skill actions. None has a browser
// fallback: outside the desktop app each one rejects, and the action shows
// its failure.

import { invoke } from "../../bridge/core";
import type {
  CredentialFile,
  DeploymentAlignResult,
  DeploymentResolution,
  LinkReplacedAction,
  LinkReplacedResolution,
  ProjectDeploymentSync,
  SkillCopyResult,
} from "../../bridge/map";

export interface AddDeploymentRequest {
  librarySkillId: string;
  targetInstanceIds: string[];
  targetProjectRoots: string[];
  replaceConflicts: boolean;
  ownerUserId: string | null;
}

export function addLibrarySkillDeployment(request: AddDeploymentRequest): Promise<DeploymentAlignResult[]> {
  return invoke("add_library_skill_deployment", { ...request });
}

// Before a copy of the skill at `skillPath` into projects: those of them in
// a git work tree and the credential files the copy would carry there.
export function projectCopyCredentials(
  skillPath: string,
  projectRoots: string[],
): Promise<{ files: CredentialFile[]; gitProjects: string[] }> {
  return invoke("project_copy_credentials", { skillPath, projectRoots });
}

export function copySkillToAgents(
  sourcePath: string,
  agentInstanceIds: string[],
  projectRoots: string[],
): Promise<SkillCopyResult> {
  return invoke("copy_skill_to_agents", { sourcePath, agentInstanceIds, projectRoots });
}

export async function removeDeployment(librarySkillId: string, deploymentId: string): Promise<void> {
  await invoke("remove_deployment", { librarySkillId, deploymentId });
}

export async function removeFromLibrary(librarySkillId: string): Promise<void> {
  await invoke("remove_from_library", { librarySkillId });
}

export function resolveLibraryLinkReplaced(
  librarySkillId: string,
  deploymentId: string,
  action: LinkReplacedAction,
): Promise<LinkReplacedResolution> {
  return invoke("resolve_library_link_replaced", { librarySkillId, deploymentId, action });
}

export function pushProjectDeployment(librarySkillId: string, projectRoot: string): Promise<ProjectDeploymentSync> {
  return invoke("push_project_deployment", { librarySkillId, projectRoot });
}

// Gives the project copy the credential files `paths` it went without, then
// pushes it.
export function allowProjectCopyCredentials(
  librarySkillId: string,
  projectRoot: string,
  paths: string[],
): Promise<ProjectDeploymentSync> {
  return invoke("allow_project_copy_credentials", { librarySkillId, projectRoot, paths });
}

export function pullProjectDeployment(librarySkillId: string, projectRoot: string): Promise<ProjectDeploymentSync> {
  return invoke("pull_project_deployment", { librarySkillId, projectRoot });
}

export function resolveProjectDivergence(
  librarySkillId: string,
  projectRoot: string,
  action: DeploymentResolution,
): Promise<ProjectDeploymentSync> {
  return invoke("resolve_project_divergence", { librarySkillId, projectRoot, action });
}

export async function openLocalPath(path: string): Promise<void> {
  await invoke("open_local_path", { path });
}

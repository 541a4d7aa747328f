// Bringing a cloud skill version onto this device: the download of its
// files, the installation into the library and into agent tools or projects,
// the update of a library skill to another version, and the reports of
// installations to the cloud service.
//
// The backend fetches the blobs itself, checks sizes and hashes and writes
// everything or nothing.

import { currentDeviceName, registerDevice } from "../../state/cloudDevice";
import { invoke } from "../../bridge/core";
import type { DeploymentAlignResult } from "../../bridge/map/deployments";
import type { CloudWorkspaceType } from "../../bridge/map/library";
import type { AgentDetection } from "../../bridge/map/scan";
import type { SkillManifest as BridgeManifest } from "../../bridge/map/sync";
import { BackendError, hasBackendCode } from "../../bridge/errors";
import { LocalizedError } from "../../i18n/localizedError";
import { newRequestId } from "../../cloud/transport";
import { downloadSkillFileBlobs } from "../../cloud/operations/blobs";
import { reportAgentTool } from "../../cloud/operations/devices";
import { ackInstallation, createInstallation, failInstallation } from "../../cloud/operations/installations";
import type { CloudSkill, CloudSkillVersion, SkillManifest } from "../../cloud/records";

export const ACK_FAILURE_CODE = "CLIENT_ACK_FAILED";

export const TARGET_DEPLOY_FAILED = "目标部署失败";
export const TARGET_RESULT_MISSING = "安装结果缺少目标部署记录";
export const UPDATE_NEEDS_LIBRARY_SKILL = "只有本地库托管技能支持更新";
export const VERSION_MISSING_SKILL_FILE = "技能缺少 SKILL.md：云端版本 {version} 不完整，未执行更新";

// One place to install to.
export type InstallTarget =
  | { kind: "agent"; key: string; agent: AgentDetection; root: string }
  | { kind: "project"; key: string; projectRoot: string };

export interface TargetInstallOutcome {
  target: InstallTarget;
  success: boolean;
  error?: Error;
}

// How far a download is: files done out of all of them.
export type DownloadProgress = (done: number, total: number) => void;

export interface CloudSkillListing {
  name: string;
  description: string | null;
  icon?: string;
  cover?: string;
  displayStyle: string;
  iconTone?: number;
  version: string | null;
  tags: string[];
}

// The install targets of a detected agent: one with a configuration
// directory or a skill directory, rooted at its first skill directory.
export function agentTarget(agent: AgentDetection): InstallTarget | null {
  const root = agent.skillDirs[0] ?? (agent.configDir ? `${agent.configDir}/skills` : null);
  if (root === null) return null;
  return { kind: "agent", key: agent.instanceId, agent, root };
}

export function projectTarget(projectRoot: string): InstallTarget {
  return { kind: "project", key: projectRoot, projectRoot };
}

// Has the backend fetch every file of `manifest` into a staging of its own
// (each body checked against its declared size and hash before it is kept,
// nothing written to disk) and answers the staging that the install or
// update command then names. A version over the download limits is refused
// before the first request. On failure or abort the staging is discarded
// and the failure thrown.
async function stageForBackend(manifest: SkillManifest, onProgress?: DownloadProgress, signal?: AbortSignal): Promise<string> {
  const stagingId = newRequestId();
  try {
    await downloadSkillFileBlobs(stagingId, manifest.files, { signal, onProgress });
    return stagingId;
  } catch (error) {
    discardStaging(stagingId);
    throw error;
  }
}

function discardStaging(stagingId: string) {
  invoke("discard_staged_cloud_skill_files", { stagingId }).catch(() => undefined);
}

// The manifest the backend reads: its root is the cloud's, else the slug.
function bridgeManifest(manifest: SkillManifest, fallbackRoot: string): BridgeManifest {
  return { ...manifest, rootPath: manifest.rootPath ?? fallbackRoot };
}

const pictureRef = (value: unknown): string | undefined =>
  typeof value === "string" && value !== "" ? value : undefined;

// The listing sent with an install: the cloud skill's display fields and
// the number of the version installed.
export function listingOf(skill: CloudSkill, version: CloudSkillVersion): CloudSkillListing {
  const listing: CloudSkillListing = {
    name: skill.name,
    description: skill.description,
    displayStyle: skill.displayStyle,
    version: version.versionNo,
    tags: skill.tags,
  };
  const icon = pictureRef(skill.icon);
  const cover = pictureRef(skill.cover);
  if (icon !== undefined) listing.icon = icon;
  if (cover !== undefined) listing.cover = cover;
  if (skill.iconTone !== null) listing.iconTone = skill.iconTone;
  return listing;
}

export function isInstallCollision(error: unknown): boolean {
  return hasBackendCode(error, "installCollision") || isLibraryCopyCollision(error);
}

// Whether the install met a library copy of the same slug or content in its
// space (rather than another skill in a tool's or project's slot).
export function isLibraryCopyCollision(error: unknown): boolean {
  return hasBackendCode(error, "libraryCopyCollision");
}

// Whether an update was refused because the library skill holds local
// changes (its details name where a forced update keeps them).
export function isLocalEditsRefusal(error: unknown): boolean {
  return hasBackendCode(error, "localEditsRefused");
}

function errorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

const asError = (error: unknown): Error => (error instanceof Error ? error : new Error(errorMessage(error)));

export interface InstallRequest {
  ownerUserId: string;
  workspaceId: string;
  workspaceType: CloudWorkspaceType;
  skill: Pick<CloudSkill, "id" | "slug">;
  version: CloudSkillVersion;
  targets: readonly InstallTarget[];
  deviceName: string;
  confirmOverwrite?: boolean;
  listing: CloudSkillListing;
  onProgress?: DownloadProgress;
  // Cancels the download; once the files are all there the install goes on.
  signal?: AbortSignal;
  // Called once the files are downloaded and the install starts writing
  // them: from then on `signal` no longer stops it.
  onWriting?: () => void;
}

export interface InstallRun {
  outcomes: TargetInstallOutcome[];
  // The background reports of the agent installations (never rejects).
  reported: Promise<void>;
}

// Installs one version into the library and the targets; one outcome per
// target in the targets' order. A failed download or device registration
// is thrown; a failed install is every target's failure, its text as the
// backend gave it (so that a collision is recognised).
export async function installCloudSkillRun(request: InstallRequest): Promise<InstallRun> {
  const stagedFiles = await stageForBackend(request.version.manifest, request.onProgress, request.signal);
  let deviceId: string;
  try {
    deviceId = await registerDevice(request.deviceName);
  } catch (error) {
    discardStaging(stagedFiles);
    throw error;
  }
  if (request.signal?.aborted) {
    discardStaging(stagedFiles);
    throw request.signal.reason;
  }
  request.onWriting?.();
  const agents = request.targets.filter((t): t is Extract<InstallTarget, { kind: "agent" }> => t.kind === "agent");
  const projects = request.targets.filter((t): t is Extract<InstallTarget, { kind: "project" }> => t.kind === "project");
  let deployments: DeploymentAlignResult[];
  try {
    const answer = await invoke("install_cloud_skill_to_library", {
      ownerUserId: request.ownerUserId,
      directoryName: request.skill.slug,
      manifest: bridgeManifest(request.version.manifest, request.skill.slug),
      stagedFiles,
      cloudSkillId: request.skill.id,
      cloudVersionId: request.version.id,
      workspaceId: request.workspaceId,
      workspaceType: request.workspaceType,
      targetInstanceIds: agents.map((target) => target.agent.instanceId),
      targetProjectRoots: projects.map((target) => target.projectRoot),
      confirmOverwrite: request.confirmOverwrite ?? false,
      listing: request.listing,
    });
    deployments = answer.deployments;
  } catch (error) {
    // Taken by the command as it starts; gone already unless it never did.
    discardStaging(stagedFiles);
    const failure = asError(error);
    return { outcomes: request.targets.map((target) => ({ target, success: false, error: failure })), reported: Promise.resolve() };
  }

  const byProject = new Map<string, DeploymentAlignResult>();
  const byInstance = new Map<string, DeploymentAlignResult>();
  for (const result of deployments) {
    if (result.targetKind === "project") {
      if (result.targetProjectRoot !== null) byProject.set(result.targetProjectRoot, result);
    } else if (result.targetInstanceId !== null) byInstance.set(result.targetInstanceId, result);
  }
  const resultOf = (target: InstallTarget) =>
    target.kind === "project" ? byProject.get(target.projectRoot) : byInstance.get(target.agent.instanceId);

  const installed: ReportTarget[] = [];
  for (const target of agents) {
    const result = resultOf(target);
    if (result?.success) installed.push({ instanceId: target.agent.instanceId, localPath: result.targetPath, agent: target.agent });
  }
  const reported =
    installed.length > 0
      ? reportInstallations({
          workspaceId: request.workspaceId,
          skillId: request.skill.id,
          deviceId,
          version: request.version,
          targets: installed,
        })
      : Promise.resolve();

  const outcomes = request.targets.map((target): TargetInstallOutcome => {
    const result = resultOf(target);
    if (!result) {
      return { target, success: false, error: new LocalizedError("errors.local.targetResultMissing", TARGET_RESULT_MISSING) };
    }
    if (result.success) return { target, success: true };
    if (result.failure) return { target, success: false, error: new BackendError(result.failure) };
    if (result.error) return { target, success: false, error: new Error(result.error) };
    return { target, success: false, error: new LocalizedError("errors.local.targetDeployFailed", TARGET_DEPLOY_FAILED) };
  });
  return { outcomes, reported };
}

export async function installCloudSkill(request: InstallRequest): Promise<TargetInstallOutcome[]> {
  return (await installCloudSkillRun(request)).outcomes;
}

export interface ReportTarget {
  instanceId: string;
  localPath: string;
  agent?: AgentDetection;
}

// Tells the service where the version was installed, one target after the
// other; a failure after the installation record exists marks it failed.
// Never throws.
export async function reportInstallations(request: {
  workspaceId: string;
  skillId: string;
  deviceId: string;
  version: Pick<CloudSkillVersion, "id" | "contentHash">;
  targets: readonly ReportTarget[];
}): Promise<void> {
  for (const target of request.targets) {
    let installationId: string | null = null;
    try {
      if (target.agent) {
        const { instanceId, toolType, version, adapter, configDir, skillDirs } = target.agent;
        await reportAgentTool(request.deviceId, { instanceId, toolType, version, adapter, configDir, skillDirs });
      }
      installationId = await createInstallation(request.workspaceId, request.skillId, {
        deviceId: request.deviceId,
        instanceId: target.instanceId,
        localPath: target.localPath,
      });
      await ackInstallation(installationId, request.version.id, request.version.contentHash);
    } catch {
      if (installationId !== null) await failInstallation(installationId, ACK_FAILURE_CODE).catch(() => undefined);
    }
  }
}

export interface UpdateRequest {
  ownerUserId: string;
  librarySkillId: string | null | undefined;
  version: CloudSkillVersion;
  force: boolean;
  // What to report once updated (all three needed).
  workspaceId?: string | null;
  cloudSkillId?: string | null;
  installations?: readonly { instanceId: string; localPath: string }[];
  onProgress?: DownloadProgress;
  signal?: AbortSignal;
}

// The device's own kept files (.env and the like) the new version replaced
// with files of its own, and the snapshot holding the device's copies.
export interface KeptFilesReplaced {
  files: string[];
  keptAt: string | null;
}

// What an update did besides installing the version: the device's kept
// files it replaced, and where the copy's own changes it replaced are kept
// (a snapshot the skill's detail lists; null when the copy had none).
export interface UpdateEffects {
  keptFilesReplaced: KeptFilesReplaced;
  localEditsKeptAt: string | null;
}

// Moves a library skill to another cloud version. Throws the backend's text
// on failure; the installation reports run in the background.
export async function updateCloudSkillRun(request: UpdateRequest): Promise<{ reported: Promise<void> } & UpdateEffects> {
  refuseVersionWithoutSkillFile(request.version);
  const stagedFiles = await stageForBackend(request.version.manifest, request.onProgress, request.signal);
  let answer: { localEditsKeptAt?: string; replacedKeptFiles?: string[]; keptFilesAt?: string } | null;
  try {
    if (!request.librarySkillId) {
      throw new LocalizedError("errors.local.updateNeedsLibrarySkill", UPDATE_NEEDS_LIBRARY_SKILL);
    }
    answer = await invoke("update_managed_cloud_skill", {
      ownerUserId: request.ownerUserId,
      librarySkillId: request.librarySkillId,
      manifest: bridgeManifest(request.version.manifest, request.version.manifest.rootPath ?? ""),
      stagedFiles,
      cloudVersionId: request.version.id,
      force: request.force,
    });
  } catch (error) {
    discardStaging(stagedFiles);
    throw error;
  }
  const keptFilesReplaced: KeptFilesReplaced = { files: answer?.replacedKeptFiles ?? [], keptAt: answer?.keptFilesAt ?? null };
  const localEditsKeptAt = answer?.localEditsKeptAt ?? null;
  const { workspaceId, cloudSkillId, installations } = request;
  if (!workspaceId || !cloudSkillId || !installations || installations.length === 0) {
    return { reported: Promise.resolve(), keptFilesReplaced, localEditsKeptAt };
  }
  const reported = registerDevice(currentDeviceName()).then(
    (deviceId) =>
      reportInstallations({ workspaceId, skillId: cloudSkillId, deviceId, version: request.version, targets: installations }),
    () => undefined,
  );
  return { reported, keptFilesReplaced, localEditsKeptAt };
}

// A version whose files hold no top-level SKILL.md is one no tool could
// use: an update to it is refused before anything is downloaded, naming the
// version as the page shows it.
export function refuseVersionWithoutSkillFile(version: Pick<CloudSkillVersion, "id" | "versionNo" | "manifest">): void {
  if (version.manifest.files.some((file) => file.path === "SKILL.md")) return;
  const shown = version.versionNo ? `v${version.versionNo}` : version.id;
  throw new LocalizedError("errors.backend.versionMissingSkillFile", VERSION_MISSING_SKILL_FILE.replace("{version}", shown), { version: shown });
}

export async function updateCloudSkill(request: UpdateRequest): Promise<UpdateEffects> {
  const { keptFilesReplaced, localEditsKeptAt } = await updateCloudSkillRun(request);
  return { keptFilesReplaced, localEditsKeptAt };
}

// Whether moving to `version` brings executable files.
export function versionIsRisky(version: Pick<CloudSkillVersion, "manifest">): boolean {
  return version.manifest.files.some((file) => file.executable);
}

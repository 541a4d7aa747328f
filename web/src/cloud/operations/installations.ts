// Installations, install prompts, trials and conflicts.

import { list, nothing, nullable, record, string, type Decoder } from "../decode";
import { serverErrorMessage } from "../../i18n/serverErrors";
import { cloudLocale } from "../context";
import { ApiError, isApiError } from "../../errors/cloudErrors";
import { get, send, seg, slow } from "./common";

const skill = (workspaceId: string, skillId: string) => `/v1/workspaces/${seg(workspaceId)}/skills/${seg(skillId)}`;

export interface InstallationPlace {
  deviceId: string;
  instanceId: string;
  localPath: string;
}

export async function createInstallation(workspaceId: string, skillId: string, place: InstallationPlace): Promise<string> {
  const answer = await send(record<{ id: string }>({ id: string }), "POST", `${skill(workspaceId, skillId)}/installations`, { ...place });
  return answer.id;
}

export function ackInstallation(installationId: string, versionId: string, contentHash: string): Promise<void> {
  return send(nothing, "POST", `/v1/installations/${seg(installationId)}/ack`, { versionId, contentHash });
}

export function failInstallation(installationId: string, errorCode: string): Promise<void> {
  return send(nothing, "POST", `/v1/installations/${seg(installationId)}/fail`, { errorCode });
}

export function uninstallInstallation(workspaceId: string, skillId: string, place: InstallationPlace): Promise<void> {
  return send(nothing, "POST", `${skill(workspaceId, skillId)}/installations/uninstall`, { ...place });
}

export async function createInstallPrompt(workspaceId: string, skillId: string, versionId: string): Promise<string> {
  const answer = await send(record<{ installUrl: string }>({ installUrl: string }), "POST", "/v1/install-prompts", { workspaceId, skillId, versionId }, slow());
  return answer.installUrl;
}

// A space the account no longer sees answers a trial with a bare 404: it is
// told as the space's loss of access, as on the space's own paths.
export async function createSkillTrial(workspaceId: string, skillIds: string[]): Promise<string> {
  try {
    const answer = await send(record<{ useUrl: string }>({ useUrl: string }), "POST", "/v1/skill-trials", { workspaceId, skillIds }, slow());
    return answer.useUrl;
  } catch (error) {
    if (!isApiError(error) || error.status !== 404 || (error.code !== undefined && error.code !== "NOT_FOUND")) throw error;
    const message = serverErrorMessage(cloudLocale(), "WORKSPACE_NOT_VISIBLE", error.message);
    throw new ApiError(message, { status: error.status, code: error.code, requestId: error.requestId });
  }
}

// A version that was sent on a base the cloud had already moved past:
// "pending" until one side is kept. The hashes are the contents of the two
// sides, the sent one (local) and the cloud's latest (remote).
export interface Conflict {
  id: string;
  status: string;
  skillId: string;
  localHash: string | null;
  remoteHash: string | null;
  // What the service tells of the two sides, where it does: the cloud's
  // version the local side met, the number the device meant to make, when
  // and from which device it was sent.
  remoteVersionId?: string | null;
  localVersionNo?: string | null;
  deviceId?: string | null;
  deviceName?: string | null;
  createdAt?: string | null;
}

const decodeConflict: Decoder<Conflict> = record<Conflict>({
  id: string,
  status: string,
  skillId: string,
  localHash: nullable(string),
  remoteHash: nullable(string),
  remoteVersionId: nullable(string),
  localVersionNo: nullable(string),
  deviceId: nullable(string),
  deviceName: nullable(string),
  createdAt: nullable(string),
});

export function listConflicts(): Promise<Conflict[]> {
  return get(list(decodeConflict), "/v1/conflicts");
}

export function resolveConflict(conflictId: string, resolution: "keep_local" | "keep_remote"): Promise<void> {
  return send(nothing, "POST", `/v1/conflicts/${seg(conflictId)}/resolve`, { resolution });
}

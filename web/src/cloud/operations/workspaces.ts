// Workspaces, their members and invitations.

import { boolean, decodeError, list, nothing, nullable, number, record, type Decoder } from "../decode";
import { CloudError } from "../../errors/cloudErrors";
import {
  decodeInvite,
  decodeMember,
  decodeWorkspace,
  type CloudWorkspace,
  type WorkspaceInvite,
  type WorkspaceMember,
  type WorkspaceRole,
  type WorkspaceType,
} from "../records";
import { download, get, send, seg } from "./common";

const ws = (id: string) => `/v1/workspaces/${seg(id)}`;

export function listWorkspaces(): Promise<CloudWorkspace[]> {
  return get(list(decodeWorkspace), "/v1/workspaces");
}

export interface NewWorkspace {
  name: string;
  workspaceType: Exclude<WorkspaceType, "personal">;
  description?: string | null;
  avatarBlobHash?: string | null;
}

export function createWorkspace(input: NewWorkspace): Promise<CloudWorkspace> {
  return send(decodeWorkspace, "POST", "/v1/workspaces", { ...input });
}

export interface TeamQuota {
  maxFreeCreations: number;
  ownedTeams: number;
}

const decodeQuota: Decoder<TeamQuota> = record<TeamQuota>({ maxFreeCreations: number, ownedTeams: number });

export function getTeamQuota(): Promise<TeamQuota> {
  return get(decodeQuota, "/v1/workspaces/team-quota");
}

export function updateWorkspace(
  workspaceId: string,
  changes: { name?: string; description?: string | null; avatarBlobHash?: string | null },
): Promise<CloudWorkspace> {
  return send(decodeWorkspace, "PATCH", ws(workspaceId), { ...changes });
}

export function deleteWorkspace(workspaceId: string): Promise<void> {
  return send(nothing, "DELETE", ws(workspaceId));
}

export function listMembers(workspaceId: string): Promise<WorkspaceMember[]> {
  return get(list(decodeMember), `${ws(workspaceId)}/members`);
}

export function updateMemberRole(workspaceId: string, userId: string, role: WorkspaceRole): Promise<void> {
  return send(nothing, "PATCH", `${ws(workspaceId)}/members/${seg(userId)}`, { role });
}

export function removeMember(workspaceId: string, userId: string): Promise<void> {
  return send(nothing, "DELETE", `${ws(workspaceId)}/members/${seg(userId)}`);
}

export function transferOwnership(workspaceId: string, userId: string): Promise<void> {
  return send(nothing, "POST", `${ws(workspaceId)}/transfer-ownership`, { userId });
}

export function leaveWorkspace(workspaceId: string): Promise<void> {
  return send(nothing, "POST", `${ws(workspaceId)}/leave`);
}

// The current invitation, or null when there is none.
export function getInviteLink(workspaceId: string): Promise<WorkspaceInvite | null> {
  return get(nullable(decodeInvite), `${ws(workspaceId)}/invite-link`);
}

export async function createInviteCode(workspaceId: string, role: WorkspaceRole): Promise<WorkspaceInvite> {
  const invite = await send(decodeInvite, "POST", `${ws(workspaceId)}/invite-code`, { role });
  if (!invite.code) throw decodeError("code", "an invitation code");
  return invite;
}

export function endInvite(workspaceId: string, invitationId: string): Promise<void> {
  return send(nothing, "DELETE", `${ws(workspaceId)}/invite-link/${seg(invitationId)}`);
}

export interface JoinAnswer {
  workspace: CloudWorkspace;
  joined: boolean;
}

const decodeJoin: Decoder<JoinAnswer> = record<JoinAnswer>({ workspace: decodeWorkspace, joined: boolean });

export function joinByCode(code: string): Promise<JoinAnswer> {
  return send(decodeJoin, "POST", "/v1/invite-code/join", { code });
}

// A workspace's avatar: its `avatarUrl` is an API path.
export function fetchWorkspaceAvatar(avatarPath: string): Promise<Blob> {
  if (!avatarPath.startsWith("/v1/")) return Promise.reject(new CloudError("decode", "avatar path outside /v1/"));
  return download(avatarPath, "头像加载失败");
}


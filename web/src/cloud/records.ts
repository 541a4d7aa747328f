// The cloud records the interface reads, each with its decoder: the fields
// the interface relies on are checked, defaults filled in, and every other
// field kept as sent.

import {
  boolean,
  list,
  nullable,
  number,
  object,
  oneOf,
  record,
  string,
  unknownValue,
  withDefault,
  type Decoder,
} from "./decode";
import type { AuthSession } from "./session";

const text = nullable(string);
const count = nullable(number);

export interface AuthUser {
  id: string;
  username: string | null;
  email: string | null;
  phone: string | null;
  githubLogin: string | null;
  avatarUrl: string | null;
}

export const decodeAuthUser: Decoder<AuthUser> = record<AuthUser>({
  id: string,
  username: text,
  email: text,
  phone: text,
  githubLogin: text,
  avatarUrl: text,
});

export const decodeAuthSession: Decoder<AuthSession & { user: AuthUser }> = (value, path = "") => {
  const source = object(value, path);
  const session = record<{ accessToken: string; expiresAt: string; user: AuthUser }>({
    accessToken: string,
    expiresAt: string,
    user: decodeAuthUser,
  })(source, path);
  // Only a present key says anything about the refresh token: keep its
  // absence as absence.
  if ("refreshToken" in source) (session as Record<string, unknown>).refreshToken = text(source.refreshToken, `${path}.refreshToken`);
  return session;
};

export type WorkspaceType = "personal" | "team" | "creator";
export type WorkspaceRole = "owner" | "admin" | "member" | "viewer";

export interface CloudWorkspace {
  id: string;
  workspaceType: WorkspaceType;
  name: string;
  role: WorkspaceRole;
  memberCount: number | null;
  updatedAt: string | null;
  description: string | null;
  avatarUrl: string | null;
  isDefault: boolean;
}

export const decodeWorkspace: Decoder<CloudWorkspace> = record<CloudWorkspace>({
  id: string,
  workspaceType: oneOf("personal", "team", "creator"),
  name: string,
  role: oneOf("owner", "admin", "member", "viewer"),
  memberCount: count,
  updatedAt: text,
  description: text,
  avatarUrl: text,
  isDefault: withDefault(boolean, () => false),
});

export interface WorkspaceMember {
  userId: string;
  username: string | null;
  email: string | null;
  githubLogin: string | null;
  avatarUrl: string | null;
  role: WorkspaceRole;
  joinedAt: string | null;
}

export const decodeMember: Decoder<WorkspaceMember> = record<WorkspaceMember>({
  userId: string,
  username: text,
  email: text,
  githubLogin: text,
  avatarUrl: text,
  role: oneOf("owner", "admin", "member", "viewer"),
  joinedAt: text,
});

export interface WorkspaceInvite {
  id: string;
  role: string;
  code: string | null;
  url: string | null;
  expiresAt: string | null;
  // The user id of whoever made it, and its space.
  createdBy: string | null;
  workspaceId: string | null;
}

export const decodeInvite: Decoder<WorkspaceInvite> = record<WorkspaceInvite>({
  id: string,
  role: string,
  code: text,
  url: text,
  expiresAt: text,
  createdBy: text,
  workspaceId: text,
});

export type MediaRef = unknown;

export interface CloudSkill {
  id: string;
  workspaceId: string;
  createdByUserId: string | null;
  name: string;
  slug: string;
  description: string | null;
  visibility: string | null;
  latestVersionId: string | null;
  lifecycleStatus: string | null;
  deprecationReason: string | null;
  replacementSkillId: string | null;
  icon: MediaRef;
  cover: MediaRef | null;
  displayStyle: "icon" | "cover";
  iconTone: number | null;
  tags: string[];
  sourceKind: string | null;
  sourceKey: string | null;
  sourceUrl: string | null;
  sourceMeta: Record<string, unknown>;
  importChannel: string | null;
  updatedAt: string | null;
}

const skillFields = record<Omit<CloudSkill, "displayStyle">>({
  id: string,
  workspaceId: string,
  createdByUserId: text,
  name: string,
  slug: string,
  description: text,
  visibility: text,
  latestVersionId: text,
  lifecycleStatus: text,
  deprecationReason: text,
  replacementSkillId: text,
  icon: unknownValue,
  cover: nullable(unknownValue),
  iconTone: count,
  tags: withDefault(list(string), () => []),
  sourceKind: text,
  sourceKey: text,
  sourceUrl: text,
  sourceMeta: withDefault(object, () => ({})),
  importChannel: text,
  updatedAt: text,
});

export const decodeSkill: Decoder<CloudSkill> = (value, path = "") => {
  const skill = skillFields(value, path);
  const style = (value as Record<string, unknown>).displayStyle;
  const displayStyle: "icon" | "cover" =
    style === "icon" || style === "cover" ? style : skill.cover !== null ? "cover" : "icon";
  return { ...skill, displayStyle };
};

export interface ManifestFile {
  path: string;
  blobHash: string;
  size: number;
  mime: string | null;
  executable: boolean;
}

export interface SkillManifest {
  rootPath: string | null;
  contentHash: string;
  totalSize: number;
  files: ManifestFile[];
  declaredIcon: string | null;
}

export const decodeManifest: Decoder<SkillManifest> = record<SkillManifest>({
  rootPath: text,
  contentHash: string,
  totalSize: number,
  files: list(
    record<ManifestFile>({
      path: string,
      blobHash: string,
      size: number,
      mime: text,
      executable: withDefault(boolean, () => false),
    }),
  ),
  declaredIcon: text,
});

export interface CloudSkillVersion {
  id: string;
  skillId: string;
  versionNo: string | null;
  baseVersionId: string | null;
  contentHash: string;
  manifest: SkillManifest;
  releaseNotes: string | null;
  createdByUserId: string | null;
  createdByDisplayName: string | null;
  // The device that sent the version and its registered name, where the
  // service tells them.
  deviceId?: string | null;
  deviceName?: string | null;
  moderationStatus: string | null;
  remoteMode: string | null;
  createdAt: string | null;
}

export const decodeVersion: Decoder<CloudSkillVersion> = record<CloudSkillVersion>({
  id: string,
  skillId: string,
  versionNo: text,
  baseVersionId: text,
  contentHash: string,
  manifest: decodeManifest,
  releaseNotes: text,
  createdByUserId: text,
  createdByDisplayName: text,
  deviceId: text,
  deviceName: text,
  moderationStatus: text,
  remoteMode: text,
  createdAt: text,
});

export interface CloudInstallation {
  id: string;
  skillId: string;
  workspaceId: string;
  deviceId: string;
  instanceId: string | null;
  toolType: string | null;
  localPath: string | null;
  status: string | null;
  installedVersionId: string | null;
  baseHash: string | null;
  updatedAt: string | null;
}

export const decodeInstallation: Decoder<CloudInstallation> = record<CloudInstallation>({
  id: string,
  skillId: string,
  workspaceId: string,
  deviceId: string,
  instanceId: text,
  toolType: text,
  localPath: text,
  status: text,
  installedVersionId: text,
  baseHash: text,
  updatedAt: text,
});

export interface SkillCatalogItem {
  skill: CloudSkill;
  latestVersion: CloudSkillVersion | null;
  installations: CloudInstallation[];
}

export const decodeCatalogItem: Decoder<SkillCatalogItem> = record<SkillCatalogItem>({
  skill: decodeSkill,
  latestVersion: nullable(decodeVersion),
  installations: withDefault(list(decodeInstallation), () => []),
});

export interface SyncIndexEntry {
  skillId: string;
  slug: string;
  name: string;
  description: string | null;
  latestVersionId: string | null;
  latestVersionNo: string | null;
  latestContentHash: string | null;
  icon: MediaRef;
  cover: MediaRef | null;
  displayStyle: string | null;
  tags: string[];
  workspaceId: string;
}

export const decodeSyncEntry: Decoder<Omit<SyncIndexEntry, "workspaceId">> = record<Omit<SyncIndexEntry, "workspaceId">>({
  skillId: string,
  slug: string,
  name: string,
  description: text,
  latestVersionId: text,
  latestVersionNo: text,
  latestContentHash: text,
  icon: unknownValue,
  cover: nullable(unknownValue),
  displayStyle: text,
  tags: withDefault(list(string), () => []),
});

// The skills of this device as the pages show them.

import type { CloudWorkspaceType, DeploymentRecord, SkillDisplayStyle, SkillIconSource } from "../bridge/map";
import type { SkillEntrySource } from "../bridge/map/scan";

// One place where a skill was seen.
export interface SkillObservation {
  path: string;
  contentHash: string | null;
  directoryHash: string | null;
  agentToolType: string | null;
  projectRoot: string | null;
  createdAt: number | null;
  modifiedAt: number | null;
}

// One skill as the Device Skills page shows it: scan entries grouped by
// kind, project root and slug, or one library entity.
export interface DeviceSkill {
  id: string;
  slug: string | null;
  contentHash: string | null;
  directoryHash: string | null;
  name: string;
  icon: string | null;
  description: string;
  version: string | null;
  paths: string[];
  observations: SkillObservation[];
  agentToolTypes: string[];
  sources: SkillEntrySource[];
  projectRoots: string[];
  createdAt: number | null;
  modifiedAt: number | null;
}

export type RecordSource = "local" | "personal" | "team";
export type ActionState = "idle" | "can_upload" | "can_update" | "conflict";
export type ListingSyncState = "not_uploaded" | "synced" | "stale";

// The library part of a record built from a library view.
export interface DeviceSkillLibrary {
  librarySkillId: string;
  libraryPath: string;
  relPath: string;
  actionState: ActionState;
  listingSyncState: ListingSyncState;
  coverBlobRef: string | null;
  displayStyle: SkillDisplayStyle | null;
  displayTitle: string | null;
  displayDescription: string | null;
  displayVersion: string | null;
  displayIcon: string | null;
  displayIconSource: SkillIconSource | null;
  iconTone: number;
  declaredIcon: string | null;
  tags: string[];
  attributionWorkspaceIds: string[];
  deployments: DeploymentRecord[];
  ownerUserId: string | null;
  cloudSkillId: string | null;
  workspaceId: string | null;
  workspaceType: CloudWorkspaceType | null;
  baseVersion: string | null;
  baseHash: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface PathState {
  observation: SkillObservation;
  status: "managed" | "local_only";
}

// The cloud records a device record may carry. They stay empty until an
// account is signed in; the shapes are the cloud service's.
export interface CloudSkillVersion {
  id: string;
  skillId: string;
  versionNo: string;
  contentHash: string;
  manifest?: { files: { path: string; executable: boolean }[]; declaredIcon?: string | null } | null;
  createdAt: string;
}

// A skill of a cloud space.
export interface CloudSkill {
  id: string;
  workspaceId: string;
  createdByUserId: string;
  name: string;
  slug: string;
  description: string;
  visibility: string;
  latestVersionId: string | null;
  lifecycleStatus: string;
  deprecationReason: string | null;
  replacementSkillId: string | null;
  icon: string | null;
  cover: string | null;
  displayStyle: SkillDisplayStyle;
  iconTone: number | null;
  tags: string[];
  sourceKind: string | null;
  sourceKey: string | null;
  sourceUrl: string | null;
  sourceMeta: Record<string, unknown>;
  importChannel: string | null;
  updatedAt: string;
}

export interface CloudInstallation {
  id: string;
  skillId: string;
  workspaceId: string;
  deviceId: string;
  instanceId: string | null;
  toolType: string | null;
  localPath: string | null;
  status: string;
  installedVersionId: string | null;
  baseHash: string | null;
  updatedAt: string;
}

// One element of a space's skill catalogue.
export interface SkillCatalogItem {
  skill: CloudSkill;
  latestVersion: CloudSkillVersion | null;
  installations: CloudInstallation[];
}

// The one record shape every card, menu and detail of the Device Skills page works on.
export interface DeviceSkillRecord {
  skill: DeviceSkill;
  source: RecordSource;
  actionState: ActionState;
  pathStates: PathState[];
  latestVersion: CloudSkillVersion | null;
  installations: CloudInstallation[];
  library?: DeviceSkillLibrary;
  cloudMissing?: boolean;
}

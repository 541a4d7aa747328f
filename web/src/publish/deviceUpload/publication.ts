// What the Device Skills page's uploads hand to the publish routine: one
// entry per skill, each with the library entity it uploads and the manifest
// of that entity.

import type { CloudWorkspaceType, SkillDisplayStyle, SkillIconSource } from "../../bridge/map";
import type { SkillManifest, WorkspaceType } from "../../cloud/records";
import type { UploadResult } from "../uploadEngine";

// The space an upload goes to.
export interface UploadTarget {
  workspaceId: string;
  workspaceType: WorkspaceType;
  label?: string;
}

export interface PublicationSkill {
  id: string;
  name: string;
  description: string | null;
}

export interface LibrarySource {
  librarySkillId: string;
  libraryPath: string;
  cloudSkillId: string | null;
  // The cloud version the library copy was made from.
  baseVersionId?: string | null;
  workspaceId: string | null;
  workspaceType: WorkspaceType | null;
  iconReference: string | null;
  iconSource: SkillIconSource | null;
  coverBlobRef: string | null;
  displayStyle: SkillDisplayStyle | null;
  iconTone: number | null;
  tags: string[];
  // The entity the upload started from when it was copied into the target
  // space; its deployments move to the copy once the upload succeeded.
  rehomeFromLibrarySkillId: string | null;
}

export interface PublicationEntry {
  skill: PublicationSkill;
  prepared: { path: string; manifest: SkillManifest };
  librarySource: LibrarySource | null;
  // The cloud skill an earlier attempt of this publication landed on.
  landedCloudSkillId?: string | null;
  // An earlier attempt found the cloud skill the user chose gone, or being
  // filled by another device: the skill is matched again.
  targetMoved?: boolean;
  // Credential files of the manifest the user did not keep in.
  leaveOut?: string[];
}

export interface Publication {
  mode: "claim" | "version";
  entries: PublicationEntry[];
}

export type PublicationOutcome =
  // `versionMade` is false when the service already held the content as the
  // skill's latest version: then `versionNo` names that version.
  | {
      kind: "success";
      mode: Publication["mode"];
      skillName: string;
      succeededCount: number;
      workspaceId: string;
      versionMade: boolean;
      versionNo: string | null;
    }
  | { kind: "failure"; phase: "prepare"; error: unknown }
  | { kind: "failure"; phase: "publish"; mode: Publication["mode"]; error: unknown; failedCount: number };

export const NO_LIBRARY_SOURCE = "技能需先保存到本机后再上传";

// The manifest shape the backend answers, as the cloud records hold it.
export function cloudManifest(manifest: {
  rootPath: string;
  contentHash: string;
  totalSize: number;
  files: SkillManifest["files"];
  declaredIcon?: string | null;
}): SkillManifest {
  return { ...manifest, declaredIcon: manifest.declaredIcon ?? null };
}

// A library copy tied to its cloud skill, as a new version of it is
// submitted.
export interface TiedCopy {
  ownerUserId: string;
  librarySkillId: string;
  libraryPath: string;
  cloudSkillId: string;
  workspaceId: string;
  workspaceType: CloudWorkspaceType;
  // The version the copy was made from.
  baseVersion: string | null;
}

export interface SubmitRequest {
  deviceName: string;
  name: string;
  description: string | null;
  versionNo: string;
  releaseNotes: string | null;
  iconReference: string | null;
  iconSource: "author" | "custom" | null;
  coverBlobRef?: string | null;
  displayStyle?: "icon" | "cover";
  iconTone?: number;
  tags?: string[];
  // Credential files the user keeps in the upload; every other one stays
  // on this device.
  keptCredentialFiles?: readonly string[];
}

export type SubmitOutcome =
  // A new version, now the skill's latest (or under review after it).
  | { kind: "published"; result: UploadResult }
  // The service's latest already held this content: no version was made.
  | { kind: "unchanged"; result: UploadResult }
  // Another version came first: the service holds both sides as a conflict.
  | { kind: "conflict" }
  // The number is not above every version the service holds now.
  | { kind: "number_taken"; highest: string | null }
  | { kind: "lost"; what: "space" | "skill" }
  | { kind: "failed"; error: unknown };

// The submission of a new version of a tied copy (sync/copy/submitVersion):
// the page hands it to the forms that end in one.
export type SubmitVersion = (copy: TiedCopy, request: SubmitRequest) => Promise<SubmitOutcome>;

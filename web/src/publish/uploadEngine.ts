// Putting one local skill directory into a cloud space as a version of a
// cloud skill. Every cloud call is made here; the backend only reads files
// and manifests and records the outcome in the library.

import type { CloudSkill, SkillManifest } from "../cloud/records";
import type { WorkspaceType } from "../cloud/records";

export interface UploadSourceDescriptor {
  kind: "github" | "skillhub";
  key: string;
  url: string;
  meta?: unknown;
  channel?: string;
}

export interface UploadIdentityTarget {
  kind: "cloud_skill";
  cloudSkillId: string;
}

export interface UploadRequest {
  workspaceId: string;
  name: string;
  description: string | null;
  skillPath: string;
  manifest: SkillManifest;
  deviceName: string;
  versionNo: string;
  releaseNotes?: string | null;
  iconReference: string | null;
  iconSource: "author" | "custom" | null;
  coverBlobRef?: string | null;
  displayStyle?: "icon" | "cover";
  iconTone?: number;
  iconToneFallback?: number;
  tags?: string[];
  source?: UploadSourceDescriptor;
  identityTarget?: UploadIdentityTarget;
  missingSkillMessage?: string;
}

export type ReviewStatus = "approved" | "pending" | "rejected";

export interface UploadResult {
  cloudSkillId: string;
  cloudVersionId: string;
  cloudSkill: CloudSkill;
  manifest: SkillManifest;
  reviewStatus: ReviewStatus;
}

export interface LibraryUploadArgs {
  workspaceId: string;
  workspaceType: WorkspaceType;
  ownerUserId: string;
  deviceName: string;
  librarySkillId: string;
  libraryPath: string;
  manifest: SkillManifest;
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
  cloudSkillId: string | null;
  missingSkillMessage?: string;
}

function notBuilt(): never {
  throw new Error("upload engine not built yet");
}

export async function uploadSkill(_request: UploadRequest): Promise<UploadResult> {
  notBuilt();
}

export async function uploadLibrarySkill(_args: LibraryUploadArgs): Promise<UploadResult> {
  notBuilt();
}

export function checkManifestLimits(_manifest: SkillManifest): void {
  notBuilt();
}

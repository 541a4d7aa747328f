// The library commands the cloud flows call: installing and updating cloud
// skills, where an upload lands, attributing entities to their cloud skills
// (claims and reclaim), moving placements between entities, display fields,
// icons and covers, the identity index and the cache of cloud media.

import type { BackendErrorFields } from "../errors";
import type { DeploymentAlignResult } from "./deployments";
import type { CloudWorkspaceType, SkillDisplayStyle } from "./library";
import type { SkillManifest } from "./sync";
import type { JsonBytes } from "./types";

// A cloud skill's display fields; every one may be missing.
export interface CloudSkillListing {
  name?: string | null;
  description?: string | null;
  icon?: string | null;
  cover?: string | null;
  displayStyle?: string | null;
  version?: string | null;
  tags?: string[] | null;
  iconTone?: number | null;
}

// One downloaded file: its manifest path and its bytes (a list of numbers,
// or the same bytes as standard Base64 text).
export interface DownloadedSkillFile {
  path: string;
  content: JsonBytes | string;
}

// A snapshot an update or a restore kept of an entity: when (UTC,
// "YYYY-MM-DD HH:MM:SS"), the cloud versions it stood between, what it holds,
// and the hash of that content (empty when it cannot be read).
export interface UpdateSnapshot {
  id: string;
  path: string;
  createdAt: string;
  previousVersionId: string;
  installedVersionId: string;
  files: string[];
  totalSize: number;
  contentHash: string;
  unreadable: string | null;
}

export interface LibraryInstallResult {
  librarySkillId: string;
  deployments: DeploymentAlignResult[];
}

// Where an upload to a space lands: an entity ready for it, or another
// entity already holding the slug there.
export type SpaceUploadResolution =
  | {
      kind: "ready";
      librarySkillId: string;
      slug: string;
      relPath: string;
      libraryPath: string;
      reusedExisting: boolean;
      forked: boolean;
      cloudSkillId: string | null;
      baseVersion: string | null;
      baseHash: string | null;
      attributionWorkspaceIds: string[];
      pendingLanding: string | null;
      pendingRetire: string | null;
    }
  | {
      kind: "conflict";
      existingLibrarySkillId: string;
      existingName: string;
      existingRelPath: string;
      sameContent: boolean;
    };

export interface CloudVersionRef {
  versionId: string;
  versionNo?: string | null;
  contentHash: string;
}

// What the page knows of one cloud workspace of the account, for reclaim.
export interface CloudReclaimWorkspace {
  workspaceId: string;
  workspaceType: CloudWorkspaceType;
  skills: {
    cloudSkillId: string;
    slug: string;
    latestVersionId: string;
    latestVersionNo?: string | null;
    latestHash: string;
    listing?: CloudSkillListing | null;
    versions?: CloudVersionRef[];
  }[];
  // A space the library holds copies of that the account can no longer
  // see: its skills are not read, and its copies are tied only by their
  // kept claims.
  lost?: boolean;
}

// A space the library holds copies of, with the type the account's claim
// there records (null without one).
export interface LibrarySpace {
  workspaceId: string;
  workspaceType: CloudWorkspaceType | null;
}

// The user's decision on one claim candidate.
export interface CloudClaimConfirmation {
  relPath: string;
  workspaceId: string;
  workspaceType: CloudWorkspaceType;
  cloudSkillId: string;
  cloudSlug: string;
  localHash: string;
  latestVersionId: string;
  latestVersionNo?: string | null;
  latestHash: string;
  baseVersionId: string;
  baseVersionNo?: string | null;
  baseHash: string;
  versions?: CloudVersionRef[];
  listing?: CloudSkillListing | null;
  action?: "associate" | "defer";
}

export interface CloudClaimCandidate {
  relPath: string;
  localTitle: string;
  slug: string;
  workspaceId: string;
  workspaceType: CloudWorkspaceType;
  cloudSkillId: string;
  cloudSkillName: string | null;
  cloudSlug: string;
  localHash: string;
  localUpdatedAt: string;
  cloudLatestVersionId: string;
  cloudLatestVersionNo: string | null;
  cloudLatestHash: string;
  listing: CloudSkillListing | null;
}

// The answer of both reclaim commands.
export interface CloudReclaimReport {
  claimed: {
    relPath: string;
    slug: string;
    workspaceId: string;
    cloudSkillId: string;
    versionId: string;
    versionNo: string | null;
    // "kept": a copy of a lost space tied again by its kept claim alone.
    matchKind: "latest" | "older" | "confirmed" | "kept";
  }[];
  createdRecords: number;
  needsConfirmation: CloudClaimCandidate[];
  conflicts: CloudClaimCandidate[];
  cloudMissing: {
    relPath: string;
    localTitle: string;
    slug: string;
    workspaceId: string;
    workspaceType: CloudWorkspaceType;
    localHash: string;
  }[];
  skippedWorkspaces: string[];
  // Each failure's text and the failure whole (a BackendError's fields).
  errors: { relPath: string | null; message: string; failure?: BackendErrorFields }[];
}

export interface CloudLibraryCommands {
  install_cloud_skill_to_library: {
    args: {
      ownerUserId: string;
      directoryName: string;
      manifest: SkillManifest;
      // The files, or the staging that holds them (stage_cloud_skill_files).
      stagedFiles?: string;
      files?: DownloadedSkillFile[];
      cloudSkillId: string;
      cloudVersionId: string;
      workspaceId: string;
      workspaceType: CloudWorkspaceType;
      targetInstanceIds: string[];
      targetProjectRoots: string[];
      confirmOverwrite: boolean;
      listing?: CloudSkillListing | null;
    };
    answer: LibraryInstallResult;
  };
  // A batch of a download's files, held by the backend for the install or
  // update that names the staging; discarding forgets what was staged. With
  // a byte body (invokeWithBody) the files give their sizes and their bytes
  // follow one after another in the body.
  stage_cloud_skill_files: {
    args: { stagingId: string; files: DownloadedSkillFile[] | { path: string; size: number }[] };
    answer: null;
  };
  discard_staged_cloud_skill_files: {
    args: { stagingId: string };
    answer: null;
  };
  // null, or where the entity's local edits were kept aside, and the
  // device's own kept files (.env and the like) the version replaced, with
  // the snapshot that holds the device's copies.
  update_managed_cloud_skill: {
    args: {
      ownerUserId: string;
      librarySkillId: string;
      manifest: SkillManifest;
      stagedFiles?: string;
      files?: DownloadedSkillFile[];
      cloudVersionId: string;
      force?: boolean;
    };
    answer: { localEditsKeptAt?: string; replacedKeptFiles?: string[]; keptFilesAt?: string } | null;
  };
  // The snapshots the entity's updates (and restores) kept, newest first.
  list_update_snapshots: {
    args: { librarySkillId: string };
    answer: UpdateSnapshot[];
  };
  // Puts a snapshot's content back; the content it replaced is kept as a
  // new snapshot.
  restore_update_snapshot: {
    args: { ownerUserId: string; librarySkillId: string; snapshotId: string };
    answer: { snapshotId: string; keptAt: string };
  };
  resolve_space_upload_target: {
    args: {
      librarySkillId: string;
      workspaceId: string;
      ownerUserId?: string | null;
      visibleWorkspaceIds?: string[] | null;
      overwriteExisting?: boolean;
      commitLanding?: boolean;
    };
    answer: SpaceUploadResolution;
  };
  rehome_library_skill_deployments: {
    args: { sourceLibrarySkillId: string; targetLibrarySkillId: string; ownerUserId?: string | null };
    answer: { moved: number; skipped: number };
  };
  reconcile_deployment_intents: {
    args: { ownerUserId: string };
    answer: { restored: number; skipped: number; satisfied: number; refused: number };
  };
  reconcile_library_cloud_claims: {
    args: { ownerUserId: string; workspaces: CloudReclaimWorkspace[] };
    answer: CloudReclaimReport;
  };
  confirm_library_cloud_claims: {
    args: { ownerUserId: string; decisions: CloudClaimConfirmation[] };
    answer: CloudReclaimReport;
  };
  // True when the account's entity of that cloud skill took the cover.
  apply_cloud_skill_cover_to_library: {
    args: { ownerUserId: string; cloudSkillId: string; coverBlobRef?: string | null; displayStyle?: SkillDisplayStyle | null };
    answer: boolean;
  };
  // True when the account's entity of that cloud skill took the icon.
  apply_cloud_skill_icon_to_library: { args: { ownerUserId: string; cloudSkillId: string; icon: string }; answer: boolean };
  mark_library_skill_listing_synced: { args: { librarySkillId: string; ownerUserId: string }; answer: null };
  complete_library_skill_claim: {
    args: {
      ownerUserId: string;
      librarySkillId: string;
      cloudSkillId: string;
      cloudVersionId: string;
      manifestContentHash: string;
      workspaceId: string;
      workspaceType: CloudWorkspaceType;
      visibleWorkspaceIds?: string[];
    };
    answer: null;
  };
  set_library_skill_display_metadata: {
    args: { librarySkillId: string; displayName?: string; displayDescription?: string; displayVersion?: string; tags?: string[] };
    answer: null;
  };
  refresh_library_identity_index: { args: { ownerUserId: string }; answer: null };
  list_library_spaces: { args: { ownerUserId: string }; answer: LibrarySpace[] };
  // Ties the space entity's deployments to local copies and drops it; when
  // no deployment kept a copy, the entity stays in the library as a local
  // skill instead and the answer says so.
  detach_space_skill_locally: { args: { ownerUserId: string; librarySkillId: string }; answer: { keptInLibrary: boolean } | null };
  write_cloud_media_cache: { args: { reference: string; bytes: JsonBytes }; answer: null };
  // null when the cache holds nothing under the reference.
  read_cloud_media_cache: { args: { reference: string }; answer: JsonBytes | null };
  set_library_skill_display_style_record: { args: { librarySkillId: string; displayStyle: SkillDisplayStyle }; answer: null };
  // Without a reference the entity's cover is cleared.
  set_library_skill_cover_record: { args: { librarySkillId: string; coverBlobRef?: string | null }; answer: null };
  set_library_skill_icon_record: { args: { librarySkillId: string; icon: string }; answer: null };
  // Staged pictures: saving answers the reference they are kept under.
  save_staged_skill_icon: { args: { bytes: JsonBytes }; answer: string };
  save_staged_skill_cover: { args: { bytes: JsonBytes }; answer: string };
  read_staged_skill_icon: { args: { reference: string }; answer: JsonBytes };
}

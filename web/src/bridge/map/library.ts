// The library: its list and taking skill directories into it.

import type { NoArgs } from "./types";
import type { CredentialFile } from "./sync";

export type SkillIconSource = "author" | "custom";
export type SkillDisplayStyle = "icon" | "cover";
export type CloudWorkspaceType = "personal" | "team" | "creator";
export type DeploymentMode = "copy" | "symlink";
export type DeploymentScope = "agent_global" | "project";
export type DeploymentStatus =
  | "ok"
  | "behind"
  | "locally_modified"
  | "diverged"
  | "link_broken"
  | "link_replaced"
  | "target_missing";

// The signed-in account's attribution of a library entity, as the pages
// read it.
export interface LibrarySkillAttribution {
  librarySkillId: string;
  ownerUserId: string;
  cloudSkillId: string;
  workspaceId: string;
  workspaceType: CloudWorkspaceType;
  baseVersion: string;
  baseHash: string;
  latestCloudVersion: string;
  latestCloudHash: string;
}

// One deployment of a library entity, as the pages read it.
export interface DeploymentRecord {
  id: string;
  librarySkillId: string;
  targetPath: string;
  scope: DeploymentScope;
  agentInstanceId: string | null;
  toolType: string | null;
  projectRoot: string | null;
  mode: DeploymentMode;
  deployedHash: string;
  healthStatus: DeploymentStatus;
  // For a "link_replaced" link whose slot another skills tool re-pointed:
  // the skill folder its link leads to.
  replacedBy?: string | null;
  // For a project copy in a git work tree: the library's credential files
  // it goes without, each with why (absent when none).
  heldBack?: CredentialFile[];
}

// One element of the library list: the record's fields but its manifest (a
// skill's files are read with inspect_skill_manifest when a page needs them),
// then the view's own. The bridge expands it from the compact list
// (libraryList.ts).
export interface LibrarySkillView {
  id: string;
  slug: string;
  relPath: string;
  title: string;
  description: string | null;
  version: string | null;
  icon: string | null;
  iconSource: SkillIconSource | null;
  iconTone: number;
  coverBlobRef: string | null;
  displayStyle: SkillDisplayStyle;
  contentHash: string;
  displayName: string | null;
  displayDescription: string | null;
  displayVersion: string | null;
  tags: string[];
  createdAt: string;
  updatedAt: string;
  attribution: LibrarySkillAttribution | null;
  attributionWorkspaceIds: string[];
  actionState: "idle" | "can_upload" | "can_update" | "conflict";
  listingSyncState: "not_uploaded" | "synced" | "stale";
  source: "local" | "personal" | "team";
  libraryPath: string;
  createdAtMs: number | null;
  modifiedAtMs: number | null;
  deployments: DeploymentRecord[];
  declaredIcon: string | null;
}

// The library list as the backend sends it: each skill, attribution,
// deployment and place a row of values by position (named by the *Fields
// lists), a null or a missing trailing value standing for the field's
// default; each deployment's place (scope, agent, project, directory,
// mode) written once in `places`.
export interface CompactLibraryList {
  libraryRoot: string;
  ownerUserId: string | null;
  skillFields: string[];
  attributionFields: string[];
  deploymentFields: string[];
  placeFields: string[];
  skills: unknown[][];
  places: unknown[][];
}

// A newer cloud version seen for an attributed cloud skill.
export interface LibraryCloudObservation {
  cloudSkillId: string;
  // The cloud version's id.
  latestVersion: string;
  // Its content hash.
  latestHash: string;
}

// Display values chosen when ingesting; each one optional.
export interface IngestOverrides {
  displayName?: string | null;
  displayDescription?: string | null;
  displayVersion?: string | null;
  icon?: string | null;
  coverBlobRef?: string | null;
  displayStyle?: SkillDisplayStyle | null;
  iconTone?: number | null;
  tags?: string[];
}

export interface IngestResult {
  librarySkillId: string;
  slug: string;
  libraryPath: string;
  ingestedPaths: string[];
  frozenPaths: string[];
  icon: string | null;
  iconSource: SkillIconSource | null;
  coverBlobRef: string | null;
  displayStyle: SkillDisplayStyle;
  iconTone: number;
  tags: string[];
}

// One target a plain copy did not write, and why.
export interface SkillCopyFailure {
  targetKind: "agent" | "project";
  // The agent's instance id or the project root, as sent.
  target: string;
  reason: "exists" | "toolMissing" | "projectMissing" | "insideSource" | "inLibrary" | "other";
}

// What a plain copy wrote: one text per target written, one text and one
// failure per target that failed (every target failing included).
export interface SkillCopyResult {
  copied: string[];
  errors: string[];
  failures: SkillCopyFailure[];
}

// The library database's health (library_database_state).
export interface LibraryDatabaseState {
  damaged: boolean;
  backupsDir: string;
  // The newest backup that passes the integrity check; null when none does
  // (or the database is sound).
  backup: string | null;
}

// What restore_library_database did: restored false when the database was
// sound by then.
export interface LibraryDatabaseRestore {
  restored: boolean;
  backup: string | null;
  kept: string | null;
}

export interface LibraryCommands {
  library_database_state: { args: NoArgs; answer: LibraryDatabaseState };
  restore_library_database: { args: NoArgs; answer: LibraryDatabaseRestore };
  // Answers "moved={} relinked={} kept_flat={} degraded={}".
  migrate_library_entities_to_spaces: { args: { ownerUserId: string }; answer: string };
  // The interface always asks for the compact list.
  list_library_skills: {
    args: { refreshStatus: boolean; ownerUserId?: string | null; visibleWorkspaceIds?: string[] | null; compact: true };
    answer: CompactLibraryList;
  };
  ingest_skill_into_library: {
    args: {
      paths: string[];
      // Skill path -> the project root it was found in.
      projectRoots?: Record<string, string> | null;
      overrides?: IngestOverrides | null;
      workspaceId: string;
    };
    answer: IngestResult;
  };
  observe_library_cloud_versions: { args: { observations: LibraryCloudObservation[] }; answer: null };
  // Copies a skill directory into agent tools and projects without recording it in the library.
  copy_skill_to_agents: {
    args: { sourcePath: string; agentInstanceIds: string[]; projectRoots: string[] };
    answer: SkillCopyResult;
  };
  // Drops this owner's cloud attribution of the entity; files and deployments stay.
  clear_library_skill_attribution: { args: { ownerUserId: string; librarySkillId: string }; answer: null };
}

// Content manifests, upload preparation and reading one file of a skill.

import type { JsonBytes } from "./types";

export interface ManifestFile {
  path: string;
  blobHash: string;
  size: number;
  mime: string | null;
  executable: boolean;
}

export interface SkillManifest {
  rootPath: string;
  contentHash: string;
  totalSize: number;
  files: ManifestFile[];
  declaredIcon?: string | null;
}

export interface LocalSkillVersion {
  id: string;
  skillPath: string;
  versionNo: string;
  contentHash: string;
  manifest: SkillManifest;
  createdAt: string;
}

export interface PreparedSkillUpload {
  manifest: SkillManifest;
  localVersion: LocalSkillVersion;
}

export interface SyncCommands {
  // With `limit`, only the file's first `limit` bytes (all of it when shorter).
  // With `encoding` "bytes" the desktop bridge answers one Uint8Array
  // instead of the list (the upload engine reads it so).
  read_skill_file: {
    args: { rootPath: string; relativePath: string; limit?: number; encoding?: "bytes" };
    answer: JsonBytes;
  };
  // Several files of one skill in one Uint8Array: one 8-byte little-endian
  // size per file first, then the files' bytes in order.
  read_skill_files: { args: { rootPath: string; relativePaths: string[] }; answer: Uint8Array };
  inspect_skill_manifest: { args: { path: string }; answer: SkillManifest };
  prepare_skill_upload: { args: { paths: string[] }; answer: PreparedSkillUpload[] };
}

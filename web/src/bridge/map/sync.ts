// Content manifests, upload preparation and reading one file of a skill.

import type { JsonBytes } from "./types";

export interface ManifestLimits {
  maxFiles: number;
  maxTotalBytes: number;
  maxFileBytes: number;
}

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

// How a batch of blob uploads ended: the indices of the files not stored,
// and the one failure that stopped it (status 0: no answer, `detail` says
// why), none when every file is stored.
export interface BlobBatchFailure {
  index: number;
  status: number;
  body: string;
  retryAfter: string;
  requestId: string;
  detail: string;
  timedOut: boolean;
}

export interface BlobBatchAnswer {
  remaining: number[];
  failure: BlobBatchFailure | null;
  cancelled: boolean;
}

// Why a download of blobs by the backend ended before every file arrived:
// an error answer (`status`, `body`), no answer or a broken body
// (`detail`), a body larger than the manifest says, one of another size or
// hash, a body that stalled, or one past its time limit.
export type BlobDownloadProblem = "status" | "unanswered" | "tooLarge" | "corrupt" | "stalled" | "timedOut";

export interface BlobDownloadFailure {
  index: number;
  problem: BlobDownloadProblem;
  status: number;
  body: string;
  retryAfter: string;
  requestId: string;
  detail: string;
}

export interface BlobDownloadAnswer {
  remaining: number[];
  failure: BlobDownloadFailure | null;
  cancelled: boolean;
}

// Why a file is held back from an upload.
export type CredentialKind = "privateKey" | "keyStore" | "password" | "token" | "secretConfig" | "login";

export interface CredentialFile {
  path: string;
  kind: CredentialKind;
}

export interface SyncCommands {
  // With `limit`, only the file's first `limit` bytes (all of it when shorter).
  // With `encoding` "bytes" the desktop bridge answers one Uint8Array
  // instead of the list (the upload engine reads it so).
  read_skill_file: {
    args: { rootPath: string; relativePath: string; limit?: number; encoding?: "bytes" };
    answer: JsonBytes;
  };
  // The blobs of files under the skill root `rootPath`, each PUT by the
  // backend to `baseUrl` (one of the cloud addresses this app allows) as
  // "/v1/blobs/{hash}" with the session's token; see BlobBatchAnswer.
  upload_skill_blobs: {
    args: {
      transferId: string;
      baseUrl: string;
      accessToken: string | null;
      // The interface's language, sent as Accept-Language.
      acceptLanguage?: string;
      sessionId: string | null;
      rootPath: string;
      files: { path: string; hash: string }[];
      concurrency: number;
      timeoutMs: number;
      rateLimitMaxRetries: number;
      rateLimitBaseDelayMs: number;
    };
    answer: BlobBatchAnswer;
  };
  // One blob, its bytes the call's byte body (invokeWithBody) and `hash`
  // their SHA-256, PUT by the backend as upload_skill_blobs PUTs a file;
  // the answer's only file is index 0.
  upload_cloud_blob: {
    args: {
      transferId: string;
      baseUrl: string;
      accessToken: string | null;
      // The interface's language, sent as Accept-Language.
      acceptLanguage?: string;
      sessionId: string | null;
      hash: string;
      timeoutMs: number;
      rateLimitMaxRetries: number;
      rateLimitBaseDelayMs: number;
    };
    answer: BlobBatchAnswer;
  };
  // Ends the running upload_skill_blobs or upload_cloud_blob of
  // `transferId` (its answer says cancelled); a cancel that comes first
  // still ends it.
  cancel_skill_blob_upload: { args: { transferId: string }; answer: null };
  // The blobs of a cloud version's files, fetched by the backend from
  // `baseUrl` (one of the cloud addresses this app allows) and checked
  // against their sizes and hashes, into the staging `stagingId` that the
  // install or update command then names; see BlobDownloadAnswer. Progress
  // arrives as the event "cloud://blob-download-progress".
  download_skill_blobs: {
    args: {
      transferId: string;
      stagingId: string;
      baseUrl: string;
      accessToken: string | null;
      // The interface's language, sent as Accept-Language.
      acceptLanguage?: string;
      files: { path: string; hash: string; size: number }[];
      concurrency: number;
      timeoutMs: number;
      stallTimeoutMs: number;
      rateLimitMaxRetries: number;
      rateLimitBaseDelayMs: number;
    };
    answer: BlobDownloadAnswer;
  };
  // One blob of a cloud version's file (`path`, for the texts), fetched
  // and checked as download_skill_blobs fetches a file: its bytes (the
  // first `limit` of them when given) once it arrived whole with its size
  // and hash, else the answer of a download whose only file is index 0.
  download_cloud_blob: {
    args: {
      transferId: string;
      baseUrl: string;
      accessToken: string | null;
      // The interface's language, sent as Accept-Language.
      acceptLanguage?: string;
      path: string;
      hash: string;
      size: number;
      limit?: number;
      timeoutMs: number;
      stallTimeoutMs: number;
      rateLimitMaxRetries: number;
      rateLimitBaseDelayMs: number;
    };
    answer: Uint8Array | BlobDownloadAnswer;
  };
  // Ends the running download_skill_blobs (its staging discarded) or
  // download_cloud_blob of `transferId` (its answer says cancelled); a
  // cancel that comes first still ends it.
  cancel_skill_blob_download: { args: { transferId: string }; answer: null };
  // One request of the interface to the cloud service's API, sent by the
  // backend to `url` (under one of the cloud addresses this app allows) with
  // `headers` and the call's byte body (invokeWithBody) when there is one.
  // The answer's body is read no further than `maxBytes` (decoded), within
  // the head's `timeoutMs`, `stallTimeoutMs` between pieces and
  // `totalTimeoutMs` for the body; a redirect is not followed. The answer:
  // 4 bytes (the head's length, most significant first), the head as JSON
  // text (CloudApiHead), then the body. `lane` says what the request waits
  // in line with: "api" calls or "picture" downloads, each lane with its
  // own share of connections per host ("api" when absent).
  send_cloud_api_request: {
    args: {
      requestId: string;
      method: string;
      url: string;
      headers: [string, string][];
      timeoutMs: number;
      stallTimeoutMs: number;
      totalTimeoutMs: number;
      maxBytes: number;
      lane?: "api" | "picture";
    };
    answer: Uint8Array;
  };
  // Ends the running send_cloud_api_request of `requestId` (it answers
  // "cancelled"); a cancel that comes first still ends it.
  cancel_cloud_api_request: { args: { requestId: string }; answer: null };
  // With `limits`, a tree an upload could not carry is refused before any of
  // its files is read (codes manifestTooManyFiles, manifestTooLarge,
  // manifestFileTooLarge, the counts and sizes as details).
  inspect_skill_manifest: { args: { path: string; limits?: ManifestLimits }; answer: SkillManifest };
  prepare_skill_upload: { args: { paths: string[]; limits?: ManifestLimits }; answer: PreparedSkillUpload[] };
  // Those of the manifest paths of the skill at `root` that hold credentials,
  // by name, place and a bounded read of their content, in order, each with
  // why. Refused for a path that is absolute or holds "..".
  credential_file_paths: { args: { root: string; paths: string[] }; answer: CredentialFile[] };
  // Before a copy of the skill at `skillPath` into projects: the roots that
  // lie in a git work tree and, when there are some, the skill's credential
  // files that the copy would carry there.
  project_copy_credentials: {
    args: { skillPath: string; projectRoots: string[] };
    answer: { files: CredentialFile[]; gitProjects: string[] };
  };
}

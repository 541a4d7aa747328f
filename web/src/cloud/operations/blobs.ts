// Blobs (content-addressed by SHA-256) and upload sessions.

import { getRuntimeConfig, cloud } from "../index";
import { boolean, list, nothing, record, string, withDefault, type Decoder } from "../decode";
import { CloudError } from "../errors";
import type { SkillManifest } from "../records";
import { download, downloadBytes, send, seg } from "./common";

export const BLOB_UPLOAD_DISABLED = "BLOB_UPLOAD_DISABLED: 技能上传已临时暂停，请稍后重试";

export async function hashBytes(bytes: ArrayBuffer | Uint8Array): Promise<string> {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const digest = await crypto.subtle.digest("SHA-256", view as Uint8Array<ArrayBuffer>);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

export interface BlobUploadOptions {
  sessionId?: string;
  signal?: AbortSignal;
}

export async function putBlob(sha256: string, bytes: ArrayBuffer | Uint8Array, options: BlobUploadOptions = {}): Promise<void> {
  if (getRuntimeConfig().blobUploadDisabled) throw new CloudError("session", BLOB_UPLOAD_DISABLED);
  const query = options.sessionId === undefined ? "" : `?session_id=${encodeURIComponent(options.sessionId)}`;
  await cloud().apiRequest(`/v1/blobs/${seg(sha256)}${query}`, {
    method: "PUT",
    body: bytes as BodyInit,
    headers: { "Content-Type": "application/octet-stream" },
    signal: options.signal,
  });
}

export async function uploadBytes(bytes: ArrayBuffer | Uint8Array, options?: BlobUploadOptions): Promise<string> {
  const hash = await hashBytes(bytes);
  await putBlob(hash, bytes, options);
  return hash;
}

export async function uploadBytesAsRef(bytes: ArrayBuffer | Uint8Array, options?: BlobUploadOptions): Promise<string> {
  return `blob:${await uploadBytes(bytes, options)}`;
}

export function getBlob(sha256: string, signal?: AbortSignal): Promise<Blob> {
  return download(`/v1/blobs/${seg(sha256)}`, "Blob 下载失败", { signal });
}

// getBlob as bytes, for callers that read them all.
export function getBlobBytes(sha256: string, signal?: AbortSignal): Promise<Uint8Array> {
  return downloadBytes(`/v1/blobs/${seg(sha256)}`, "Blob 下载失败", { signal });
}

export interface UploadSession {
  session_id: string;
  needs_upload: unknown;
  skipped: string[];
}

const decodeUploadSession: Decoder<UploadSession> = record<UploadSession>({
  session_id: string,
  needs_upload: (value) => (Array.isArray(value) ? list(string)(value) : boolean(value)),
  skipped: withDefault(list(string), () => []),
});

// A 404 answer means the service offers no upload sessions. The session
// lists every manifest file, in manifest order, by blob hash, size and path.
export function createUploadSession(workspaceId: string, manifest: SkillManifest, idempotencyKey: string): Promise<UploadSession> {
  return send(decodeUploadSession, "POST", "/v1/upload-sessions", {
    workspace_id: workspaceId,
    manifest: manifest.files.map((file) => ({ hash: file.blobHash, size: file.size, path: file.path })),
    idempotency_key: idempotencyKey,
  });
}

export function completeUploadSession(sessionId: string): Promise<void> {
  return send(nothing, "POST", `/v1/upload-sessions/${seg(sessionId)}/complete`);
}

export function deleteUploadSession(sessionId: string): Promise<void> {
  return send(nothing, "DELETE", `/v1/upload-sessions/${seg(sessionId)}`);
}

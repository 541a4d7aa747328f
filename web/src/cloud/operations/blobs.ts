// Blobs (content-addressed by SHA-256) and upload sessions.

import { invoke, invokeWithBody, listenWhileMounted } from "../../bridge/core";
import type { BlobBatchFailure, BlobDownloadFailure } from "../../bridge/map/sync";
import { serverErrorMessage } from "../../i18n/serverErrors";
import { translate } from "../../i18n/translate";
import { cloudLocale, timeoutMessage } from "../context";
import { getRuntimeConfig, cloud } from "../index";
import { boolean, isObject, list, nothing, record, string, withDefault, type Decoder } from "../decode";
import { abortedError, ApiError, CloudError } from "../../errors/cloudErrors";
import type { RuntimeConfig } from "../runtimeConfig";
import type { SkillManifest } from "../records";
import { refreshEndedSession } from "../session";
import { apiErrorFor, newRequestId, type CloudTransport, type RequestRecord } from "../transport";
import { send, seg } from "./common";

export const BLOB_UPLOAD_DISABLED = "技能上传已临时暂停，请稍后重试";

export async function hashBytes(bytes: ArrayBuffer | Uint8Array): Promise<string> {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const digest = await crypto.subtle.digest("SHA-256", view as Uint8Array<ArrayBuffer>);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

export interface BlobUploadOptions {
  sessionId?: string;
  signal?: AbortSignal;
}

const blobPath = (hash: string, sessionId?: string) =>
  `/v1/blobs/${seg(hash)}${sessionId === undefined ? "" : `?session_id=${encodeURIComponent(sessionId)}`}`;

// Sends one blob, `sha256` the hash of `bytes`, through the backend as
// putSkillFileBlobs sends a skill's files, with the same promises.
export async function putBlob(sha256: string, bytes: ArrayBuffer | Uint8Array, options: BlobUploadOptions = {}): Promise<void> {
  const config = getRuntimeConfig();
  if (config.blobUploadDisabled) throw new CloudError("session", BLOB_UPLOAD_DISABLED, { key: "errors.uploadPaused" });
  const body = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const transport = cloud();
  const { signal, sessionId } = options;
  await withTransfer("cancel_skill_blob_upload", signal, (transferId) =>
    runBackendBatch<BlobBatchFailure>(transport, 1, signal, {
      send: (_pending, baseUrl, accessToken) =>
        invokeWithBody(
          "upload_cloud_blob",
          {
            transferId,
            baseUrl,
            accessToken,
            acceptLanguage: cloudLocale(),
            sessionId: sessionId ?? null,
            hash: sha256,
            timeoutMs: config.uploadTimeoutMs,
            rateLimitMaxRetries: config.rateLimitMaxRetries,
            rateLimitBaseDelayMs: config.rateLimitBaseDelayMs,
          },
          body,
        ),
      ...uploadFailures(transport, () => blobPath(sha256, sessionId)),
    }),
  );
}

export interface SkillBlobFile {
  path: string;
  blobHash: string;
}

// Sends the blobs of `files` (paths under the skill root `rootPath`) in
// their order. The backend reads the files and sends the PUTs itself, on
// this session's token and to this client's base URL: thousands of small
// requests cost the web view a CORS check and processor time each. Like a
// request of the transport, a refused token is refreshed and the files not
// yet stored are sent again, a base URL that does not answer gives way to
// the next, and an error answer becomes the ApiError of its body.
export async function putSkillFileBlobs(rootPath: string, files: readonly SkillBlobFile[], options: BlobUploadOptions = {}): Promise<void> {
  if (files.length === 0) return;
  const config = getRuntimeConfig();
  if (config.blobUploadDisabled) throw new CloudError("session", BLOB_UPLOAD_DISABLED, { key: "errors.uploadPaused" });
  const transport = cloud();
  const { signal, sessionId } = options;
  await withTransfer("cancel_skill_blob_upload", signal, (transferId) =>
    runBackendBatch<BlobBatchFailure>(transport, files.length, signal, {
      send: (pending, baseUrl, accessToken) =>
        invoke("upload_skill_blobs", {
          transferId,
          baseUrl,
          accessToken,
          acceptLanguage: cloudLocale(),
          sessionId: sessionId ?? null,
          rootPath,
          files: pending.map((index) => ({ path: files[index].path, hash: files[index].blobHash })),
          concurrency: config.blobBatchConcurrency,
          timeoutMs: config.uploadTimeoutMs,
          rateLimitMaxRetries: config.rateLimitMaxRetries,
          rateLimitBaseDelayMs: config.rateLimitBaseDelayMs,
        }),
      ...uploadFailures(transport, (file) => blobPath(files[file].blobHash, sessionId)),
    }),
  );
}

export interface BlobDownloadFile {
  path: string;
  blobHash: string;
  size: number;
}

export interface BlobDownloadOptions {
  signal?: AbortSignal;
  // Files arrived so far out of all of them.
  onProgress?: (done: number, total: number) => void;
}

export const BLOB_DOWNLOAD_PROGRESS_EVENT = "cloud://blob-download-progress";

// Has the backend fetch the blobs of `files` (a version's manifest files)
// into the staging `stagingId`, which the install or update command then
// names. The backend reads each body no further than its declared size and
// checks its hash before keeping it, on this session's token and from this
// client's base URL; like a request of the transport, a refused token is
// refreshed and the files not yet fetched asked for again, a base URL that
// does not answer gives way to the next, and an error answer becomes the
// ApiError of its body. A hostile or stalled body ends in a text that says
// what happened. An abort cancels the backend's download (its staging
// discarded) and rejects with the abort's reason.
export async function downloadSkillFileBlobs(
  stagingId: string,
  files: readonly BlobDownloadFile[],
  options: BlobDownloadOptions = {},
): Promise<void> {
  const config = getRuntimeConfig();
  const transport = cloud();
  const { signal, onProgress } = options;
  await withTransfer("cancel_skill_blob_download", signal, async (transferId) => {
    let before = 0;
    onProgress?.(0, files.length);
    const stopListening = onProgress
      ? listenWhileMounted(BLOB_DOWNLOAD_PROGRESS_EVENT, (payload) => {
          if (!isObject(payload) || payload.transferId !== transferId || typeof payload.done !== "number") return;
          onProgress(before + payload.done, files.length);
        })
      : () => undefined;
    try {
      await runBackendBatch<BlobDownloadFailure>(transport, files.length, signal, {
        send: (pending, baseUrl, accessToken) => {
          before = files.length - pending.length;
          return invoke("download_skill_blobs", {
            transferId,
            stagingId,
            baseUrl,
            accessToken,
            acceptLanguage: cloudLocale(),
            files: pending.map((index) => ({ path: files[index].path, hash: files[index].blobHash, size: files[index].size })),
            concurrency: config.blobBatchConcurrency,
            timeoutMs: config.downloadTimeoutMs,
            stallTimeoutMs: config.downloadStallTimeoutMs,
            rateLimitMaxRetries: config.rateLimitMaxRetries,
            rateLimitBaseDelayMs: config.rateLimitBaseDelayMs,
          });
        },
        ...downloadFailures(transport, config, (file) => files[file]),
      });
      if (files.length > 0) onProgress?.(files.length, files.length);
    } finally {
      stopListening();
    }
  });
}

// A transfer of files the backend carries out (upload_skill_blobs,
// download_skill_blobs) kept to the transport's promises: each turn hands
// the files not yet done to the backend on the session's current token and
// one base URL. A base URL that does not answer gives way to the next (the
// last one's silence is final); a refused token is refreshed and the files
// left sent again, a second refusal only after progress; any other failure
// ends the transfer with its error. The backend's engine waits out
// Retry-After and backs off on its own.
interface BackendBatch<F> {
  send(pending: number[], baseUrl: string, accessToken: string | null): Promise<{ remaining: number[]; failure: F | null; cancelled: boolean }>;
  record(failure: F, file: number, startedAt: number): RequestRecord;
  // How the log names a failure without an answer; null for an answer.
  unanswered(failure: F): "timeout" | "network_error" | null;
  unansweredError(failure: F): CloudError;
  // The error of an answer that ends the transfer before its status counts.
  problem?(failure: F, file: number): CloudError | null;
  statusError(record: RequestRecord, failure: F): Error;
}

async function runBackendBatch<F extends { index: number; status: number }>(
  transport: CloudTransport,
  count: number,
  signal: AbortSignal | undefined,
  batch: BackendBatch<F>,
): Promise<void> {
  let pending = Array.from({ length: count }, (_, index) => index);
  // Bases tried in a row without an answer, and how many files were left
  // at the last refresh (a second refusal refreshes only after progress).
  let unanswered = 0;
  let leftAtRefresh = Number.POSITIVE_INFINITY;
  while (pending.length > 0) {
    if (signal?.aborted) throw signal.reason ?? abortedError();
    if (transport.session.accessExpired(transport.serviceNow())) await transport.session.refreshSession();
    const token = transport.session.access();
    const bases = transport.client.baseUrls.length;
    const baseIndex = (transport.client.preferredIndex + unanswered) % bases;
    const startedAt = Date.now();
    const answer = await batch.send(pending, transport.client.baseUrls[baseIndex], token);
    if (answer.cancelled) throw signal?.reason ?? abortedError();
    const failure = answer.failure;
    if (failure === null) {
      transport.client.preferredIndex = baseIndex;
      return;
    }
    const file = pending[failure.index];
    pending = answer.remaining.map((index) => pending[index]);
    const record = batch.record(failure, file, startedAt);
    const silence = batch.unanswered(failure);
    if (silence !== null) {
      transport.logFailure(record, silence);
      unanswered += 1;
      if (unanswered < bases) continue;
      throw batch.unansweredError(failure);
    }
    const problem = batch.problem?.(failure, file);
    if (problem) throw problem;
    unanswered = 0;
    transport.client.preferredIndex = baseIndex;
    if (failure.status === 401 && pending.length < leftAtRefresh && (await refreshedAfterRefusal(transport, token))) {
      leftAtRefresh = pending.length;
      continue;
    }
    throw batch.statusError(record, failure);
  }
}

// Runs `run` on a new transfer id; an abort of `signal` meanwhile has the
// backend cancel that transfer (`cancelCommand`).
async function withTransfer<T>(
  cancelCommand: "cancel_skill_blob_upload" | "cancel_skill_blob_download",
  signal: AbortSignal | undefined,
  run: (transferId: string) => Promise<T>,
): Promise<T> {
  const transferId = newRequestId();
  const cancel = () => void invoke(cancelCommand, { transferId }).catch(() => undefined);
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    return await run(transferId);
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
}

// How an upload batch logs and reports its failures; `pathOf` gives the
// request path of the batch's file at an index.
function uploadFailures(transport: CloudTransport, pathOf: (file: number) => string): Omit<BackendBatch<BlobBatchFailure>, "send"> {
  return {
    record: (failure, file, startedAt) => ({ requestId: failure.requestId, method: "PUT", path: pathOf(file), startedAt }),
    unanswered: (failure) => (failure.status !== 0 ? null : failure.timedOut ? "timeout" : "network_error"),
    unansweredError,
    statusError: (record, failure) => failureError(transport, record, failure),
  };
}

// How a download batch logs and reports its failures; `fileOf` gives the
// batch's file at an index.
function downloadFailures(
  transport: CloudTransport,
  config: RuntimeConfig,
  fileOf: (file: number) => BlobDownloadFile,
): Omit<BackendBatch<BlobDownloadFailure>, "send"> {
  return {
    record: (failure, file, startedAt) => ({ requestId: failure.requestId, method: "GET", path: `/v1/blobs/${seg(fileOf(file).blobHash)}`, startedAt }),
    unanswered: (failure) => (failure.problem === "unanswered" ? "network_error" : null),
    unansweredError: (failure) =>
      new CloudError("network", translate(cloudLocale(), "errors.network"), { cause: new Error(failure.detail), requestId: failure.requestId }),
    problem: (failure, file) => (failure.problem === "status" ? null : downloadProblemError(failure, fileOf(file), config)),
    statusError: (record, failure) => downloadFailureError(transport, record, failure),
  };
}

// A body the backend refused: too large, of another size or hash, stalled or
// past its time limit, said in the reader's words with the file's path.
function downloadProblemError(failure: BlobDownloadFailure, file: BlobDownloadFile, config: RuntimeConfig): CloudError {
  const locale = cloudLocale();
  const cause = new Error(failure.detail);
  const seconds = (ms: number) => Math.round(ms / 1000);
  switch (failure.problem) {
    case "tooLarge":
      return new CloudError("decode", translate(locale, "errors.blobDownload.tooLarge", { path: file.path, size: file.size }), { cause, requestId: failure.requestId });
    case "stalled":
      return new CloudError("timeout", translate(locale, "errors.blobDownload.stalled", { path: file.path, seconds: seconds(config.downloadStallTimeoutMs) }), { cause, requestId: failure.requestId });
    case "timedOut":
      return new CloudError("timeout", translate(locale, "errors.blobDownload.timedOut", { path: file.path, seconds: seconds(config.downloadTimeoutMs) }), { cause, requestId: failure.requestId });
    default:
      return new CloudError("decode", translate(locale, "errors.blobDownload.corrupt", { path: file.path }), { cause, requestId: failure.requestId });
  }
}

// An error answer to a blob's GET: the text of its code in the reader's
// language, else the body's message, else the download's own text with the
// status.
function downloadFailureError(transport: CloudTransport, record: RequestRecord, failure: BlobDownloadFailure): ApiError {
  let body: unknown = null;
  try {
    body = failure.body === "" ? null : (JSON.parse(failure.body) as unknown);
  } catch {
    body = null;
  }
  const code = isObject(body) && typeof body.code === "string" ? body.code : undefined;
  transport.logFailure(record, "http_error", { status: failure.status, serverCode: code });
  const fallback = isObject(body) && typeof body.message === "string" ? body.message : `Blob 下载失败 (${failure.status})`;
  return new ApiError(serverErrorMessage(cloudLocale(), code, fallback), { status: failure.status, code, requestId: failure.requestId });
}

// Whether the session has a new token after `sent` was refused: another
// request may have refreshed it already; otherwise it is refreshed here.
// A refresh that ended the session answers false (the refusal stands).
async function refreshedAfterRefusal(transport: CloudTransport, sent: string | null): Promise<boolean> {
  const current = transport.session.access();
  if (current !== null && current !== sent) return true;
  try {
    await transport.session.refreshSession();
    return true;
  } catch (error) {
    if (refreshEndedSession(error)) return false;
    throw error;
  }
}

function unansweredError(failure: BlobBatchFailure): CloudError {
  const cause = new Error(failure.detail);
  if (failure.timedOut) return new CloudError("timeout", timeoutMessage(), { cause, requestId: failure.requestId });
  return new CloudError("network", translate(cloudLocale(), "errors.network"), { cause, requestId: failure.requestId });
}

function failureError(transport: CloudTransport, record: RequestRecord, failure: BlobBatchFailure): CloudError {
  let body: unknown = null;
  try {
    body = failure.body === "" ? null : (JSON.parse(failure.body) as unknown);
  } catch {
    body = null;
  }
  const code = isObject(body) && typeof body.code === "string" ? body.code : undefined;
  transport.logFailure(record, "http_error", { status: failure.status, serverCode: code });
  return apiErrorFor(record.path, failure.status, body, failure.requestId);
}

export async function uploadBytes(bytes: ArrayBuffer | Uint8Array, options?: BlobUploadOptions): Promise<string> {
  const hash = await hashBytes(bytes);
  await putBlob(hash, bytes, options);
  return hash;
}

export async function uploadBytesAsRef(bytes: ArrayBuffer | Uint8Array, options?: BlobUploadOptions): Promise<string> {
  return `blob:${await uploadBytes(bytes, options)}`;
}

export interface BlobReadOptions {
  signal?: AbortSignal;
  // Only the first `limit` bytes are answered (the whole blob is still
  // fetched and checked).
  limit?: number;
}

// The bytes of one file of a cloud version, fetched by the backend as
// downloadSkillFileBlobs fetches a version's files (its size and hash
// checked before they are answered), with the same promises and failures.
export async function getBlob(file: BlobDownloadFile, options: BlobReadOptions = {}): Promise<Uint8Array> {
  const config = getRuntimeConfig();
  const transport = cloud();
  const { signal, limit } = options;
  let bytes: Uint8Array | null = null;
  await withTransfer("cancel_skill_blob_download", signal, (transferId) =>
    runBackendBatch<BlobDownloadFailure>(transport, 1, signal, {
      send: async (_pending, baseUrl, accessToken) => {
        const answer = await invoke("download_cloud_blob", {
          transferId,
          baseUrl,
          accessToken,
          acceptLanguage: cloudLocale(),
          path: file.path,
          hash: file.blobHash,
          size: file.size,
          limit,
          timeoutMs: config.downloadTimeoutMs,
          stallTimeoutMs: config.downloadStallTimeoutMs,
          rateLimitMaxRetries: config.rateLimitMaxRetries,
          rateLimitBaseDelayMs: config.rateLimitBaseDelayMs,
        });
        if (!(answer instanceof Uint8Array)) return answer;
        bytes = answer;
        return { remaining: [], failure: null, cancelled: false };
      },
      ...downloadFailures(transport, config, () => file),
    }),
  );
  return bytes ?? new Uint8Array();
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

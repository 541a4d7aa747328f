// A recording stand-in for the desktop shell's bridge: every call is kept,
// answers come from per-command handlers, and events can be delivered the
// way the shell delivers them.

import type { EventHandler, TarnixBridge } from "../bridge/core";
import type { LibrarySkillView } from "../bridge/map";
import type { BlobBatchFailure, BlobDownloadFailure, SyncCommands } from "../bridge/map/sync";
import { BackendError, type BackendErrorKind } from "../bridge/errors";
import { compactLibraryList } from "./compactLibraryList";

// A command's rejection as the bridge gives it.
export function backendFailure(
  code: string | null,
  message: string,
  details: Record<string, string> = {},
  kind: BackendErrorKind = "other",
): BackendError {
  return new BackendError({ kind, code, message, details });
}

type BlobBatchArgs = SyncCommands["upload_skill_blobs"]["args"];
type BlobDownloadArgs = SyncCommands["download_skill_blobs"]["args"];
type OneBlobUploadArgs = SyncCommands["upload_cloud_blob"]["args"];
type OneBlobDownloadArgs = SyncCommands["download_cloud_blob"]["args"];

export interface RecordedCall {
  name: string;
  args: unknown;
  // The byte body given beside the arguments, if any.
  body?: Uint8Array;
}

export type CommandHandler = (args: unknown, body?: Uint8Array) => unknown;

// A test that answers read_skill_file answers upload_skill_blobs too, the
// way the backend does: each file read and PUT to the base URL with the
// token, several at once in order, and the first failure ends the batch
// (no answer is status 0). One blob's upload and download are answered the
// backend's way too. Cancelling answers nothing.
function derivedHandler(name: string, table: Map<string, CommandHandler>): CommandHandler | undefined {
  if (name === "cancel_skill_blob_upload" || name === "cancel_skill_blob_download") return () => null;
  // No file holds a credential unless the test says which do.
  if (name === "credential_file_paths") return () => [];
  // Nothing to take out unless the test says what; what the backend's
  // detector takes out is judged by the backend's tests and end to end.
  if (name === "redact_outgoing") return (args) => (args as { value: unknown }).value;
  if (name === "upload_cloud_blob") return oneBlobUploadThrough;
  if (name === "download_cloud_blob") return oneBlobDownloadThrough;
  if (name === "send_cloud_api_request") return cloudApiRequestThrough;
  if (name === "cancel_cloud_api_request") return () => null;
  const readOne = table.get("read_skill_file");
  if (name !== "upload_skill_blobs" || !readOne) return undefined;
  return blobBatchThrough(readOne);
}

// upload_skill_blobs as the backend answers it, the files read by `readOne`.
export function blobBatchThrough(readOne: CommandHandler): CommandHandler {
  return async (args) => {
    const batch = args as BlobBatchArgs;
    const stored = new Set<number>();
    let failure: BlobBatchFailure | null = null;
    let next = 0;
    const worker = async () => {
      while (failure === null && next < batch.files.length) {
        const index = next++;
        const file = batch.files[index];
        const answer = await readOne({ rootPath: batch.rootPath, relativePath: file.path, encoding: "bytes" });
        const bytes = answer instanceof Uint8Array ? answer : Uint8Array.from(answer as number[]);
        const query = batch.sessionId === null ? "" : `?session_id=${encodeURIComponent(batch.sessionId)}`;
        const requestId = crypto.randomUUID();
        const headers: Record<string, string> = { "Content-Type": "application/octet-stream", "X-Request-Id": requestId };
        if (batch.accessToken !== null) headers.Authorization = `Bearer ${batch.accessToken}`;
        const base = { index, retryAfter: "", requestId, detail: "", timedOut: false };
        try {
          const response = await fetch(`${batch.baseUrl}/v1/blobs/${file.hash}${query}`, { method: "PUT", headers, body: bytes as BodyInit });
          if (response.ok) stored.add(index);
          else failure ??= { ...base, status: response.status, body: await response.text() };
        } catch (error) {
          failure ??= { ...base, status: 0, body: "", detail: String(error) };
        }
      }
    };
    await Promise.all(Array.from({ length: Math.max(1, Math.min(batch.concurrency || 32, 32)) }, worker));
    const remaining = batch.files.map((_, index) => index).filter((index) => !stored.has(index));
    return { remaining, failure, cancelled: false };
  };
}

// upload_cloud_blob as the backend answers it: the body PUT once, after
// its hash was checked.
export const oneBlobUploadThrough: CommandHandler = async (args, body) => {
  const call = args as OneBlobUploadArgs;
  const bytes = body ?? new Uint8Array();
  const digest = Buffer.from(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>)).toString("hex");
  if (digest !== call.hash) throw backendFailure(null, `无效的文件哈希: ${call.hash}`, {}, "invalid_input");
  const query = call.sessionId === null ? "" : `?session_id=${encodeURIComponent(call.sessionId)}`;
  const requestId = crypto.randomUUID();
  const headers: Record<string, string> = { "Content-Type": "application/octet-stream", "X-Request-Id": requestId };
  if (call.accessToken !== null) headers.Authorization = `Bearer ${call.accessToken}`;
  const base = { index: 0, retryAfter: "", requestId, detail: "", timedOut: false };
  try {
    const response = await fetch(`${call.baseUrl}/v1/blobs/${call.hash}${query}`, { method: "PUT", headers, body: bytes as BodyInit });
    if (response.ok) return { remaining: [], failure: null, cancelled: false };
    return { remaining: [0], failure: { ...base, status: response.status, body: await response.text() }, cancelled: false };
  } catch (error) {
    return { remaining: [0], failure: { ...base, status: 0, body: "", detail: String(error) }, cancelled: false };
  }
};

// download_cloud_blob as the backend answers it: the blob's bytes (their
// head with a limit) once its size and hash are checked, else the failure.
export const oneBlobDownloadThrough: CommandHandler = async (args) => {
  const call = args as OneBlobDownloadArgs;
  const requestId = crypto.randomUUID();
  const headers: Record<string, string> = { "X-Request-Id": requestId };
  if (call.accessToken !== null) headers.Authorization = `Bearer ${call.accessToken}`;
  const base = { index: 0, retryAfter: "", requestId, detail: "", body: "", status: 0 };
  const failed = (failure: BlobDownloadFailure) => ({ remaining: [0], failure, cancelled: false });
  try {
    const response = await fetch(`${call.baseUrl}/v1/blobs/${call.hash}`, { headers });
    if (!response.ok) return failed({ ...base, problem: "status", status: response.status, body: await response.text() });
    const content = new Uint8Array(await response.arrayBuffer());
    const digest = Buffer.from(await crypto.subtle.digest("SHA-256", content)).toString("hex");
    if (content.length !== call.size || digest !== call.hash) {
      return failed({ ...base, problem: content.length > call.size ? "tooLarge" : "corrupt", status: response.status });
    }
    return call.limit === undefined ? content : content.subarray(0, call.limit);
  } catch (error) {
    return failed({ ...base, problem: "unanswered", detail: String(error) });
  }
};

// The framed answer of send_cloud_api_request: the head's length (4 bytes,
// most significant first), the head as JSON, the body.
export function framedCloudAnswer(head: Record<string, unknown>, body: Uint8Array = new Uint8Array(0)): Uint8Array {
  const text = new TextEncoder().encode(JSON.stringify({ status: 0, headers: [], complete: true, detail: "", ...head }));
  const out = new Uint8Array(4 + text.length + body.length);
  new DataView(out.buffer).setUint32(0, text.length);
  out.set(text, 4);
  out.set(body, 4 + text.length);
  return out;
}

// send_cloud_api_request as the backend answers it: the request sent as
// given, a redirect handed back unread and not followed, the body read up
// to its limit, the headers of its travel left out. Held with the backend's
// command to one fixture (cloudAnswerFrames.test.ts).
export const cloudApiRequestThrough: CommandHandler = async (args, body) => {
  const call = args as SyncCommands["send_cloud_api_request"]["args"];
  try {
    const response = await fetch(call.url, {
      method: call.method,
      headers: call.headers,
      redirect: "manual",
      ...(body !== undefined && { body: body as BodyInit }),
    });
    const headers: [string, string][] = [];
    response.headers.forEach((value, name) => {
      if (!["content-encoding", "content-length", "transfer-encoding"].includes(name)) headers.push([name, value]);
    });
    const head = { status: response.status, headers };
    if (response.status >= 300 && response.status <= 399) {
      await response.body?.cancel();
      return framedCloudAnswer({ end: "answered", ...head });
    }
    const bytes = new Uint8Array(await response.arrayBuffer());
    const success = response.status >= 200 && response.status <= 299;
    if (success && bytes.length > call.maxBytes) return framedCloudAnswer({ end: "tooLarge", ...head });
    return framedCloudAnswer(
      { end: "answered", ...head, complete: bytes.length <= call.maxBytes },
      bytes.subarray(0, call.maxBytes),
    );
  } catch (error) {
    return framedCloudAnswer({ end: "unanswered", detail: String(error) });
  }
};

// download_skill_blobs as the backend answers it: each blob fetched once
// from the base URL with the token, several at once in order, kept only
// when its size and hash are the manifest's; the first failure ends the
// download (an error answer "status", no answer "unanswered"). The files
// that arrived go to `stage` under the call's staging id.
export function blobDownloadThrough(stage: (stagingId: string, files: { path: string; content: Uint8Array }[]) => void): CommandHandler {
  return async (args) => {
    const batch = args as BlobDownloadArgs;
    const arrived: { path: string; content: Uint8Array }[] = [];
    const fetched = new Set<number>();
    let failure: BlobDownloadFailure | null = null;
    let next = 0;
    const worker = async () => {
      while (failure === null && next < batch.files.length) {
        const index = next++;
        const file = batch.files[index];
        const requestId = crypto.randomUUID();
        const headers: Record<string, string> = { "X-Request-Id": requestId };
        if (batch.accessToken !== null) headers.Authorization = `Bearer ${batch.accessToken}`;
        const base = { index, retryAfter: "", requestId, detail: "", body: "", status: 0 };
        try {
          const response = await fetch(`${batch.baseUrl}/v1/blobs/${file.hash}`, { headers });
          if (!response.ok) {
            failure ??= { ...base, problem: "status", status: response.status, body: await response.text() };
            continue;
          }
          const content = new Uint8Array(await response.arrayBuffer());
          const digest = Buffer.from(await crypto.subtle.digest("SHA-256", content)).toString("hex");
          if (content.length !== file.size || digest !== file.hash) {
            failure ??= { ...base, problem: content.length > file.size ? "tooLarge" : "corrupt", status: response.status };
            continue;
          }
          arrived.push({ path: file.path, content });
          fetched.add(index);
        } catch (error) {
          failure ??= { ...base, problem: "unanswered", detail: String(error) };
        }
      }
    };
    await Promise.all(Array.from({ length: Math.max(1, Math.min(batch.concurrency || 32, 32)) }, worker));
    stage(batch.stagingId, arrived);
    const remaining = batch.files.map((_, index) => index).filter((index) => !fetched.has(index));
    return { remaining, failure, cancelled: false };
  };
}

export interface FakeBridge {
  calls: RecordedCall[];
  // Events the page emitted to every window, as { name: event, args: payload }.
  emitted: RecordedCall[];
  // Answers `name` with the handler's value; a thrown value becomes the rejection.
  on(name: string, handler: CommandHandler): void;
  dispatch(event: string, payload: unknown): void;
  callsOf(name: string): unknown[];
  remove(): void;
}

// A handler of list_library_skills gives the views the pages should see;
// the page asks for the compact list, which the fake writes from them.
function answerOf(name: string, args: unknown, answer: unknown): unknown {
  if (name !== "list_library_skills" || !(args as { compact?: boolean } | undefined)?.compact) return answer;
  return Promise.resolve(answer).then((views) =>
    Array.isArray(views) ? compactLibraryList(views as Partial<LibrarySkillView>[]) : views,
  );
}

export function installFakeBridge(handlers: Record<string, CommandHandler> = {}): FakeBridge {
  const calls: RecordedCall[] = [];
  const emitted: RecordedCall[] = [];
  const table = new Map(Object.entries(handlers));
  const listeners = new Map<string, Map<number, EventHandler>>();
  let nextId = 1;
  const bridge: TarnixBridge = {
    invoke(name, args, body) {
      calls.push(body === undefined ? { name, args } : { name, args, body });
      const handler = table.get(name) ?? derivedHandler(name, table);
      if (!handler) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(answerOf(name, args, handler(args, body)));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, handler);
      return Promise.resolve(id);
    },
    unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },
    emit(event, payload) {
      emitted.push({ name: event, args: payload });
      return Promise.resolve();
    },
  };
  window.__TARNIX__ = bridge;
  return {
    calls,
    emitted,
    on: (name, handler) => table.set(name, handler),
    dispatch(event, payload) {
      for (const handler of listeners.get(event)?.values() ?? []) handler(payload);
    },
    callsOf: (name) => calls.filter((call) => call.name === name).map((call) => call.args),
    remove() {
      delete window.__TARNIX__;
    },
  };
}

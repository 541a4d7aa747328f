// The fetch of the cloud client in the desktop app: each request is sent by
// the backend (send_cloud_api_request), which reads the answer no further
// than its limits as the bytes arrive, decoded or not. The web view's own
// network process never takes in a cloud answer, so no answer, however it
// is encoded, can grow there past what the page would read.
//
// The answer comes back as a Response whose body is already whole; the
// limits it broke come back as the client's own errors: "refused" with the
// size text over the size limit, "timeout" past a time-out, "network" when
// no answer came, "backend" with the backend's text when it refused the
// request or the body could not be read here (the service was never asked,
// so the network is not to blame).
//
// A request names its lane: the backend keeps pictures from holding the
// API calls' connections and threads, and holds each lane to a share per
// host.

import { cancelCloudApiRequest, sendCloudApiRequest } from "../bridge/commands";
import { translate } from "../i18n/translate";
import { tooLargeError } from "./body";
import { cloudLocale, timeoutMessage } from "./context";
import { encodeBody } from "./requestBody";
import { abortedError, backendError, CloudError } from "../errors/cloudErrors";

// The limits of one answer: its size (decoded), the head's time-out, the
// longest pause in its body and the body's own time limit.
export interface AnswerReadLimits {
  maxBytes: number;
  headTimeoutMs: number;
  stallMs: number;
  totalMs: number;
}

// What a request waits in line with: API calls, or pictures (and other
// downloads shown on the page).
export type RequestLane = "api" | "picture";

// A request's init with the head's time-out of this request, which the
// backend then holds (in place of the limits' own), and its lane ("api"
// when not named).
export type CloudRequestInit = RequestInit & { timeoutMs?: number; lane?: RequestLane };

export type CloudFetch = (input: string, init?: CloudRequestInit) => Promise<Response>;

interface AnswerHead {
  end: "answered" | "tooLarge" | "timedOut" | "unanswered" | "cancelled";
  status: number;
  headers: [string, string][];
  complete: boolean;
  detail: string;
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

// Each request is timed as the web view times its own loads: a performance
// measure named by its URL, from its start to its answer. The latest
// TIMINGS_KEPT names are kept.
const TIMINGS_KEPT = 250;
const timed: string[] = [];

function noteTiming(url: string, start: number): void {
  try {
    performance.measure(url, { start, end: performance.now() });
    timed.push(url);
    if (timed.length > TIMINGS_KEPT) performance.clearMeasures(timed.shift());
  } catch {
    // no performance timeline here
  }
}

function requestId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

function networkError(detail?: string): CloudError {
  return new CloudError("network", translate(cloudLocale(), "errors.network"), detail ? { cause: new Error(detail) } : {});
}

// The head and body of a framed answer.
export function unframeAnswer(bytes: Uint8Array): { head: AnswerHead; body: Uint8Array } {
  if (bytes.byteLength < 4) throw networkError("a short answer");
  const length = ((bytes[0] << 24) >>> 0) + (bytes[1] << 16) + (bytes[2] << 8) + bytes[3];
  if (4 + length > bytes.byteLength) throw networkError("a short answer");
  const head = JSON.parse(new TextDecoder().decode(bytes.subarray(4, 4 + length))) as AnswerHead;
  return { head, body: bytes.subarray(4 + length) };
}

// The Response of an answered request, or the error of one that was not.
export function answerResponse(framed: Uint8Array, maxBytes: number): Response {
  const { head, body } = unframeAnswer(framed);
  switch (head.end) {
    case "answered":
      break;
    case "tooLarge":
      throw tooLargeError(maxBytes);
    case "timedOut":
      throw new CloudError("timeout", timeoutMessage(), { cause: new Error(head.detail) });
    case "cancelled":
      throw abortedError();
    default:
      throw networkError(head.detail);
  }
  if (!Number.isInteger(head.status) || head.status < 200 || head.status > 599) throw networkError(`status ${head.status}`);
  const headers = new Headers();
  for (const [name, value] of head.headers) {
    try {
      headers.append(name, value);
    } catch {
      // a header the page cannot hold is left out
    }
  }
  // Copied out of the framed answer: the body's own buffer, no larger.
  const content = NULL_BODY_STATUSES.has(head.status) || head.status === 304 ? null : body.slice();
  return new Response(content, { status: head.status, headers });
}

// A fetch through the backend, each answer held to `limits()` as read at
// the request's start. The caller's signal cancels the request at once.
export function backendFetch(limits: () => AnswerReadLimits): CloudFetch {
  return async (input, init = {}) => {
    const signal = init.signal ?? undefined;
    if (signal?.aborted) throw abortedError();
    const url = String(input);
    const method = (init.method ?? "GET").toUpperCase();
    const headers = new Headers(init.headers ?? {});
    let body: Uint8Array | null = null;
    if (init.body !== undefined && init.body !== null) {
      // The body as the web view would send it (a form with its boundary
      // in the content type), unless the caller typed it.
      let encoded;
      try {
        encoded = await encodeBody(init.body);
      } catch (error) {
        throw backendError(error);
      }
      body = encoded.bytes;
      if (encoded.contentType !== null && !headers.has("content-type")) headers.set("content-type", encoded.contentType);
    }
    const pairs: [string, string][] = [];
    headers.forEach((value, name) => pairs.push([name, value]));
    const id = requestId();
    const start = performance.now();
    const { maxBytes, headTimeoutMs, stallMs, totalMs } = limits();
    const sent = sendCloudApiRequest(
      {
        requestId: id,
        method,
        url,
        headers: pairs,
        timeoutMs: Math.max(1, Math.round(init.timeoutMs ?? headTimeoutMs)),
        stallTimeoutMs: Math.max(1, Math.round(stallMs)),
        totalTimeoutMs: Math.max(1, Math.round(totalMs)),
        maxBytes: Math.max(0, Math.floor(maxBytes)),
        lane: init.lane ?? "api",
      },
      body,
    );
    let onAbort: () => void = () => undefined;
    const aborted = new Promise<never>((_, reject) => {
      onAbort = () => {
        cancelCloudApiRequest(id).catch(() => undefined);
        reject(abortedError());
      };
      signal?.addEventListener("abort", onAbort, { once: true });
    });
    try {
      let framed: Uint8Array;
      try {
        framed = await Promise.race([sent, aborted]);
      } catch (error) {
        if (error instanceof CloudError) throw error;
        // A refusal of the backend's (an address it does not allow, a
        // header it does not send): nothing was sent.
        throw backendError(error);
      }
      noteTiming(url, start);
      return answerResponse(framed, maxBytes);
    } finally {
      signal?.removeEventListener("abort", onAbort);
      sent.catch(() => undefined);
    }
  };
}

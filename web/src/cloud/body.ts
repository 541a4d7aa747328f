// Reading an answer's body within limits: at most `maxBytes` (refused at
// once when the declared length is already beyond it), no pause between two
// pieces longer than `stallMs`, the whole body within `totalMs`, and the
// caller's signal able to stop it at any point. The body is read as a
// stream and dropped the moment a limit is passed, so a service that sends
// without end costs no more than the limit.

import { formatByteSize } from "../i18n/format";
import { translate } from "../i18n/translate";
import type { Wait } from "./client";
import { cloudLocale, timeoutMessage } from "./context";
import { abortedError, CloudError } from "../errors/cloudErrors";

export interface BodyLimits {
  maxBytes: number;
  stallMs: number;
  totalMs: number;
  signal?: AbortSignal | null;
  // Stops the exchange when the body is given up (besides cancelling it).
  stopLoad?: () => void;
  // The clock seams; real timers by default.
  wait: Wait;
  now?: () => number;
}

// The error of an answer over `limit` bytes.
export function tooLargeError(limit: number, requestId?: string): CloudError {
  return new CloudError("refused", translate(cloudLocale(), "errors.answerTooLarge", { limit: formatByteSize(limit) }), {
    requestId,
  });
}

// The error of a redirect the client did not follow.
export function redirectError(requestId?: string): CloudError {
  return new CloudError("refused", translate(cloudLocale(), "errors.redirectRefused"), { requestId });
}

// True when `response` is a redirect that was not followed (fetch with
// redirect: "manual": opaque in a browser, the 3xx itself elsewhere).
export function isRedirect(response: Response): boolean {
  return response.type === "opaqueredirect" || (response.status >= 300 && response.status <= 399 && response.status !== 304);
}

function declaredLength(response: Response): number | null {
  const text = response.headers.get("Content-Length");
  if (text === null || !/^\s*\d+\s*$/.test(text)) return null;
  return Number(text);
}


// The body's bytes, or a CloudError: "refused" over the size limit,
// "timeout" past a time limit, "aborted" when the signal stopped it,
// "network" when the connection broke.
export async function readBodyBytes(response: Response, limits: BodyLimits): Promise<Uint8Array> {
  const now = limits.now ?? Date.now;
  const { signal, maxBytes } = limits;
  // The cancel is not awaited: a stream whose exchange was stopped may
  // never settle it.
  const giveUp = (error: CloudError): Promise<never> => {
    limits.stopLoad?.();
    response.body?.cancel().catch(() => undefined);
    return Promise.reject(error);
  };
  const declared = declaredLength(response);
  if (declared !== null && declared > maxBytes) return giveUp(tooLargeError(maxBytes));
  if (signal?.aborted) return giveUp(abortedError());
  const body = response.body;
  if (body === null) return new Uint8Array(0);

  const reader = body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  const deadline = now() + limits.totalMs;
  // Every way out but the end of the body cancels the rest of it.
  const stop = (error: CloudError): Promise<never> => {
    limits.stopLoad?.();
    reader.cancel().catch(() => undefined);
    return Promise.reject(error);
  };
  const aborted = new Promise<"aborted">((resolve) => {
    if (signal) signal.addEventListener("abort", () => resolve("aborted"), { once: true });
  });
  try {
    for (;;) {
      const left = deadline - now();
      if (left <= 0) return await stop(new CloudError("timeout", timeoutMessage()));
      const timer = new AbortController();
      const stalled = limits.wait(Math.min(limits.stallMs, left), timer.signal).then(
        () => "stalled" as const,
        () => "stalled" as const,
      );
      let next: ReadableStreamReadResult<Uint8Array> | "stalled" | "aborted";
      try {
        next = await Promise.race([reader.read(), stalled, aborted]);
      } catch (error) {
        throw new CloudError("network", translate(cloudLocale(), "errors.network"), { cause: error });
      } finally {
        timer.abort();
      }
      if (next === "aborted") return await stop(abortedError());
      if (next === "stalled") return await stop(new CloudError("timeout", timeoutMessage()));
      if (next.done) break;
      size += next.value.byteLength;
      if (size > maxBytes) return await stop(tooLargeError(maxBytes));
      chunks.push(next.value);
    }
  } finally {
    try {
      reader.releaseLock();
    } catch {
      // a read still pending on a cancelled stream
    }
  }
  if (chunks.length === 1) return chunks[0];
  const out = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.byteLength;
  }
  return out;
}

// readBodyBytes as UTF-8 text.
export async function readBodyText(response: Response, limits: BodyLimits): Promise<string> {
  return new TextDecoder().decode(await readBodyBytes(response, limits));
}

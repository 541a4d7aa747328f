// The ApiClient: the ordered base URLs and the failover between them, and
// the time-out of each try. Blob transfers are the backend's (operations/
// blobs.ts), rate limits and their waits included.

import { translate } from "../i18n/translate";
import { isRedirect, redirectError } from "./body";
import { cloudLocale, timeoutMessage } from "./context";
import { abortedError, CloudError } from "../errors/cloudErrors";
import type { CloudFetch } from "./backendFetch";
import type { RuntimeConfig } from "./runtimeConfig";

export const ALL_FAILED_MESSAGE = "所有服务器地址均无法连接";
export const NO_BASE_URL_MESSAGE = "至少需要配置一个 API 地址";

// The base URLs of `values` in order: each value split at commas, trimmed,
// stripped of trailing "/", empty pieces and repeats dropped.
export function baseUrlList(values: readonly (string | null | undefined)[]): string[] {
  const out: string[] = [];
  for (const value of values) {
    for (const piece of (value ?? "").split(",")) {
      const url = piece.trim().replace(/\/+$/, "");
      if (url !== "" && !out.includes(url)) out.push(url);
    }
  }
  return out;
}

// Waits `ms`, ending at once with an "aborted" error when `signal` aborts.
export type Wait = (ms: number, signal?: AbortSignal) => Promise<void>;

export const realWait: Wait = (ms, signal) =>
  new Promise<void>((resolve, reject) => {
    if (signal?.aborted) {
      reject(abortedError());
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortedError());
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", onAbort, { once: true });
  });

function isBinaryBody(body: unknown): boolean {
  return body instanceof ArrayBuffer || ArrayBuffer.isView(body);
}

export interface ClientDeps {
  runtimeConfig(): RuntimeConfig;
  fetch(): CloudFetch;
  // The fetch holds each try's time-out itself (it is handed `timeoutMs`)
  // and fails with the client's own errors: the backend's fetch, which
  // reads the whole answer before it answers.
  fetchHoldsTimeout?: boolean;
}

export interface SendOptions {
  timeoutMs?: number;
  signal?: AbortSignal | null;
}

export class ApiClient {
  readonly baseUrls: string[];
  preferredIndex = 0;
  // What stops the whole exchange of a response, its body included.
  private readonly loads = new WeakMap<Response, AbortController>();

  constructor(
    baseUrls: readonly string[],
    private readonly deps: ClientDeps,
  ) {
    this.baseUrls = [...baseUrls];
    if (this.baseUrls.length === 0) throw new CloudError("session", NO_BASE_URL_MESSAGE);
  }

  async send(path: string, init: RequestInit, options: SendOptions = {}): Promise<Response> {
    const count = this.baseUrls.length;
    const signal = options.signal ?? undefined;
    let lastError: unknown;
    for (let k = 0; k < count; k++) {
      const index = (this.preferredIndex + k) % count;
      const url = this.baseUrls[index] + path;
      try {
        const response = await this.tryOnce(url, init, options);
        this.preferredIndex = index;
        return response;
      } catch (error) {
        lastError = error;
        if (signal?.aborted || (error instanceof CloudError && error.kind === "aborted")) throw error;
      }
    }
    if (lastError instanceof Error) throw lastError;
    throw new CloudError("network", ALL_FAILED_MESSAGE);
  }

  // One try, bounded by its time-out until the response head arrives. The
  // HTTP cache is never read or written: an answer kept there (a redirect
  // above all) would stand in for the service on every later try, also
  // after a restart. A redirect is refused, not followed.
  private async tryOnce(url: string, init: RequestInit, options: SendOptions): Promise<Response> {
    const config = this.deps.runtimeConfig();
    const timeoutMs =
      options.timeoutMs ?? (isBinaryBody(init.body) ? config.uploadTimeoutMs : config.requestTimeoutMs);
    const caller = options.signal ?? undefined;
    const controller = new AbortController();
    let timedOut = false;
    const onAbort = () => controller.abort();
    if (caller?.aborted) controller.abort();
    else caller?.addEventListener("abort", onAbort, { once: true });
    const held = this.deps.fetchHoldsTimeout === true;
    const timer = held
      ? undefined
      : setTimeout(() => {
          timedOut = true;
          controller.abort();
        }, timeoutMs);
    let response: Response;
    try {
      response = await this.deps.fetch()(url, {
        ...init,
        cache: "no-store",
        redirect: "manual",
        signal: controller.signal,
        ...(held && { timeoutMs }),
      });
    } catch (error) {
      if (caller?.aborted) throw abortedError(error instanceof Error ? error.message : "aborted");
      if (timedOut) throw new CloudError("timeout", timeoutMessage(), { cause: error });
      if (held && error instanceof CloudError) throw error;
      throw new CloudError("network", translate(cloudLocale(), "errors.network"), { cause: error });
    } finally {
      clearTimeout(timer);
      caller?.removeEventListener("abort", onAbort);
    }
    if (isRedirect(response)) {
      controller.abort();
      throw redirectError();
    }
    // The caller's signal goes on stopping the body.
    if (caller && !caller.aborted) caller.addEventListener("abort", onAbort, { once: true });
    this.loads.set(response, controller);
    return response;
  }

  // Stops the exchange that answered `response`, its body included (a body
  // read no further would otherwise go on coming).
  stopLoad(response: Response): void {
    this.loads.get(response)?.abort();
  }
}

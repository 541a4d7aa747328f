// The cloud transport: every request of the interface to the cloud service
// goes through one CloudTransport and its three request functions. It owns
// the request headers (bearer token, request id, content type), the session's
// tokens and their refresh, the turning of error answers into ApiError, and
// the two logs.

import { serverErrorMessage } from "../i18n/serverErrors";
import { translate } from "../i18n/translate";
import type { CloudFetch } from "./backendFetch";
import { readBodyText, type BodyLimits } from "./body";
import { ApiClient, realWait, type Wait } from "./client";
import { cloudLocale } from "./context";
import { decodeError, isObject, type Decoder } from "./decode";
import { ApiError, isCloudError } from "../errors/cloudErrors";
import { ClientEventLog, loggedPath, RequestLog, type LogMirror, type RequestOutcome } from "./logs";
import type { RuntimeConfig } from "./runtimeConfig";
import { refreshEndedSession, SessionTokens, type AuthSession, type TokenStore } from "./session";

export interface RequestOptions {
  timeoutMs?: number;
  autoRefresh?: boolean;
  isRetry?: boolean;
}

export interface StatusAnswer<T = unknown> {
  status: number;
  body: T;
}

export interface TransportDeps {
  baseUrls: readonly string[];
  runtimeConfig(): RuntimeConfig;
  tokenStore(): TokenStore;
  mirror(): LogMirror | null;
  fetch?: () => CloudFetch;
  // The fetch holds each try's time-out itself (ClientDeps).
  fetchHoldsTimeout?: boolean;
  // The timers of an answer's body (its stall and total limits).
  answerWait?: Wait;
  now?: () => number;
  // Decodes the refresh answer (the session record of the operations).
  decodeSession: Decoder<AuthSession>;
}

export interface RequestRecord {
  requestId: string;
  method: string;
  path: string;
  startedAt: number;
}

export function newRequestId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const random = Array.from({ length: 8 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return `${Date.now().toString(36)}-${random}`;
}

const WORKSPACE_PATH = /^\/v1\/workspaces\/[^/?]+(?:\/[a-z-]+)?\/?$/;

function textField(body: Record<string, unknown> | null, key: string): string | undefined {
  const value = body?.[key];
  return typeof value === "string" ? value : undefined;
}

function numberField(body: Record<string, unknown> | null, key: string): number | undefined {
  const value = body?.[key];
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function textList(body: Record<string, unknown> | null, key: string): string[] | undefined {
  const value = body?.[key];
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : undefined;
}

// The ApiError for a non-2xx answer with `body` (null when not JSON).
export function apiErrorFor(
  path: string,
  status: number,
  body: unknown,
  requestId: string,
): ApiError {
  const json = isObject(body) ? body : null;
  const bodyCode = textField(json, "code");
  const code =
    status === 404 && (bodyCode === undefined || bodyCode === "NOT_FOUND") && WORKSPACE_PATH.test(path)
      ? "WORKSPACE_NOT_VISIBLE"
      : bodyCode;
  // An answer without a message of the service's (an HTML error page, a
  // bare status) reads as the general failure, never its status line.
  const fallback = textField(json, "message") ?? translate(cloudLocale(), "errors.serverFailed");
  const details = {
    labels: textList(json, "labels"),
    files: textList(json, "files"),
    riskLevel: textField(json, "riskLevel"),
    count: numberField(json, "count"),
    limit: numberField(json, "limit"),
    total: numberField(json, "total"),
  };
  const message = serverErrorMessage(cloudLocale(), code, fallback, details);
  return new ApiError(message, { status, code: bodyCode, requestId, ...details });
}

// An error answer's body is read for its code and message only.
const ERROR_BODY_MAX_BYTES = 1_048_576;

function hasOwnType(body: unknown): boolean {
  return (typeof Blob !== "undefined" && body instanceof Blob) || (typeof FormData !== "undefined" && body instanceof FormData);
}

export class CloudTransport {
  readonly client: ApiClient;
  readonly session: SessionTokens;
  readonly requestLog: RequestLog;
  readonly clientEventLog: ClientEventLog;
  private readonly records = new WeakMap<Response, RequestRecord>();
  private readonly now: () => number;
  private readonly answerWait: Wait;
  private readonly runtimeConfig: () => RuntimeConfig;
  // The service clock minus this one, from the Date of the latest answer
  // that had one; none until then.
  private serviceOffsetMs: number | null = null;
  private readonly reachable = new Set<() => void>();

  constructor(deps: TransportDeps) {
    const doFetch = deps.fetch ?? (() => globalThis.fetch.bind(globalThis));
    this.now = deps.now ?? Date.now;
    this.answerWait = deps.answerWait ?? realWait;
    this.runtimeConfig = deps.runtimeConfig;
    this.client = new ApiClient(deps.baseUrls, {
      runtimeConfig: deps.runtimeConfig,
      fetch: doFetch,
      fetchHoldsTimeout: deps.fetchHoldsTimeout,
    });
    this.requestLog = new RequestLog(deps.mirror);
    this.clientEventLog = new ClientEventLog(deps.mirror);
    this.session = new SessionTokens({
      serviceNow: () => this.serviceNow(),
      tokenStore: deps.tokenStore,
      postRefresh: async (refreshToken) => {
        const body = await this.apiRequest(
          "/v1/auth/refresh",
          { method: "POST", body: JSON.stringify({ refreshToken }) },
          { autoRefresh: false },
        );
        return deps.decodeSession(body, "session");
      },
    });
  }

  // Now on the service's clock as its answers state it (this machine's clock
  // until an answer has said): token expiry times are the service's.
  serviceNow(): number {
    return this.now() + (this.serviceOffsetMs ?? 0);
  }

  // Calls `listener` after each answer of the service (whatever its status):
  // work that waited for the service to be reachable can go now. The
  // listener runs synchronously and must not throw. Answers a remover.
  onReachable(listener: () => void): () => void {
    this.reachable.add(listener);
    return () => this.reachable.delete(listener);
  }

  private answered(response: Response): void {
    const date = Date.parse(response.headers.get("Date") ?? "");
    if (!Number.isNaN(date)) this.serviceOffsetMs = date - this.now();
    for (const listener of [...this.reachable]) listener();
  }

  // The request that got `response`: id, method, path, start time.
  recordOf(response: Response): RequestRecord | undefined {
    return this.records.get(response);
  }

  // Logs a failed request: this transport's own, or one the backend sent
  // for this session (an upload's blobs).
  logFailure(record: RequestRecord, outcome: RequestOutcome, extra: { status?: number; serverCode?: string } = {}) {
    this.requestLog.add({
      at: new Date().toISOString(),
      requestId: record.requestId,
      method: record.method.slice(0, 16),
      path: loggedPath(record.path),
      ...(extra.status !== undefined && { status: extra.status }),
      ...(extra.serverCode !== undefined && { serverCode: extra.serverCode.slice(0, 120) }),
      durationMs: Math.max(0, Math.round(Date.now() - record.startedAt)),
      outcome,
    });
  }

  // The limits of a JSON answer's body (runtime configuration), stopped by
  // `signal`.
  private answerLimits(response: Response, signal?: AbortSignal | null, maxBytes?: number): BodyLimits {
    const config = this.runtimeConfig();
    return {
      stopLoad: () => this.client.stopLoad(response),
      maxBytes: Math.min(maxBytes ?? Infinity, config.maxJsonAnswerBytes),
      stallMs: config.answerStallTimeoutMs,
      totalMs: config.answerTotalTimeoutMs,
      signal,
      wait: this.answerWait,
      now: this.now,
    };
  }

  // The body of `response` as text within the limits of a JSON answer; a
  // CloudError ("refused", "timeout", "aborted", "network") otherwise.
  async readAnswerText(response: Response, signal?: AbortSignal | null): Promise<string> {
    try {
      return await readBodyText(response, this.answerLimits(response, signal));
    } catch (error) {
      const record = this.records.get(response);
      if (record && isCloudError(error)) {
        this.logFailure(record, error.kind === "timeout" ? "timeout" : error.kind === "aborted" ? "aborted" : "network_error");
        if (error.requestId === undefined) Object.defineProperty(error, "requestId", { value: record.requestId });
      }
      throw error;
    }
  }

  // An error answer's JSON body; null when it is none or cannot be read.
  async readErrorBody(response: Response, signal?: AbortSignal | null): Promise<unknown> {
    try {
      const text = await readBodyText(response, this.answerLimits(response, signal, ERROR_BODY_MAX_BYTES));
      return text === "" ? null : (JSON.parse(text) as unknown);
    } catch {
      return null;
    }
  }

  // The raw response; the caller reads status and body.
  async apiFetch(path: string, init: RequestInit = {}, options: RequestOptions = {}): Promise<Response> {
    const autoRefresh = options.autoRefresh !== false;
    if (autoRefresh && !options.isRetry && (this.session.awaitingAccess() || this.session.accessExpired(this.serviceNow()))) {
      // Refreshed before sending, so that no request goes out to be refused.
      // Fails when the session cannot be refreshed; whether it ended is the
      // session's decision (only a refused token ends it). A request after a
      // refused refresh goes out without a token, as it would signed out.
      try {
        await this.session.refreshSession();
      } catch (error) {
        if (!refreshEndedSession(error)) throw error;
      }
    }
    const requestId = newRequestId();
    const method = (init.method ?? "GET").toUpperCase();
    const record: RequestRecord = { requestId, method, path, startedAt: Date.now() };
    const headers = new Headers();
    if (!hasOwnType(init.body)) headers.set("Content-Type", "application/json");
    const sentToken = this.session.access();
    if (sentToken) headers.set("Authorization", `Bearer ${sentToken}`);
    headers.set("X-Request-Id", requestId);
    // The service writes its messages in the reader's language where it can.
    headers.set("Accept-Language", cloudLocale());
    new Headers(init.headers ?? {}).forEach((value, key) => headers.set(key, value));

    let response: Response;
    try {
      response = await this.client.send(path, { ...init, method, headers }, { timeoutMs: options.timeoutMs, signal: init.signal });
    } catch (error) {
      const outcome: RequestOutcome =
        init.signal?.aborted || (isCloudError(error) && error.kind === "aborted")
          ? "aborted"
          : isCloudError(error) && error.kind === "timeout"
            ? "timeout"
            : "network_error";
      this.logFailure(record, outcome);
      if (isCloudError(error) && error.requestId === undefined) Object.defineProperty(error, "requestId", { value: requestId });
      throw error;
    }
    this.records.set(response, record);
    this.answered(response);

    if (response.status === 401 && !options.isRetry && autoRefresh) {
      const current = this.session.access();
      // Another request refreshed since this one was sent: just resend.
      if (!(current !== null && current !== sentToken)) {
        try {
          await this.session.refreshSession();
        } catch (error) {
          if (refreshEndedSession(error)) return response;
          throw error;
        }
      }
      await response.body?.cancel().catch(() => undefined);
      return this.apiFetch(path, init, { ...options, isRetry: true, autoRefresh: true });
    }
    return response;
  }

  async apiRequestWithStatus(path: string, init: RequestInit = {}, options: RequestOptions = {}): Promise<StatusAnswer> {
    const response = await this.apiFetch(path, init, options);
    const record = this.records.get(response) ?? { requestId: "", method: "GET", path, startedAt: Date.now() };
    if (response.status < 200 || response.status > 299) {
      const body = await this.readErrorBody(response, init.signal);
      const code = isObject(body) && typeof body.code === "string" ? body.code : undefined;
      this.logFailure(record, "http_error", { status: response.status, serverCode: code });
      throw apiErrorFor(path, response.status, body, record.requestId);
    }
    if (response.status === 204) {
      await response.body?.cancel().catch(() => undefined);
      return { status: 204, body: undefined };
    }
    const text = await this.readAnswerText(response, init.signal);
    if (text === "") return { status: response.status, body: undefined };
    try {
      return { status: response.status, body: JSON.parse(text) as unknown };
    } catch {
      const error = decodeError("body", "JSON");
      Object.defineProperty(error, "requestId", { value: record.requestId });
      throw error;
    }
  }

  async apiRequest(path: string, init: RequestInit = {}, options: RequestOptions = {}): Promise<unknown> {
    return (await this.apiRequestWithStatus(path, init, options)).body;
  }

  // apiRequest with the answer checked by `decode`.
  async request<T>(decode: Decoder<T>, path: string, init: RequestInit = {}, options: RequestOptions = {}): Promise<T> {
    const body = await this.apiRequest(path, init, options);
    return decode(body, "");
  }
}



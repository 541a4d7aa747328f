// Two small in-memory logs that feed diagnostics and error reports: the
// failed requests (RequestLog) and the failures users saw (ClientEventLog).
// Each window keeps its own; entries are mirrored to the backend's
// diagnostics files while error reporting is on. Entries hold what they
// were given (cut to size): whatever of them leaves the machine passes the
// backend's detector on its way out (redactOutgoing, the bundle's export).

import { backendFailureOf, isCancellation } from "../bridge/sanitize";
import { BUILT_IN_VERSION, PRODUCT_NAME } from "../config/app";
import { cloudErrorReportingEnabled, cloudLocale } from "./context";
import { redactOutgoing } from "./platform";
import { isApiError, isCloudError } from "../errors/cloudErrors";

export type RequestOutcome = "http_error" | "aborted" | "timeout" | "network_error";

export interface RequestLogEntry {
  at: string;
  requestId: string;
  method: string;
  path: string;
  status?: number;
  serverCode?: string;
  durationMs: number;
  outcome: RequestOutcome;
}

export type ClientEventCategory = "server" | "user" | "network" | "local-io" | "bug";

export interface ClientEvent {
  eventId: string;
  occurredAt: string;
  appVersion: string;
  platform: string;
  locale: string;
  osVersion: string;
  code: string;
  category: ClientEventCategory;
  stage?: string;
  flow?: string;
  requestId?: string;
  httpStatus?: number;
  serverCode?: string;
  message: string;
  stackHash?: string;
  fingerprint: string;
  context: Record<string, string>;
}

export interface ClientEventOptions {
  code?: string;
  httpStatus?: number;
  requestId?: string;
  serverCode?: string;
  stage?: string;
  flow?: string;
  message?: string;
  context?: Record<string, unknown>;
}

// Where log entries are mirrored (the backend's record_* commands); errors
// are ignored.
export interface LogMirror {
  clientEvent(event: ClientEvent): Promise<unknown>;
  httpEvent(event: RequestLogEntry): Promise<unknown>;
}

const REQUEST_LOG_SIZE = 20;
const CLIENT_EVENT_LOG_SIZE = 50;

export function clientPlatform(): string {
  const platform = typeof navigator === "undefined" ? "" : (navigator.platform ?? "");
  if (platform.includes("Mac")) return "macos";
  if (platform.includes("Win")) return "windows";
  if (platform.includes("Linux")) return "linux";
  return "unknown";
}

// The path as the log keeps it: no query, install and use tokens hidden.
export function loggedPath(path: string): string {
  let out = path.split("?")[0];
  out = out.replace(/^(\/v1\/(?:.*\/)?(?:install|use)\/).*$/, "$1<token>");
  out = out.replace(/^(\/v1\/install-prompts\/).+$/, "$1<token>");
  return out.slice(0, 300);
}

// FNV-1a over UTF-16 code units, 8 lower-case hex digits.
export function fnv1a32(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

function mirrorSafely(send: () => Promise<unknown>): void {
  if (!cloudErrorReportingEnabled()) return;
  try {
    send().catch(() => undefined);
  } catch {
    // a mirror never fails the caller
  }
}

export class RequestLog {
  private entries: RequestLogEntry[] = [];
  constructor(private readonly mirror: () => LogMirror | null) {}

  add(entry: RequestLogEntry): void {
    if (this.entries.some((e) => e.requestId === entry.requestId)) return;
    this.entries.unshift(entry);
    this.entries.length = Math.min(this.entries.length, REQUEST_LOG_SIZE);
    const mirror = this.mirror();
    if (mirror) mirrorSafely(() => mirror.httpEvent(entry));
  }

  recent(n = 5): RequestLogEntry[] {
    return this.entries.slice(0, n);
  }
}

// Backend codes of a remote source that could not be reached or broke off
// (the HTTP client's own words are their detail).
const NETWORK_CODES = new Set(["network", "downloadInterrupted", "skillhubFetchFailed", "updateSourceFailed"]);
// Backend codes of a skill directory the system could not read.
const LOCAL_IO_CODES = new Set(["skillDirMissing", "skillNotDirectory", "skillLinkBroken", "skillDirUnreadable", "directoryMissing"]);

// Who a failure is put down to, by its HTTP status, the cloud client's
// kind, or the backend failure's code and kind; never by its words.
function category(error: unknown, status: number | undefined): ClientEventCategory {
  if (status !== undefined) {
    if (status >= 500) return "server";
    if (status >= 400) return "user";
  }
  if (isCancellation(error)) return "network";
  if (isCloudError(error) && (error.kind === "network" || error.kind === "timeout")) return "network";
  // A redirect or an answer over its size limit: the service's doing.
  if (isCloudError(error) && error.kind === "refused") return "server";
  const backend = backendFailureOf(error);
  if (backend !== null) {
    if (backend.code !== null && NETWORK_CODES.has(backend.code)) return "network";
    if (backend.kind === "io" || (backend.code !== null && LOCAL_IO_CODES.has(backend.code))) return "local-io";
  }
  return "bug";
}

function randomUuid(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

export class ClientEventLog {
  private entries: ClientEvent[] = [];
  private readonly byId = new Map<string, ClientEvent>();
  private readonly reportIds = new Map<string, string>();
  constructor(private readonly mirror: () => LogMirror | null) {}

  record(error: unknown, options: ClientEventOptions = {}): ClientEvent {
    const apiStatus = isApiError(error) ? error.status : undefined;
    const errorStatus =
      apiStatus ?? (typeof (error as { status?: unknown })?.status === "number" ? (error as { status: number }).status : undefined);
    const httpStatus = options.httpStatus ?? errorStatus;
    // The code the failure carries (a backend failure's also when a cloud
    // call passed it on); never one read out of its text.
    const errorCode = typeof (error as { code?: unknown })?.code === "string" ? (error as { code: string }).code : undefined;
    const code = options.code ?? errorCode ?? backendFailureOf(error)?.code ?? "unknown";
    const cat = category(error, httpStatus);
    const message = options.message ?? "";
    const stack = error instanceof Error && typeof error.stack === "string" ? error.stack : undefined;
    const context: Record<string, string> = {};
    for (const [key, value] of Object.entries(options.context ?? {})) {
      if (value === undefined || value === null) continue;
      const textValue = String(value);
      context[key.slice(0, 40)] = textValue.slice(0, 120);
    }
    const platform = clientPlatform();
    const requestId = options.requestId ?? (isCloudError(error) ? error.requestId : undefined);
    const event: ClientEvent = {
      eventId: randomUuid(),
      occurredAt: new Date().toISOString(),
      appVersion: BUILT_IN_VERSION,
      platform,
      locale: cloudLocale(),
      osVersion: (typeof navigator === "undefined" ? "" : navigator.userAgent).slice(0, 200),
      code,
      category: cat,
      ...(options.stage !== undefined && { stage: options.stage }),
      ...(options.flow !== undefined && { flow: options.flow }),
      ...(requestId !== undefined && { requestId }),
      ...(httpStatus !== undefined && { httpStatus }),
      ...(options.serverCode !== undefined && { serverCode: options.serverCode }),
      message: message.slice(0, 500),
      ...(stack !== undefined && { stackHash: fnv1a32(stack.slice(0, 4000)) }),
      fingerprint: [code, cat, httpStatus ?? "", platform].join("|"),
      context,
    };
    this.entries.unshift(event);
    this.byId.set(event.eventId, event);
    while (this.entries.length > CLIENT_EVENT_LOG_SIZE) {
      const dropped = this.entries.pop()!;
      this.byId.delete(dropped.eventId);
    }
    const mirror = this.mirror();
    if (mirror) mirrorSafely(() => mirror.clientEvent(event));
    return event;
  }

  get(eventId: string): ClientEvent | undefined {
    return this.byId.get(eventId);
  }

  latest(): ClientEvent | undefined {
    return this.entries[0];
  }

  rememberReport(eventId: string, reportId: string): void {
    this.reportIds.set(eventId, reportId);
  }

  reportIdOf(eventId: string): string | undefined {
    return this.reportIds.get(eventId);
  }

  // The summary a user copies to hand on: its figures pass the backend's
  // detector as one record before they are written out.
  async diagnosticsSummary(): Promise<string> {
    const last = this.latest();
    const facts = await redactOutgoing({
      appVersion: BUILT_IN_VERSION,
      platform: clientPlatform(),
      locale: cloudLocale(),
      ...(last && { code: last.code, occurredAt: last.occurredAt, requestId: last.requestId ?? "-" }),
    });
    const lines = [`${PRODUCT_NAME} v${facts.appVersion}`, `platform: ${facts.platform}`, `locale: ${facts.locale}`];
    if (last) {
      lines.push(`last error: ${facts.code} @ ${facts.occurredAt}`, `requestId: ${facts.requestId}`);
    } else {
      lines.push("last error: none");
    }
    return lines.join("\n");
  }
}

export function isNetworkCategory(error: unknown): boolean {
  return category(error, undefined) === "network";
}

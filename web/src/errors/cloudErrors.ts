// The one error value of the cloud client. Every failure of a cloud call
// reaches its caller as a CloudError whose `kind` says what went wrong, so
// that toasts and error reports read the kind and the fields instead of
// matching phrases in the message.

import type { ServerErrorDetails } from "../i18n/serverErrors";
import type { TranslationKey } from "../i18n/translate";

export type CloudErrorKind =
  // the service answered with a status outside 200-299 (ApiError)
  | "http"
  // no base URL could be reached
  | "network"
  // a try ran past its time-out on every base URL
  | "timeout"
  // the caller cancelled, or the session changed under the request
  | "aborted"
  // an answer whose shape the client does not know
  | "decode"
  // an answer the client would not take: a redirect, or a body over its
  // size limit (the message says which, in the reader's language)
  | "refused"
  // a failure of the desktop backend (its error text)
  | "backend"
  // no refresh token, or the client is not configured
  | "session";

export class CloudError extends Error {
  readonly kind: CloudErrorKind;
  // The request id of the exchange that failed, when there was one.
  readonly requestId?: string;
  // The message key of a failure the client words itself (shown in the
  // reader's language in place of the message).
  readonly key?: TranslationKey;

  constructor(
    kind: CloudErrorKind,
    message: string,
    options: { requestId?: string; cause?: unknown; key?: TranslationKey } = {},
  ) {
    super(message, options.cause === undefined ? undefined : { cause: options.cause });
    this.name = "CloudError";
    this.kind = kind;
    if (options.requestId !== undefined) this.requestId = options.requestId;
    if (options.key !== undefined) this.key = options.key;
  }
}

export interface ApiErrorFields extends ServerErrorDetails {
  status: number;
  code?: string;
  requestId: string;
  labels?: string[];
  files?: string[];
  riskLevel?: string;
  count?: number;
  limit?: number;
  total?: number;
}

// A non-2xx answer: the message is already translated.
export class ApiError extends CloudError {
  declare readonly kind: "http";
  readonly status: number;
  readonly code?: string;
  declare readonly requestId: string;
  readonly labels?: string[];
  readonly files?: string[];
  readonly riskLevel?: string;
  readonly count?: number;
  readonly limit?: number;
  readonly total?: number;

  constructor(message: string, fields: ApiErrorFields) {
    super("http", message, { requestId: fields.requestId });
    this.name = "ApiError";
    this.status = fields.status;
    for (const key of ["code", "labels", "files", "riskLevel", "count", "limit", "total"] as const) {
      if (fields[key] !== undefined) Object.defineProperty(this, key, { value: fields[key], enumerable: true });
    }
  }
}

export function isCloudError(value: unknown): value is CloudError {
  return value instanceof CloudError;
}

export function isApiError(value: unknown): value is ApiError {
  return value instanceof ApiError;
}

// True when the failure is that the service could not be reached (no base
// URL answered, or every try ran past its time-out).
export function isUnreachable(value: unknown): boolean {
  return value instanceof CloudError && (value.kind === "network" || value.kind === "timeout");
}

// The error of a cancelled wait or request.
export function abortedError(message = "aborted"): CloudError {
  return new CloudError("aborted", message);
}

// A backend (IPC) rejection as a CloudError of kind "backend", the
// BackendError its cause.
export function backendError(failure: unknown): CloudError {
  if (failure instanceof CloudError) return failure;
  const text = typeof failure === "string" ? failure : failure instanceof Error ? failure.message : String(failure);
  return new CloudError("backend", text, { cause: failure });
}

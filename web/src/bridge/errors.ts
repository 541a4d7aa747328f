// The failure of a backend command. A rejected call settles with a
// BackendError: its message is the backend's text, beside it the error's
// kind, its code (a name of backend/util/error_codes.def, or null) and the
// details the code's message is filled in with. The page shows a coded
// failure by its code's message in the reader's language and any other by
// its text; it never reads a code out of a text.

import { DICTIONARIES, translate, type Locale, type TranslateFn, type TranslationKey } from "../i18n/translate";

export type BackendErrorKind =
  | "other"
  | "not_found"
  | "refused"
  | "conflict"
  | "io"
  | "invalid_input"
  | "interrupted";

const KINDS: readonly string[] = ["other", "not_found", "refused", "conflict", "io", "invalid_input", "interrupted"];

export interface BackendErrorFields {
  kind?: unknown;
  code?: unknown;
  message?: unknown;
  details?: unknown;
}

export class BackendError extends Error {
  readonly kind: BackendErrorKind;
  readonly code: string | null;
  readonly details: Readonly<Record<string, string>>;

  constructor(fields: BackendErrorFields, options: { cause?: unknown } = {}) {
    super(typeof fields.message === "string" ? fields.message : "", options.cause === undefined ? undefined : { cause: options.cause });
    this.name = "BackendError";
    this.kind = typeof fields.kind === "string" && KINDS.includes(fields.kind) ? (fields.kind as BackendErrorKind) : "other";
    this.code = typeof fields.code === "string" && fields.code !== "" ? fields.code : null;
    const details: Record<string, string> = {};
    if (fields.details && typeof fields.details === "object") {
      for (const [name, value] of Object.entries(fields.details as Record<string, unknown>)) {
        if (typeof value === "string") details[name] = value;
      }
    }
    this.details = Object.freeze(details);
  }
}

export function isBackendError(value: unknown): value is BackendError {
  return value instanceof BackendError;
}

// True when `failure` is a backend failure with `code`.
export function hasBackendCode(failure: unknown, code: string): boolean {
  return failure instanceof BackendError && failure.code === code;
}

// A call's rejection as the page's BackendError: the bridge script's (an
// Error named "BackendError" carrying kind, code and details) becomes one;
// anything else (an engine's own failure) stays as it is.
export function toBackendError(failure: unknown): unknown {
  if (failure instanceof BackendError) return failure;
  if (failure instanceof Error && failure.name === "BackendError") {
    const fields = failure as Error & BackendErrorFields;
    return new BackendError({ kind: fields.kind, code: fields.code, message: failure.message, details: fields.details });
  }
  return failure;
}

// The failures an answer carries as values (each as a rejection carries
// its error: {kind, code, message, details}) as BackendErrors; a bare text
// is a failure without a code. Anything else in the list is left out.
export function answerFailures(values: unknown): BackendError[] {
  if (!Array.isArray(values)) return [];
  const out: BackendError[] = [];
  for (const value of values) {
    if (typeof value === "string") out.push(new BackendError({ message: value }));
    else if (value && typeof value === "object") out.push(new BackendError(value as BackendErrorFields));
  }
  return out;
}

// The message key of a backend code.
export function backendCodeKey(code: string): TranslationKey {
  return `errors.backend.${code}` as TranslationKey;
}

// Details a failure may carry beyond its code's own: what it left behind,
// each worded by a sentence of its own after the code's message
// (errors.backendAdded.<name>).
export const ADDED_DETAILS = ["keptCopy"] as const;

// The sentences of the added details `failure` carries, in `fixed`'s
// language ("" without any).
export function addedDetailsText(failure: BackendError, fixed: TranslateFn): string {
  return ADDED_DETAILS.filter((name) => Object.prototype.hasOwnProperty.call(failure.details, name))
    .map((name) => fixed(`errors.backendAdded.${name}`, { [name]: failure.details[name] }))
    .join("");
}

// The message of a coded backend failure in `locale` (its code's message
// filled in with its details, then its added details' sentences), or null
// when it has no code the page knows.
export function backendCodeMessage(failure: BackendError, locale: Locale): string | null {
  if (failure.code === null) return null;
  const key = backendCodeKey(failure.code);
  const table = DICTIONARIES[locale] ?? DICTIONARIES["zh-CN"];
  if (!table || !Object.prototype.hasOwnProperty.call(table, key)) return null;
  const fixed: TranslateFn = (k, values) => translate(locale, k, values);
  return fixed(key, failure.details) + addedDetailsText(failure, fixed);
}

// What to show for a backend failure in `locale`: its code's message, else
// its text.
export function backendErrorMessage(failure: BackendError, locale: Locale): string {
  return backendCodeMessage(failure, locale) ?? failure.message;
}

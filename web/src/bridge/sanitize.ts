// Turns any failure into a message that is safe to show.

import { CloudError } from "../errors/cloudErrors";
import { LocalizedError } from "../i18n/localizedError";
import { DEFAULT_LOCALE, translate, type Locale, type TranslateFn } from "../i18n/translate";
import { MissingBridgeError } from "./core";
import { addedDetailsText, BackendError, backendCodeKey, hasBackendCode } from "./errors";

const SENSITIVE_WORD = /\b(?:password|bearer|api[ _-]?key|access[ _-]?token|refresh[ _-]?token|secret[ _-]?key)\b/i;
const SENSITIVE_PHRASES = ["private key", "私钥", "密钥", "file://"];
const HOME_LIKE_PATH = /(?:^|[\s("'])\/(?:users|home|tmp|private|var|etc|opt|volumes)\//i;
const DRIVE_PATH = /\b[a-z]:[/\\]\S/i;

// True when a text may hold a credential or a local path and is not to be
// shown in a message on screen. It decides nothing about what leaves the
// machine: that passes the backend's detector (cloud/platform.ts's
// redactOutgoing, the diagnostics export).
export function containsSensitiveDetail(text: string): boolean {
  if (SENSITIVE_WORD.test(text)) return true;
  const lower = text.toLowerCase();
  if (SENSITIVE_PHRASES.some((phrase) => lower.includes(phrase))) return true;
  return HOME_LIKE_PATH.test(text) || DRIVE_PATH.test(text);
}

// The backend failure behind `failure`: itself, or the one a cloud call
// passed on as its cause; null for any other.
export function backendFailureOf(failure: unknown): BackendError | null {
  if (failure instanceof BackendError) return failure;
  if (failure instanceof CloudError && failure.cause instanceof BackendError) return failure.cause;
  return null;
}

// The message of a failure that says by its type what it is: a coded
// backend failure, or one the page made itself; null for any other.
function typedMessage(failure: unknown, fixed: TranslateFn): string | null {
  if (failure instanceof LocalizedError) return fixed(failure.key, failure.values);
  if (failure instanceof MissingBridgeError) return fixed("errors.desktopOnly");
  if (failure instanceof CloudError && failure.key !== undefined) return fixed(failure.key);
  const backend = backendFailureOf(failure);
  if (backend !== null && backend.code !== null) {
    const key = backendCodeKey(backend.code);
    const text = fixed(key, backend.details);
    // A code this page does not know is shown by its text.
    return text === key ? null : text + addedDetailsText(backend, fixed);
  }
  return null;
}

function isErrorObject(value: unknown): value is Error {
  return value instanceof Error || (typeof DOMException !== "undefined" && value instanceof DOMException);
}

// True for a cancelled wait or request: the cloud client's kind "aborted",
// or an abort signal's own reason (an error named AbortError).
export function isCancellation(failure: unknown): boolean {
  if (failure instanceof CloudError) return failure.kind === "aborted";
  return isErrorObject(failure) && failure.name === "AbortError";
}

// The message to show for `failure`, in the caller's translation function
// or locale (the default locale when it gives neither); `fallback` when the
// failure has no safe message of its own. It is decided by the failure's
// type, kind and code, never by its words: a text is shown as it stands
// (when it holds nothing sensitive) or not at all.
export function sanitizeFailureMessage(
  failure: unknown,
  fallback: string,
  translation: TranslateFn | Locale = DEFAULT_LOCALE,
): string {
  console.error("[tarnix] sanitized failure:", failure);
  const fixed: TranslateFn =
    typeof translation === "function" ? translation : (key, values) => translate(translation, key, values);

  const typed = typedMessage(failure, fixed);
  if (typed !== null) return containsSensitiveDetail(typed) ? fallback : typed;
  // A backend failure without a code of its own: the caller's words say
  // better what failed.
  if (failure instanceof BackendError && failure.code === null) return fallback;
  if (isCancellation(failure)) return fixed("errors.network");
  if (!isErrorObject(failure)) return fallback;
  const text = String(failure.message ?? "").trim();

  // The cloud client says what kind of failure it met.
  if (failure instanceof CloudError) {
    switch (failure.kind) {
      case "network":
        return fixed("errors.network");
      case "timeout":
        return fixed("errors.timeout");
      case "decode":
        return fixed("errors.badAnswer");
      // The client's own text: a redirect it did not follow, an answer too large.
      case "refused":
        return text !== "" ? text : fallback;
      default:
        break;
    }
  }
  return text === "" || containsSensitiveDetail(text) ? fallback : text;
}

// The message for a failed command whose own text tells the user why it
// failed (a launcher that is missing, a folder no application opens): that
// text in the reader's language; `fallback` when the failure has no text,
// names a directory that is gone (code directoryMissing, which the callers'
// own texts tell better) or holds a local path or a credential.
export function failureWithReason(failure: unknown, fallback: string, locale: Locale): string {
  console.error("[tarnix] failure:", failure);
  if (hasBackendCode(failure, "directoryMissing")) return fallback;
  const typed = typedMessage(failure, (key, values) => translate(locale, key, values));
  if (typed !== null) return containsSensitiveDetail(typed) ? fallback : typed;
  const text =
    typeof failure === "string" ? failure.trim() : isErrorObject(failure) ? String(failure.message ?? "").trim() : "";
  if (text === "" || containsSensitiveDetail(text)) return fallback;
  return text;
}

// The backend's own failure texts (written in zh-CN) in the reader's locale.
// Each known text is a dictionary key whose zh-CN text is the backend's
// text, its variable parts written as placeholders ("无法打开目录：{value}");
// a backend text that matches one is shown as that key's text in the locale,
// with the parts carried over. Any other text is shown as it came.

import { DICTIONARIES, translate, type Locale, type TranslationKey } from "./translate";

const BACKEND_KEYS: readonly TranslationKey[] = [
  "errors.backend.network",
  "errors.backend.downloadFailed",
  "errors.backend.downloadInterrupted",
  "errors.backend.packageTooLarge",
  "errors.backend.packageEmpty",
  "errors.backend.packageInvalid",
  "errors.backend.repoNotFound",
  "errors.backend.repoPathMissing",
  "errors.backend.repoSkillMissing",
  "errors.backend.noSkillFound",
  "errors.import.linkUnsupported",
  "errors.backend.skillhubFetchFailed",
  "errors.backend.skillhubStatus",
  "errors.backend.skillhubNotFound",
  "errors.import.skillhubPlugin",
  "errors.backend.openDirectoryFailed",
  "errors.backend.directoryMissing",
  "errors.backend.editorStartFailed",
  "errors.backend.editorMissing",
  "errors.backend.closeIdeFirst",
  "errors.backend.scanDirUnreachable",
];

interface Pattern {
  key: TranslationKey;
  names: string[];
  match: RegExp;
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// The zh-CN text as a whole-text pattern: each placeholder takes at least
// one character (the last one everything up to the end).
function compile(reference: Record<TranslationKey, string>, key: TranslationKey): Pattern {
  const text = reference[key];
  const names: string[] = [];
  let source = "";
  let at = 0;
  for (const m of text.matchAll(/\{([A-Za-z0-9_]+)\}/g)) {
    source += escape(text.slice(at, m.index));
    names.push(m[1]);
    at = (m.index ?? 0) + m[0].length;
    source += at === text.length ? "(.+)" : "(.+?)";
  }
  source += escape(text.slice(at));
  return { key, names, match: new RegExp(`^${source}$`, "s") };
}

let patterns: Pattern[] | null = null;

// `text` from the backend in `locale`: the matching key's text, else `text`
// (also while the zh-CN table, which the backend's texts are written in, is
// not loaded yet).
export function backendMessage(text: string, locale: Locale): string {
  const reference = DICTIONARIES["zh-CN"];
  if (!reference) return text;
  patterns ??= BACKEND_KEYS.map((key) => compile(reference, key));
  const trimmed = text.trim();
  for (const pattern of patterns) {
    const found = pattern.match.exec(trimmed);
    if (!found) continue;
    const values: Record<string, string> = {};
    pattern.names.forEach((name, i) => (values[name] = found[i + 1]));
    return translate(locale, pattern.key, values);
  }
  return text;
}

// The text of a failure that came from the backend (a rejected command
// answers its text; a thrown error carries it as its message), or null.
export function backendFailureText(failure: unknown): string | null {
  const text = typeof failure === "string" ? failure : failure instanceof Error ? failure.message : "";
  return text.trim() === "" ? null : text.trim();
}

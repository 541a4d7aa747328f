// Import sources: their keys and labels, the rows that fetched catalogues
// become, recognition candidates turned into sources, and a small
// concurrency limiter. Free of any interface state.

import { invoke } from "../bridge/core";
import { answerFailures, BackendError, backendErrorMessage, toBackendError } from "../bridge/errors";
import type { CredentialFile, ImportSkillEntry, ImportSourceCatalog, ImportSourceRef } from "../bridge/map";
import { LocalizedError } from "../i18n/localizedError";
import { translate, type Locale, type TranslationKey } from "../i18n/translate";

export type { ImportSkillEntry, ImportSourceCatalog, ImportSourceRef } from "../bridge/map";

export type RowStatus = "new" | "update" | "identical" | "duplicate";
export type ImportChannel = "link" | "screenshot";

// The origin recorded with an uploaded skill; null for a folder.
export interface UploadSourceDescriptor {
  kind: "github" | "skillhub";
  key: string;
  url: string | null;
  meta: Record<string, unknown> | null;
  channel?: ImportChannel;
}

export interface ImportRow {
  key: string;
  name: string;
  description: string | null;
  version: string | null;
  sourceKind: "folder" | "skillhub" | "github";
  sourceLabel: string;
  sourceUrl: string | null;
  evidence: string | null;
  status: RowStatus;
  cloudSkillId: string | null;
  absPath: string;
  contentHash: string | null;
  source: UploadSourceDescriptor | null;
  // The files of the skill that hold credentials, with why.
  credentialFiles: CredentialFile[];
}

// What a task shows for a failure or a notice: a text from elsewhere shown
// as it came, the page's own words by their key (read in the reader's
// language whenever shown), or a backend failure whole, shown by its code.
export type ImportMessage = string | LocalizedError | BackendError;

// The page's own words by their key, so that they follow a language switch.
export function keyedMessage(key: TranslationKey): LocalizedError {
  return new LocalizedError(key, translate("zh-CN", key));
}

// A failure as the task keeps it: a backend failure whole, anything else
// by its text.
export function importMessageOf(failure: unknown): ImportMessage {
  if (failure instanceof LocalizedError) return failure;
  const value = toBackendError(failure);
  if (value instanceof BackendError) return value;
  return value instanceof Error ? value.message : typeof value === "string" ? value : String(value);
}

// The message in `locale`: the page's own words and a coded backend failure
// by their keys, any other by its text.
export function importMessageText(message: ImportMessage, locale: Locale): string {
  if (typeof message === "string") return message;
  if (message instanceof LocalizedError) return translate(locale, message.key, message.values);
  return backendErrorMessage(message, locale);
}

export interface FailureRecord {
  source: ImportSourceRef;
  label: string;
  message: ImportMessage;
}

export interface UnresolvedCandidate {
  name: string;
  reason: ImportMessage;
  installCommand?: string;
  sourceUrl?: string;
  evidence?: string;
}

// One skill of the target space's catalogue, as far as the status needs it.
export interface SpaceCatalogItem {
  skillId: string;
  sourceKey: string | null;
  contentHash: string | null;
}

const part = (value: string | null | undefined) => value ?? "";

export function sourceKey(source: ImportSourceRef): string {
  switch (source.kind) {
    case "skillHub":
      return `skillhub:${part(source.namespace).toLowerCase()}:${part(source.slug).toLowerCase()}`;
    case "folder":
      return `folder:${source.path.toLowerCase()}`;
    default:
      return [
        "github",
        source.owner.toLowerCase(),
        source.repo.toLowerCase(),
        part(source.branch),
        part(source.commit),
        part(source.subpath),
        part(source.skillFilter),
      ].join(":");
  }
}

export function sourceLabel(source: ImportSourceRef, folderWord: string): string {
  switch (source.kind) {
    case "skillHub":
      return source.namespace
        ? `SkillHub · @${source.namespace}/${part(source.slug)}`
        : `SkillHub · ${part(source.slug)}`;
    case "folder":
      return `${folderWord} · ${source.path}`;
    default:
      return `GitHub · ${source.owner}/${source.repo}${source.subpath ? `/${source.subpath}` : ""}`;
  }
}

function statusIn(
  entry: ImportSkillEntry,
  catalog: SpaceCatalogItem[] | null,
): { status: RowStatus; cloudSkillId: string | null } {
  if (!catalog) return { status: "new", cloudSkillId: null };
  const hash = entry.contentHash ?? null;
  const bySource = catalog.find((item) => item.sourceKey === entry.sourceKey);
  if (bySource) {
    return { status: (bySource.contentHash ?? null) === hash ? "identical" : "update", cloudSkillId: bySource.skillId };
  }
  const byContent = hash ? catalog.find((item) => item.contentHash === hash) : undefined;
  if (byContent) return { status: "identical", cloudSkillId: byContent.skillId };
  return { status: "new", cloudSkillId: null };
}

export interface RowInputs {
  catalogues: ImportSourceCatalog[];
  importedKeys: ReadonlySet<string>;
  evidence: ReadonlyMap<string, string>;
  spaceCatalog: SpaceCatalogItem[] | null;
  channel: ImportChannel | null;
  folderWord: string;
}

// The rows of a task: each skill entry once (the first occurrence wins),
// entries imported in this task left out, a new entry whose content an
// earlier row already has marked "duplicate".
export function buildRows(inputs: RowInputs): ImportRow[] {
  const rows: ImportRow[] = [];
  const taken = new Set<string>();
  const hashes = new Set<string>();
  for (const catalogue of inputs.catalogues) {
    const kind = catalogue.source.kind === "skillHub" ? "skillhub" : catalogue.source.kind;
    const label = sourceLabel(catalogue.source, inputs.folderWord);
    for (const entry of catalogue.skills) {
      if (inputs.importedKeys.has(entry.sourceKey) || taken.has(entry.sourceKey)) continue;
      taken.add(entry.sourceKey);
      let { status, cloudSkillId } = statusIn(entry, inputs.spaceCatalog);
      const hash = entry.contentHash ?? null;
      if (status === "new" && hash && hashes.has(hash)) {
        status = "duplicate";
        cloudSkillId = null;
      }
      if (hash) hashes.add(hash);
      rows.push({
        key: entry.sourceKey,
        name: entry.name,
        description: entry.description ?? null,
        version: entry.version ?? null,
        sourceKind: kind,
        sourceLabel: label,
        sourceUrl: entry.sourceUrl ?? null,
        evidence: inputs.evidence.get(catalogue.sourceKey) ?? null,
        status,
        cloudSkillId,
        absPath: entry.absPath,
        contentHash: hash,
        credentialFiles: entry.credentialFiles ?? [],
        source:
          kind === "folder"
            ? null
            : {
                kind,
                key: entry.sourceKey,
                url: entry.sourceUrl ?? null,
                meta: entry.sourceMeta ?? null,
                ...(inputs.channel ? { channel: inputs.channel } : {}),
              },
      });
    }
  }
  return rows;
}

// Runs at most `capacity` tasks at once; the others wait, first in first out.
export function createLimiter(capacity: number): <T>(task: () => Promise<T>) => Promise<T> {
  let running = 0;
  const waiting: (() => void)[] = [];
  const next = () => {
    running -= 1;
    waiting.shift()?.();
  };
  return <T>(task: () => Promise<T>) =>
    new Promise<T>((resolve, reject) => {
      const start = () => {
        running += 1;
        let result: Promise<T>;
        try {
          result = task();
        } catch (error) {
          result = Promise.reject(error);
        }
        result.then(resolve, reject).finally(next);
      };
      if (running < capacity) start();
      else waiting.push(start);
    });
}

export interface RecognitionCandidate {
  name: string;
  installCommand?: string;
  sourceUrl?: string;
  evidence?: string;
}

// A recognised skill's link, else its install command, turned into sources:
// the first text that gives any wins; a failing call only skips its text.
export async function resolveCandidate(
  candidate: Pick<RecognitionCandidate, "sourceUrl" | "installCommand">,
): Promise<{ sources: ImportSourceRef[]; warnings: BackendError[] }> {
  const texts: string[] = [];
  for (const raw of [candidate.sourceUrl, candidate.installCommand]) {
    const text = (raw ?? "").trim();
    if (text && !texts.includes(text)) texts.push(text);
  }
  for (const text of texts) {
    try {
      const answer = await invoke("resolve_import_sources", { input: { text } });
      if (answer.sources?.length) return { sources: answer.sources, warnings: answerFailures(answer.warnings) };
    } catch {
      // the next text may still resolve
    }
  }
  return { sources: [], warnings: [] };
}

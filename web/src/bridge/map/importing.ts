// Import sources, text recognition and the quick-import window.

import type { BackendErrorFields } from "../errors";
import type { CredentialFile } from "./sync";
import type { NoArgs } from "./types";

export type ImportSourceRef =
  | {
      kind: "github";
      owner: string;
      repo: string;
      branch?: string | null;
      commit?: string | null;
      subpath?: string | null;
      skillFilter?: string | null;
    }
  | { kind: "skillHub"; namespace?: string | null; slug?: string | null }
  | { kind: "folder"; path: string };

export interface ResolvedImportSources {
  sources: ImportSourceRef[];
  // Each warning whole, as a rejection carries its error (answerFailures
  // reads them).
  warnings: BackendErrorFields[];
}

export interface ImportSkillEntry {
  name: string;
  slug?: string;
  description?: string | null;
  version?: string | null;
  icon?: string | null;
  dirPath?: string;
  absPath: string;
  contentHash?: string | null;
  // The skill's files that hold credentials, in manifest order, with why.
  credentialFiles?: CredentialFile[];
  sourceKey: string;
  sourceUrl?: string | null;
  sourceMeta?: Record<string, unknown> | null;
}

export interface ImportSourceCatalog {
  stagingId: string;
  source: ImportSourceRef;
  sourceKey: string;
  sourceUrl?: string | null;
  sourceMeta?: Record<string, unknown> | null;
  skills: ImportSkillEntry[];
}

export interface OcrResult {
  language: string;
  lines: string[];
}

export interface ImportingCommands {
  resolve_import_sources: { args: { input: { text: string } }; answer: ResolvedImportSources };
  fetch_import_source: { args: { source: ImportSourceRef }; answer: ImportSourceCatalog };
  discard_import_staging: { args: { stagingId: string }; answer: null };
  // The body is the image file's bytes themselves, not a JSON object.
  ocr_extract_text: { args: Uint8Array; answer: OcrResult };
  quick_import_ready: { args: NoArgs; answer: null };
  quick_import_delivery_ack: { args: { seq: number }; answer: null };
  quick_import_close: { args: { onlyIfUnfocused?: boolean } | undefined; answer: null };
  quick_import_relayout: { args: { height: number; seq: number | null }; answer: null };
  quick_link_expand: { args: { pinned: boolean }; answer: null };
}

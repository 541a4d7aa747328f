// What an upload may carry, checked before any request: the file count, the
// total size, the size of each file and the blocked file types. The sizes are
// the install limits as well, so that nothing is uploaded that no install
// could take.

import { invoke } from "../bridge/core";
import { BackendError, hasBackendCode } from "../bridge/errors";
import { getRuntimeConfig } from "../cloud/index";
import { cloudLocale } from "../cloud/context";
import type { SkillManifest } from "../cloud/records";
import { serverErrorMessage } from "../i18n/serverErrors";

export const MAX_MANIFEST_FILES = 2000;
export const DEFAULT_MAX_MANIFEST_BYTES = 268_435_456;
// What every install of a cloud version accepts (the backend refuses more).
export const INSTALL_MAX_TOTAL_BYTES = 104_857_600;
export const INSTALL_MAX_FILE_BYTES = 52_428_800;

const BLOCKED_EXTENSIONS = new Set(
  (
    "zip zipx 7z rar tar gz tgz gzip bz2 tbz2 tbz xz txz zst tzst lz lzma lzo cab arj iso dmg ace z " +
    "exe msi app deb rpm apk ipa jar war ear bin dll so dylib o a wasm pyc pyo class"
  ).split(" "),
);

// The lower-cased text after the last "." of the last path segment; none for
// a name without a dot or ending in one.
export function fileExtension(path: string): string | null {
  const segments = path.split(/[/\\]/);
  const name = segments[segments.length - 1];
  const dot = name.lastIndexOf(".");
  if (dot < 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toLowerCase();
}

export const isBlockedPath = (path: string) => {
  const extension = fileExtension(path);
  return extension !== null && BLOCKED_EXTENSIONS.has(extension);
};

export type ManifestLimitCode =
  | "MANIFEST_TOO_MANY_FILES"
  | "MANIFEST_TOO_LARGE"
  | "MANIFEST_FILE_TOO_LARGE"
  | "MANIFEST_DISALLOWED_EXTENSIONS";

export interface ManifestLimitDetails {
  files?: string[];
  // How many files break the limit when `files` holds only the first.
  fileCount?: number;
  count?: number;
  limit?: number;
  total?: number;
}

export class ManifestLimitError extends Error {
  readonly code: ManifestLimitCode;
  readonly details: ManifestLimitDetails;
  readonly files?: string[];
  readonly fileCount?: number;
  readonly count?: number;
  readonly limit?: number;
  readonly total?: number;

  constructor(code: ManifestLimitCode, details: ManifestLimitDetails) {
    super(serverErrorMessage(cloudLocale(), code, code, details));
    this.name = "ManifestLimitError";
    this.code = code;
    this.details = details;
    if (details.files !== undefined) this.files = details.files;
    if (details.fileCount !== undefined) this.fileCount = details.fileCount;
    if (details.count !== undefined) this.count = details.count;
    if (details.limit !== undefined) this.limit = details.limit;
    if (details.total !== undefined) this.total = details.total;
  }
}

// The largest total an upload may have: the runtime maximum (its default
// when unset), never more than an install accepts.
export function effectiveManifestLimit(): number {
  const configured = getRuntimeConfig().maxManifestBytes;
  return Math.min(configured > 0 ? configured : DEFAULT_MAX_MANIFEST_BYTES, INSTALL_MAX_TOTAL_BYTES);
}

export function checkManifestLimits(manifest: SkillManifest): void {
  const count = manifest.files.length;
  if (count > MAX_MANIFEST_FILES) {
    throw new ManifestLimitError("MANIFEST_TOO_MANY_FILES", { count, limit: MAX_MANIFEST_FILES });
  }
  const limit = effectiveManifestLimit();
  if (manifest.totalSize > limit) {
    throw new ManifestLimitError("MANIFEST_TOO_LARGE", { total: manifest.totalSize, limit });
  }
  const oversized = manifest.files.filter((file) => file.size > INSTALL_MAX_FILE_BYTES).map((file) => file.path);
  if (oversized.length > 0) {
    throw new ManifestLimitError("MANIFEST_FILE_TOO_LARGE", { files: oversized.sort(), limit: INSTALL_MAX_FILE_BYTES });
  }
  const blocked = manifest.files.map((file) => file.path).filter(isBlockedPath);
  if (blocked.length > 0) {
    throw new ManifestLimitError("MANIFEST_DISALLOWED_EXTENSIONS", { files: blocked.sort() });
  }
}

// The limits as the backend's manifest commands take them: a tree breaking
// one is refused before any of its files is read.
export function manifestLimitArgs(): { maxFiles: number; maxTotalBytes: number; maxFileBytes: number } {
  return { maxFiles: MAX_MANIFEST_FILES, maxTotalBytes: effectiveManifestLimit(), maxFileBytes: INSTALL_MAX_FILE_BYTES };
}

// A count or size the backend gives as a detail.
function detailNumber(failure: BackendError, name: string): number | undefined {
  const value = Number(failure.details[name]);
  return failure.details[name] !== undefined && Number.isFinite(value) ? value : undefined;
}

// The limit error a backend refusal stands for, read from its code and
// details; none for any other failure.
export function manifestLimitRefusal(failure: unknown): ManifestLimitError | null {
  if (!(failure instanceof BackendError)) return null;
  const limit = detailNumber(failure, "limit");
  if (hasBackendCode(failure, "manifestTooManyFiles")) {
    return new ManifestLimitError("MANIFEST_TOO_MANY_FILES", { count: detailNumber(failure, "count"), limit });
  }
  if (hasBackendCode(failure, "manifestTooLarge")) {
    return new ManifestLimitError("MANIFEST_TOO_LARGE", { total: detailNumber(failure, "total"), limit });
  }
  if (hasBackendCode(failure, "manifestFileTooLarge")) {
    const file = failure.details.file;
    return new ManifestLimitError("MANIFEST_FILE_TOO_LARGE", {
      files: file ? [file] : [],
      fileCount: detailNumber(failure, "count"),
      limit,
    });
  }
  return null;
}

// prepare_skill_upload within the limits, a refusal as its limit error.
export async function prepareWithinLimits(paths: string[]) {
  try {
    return await invoke("prepare_skill_upload", { paths, limits: manifestLimitArgs() });
  } catch (error) {
    throw manifestLimitRefusal(error) ?? error;
  }
}

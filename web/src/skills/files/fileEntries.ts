// What the file browser lists for one folder of a skill, the changes a
// local copy has against its cloud version, and the size texts.

import type { ManifestFile } from "../../bridge/map";

export type FileChange = "added" | "modified";
export type DirectoryChange = "added" | "deleted";
export type ChangeKind = "deleted" | "added" | "modified";

// The changes of a local copy against its cloud version: file path ->
// change, and the files that exist only on the other side.
export interface FileChangeSet {
  byPath: Record<string, FileChange>;
  deleted: ManifestFile[];
}

export type BrowserEntry =
  | { kind: "directory"; name: string; path: string; change?: DirectoryChange }
  | { kind: "file"; name: string; path: string; file: ManifestFile; deleted: boolean };

// Paths compare with forward slashes.
export function normalizePath(path: string): string {
  return path.replace(/\\/g, "/");
}

// The change set with every path written with forward slashes, as the
// functions below expect it.
export function normalizeChangeSet(changes: FileChangeSet | undefined): FileChangeSet | undefined {
  if (!changes) return undefined;
  const byPath: Record<string, FileChange> = {};
  for (const [path, change] of Object.entries(changes.byPath)) byPath[normalizePath(path)] = change;
  return { byPath, deleted: changes.deleted };
}

function ancestors(path: string): string[] {
  const segments = normalizePath(path).split("/");
  return segments.slice(0, -1).map((_, index) => segments.slice(0, index + 1).join("/"));
}

// The part of `path` below `folder` ("" for the top), or undefined when it
// does not lie below it.
function below(path: string, folder: string): string | undefined {
  const normal = normalizePath(path);
  if (folder === "") return normal;
  return normal.startsWith(`${folder}/`) ? normal.slice(folder.length + 1) : undefined;
}

function join(folder: string, name: string): string {
  return folder === "" ? name : `${folder}/${name}`;
}

const collator = new Intl.Collator();

// The entries of `folder` ("" for the top): its directories by name, then
// its files by name. A directory is "added" when no file outside the added
// ones lived there before, "deleted" when only deleted files lie beneath it.
export function browserEntries(
  files: readonly ManifestFile[],
  folder: string,
  changes?: FileChangeSet,
): BrowserEntry[] {
  const byPath = changes?.byPath ?? {};
  const deleted = changes?.deleted ?? [];
  const existing = new Set<string>();
  for (const file of files) {
    if (byPath[normalizePath(file.path)] !== "added") for (const dir of ancestors(file.path)) existing.add(dir);
  }
  for (const file of deleted) for (const dir of ancestors(file.path)) existing.add(dir);

  const directories = new Map<string, BrowserEntry & { kind: "directory" }>();
  const fileEntries: BrowserEntry[] = [];
  for (const file of files) {
    const rest = below(file.path, folder);
    if (rest === undefined) continue;
    const slash = rest.indexOf("/");
    if (slash < 0) {
      fileEntries.push({ kind: "file", name: rest, path: normalizePath(file.path), file, deleted: false });
      continue;
    }
    const name = rest.slice(0, slash);
    const path = join(folder, name);
    if (!directories.has(name)) {
      directories.set(name, { kind: "directory", name, path, change: existing.has(path) ? undefined : "added" });
    }
  }
  for (const file of deleted) {
    const rest = below(file.path, folder);
    if (rest === undefined) continue;
    const slash = rest.indexOf("/");
    if (slash < 0) {
      fileEntries.push({ kind: "file", name: rest, path: normalizePath(file.path), file, deleted: true });
      continue;
    }
    const name = rest.slice(0, slash);
    if (!directories.has(name)) directories.set(name, { kind: "directory", name, path: join(folder, name), change: "deleted" });
  }
  const byName = (a: BrowserEntry, b: BrowserEntry) => collator.compare(a.name, b.name);
  return [...[...directories.values()].sort(byName), ...fileEntries.sort(byName)];
}

const RANK: Record<ChangeKind, number> = { deleted: 0, added: 1, modified: 2 };

// The highest-ranked change anywhere beneath the directory (modified over
// added over deleted), or undefined when nothing beneath it changed.
export function changeBeneath(directory: string, changes?: FileChangeSet): ChangeKind | undefined {
  if (!changes) return undefined;
  const prefix = `${directory}/`;
  let best: ChangeKind | undefined;
  const consider = (path: string, kind: ChangeKind) => {
    if (normalizePath(path).startsWith(prefix) && (best === undefined || RANK[kind] > RANK[best])) best = kind;
  };
  for (const [path, kind] of Object.entries(changes.byPath)) consider(path, kind);
  for (const file of changes.deleted) consider(file.path, "deleted");
  return best;
}

// Number of changes: changed files plus deleted ones.
export function changeCount(changes?: FileChangeSet): number {
  if (!changes) return 0;
  return Object.keys(changes.byPath).length + changes.deleted.length;
}

const SIZE_UNITS = ["KB", "MB", "GB"];

// 1023 -> "1023 B", 1536 -> "1.5 KB", 10240 -> "10 KB", 1048576 -> "1.0 MB".
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value >= 10 ? Math.round(value) : value.toFixed(1)} ${SIZE_UNITS[unit]}`;
}

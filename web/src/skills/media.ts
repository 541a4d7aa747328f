// Media references and the display caches of skill pictures.
//
// A picture is named by a reference: "blob:<sha256>" for bytes in the cloud
// service's blob store, "local:<sha256>" for bytes staged on this device by
// the backend, an http(s) address, or any other text as a path inside the
// skill. Staged and uploaded copies of the same bytes have the same hash, so
// promoting a "local:" reference only uploads its bytes and renames it.
//
// The caches hold object URLs for the life of the window: content-addressed
// bytes never change under their name, and a skill file is compared byte for
// byte after each read so an unchanged file keeps its URL (no flash when a
// list mounts again).

import { invoke } from "../bridge/core";
import { upkeepNow } from "../chrome/e2eHooks";
import type { ManifestFile, SkillManifest } from "../bridge/map";
import { isApiError } from "../errors/cloudErrors";
import { uploadBytes } from "../cloud/operations/blobs";
import { LocalizedError } from "../i18n/localizedError";
import { IMAGE_BYTE_LIMIT } from "./files/fileReader";

export type MediaReference =
  | { kind: "blob"; hash: string }
  | { kind: "local"; hash: string }
  | { kind: "remote"; url: URL }
  | { kind: "compatibility"; path: string };

function prefixed(text: string, prefix: string): string | null {
  return text.startsWith(prefix) && text.length > prefix.length ? text.slice(prefix.length) : null;
}

// The reference a text names (trimmed); null for an empty text.
export function parseMediaReference(text: string | null | undefined): MediaReference | null {
  const trimmed = text?.trim() ?? "";
  if (!trimmed) return null;
  const blob = prefixed(trimmed, "blob:");
  if (blob !== null) return { kind: "blob", hash: blob };
  const local = prefixed(trimmed, "local:");
  if (local !== null) return { kind: "local", hash: local };
  if (/^https?:/i.test(trimmed)) {
    try {
      const url = new URL(trimmed);
      if (url.protocol === "http:" || url.protocol === "https:") return { kind: "remote", url };
    } catch {
      // not an address: a path inside the skill
    }
  }
  return { kind: "compatibility", path: trimmed };
}

export const isBlobReference = (text: string | null | undefined) => parseMediaReference(text)?.kind === "blob";
export const isLocalReference = (text: string | null | undefined) => parseMediaReference(text)?.kind === "local";
export const isStoredMediaReference = (text: string | null | undefined) => {
  const kind = parseMediaReference(text)?.kind;
  return kind === "blob" || kind === "local";
};

async function readStagedBytes(reference: string): Promise<Uint8Array> {
  return Uint8Array.from(await invoke("read_staged_skill_icon", { reference }));
}

// The reference a cloud write may store: a "local:" one is uploaded as a blob
// and answered as "blob:<sha256>"; anything else is answered unchanged (null
// when absent). Fails with the backend's or the service's error (blob upload
// paused, staged bytes gone, a network failure).
export async function promoteMediaReference(reference: string | null | undefined): Promise<string | null> {
  if (reference === null || reference === undefined) return null;
  if (!isLocalReference(reference)) return reference;
  const bytes = await readStagedBytes(reference.trim());
  return `blob:${await uploadBytes(bytes)}`;
}

const objectUrl = (bytes: Uint8Array | Blob, type?: string) =>
  URL.createObjectURL(bytes instanceof Blob ? bytes : new Blob([bytes as BlobPart], type ? { type } : {}));

// Staged pictures: one read per reference at a time, the URL kept once read.
const stagedUrls = new Map<string, string>();
const stagedReads = new Map<string, Promise<string>>();

export function cachedStagedImageUrl(reference: string): string | undefined {
  return stagedUrls.get(reference.trim());
}

export function loadStagedImageUrl(reference: string): Promise<string> {
  const key = reference.trim();
  const known = stagedUrls.get(key);
  if (known) return Promise.resolve(known);
  let read = stagedReads.get(key);
  if (!read) {
    read = readStagedBytes(key).then(
      (bytes) => {
        const url = objectUrl(bytes);
        stagedUrls.set(key, url);
        stagedReads.delete(key);
        return url;
      },
      (error: unknown) => {
        stagedReads.delete(key);
        stagedUrls.delete(key);
        throw error;
      },
    );
    stagedReads.set(key, read);
  }
  return read;
}

// Cloud skills' icons, by workspace, skill and hash.
const cloudIcons = new Map<string, string>();
export const cloudIconKey = (workspaceId: string, skillId: string, hash: string) => `${workspaceId}\u0000${skillId}\u0000${hash}`;

export function cachedCloudIcon(workspaceId: string, skillId: string, hash: string): string | undefined {
  return cloudIcons.get(cloudIconKey(workspaceId, skillId, hash));
}

export function rememberCloudIcon(workspaceId: string, skillId: string, hash: string, bytes: Blob | Uint8Array): string {
  const url = objectUrl(bytes);
  cloudIcons.set(cloudIconKey(workspaceId, skillId, hash), url);
  return url;
}

// Forgets the displayed icon of a skill's "blob:" reference, after a new
// icon was committed under that hash (the service answers the skill's
// current picture, so an entry made before the commit may show the old one).
export function dropCloudIconCache(workspaceId: string, skillId: string, reference: string | null | undefined): void {
  const parsed = parseMediaReference(reference);
  if (parsed?.kind === "blob") cloudIcons.delete(cloudIconKey(workspaceId, skillId, parsed.hash));
}

// Root of a skill directory as a cache key: no long-path prefix, forward
// slashes, drive letters and UNC roots in lower case, no trailing "/".
export function normalizeSkillRoot(root: string): string {
  let text = root.startsWith("\\\\?\\") ? root.slice(4) : root;
  text = text.replace(/\\/g, "/");
  if (/^[A-Za-z]:\//.test(text) || text.startsWith("//")) text = text.toLowerCase();
  return text.replace(/\/+$/, "");
}

const sameBytes = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((v, i) => v === b[i]);

// Files inside skills on this device, by normalised root and path.
const directoryIcons = new Map<string, { url: string; bytes: Uint8Array }>();
const directoryKey = (rootPath: string, path: string) => `${normalizeSkillRoot(rootPath)}\u0000${path}`;

export function cachedDirectoryIcon(rootPath: string, path: string): string | undefined {
  return directoryIcons.get(directoryKey(rootPath, path))?.url;
}

// Reads the file every time, so a rewritten file is noticed; the same bytes
// keep their URL. A file past IMAGE_BYTE_LIMIT is no icon: one byte more
// than that is read to tell, and the read rejects.
export async function readDirectoryIcon(rootPath: string, path: string): Promise<string> {
  const bytes = Uint8Array.from(
    await invoke("read_skill_file", { rootPath, relativePath: path, limit: IMAGE_BYTE_LIMIT + 1 }),
  );
  if (bytes.length > IMAGE_BYTE_LIMIT) throw new LocalizedError("skills.fileTooLargeToRead", `技能文件过大，无法读取: ${path}`, { path });
  const key = directoryKey(rootPath, path);
  const known = directoryIcons.get(key);
  if (known && sameBytes(known.bytes, bytes)) return known.url;
  const url = objectUrl(bytes);
  directoryIcons.set(key, { url, bytes });
  return url;
}

// Cloud version files missing from the service. A hash is listed only when
// the service said the file is not there (404 or 410); a server error, a
// time-out, a network failure or a refused session is tried again on the next
// view. An entry lapses after a day, so a file uploaded later is shown. The
// list survives restarts in local storage (the newest 200 entries).
export const FAILED_ICON_BLOBS_KEY = "tarnix-failed-icon-blobs";
export const FAILED_ICON_BLOB_TTL_MS = 24 * 60 * 60 * 1000;
const FAILED_ICON_BLOBS_KEPT = 200;
export const FAILED_ICON_BLOB_PREFIX = "技能图标文件读取失败（已缓存）: ";

// The page's upkeep clock: the end-to-end suite can move it forward.
let clock: () => number = upkeepNow;

// Test seam: the clock the list's expiry is judged on.
export function setMediaClock(now: (() => number) | null): void {
  clock = now ?? upkeepNow;
}

let failedBlobs: Map<string, number> | null = null;

// Entries are { hash, at } with `at` the time of the miss in milliseconds.
// Bare texts (written when any failure was listed) are not trusted and dropped.
function loadFailedBlobs(): Map<string, number> {
  const out = new Map<string, number>();
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(FAILED_ICON_BLOBS_KEY) ?? "[]");
    if (Array.isArray(stored)) {
      for (const entry of stored) {
        if (entry && typeof entry === "object") {
          const { hash, at } = entry as { hash?: unknown; at?: unknown };
          if (typeof hash === "string" && typeof at === "number" && Number.isFinite(at)) out.set(hash, at);
        }
      }
    }
  } catch {
    // unreadable: start empty
  }
  return out;
}

function failedSet(): Map<string, number> {
  failedBlobs ??= loadFailedBlobs();
  return failedBlobs;
}

// Test seam: read the stored list again, as a fresh start does.
export function reloadFailedIconBlobs(): void {
  failedBlobs = null;
}

export function isFailedIconBlob(hash: string): boolean {
  const at = failedSet().get(hash);
  if (at === undefined) return false;
  if (clock() - at < FAILED_ICON_BLOB_TTL_MS) return true;
  failedSet().delete(hash);
  return false;
}

function listFailedIconBlob(hash: string): void {
  const set = failedSet();
  set.delete(hash);
  set.set(hash, clock());
  const kept = [...set].slice(-FAILED_ICON_BLOBS_KEPT).map(([h, at]) => ({ hash: h, at }));
  try {
    localStorage.setItem(FAILED_ICON_BLOBS_KEY, JSON.stringify(kept));
  } catch {
    // storage full or off: the list stays in memory
  }
}

export const isDefinitiveMiss = (error: unknown) => isApiError(error) && (error.status === 404 || error.status === 410);

// Reads one file of a cloud version.
export type CloudFileReader = (manifest: SkillManifest, file: ManifestFile) => Promise<Uint8Array | Blob>;

const cloudFileIcons = new Map<string, string>();
const cloudFileReads = new Map<string, Promise<string>>();

export function cachedCloudFileIcon(hash: string): string | undefined {
  return cloudFileIcons.get(hash);
}

// The display URL of a cloud version's file: one read per hash at a time.
export function readCloudFileIcon(manifest: SkillManifest, file: ManifestFile, read: CloudFileReader): Promise<string> {
  const hash = file.blobHash;
  const known = cloudFileIcons.get(hash);
  if (known) return Promise.resolve(known);
  if (isFailedIconBlob(hash)) return Promise.reject(new Error(FAILED_ICON_BLOB_PREFIX + hash));
  let pending = cloudFileReads.get(hash);
  if (!pending) {
    pending = read(manifest, file).then(
      (bytes) => {
        const url = objectUrl(bytes);
        cloudFileIcons.set(hash, url);
        cloudFileReads.delete(hash);
        return url;
      },
      (error: unknown) => {
        cloudFileReads.delete(hash);
        if (isDefinitiveMiss(error)) listFailedIconBlob(hash);
        throw error;
      },
    );
    cloudFileReads.set(hash, pending);
  }
  return pending;
}

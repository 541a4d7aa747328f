// What the skill detail view shows and the small rules it follows: the
// detail record, the record signature that tells when a device detail must
// be read again, the file changes of a local copy against its base cloud
// version, the source link's label, image files, zoom steps and version
// dates.

import type { ManifestFile, SkillManifest } from "../../bridge/map";
import type { SkillDisplayStyle, CloudWorkspaceType } from "../../bridge/map";
import type { DeviceSkillRecord, CloudInstallation } from "../../model/deviceSkills";
import { normalizePath, type FileChangeSet } from "../files/fileEntries";
import type { CloudSkillVersion } from "../../cloud/records";
import type { SkillIconCandidate } from "../useSkillIcon";

export interface DetailSource {
  kind: string;
  key: string;
  url: string;
  meta?: Record<string, unknown>;
}

export interface DetailSkill {
  id: string;
  name: string;
  icon: string | null;
  iconTone: number;
  cover: string | null;
  displayStyle: SkillDisplayStyle | null;
  description: string;
  displayDescription: string | null;
  version: string | null;
  tags: string[];
  modifiedAt: string | number | null;
  source: DetailSource | null;
  sourceBadge: CloudWorkspaceType | null;
  hasCloudPointer: boolean;
  cloudMissing: boolean;
  agentToolTypes: string[];
}

// One cloud version of the skill as the versions list shows it.
export interface DetailVersion {
  id: string;
  versionNo: string;
  releaseNotes?: string | null;
  createdAt: string;
  createdByDisplayName?: string | null;
  contentHash?: string | null;
  manifest?: { files?: { path: string; blobHash?: string }[] | null } | null;
}

export interface SkillDetail {
  skill: DetailSkill;
  manifest: SkillManifest;
  cloudVersions: DetailVersion[];
  // Why the cloud versions could not be read (they are empty then).
  versionsFailure?: unknown;
  // The versions are being read again after such a failure.
  versionsPending?: boolean;
  fileChanges?: FileChangeSet;
  installations?: CloudInstallation[];
  // Device context: where the icon may come from, as the skill's card reads
  // it; `skill.icon` is shown when none of them gives a picture.
  iconCandidates?: SkillIconCandidate[];
}

// What tells two states of one record apart for the detail: when it changes
// while the record is open, the detail is read again.
export function recordSignature(record: DeviceSkillRecord): string {
  const library = record.library;
  return [
    record.skill.id,
    record.skill.directoryHash ?? "",
    record.source,
    record.actionState,
    record.cloudMissing ? "1" : "0",
    library?.cloudSkillId ?? "",
    library?.workspaceId ?? "",
    library?.baseVersion ?? "",
    record.latestVersion?.id ?? "",
    record.installations.map((installation) => `${installation.id}:${installation.status}`).join(","),
  ].join("|");
}

// The directory a device record's files are read from: the library copy,
// else the place the skill was found.
export function recordDirectory(record: DeviceSkillRecord): string | null {
  return record.library?.libraryPath || record.skill.paths[0] || null;
}

// The local files against the base cloud version: files missing from the
// base are "added", files whose content differs are "modified", base files
// missing locally are deleted. No base version with a file list, no changes.
export function fileChangesAgainst(
  manifest: SkillManifest,
  versions: readonly DetailVersion[],
  baseVersion: string | null | undefined,
): FileChangeSet | undefined {
  if (!baseVersion) return undefined;
  const base = versions.find((version) => version.id === baseVersion && Array.isArray(version.manifest?.files));
  if (!base) return undefined;
  const baseFiles = new Map((base.manifest!.files ?? []).map((file) => [normalizePath(file.path), file]));
  const localPaths = new Set<string>();
  const byPath: FileChangeSet["byPath"] = {};
  for (const file of manifest.files) {
    const path = normalizePath(file.path);
    localPaths.add(path);
    const old = baseFiles.get(path);
    if (!old) byPath[path] = "added";
    else if (old.blobHash !== file.blobHash) byPath[path] = "modified";
  }
  const deleted: ManifestFile[] = [];
  for (const [path, file] of baseFiles) {
    if (!localPaths.has(path)) {
      deleted.push({ path, blobHash: file.blobHash ?? "", size: 0, mime: null, executable: false });
    }
  }
  return { byPath, deleted };
}

const SOURCE_HOSTS: Record<string, string> = {
  "github.com": "GitHub",
  "www.github.com": "GitHub",
  "skillhub.cn": "SkillHub",
  "www.skillhub.cn": "SkillHub",
};

// The label of a source link: the known hosts by name, else the host name,
// else the address itself when it cannot be parsed.
export function sourceLinkLabel(url: string): string {
  let host: string;
  try {
    host = new URL(url).hostname.toLowerCase();
  } catch {
    return url;
  }
  return SOURCE_HOSTS[host] ?? (host || url);
}

const IMAGE_PATH = /\.(?:png|jpe?g|gif|webp|avif|bmp|ico|svg)$/i;

export function isImageFile(file: ManifestFile): boolean {
  return (file.mime ?? "").startsWith("image/") || IMAGE_PATH.test(file.path);
}

const IMAGE_TYPES: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  avif: "image/avif",
  bmp: "image/bmp",
  ico: "image/x-icon",
  svg: "image/svg+xml",
};

// The type an image preview's bytes are served with: the manifest's image
// type, else the one of the file's extension. An SVG shows only with its
// own type; shown through an <img>, nothing in it runs.
export function imageType(file: ManifestFile): string {
  if ((file.mime ?? "").startsWith("image/")) return file.mime as string;
  const extension = /\.([a-z]+)$/i.exec(file.path)?.[1]?.toLowerCase() ?? "";
  return IMAGE_TYPES[extension] ?? (file.mime || "application/octet-stream");
}

export function isMarkdownPath(path: string): boolean {
  return /\.md$/i.test(path);
}

export const ZOOM_STEP = 1.25;
export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 5;

const clampZoom = (zoom: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));

export function zoomIn(zoom: number): number {
  return clampZoom(zoom * ZOOM_STEP);
}

export function zoomOut(zoom: number): number {
  return clampZoom(zoom / ZOOM_STEP);
}

// The scale at which the image fits the box (never above its own size); 1
// while any size is not known yet.
export function fitScale(
  box: { width: number; height: number } | null,
  natural: { width: number; height: number } | null,
): number {
  if (!box || !natural || box.width <= 0 || box.height <= 0 || natural.width <= 0 || natural.height <= 0) return 1;
  return Math.min(1, box.width / natural.width, box.height / natural.height);
}

const two = (value: number) => String(value).padStart(2, "0");

// "2026.03.04 09:05" in local time; empty when the date cannot be read.
export function formatVersionDate(value: string): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return "";
  return `${date.getFullYear()}.${two(date.getMonth() + 1)}.${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

// Newest first, by the text of the creation time.
export function sortVersions(versions: readonly DetailVersion[]): DetailVersion[] {
  return [...versions].sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

// The version the local copy stands on (by id or number), else the newest.
export function currentVersion(
  sorted: readonly DetailVersion[],
  baseVersion: string | null | undefined,
): DetailVersion | undefined {
  const base = baseVersion ? sorted.find((v) => v.id === baseVersion || v.versionNo === baseVersion) : undefined;
  return base ?? sorted[0];
}

// A cloud version as the detail lists it.
export function detailVersionOf(version: CloudSkillVersion): DetailVersion {
  return {
    id: version.id,
    versionNo: version.versionNo ?? "",
    releaseNotes: version.releaseNotes,
    createdAt: version.createdAt ?? "",
    createdByDisplayName: version.createdByDisplayName,
    contentHash: version.contentHash,
    manifest: version.manifest,
  };
}

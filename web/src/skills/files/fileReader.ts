// Reading the files of a skill: from the device through the backend, or
// through a reader the caller supplies (a cloud version's blobs).

import { invoke } from "../../bridge/core";
import type { ManifestFile, SkillManifest } from "../../bridge/map";
import { LocalizedError } from "../../i18n/localizedError";

export type { ManifestFile, SkillManifest } from "../../bridge/map";

export interface SkillFileReadOptions {
  // Read no more than this many bytes from the start of the file.
  limit?: number;
}

// Reads one manifest file's bytes (with a limit, at least its first `limit`
// bytes, or all of it when shorter); rejects when it cannot.
export type SkillFileReader = (
  manifest: SkillManifest,
  file: ManifestFile,
  options?: SkillFileReadOptions,
) => Promise<Uint8Array>;

// Reads a file of a skill on this device: `relativePath` is the manifest
// path under the manifest's root.
export const readDeviceSkillFile: SkillFileReader = async (manifest, file, options) => {
  const answer = await invoke("read_skill_file", {
    rootPath: manifest.rootPath,
    relativePath: file.path,
    ...(options?.limit === undefined ? {} : { limit: options.limit }),
  });
  return Uint8Array.from(answer);
};

// The largest picture of a skill that is shown (an icon, an image file).
export const IMAGE_BYTE_LIMIT = 5 * 1024 * 1024;

// The bytes of the picture `file`; rejects, as the backend refuses a file
// past its cap, when it is longer than IMAGE_BYTE_LIMIT (one byte more is
// asked for to tell, and no more is read).
export async function readImageBytes(reader: SkillFileReader, manifest: SkillManifest, file: ManifestFile): Promise<Uint8Array> {
  const bytes = await reader(manifest, file, { limit: IMAGE_BYTE_LIMIT + 1 });
  if (bytes.length > IMAGE_BYTE_LIMIT) throw new LocalizedError("skills.fileTooLargeToRead", `技能文件过大，无法读取: ${file.path}`, { path: file.path });
  return bytes;
}

// What a preview shows of a text file at most: its first 256 KiB.
export const PREVIEW_BYTE_LIMIT = 256 * 1024;

export interface PreviewText {
  text: string;
  // The file holds more than was read.
  truncated: boolean;
}

// The text a preview shows of `file`: all of it, or its first
// PREVIEW_BYTE_LIMIT bytes when it is longer (one byte more is asked for to
// tell), a sequence cut at the end dropped.
export async function readPreviewText(
  reader: SkillFileReader,
  manifest: SkillManifest,
  file: ManifestFile,
): Promise<PreviewText> {
  const bytes = await reader(manifest, file, { limit: PREVIEW_BYTE_LIMIT + 1 });
  if (bytes.length <= PREVIEW_BYTE_LIMIT) return { text: decodeUtf8(bytes), truncated: false };
  const head = bytes.subarray(0, PREVIEW_BYTE_LIMIT);
  return { text: new TextDecoder("utf-8").decode(head, { stream: true }), truncated: true };
}

const SKILL_MD = /(?:^|[/\\])skill\.md$/i;

// The skill's SKILL.md: the first manifest file of that name (in any case),
// at the top or in a folder; undefined when there is none.
export function findSkillMd(files: readonly ManifestFile[]): ManifestFile | undefined {
  return files.find((file) => SKILL_MD.test(file.path));
}

// Bytes as UTF-8 text (malformed sequences read as U+FFFD).
export function decodeUtf8(bytes: Uint8Array): string {
  return new TextDecoder("utf-8").decode(bytes);
}

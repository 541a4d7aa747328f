// Reading the files of a skill: from the device through the backend, or
// through a reader the caller supplies (a cloud version's blobs).

import { invoke } from "../../bridge/core";
import type { ManifestFile, SkillManifest } from "../../bridge/map";

export type { ManifestFile, SkillManifest } from "../../bridge/map";

// Reads one manifest file's bytes; rejects when it cannot.
export type SkillFileReader = (manifest: SkillManifest, file: ManifestFile) => Promise<Uint8Array>;

// Reads a file of a skill on this device: `relativePath` is the manifest
// path under the manifest's root.
export const readDeviceSkillFile: SkillFileReader = async (manifest, file) => {
  const answer = await invoke("read_skill_file", { rootPath: manifest.rootPath, relativePath: file.path });
  return Uint8Array.from(answer);
};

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

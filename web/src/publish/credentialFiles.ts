// Files that hold credentials (private keys and key stores, passwords,
// tokens, secret settings, the login stores of registries, cloud tools,
// clusters and databases), by name, place and content. The backend holds the
// rule; every upload form names the ones a skill holds with why, and leaves
// them out unless the user keeps them in; an upload without them sends the
// manifest of what is left.

import { invoke } from "../bridge/core";
import type { CredentialFile } from "../bridge/map/sync";
import type { SkillManifest } from "../cloud/records";

export type { CredentialFile, CredentialKind } from "../bridge/map/sync";

// The credential files of the manifest of the skill directory at `root`, in
// manifest order, each with its kind.
export async function credentialFiles(root: string, manifest: Pick<SkillManifest, "files">): Promise<CredentialFile[]> {
  if (manifest.files.length === 0) return [];
  return invoke("credential_file_paths", { root, paths: manifest.files.map((file) => file.path) });
}

// The paths of `files`.
export function credentialPaths(files: readonly CredentialFile[]): string[] {
  return files.map((file) => file.path);
}

// The content hash over `files` in their order: per file its UTF-8 path, a
// 0 byte, its blob hash as text, a 0 byte and its size as 8 bytes, least
// significant first (the backend's and the service's recipe).
export async function contentHashOf(files: readonly { path: string; blobHash: string; size: number }[]): Promise<string> {
  const encoder = new TextEncoder();
  const parts: Uint8Array[] = [];
  for (const file of files) {
    parts.push(encoder.encode(file.path), new Uint8Array([0]), encoder.encode(file.blobHash), new Uint8Array([0]));
    const size = new Uint8Array(8);
    new DataView(size.buffer).setBigUint64(0, BigInt(file.size), true);
    parts.push(size);
  }
  const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return [...digest].map((byte) => byte.toString(16).padStart(2, "0")).join("");
}

// The manifest without the files at `paths`: its total size and content hash
// those of what is left. The manifest itself when none of them is in it.
export async function manifestWithout(manifest: SkillManifest, paths: readonly string[]): Promise<SkillManifest> {
  const left = new Set(paths);
  const files = manifest.files.filter((file) => !left.has(file.path));
  if (files.length === manifest.files.length) return manifest;
  const totalSize = files.reduce((sum, file) => sum + file.size, 0);
  return { ...manifest, files, totalSize, contentHash: await contentHashOf(files) };
}

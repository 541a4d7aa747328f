// Skill directories held in memory for tests that upload: the manifest the
// backend's inspect_skill_manifest answers for one (files sorted by path,
// the content hash as the backend and the service compute it) and the
// bytes read_skill_file answers.

import { createHash } from "node:crypto";

import type { CommandHandler } from "./fakeBridge";

// Directory path → (relative path → bytes).
export type MemoryDisk = Map<string, Map<string, Buffer>>;

export const sha256Hex = (bytes: Buffer) => createHash("sha256").update(bytes).digest("hex");

// The content hash over the files in their order.
export function contentHashOf(files: readonly { path: string; blobHash: string; size: number }[]): string {
  const hash = createHash("sha256");
  for (const file of files) {
    const size = Buffer.alloc(8);
    size.writeBigUInt64LE(BigInt(file.size));
    hash.update(Buffer.from(file.path, "utf8")).update(Buffer.from([0])).update(file.blobHash).update(Buffer.from([0])).update(size);
  }
  return hash.digest("hex");
}

export function memoryManifest(disk: MemoryDisk, root: string) {
  const files = [...disk.get(root)!]
    .sort(([a], [b]) => (a < b ? -1 : 1))
    .map(([path, bytes]) => ({ path, blobHash: sha256Hex(bytes), size: bytes.length, mime: null, executable: false }));
  const totalSize = files.reduce((sum, file) => sum + file.size, 0);
  return { rootPath: root, contentHash: contentHashOf(files), totalSize, files, declaredIcon: null };
}

// The two commands an upload asks of the backend, answered from `disk`.
export function memoryDiskCommands(disk: MemoryDisk): Record<"inspect_skill_manifest" | "read_skill_file", CommandHandler> {
  return {
    inspect_skill_manifest: (args) => memoryManifest(disk, (args as { path: string }).path),
    read_skill_file: (args) => {
      const { rootPath, relativePath } = args as { rootPath: string; relativePath: string };
      return new Uint8Array(disk.get(rootPath)!.get(relativePath)!);
    },
  };
}

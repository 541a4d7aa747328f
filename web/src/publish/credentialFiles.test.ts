// @vitest-environment node
// The manifest without the files an upload leaves out (which files usually
// hold credentials is the backend's rule): its hash as the backend and the
// service compute it.

import { describe, expect, it } from "vitest";

import { contentHashOf as referenceHash, sha256Hex } from "../test/memoryDisk";
import { manifestWithout } from "./credentialFiles";

describe("files left out", () => {
  it("the manifest without them has the sizes and hash of what is left, the others untouched", async () => {
    const file = (path: string, text: string) => {
      const bytes = Buffer.from(text);
      return { path, blobHash: sha256Hex(bytes), size: bytes.length, mime: null, executable: false };
    };
    const files = [file(".env", "KEY=1\n"), file(".npmrc", "registry=x\n"), file("SKILL.md", "# s\n"), file("a/b.md", "b\n")];
    const manifest = { rootPath: "s", contentHash: referenceHash(files), totalSize: 0, files, declaredIcon: null };
    const left = await manifestWithout(manifest, [".env"]);
    expect(left.files.map((f) => f.path)).toEqual([".npmrc", "SKILL.md", "a/b.md"]);
    expect(left.totalSize).toBe(files.slice(1).reduce((sum, f) => sum + f.size, 0));
    expect(left.contentHash).toBe(referenceHash(files.slice(1)));
    expect(await manifestWithout(manifest, ["not-there"])).toBe(manifest);
  });
});

// @vitest-environment node
// The files an upload leaves out unless kept in, and the manifest without
// them: its hash as the backend and the service compute it.

import { describe, expect, it } from "vitest";

import { contentHashOf as referenceHash, sha256Hex } from "../test/memoryDisk";
import { credentialFiles, isCredentialPath, manifestWithout } from "./credentialFiles";

describe("credential files", () => {
  it.each([
    [".env", true],
    ["config/.env.local", true],
    [".ENV.production", true],
    [".npmrc", true],
    ["deep/.git-credentials", true],
    [".pypirc", true],
    ["keys/id_ed25519", true],
    [".env.example", false],
    [".env.sample", false],
    ["env", false],
    ["docs/.envrc", false],
    ["id_ed25519.pub", false],
    ["SKILL.md", false],
  ])("%s -> %s", (path, expected) => {
    expect(isCredentialPath(path)).toBe(expected);
  });

  it("the manifest without them has the sizes and hash of what is left, the others untouched", async () => {
    const file = (path: string, text: string) => {
      const bytes = Buffer.from(text);
      return { path, blobHash: sha256Hex(bytes), size: bytes.length, mime: null, executable: false };
    };
    const files = [file(".env", "KEY=1\n"), file(".npmrc", "registry=x\n"), file("SKILL.md", "# s\n"), file("a/b.md", "b\n")];
    const manifest = { rootPath: "s", contentHash: referenceHash(files), totalSize: 0, files, declaredIcon: null };
    expect(credentialFiles(manifest)).toEqual([".env", ".npmrc"]);
    const left = await manifestWithout(manifest, [".env"]);
    expect(left.files.map((f) => f.path)).toEqual([".npmrc", "SKILL.md", "a/b.md"]);
    expect(left.totalSize).toBe(files.slice(1).reduce((sum, f) => sum + f.size, 0));
    expect(left.contentHash).toBe(referenceHash(files.slice(1)));
    expect(await manifestWithout(manifest, ["not-there"])).toBe(manifest);
  });
});

import { describe, expect, it } from "vitest";

import type { SkillManifest } from "../../bridge/map";
import {
  currentVersion,
  fileChangesAgainst,
  fitScale,
  formatVersionDate,
  sortVersions,
  sourceLinkLabel,
  zoomIn,
  zoomOut,
  type DetailVersion,
} from "./detailModel";

const manifest = (files: [string, string][]): SkillManifest => ({
  rootPath: "/lib/demo",
  contentHash: "c",
  totalSize: 0,
  files: files.map(([path, blobHash]) => ({ path, blobHash, size: 1, mime: null, executable: false })),
});
const version = (id: string, createdAt: string, files?: [string, string][]): DetailVersion => ({
  id,
  versionNo: id.replace("id-", ""),
  createdAt,
  manifest: files ? { files: files.map(([path, blobHash]) => ({ path, blobHash })) } : null,
});

describe("file changes against the base version", () => {
  const local = manifest([
    ["SKILL.md", "same"],
    ["docs\\guide.md", "new-hash"],
    ["extra.txt", "x"],
  ]);
  const base = version("id-1", "2026-01-01", [
    ["SKILL.md", "same"],
    ["docs/guide.md", "old-hash"],
    ["gone/old.md", "g"],
  ]);

  it("marks added, modified and deleted files with forward slashes", () => {
    const changes = fileChangesAgainst(local, [base], "id-1")!;
    expect(changes.byPath).toEqual({ "docs/guide.md": "modified", "extra.txt": "added" });
    expect(changes.deleted.map((file) => file.path)).toEqual(["gone/old.md"]);
  });

  it.each([
    ["no base version", [base], null],
    ["a base version that is not among the versions", [base], "id-9"],
    ["a base version without a file list", [version("id-1", "2026-01-01")], "id-1"],
  ])("has none with %s", (_name, versions, baseVersion) => {
    expect(fileChangesAgainst(local, versions, baseVersion)).toBeUndefined();
  });
});

describe("versions", () => {
  const versions = sortVersions([
    version("id-1", "2026-01-01T00:00:00Z"),
    version("id-3", "2026-03-01T00:00:00Z"),
    version("id-2", "2026-02-01T00:00:00Z"),
  ]);

  it("sorts newest first and takes the base version, by id or number, else the newest, as current", () => {
    expect(versions.map((v) => v.id)).toEqual(["id-3", "id-2", "id-1"]);
    expect(currentVersion(versions, "id-2")?.id).toBe("id-2");
    expect(currentVersion(versions, "1")?.id).toBe("id-1");
    expect(currentVersion(versions, "id-9")?.id).toBe("id-3");
  });

  it("dates a version in local time and leaves an unreadable date empty", () => {
    expect(formatVersionDate(new Date(2026, 2, 4, 9, 5).toISOString())).toBe("2026.03.04 09:05");
    expect(formatVersionDate("not a time")).toBe("");
  });
});

describe("image zoom", () => {
  it("steps by 1.25 within 0.1 and 5", () => {
    expect(zoomIn(0.4)).toBeCloseTo(0.5);
    expect(zoomIn(zoomIn(0.4))).toBeCloseTo(0.625);
    expect(zoomOut(0.1)).toBe(0.1);
    expect(zoomIn(4.5)).toBe(5);
  });

  it.each([
    [{ width: 400, height: 300 }, { width: 1000, height: 500 }, 0.4],
    [{ width: 400, height: 300 }, { width: 100, height: 100 }, 1],
    [null, { width: 1000, height: 500 }, 1],
    [{ width: 400, height: 300 }, null, 1],
  ])("fits %j around %j at %d", (box, natural, scale) => {
    expect(fitScale(box, natural)).toBeCloseTo(scale);
  });
});

describe("source link label", () => {
  it.each([
    ["https://github.com/a/b", "GitHub"],
    ["https://www.github.com/a/b", "GitHub"],
    ["https://skillhub.cn/skills/x", "SkillHub"],
    ["https://www.skillhub.cn/skills/x", "SkillHub"],
    ["https://example.org/skill", "example.org"],
    ["not a link", "not a link"],
  ])("%s reads %s", (url, label) => {
    expect(sourceLinkLabel(url)).toBe(label);
  });
});

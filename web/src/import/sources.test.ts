import { describe, expect, it } from "vitest";

import { buildRows, createLimiter, sourceKey, sourceLabel, type ImportSourceCatalog } from "./sources";

describe("import sources", () => {
  it.each([
    [{ kind: "github", owner: "Foo", repo: "Bar", branch: "Main" }, "github:foo:bar:Main:::", "GitHub · Foo/Bar"],
    [{ kind: "github", owner: "o", repo: "r", subpath: "skills/x" }, "github:o:r:::skills/x:", "GitHub · o/r/skills/x"],
    [{ kind: "skillHub", namespace: "Team", slug: "Tool" }, "skillhub:team:tool", "SkillHub · @Team/Tool"],
    [{ kind: "skillHub", slug: "tool" }, "skillhub::tool", "SkillHub · tool"],
    [{ kind: "folder", path: "/Home/S" }, "folder:/home/s", "本机文件夹 · /Home/S"],
  ] as const)("%j has key %s and label %s", (source, key, label) => {
    expect(sourceKey(source)).toBe(key);
    expect(sourceLabel(source, "本机文件夹")).toBe(label);
  });

  it("lists each entry once and marks a second copy of new content as duplicate", () => {
    const entry = (key: string, contentHash: string | null) => ({ name: key, absPath: `/s/${key}`, sourceKey: key, contentHash });
    const catalogue = (key: string, skills: ReturnType<typeof entry>[]): ImportSourceCatalog => ({
      stagingId: key,
      source: { kind: "github", owner: "o", repo: key },
      sourceKey: key,
      skills,
    });
    const rows = buildRows({
      catalogues: [catalogue("one", [entry("a", "h1"), entry("b", "h1")]), catalogue("two", [entry("a", "h2"), entry("c", null)])],
      importedKeys: new Set(),
      evidence: new Map([["one", "npx skills add o/one"]]),
      spaceCatalog: [{ skillId: "cloud-c", sourceKey: "c", contentHash: null }],
      channel: "screenshot",
      folderWord: "本机文件夹",
    });
    expect(rows.map((row) => [row.key, row.status, row.cloudSkillId, row.evidence])).toEqual([
      ["a", "new", null, "npx skills add o/one"],
      ["b", "duplicate", null, "npx skills add o/one"],
      ["c", "identical", "cloud-c", null],
    ]);
    expect(rows[0].source).toMatchObject({ kind: "github", key: "a", channel: "screenshot" });
  });

  it("the limiter runs at most its capacity at once, in order", async () => {
    const limit = createLimiter(2);
    let running = 0;
    let most = 0;
    const order: number[] = [];
    const task = (n: number) => async () => {
      running += 1;
      most = Math.max(most, running);
      await Promise.resolve();
      order.push(n);
      running -= 1;
      if (n === 1) throw new Error("fails");
    };
    await Promise.allSettled([1, 2, 3, 4].map((n) => limit(task(n))));
    expect(most).toBe(2);
    expect(order).toEqual([1, 2, 3, 4]);
  });
});

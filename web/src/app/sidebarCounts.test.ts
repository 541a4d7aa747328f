import { describe, expect, it } from "vitest";

import type { LibrarySkillView } from "../bridge/map";
import type { AgentDetection } from "../bridge/map/scan";
import type { DeviceSkill } from "../model/deviceSkills";
import {
  countGlobalSkills,
  countProjectSkills,
  countToolSkills,
  mergeShownOrder,
  orderEntries,
  projectEntries,
  toolEntries,
  type ScopeEntry,
} from "./sidebarCounts";
import { agent, deployment, skill, view } from "../test/sidebarRecords";

const asObject = (counts: Map<string, number>) => Object.fromEntries(counts);

describe("tool counts", () => {
  it.each<[string, LibrarySkillView[], DeviceSkill[], AgentDetection[], Record<string, number>]>([
    ["a detected tool without skills is listed with 0", [], [], [agent("codex")], { codex: 0 }],
    [
      "a library skill deployed into a tool counts once, not again for its scanned copy",
      [view("lint", [deployment("/h/.claude/skills/lint", "claude-code")])],
      [skill(["tool_installed"], [["/h/.claude/skills/lint", "claude-code"]])],
      [agent("claude-code")],
      { "claude-code": 1 },
    ],
    [
      "each tool holding a scanned skill counts it",
      [],
      [skill(["tool_installed"], [["/h/.claude/skills/a", "claude-code"], ["/h/.codex/skills/a", "codex"]])],
      [],
      { "claude-code": 1, codex: 1 },
    ],
    [
      "a skill found only in projects does not count for tools",
      [],
      [skill(["project"], [["/p/.claude/skills/a", "claude-code", "/p"]])],
      [],
      {},
    ],
    [
      "a deployment without a tool counts for no tool",
      [view("a", [deployment("/p/.agents/skills/a", null, "/p")])],
      [],
      [],
      {},
    ],
  ])("%s", (_name, views, skills, agents, expected) => {
    expect(asObject(countToolSkills(views, skills, agents))).toEqual(expected);
  });
});

describe("project counts", () => {
  it.each<[string, LibrarySkillView[], DeviceSkill[], string[], Record<string, number>]>([
    ["a project source without skills is listed with 0", [], [], ["/p"], { "/p": 0 }],
    [
      "a library skill deployed twice into one project counts once",
      [view("a", [deployment("/p/.claude/skills/a", "claude-code", "/p"), deployment("/p/.codex/skills/a", "codex", "/p")])],
      [],
      [],
      { "/p": 1 },
    ],
    [
      "a scanned project skill whose copy is a library deployment is not counted again",
      [view("a", [deployment("/p/.claude/skills/a", "claude-code", "/p")])],
      [skill(["project"], [["/p/.claude/skills/a", "claude-code", "/p"], ["/p/.codex/skills/a", "codex", "/p"]])],
      ["/p"],
      { "/p": 1 },
    ],
    [
      "a scanned skill counts for each of its project roots",
      [],
      [skill(["project"], [["/p/.claude/skills/a", "claude-code", "/p"], ["/q/.claude/skills/a", "claude-code", "/q"]])],
      [],
      { "/p": 1, "/q": 1 },
    ],
  ])("%s", (_name, views, skills, sources, expected) => {
    const scanSources = sources.map((path) => ({ path, kind: "project" as const }));
    expect(asObject(countProjectSkills(views, skills, scanSources))).toEqual(expected);
  });
});

describe("entries", () => {
  it("counts as global only the library skills outside the spaces' folders", () => {
    expect(countGlobalSkills([view("lint"), view(".spaces/w1/lint"), view("spaces-notes")])).toBe(2);
  });

  it("labels tools by display name with their logo, letter fallback left to the view, and sorts by label", () => {
    const entries = toolEntries(new Map([["warp", 0], ["codex", 2], ["claude-code", 1]]));
    expect(entries.map((e) => [e.value, e.label, e.count, e.iconUrl !== undefined])).toEqual([
      ["claude-code", "Claude Code", 1, true],
      ["codex", "Codex", 2, true],
      ["warp", "Warp", 0, false],
    ]);
  });

  it("labels and sorts projects by their last path segment", () => {
    expect(projectEntries(new Map([["/w/zeta/", 0], ["/a/beta", 1]])).map((e) => [e.value, e.label])).toEqual([
      ["/a/beta", "beta"],
      ["/w/zeta/", "zeta"],
    ]);
  });
});

describe("order", () => {
  const entry = (value: string, count: number): ScopeEntry => ({ value, label: value, count });
  const values = (list: ScopeEntry[]) => list.map((e) => e.value);

  it("lists entries the saved order does not know before the saved ones", () => {
    const sorted = [entry("a", 1), entry("b", 1), entry("new", 1)];
    expect(values(orderEntries(sorted, ["b", "gone", "a"], false).all)).toEqual(["new", "b", "a"]);
  });

  it("hides empty entries when collapsed, and a drag keeps a hidden one in its place", () => {
    const sorted = [entry("a", 1), entry("empty", 0), entry("b", 2), entry("c", 3)];
    const ordered = orderEntries(sorted, ["a", "empty", "b", "c"], true);
    expect(values(ordered.shown)).toEqual(["a", "b", "c"]);
    expect(mergeShownOrder(ordered, ["c", "a", "b"])).toEqual(["c", "empty", "a", "b"]);
  });
});

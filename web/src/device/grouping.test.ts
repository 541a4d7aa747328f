import { describe, expect, it } from "vitest";

import type { SkillEntry } from "../bridge/map/scan";
import { deviceSkillsOf, groupScannedSkills, normalizePath } from "./grouping";

function entry(fields: Partial<SkillEntry> & { path: string }): SkillEntry {
  return {
    name: "skill",
    slug: null,
    icon: null,
    agentToolType: null,
    contentHash: null,
    directoryHash: null,
    version: null,
    description: null,
    source: "tool_installed",
    projectRoot: null,
    createdAt: null,
    modifiedAt: null,
    ...fields,
  };
}

describe("normalizePath", () => {
  it.each([
    ["a\\b\\", "a/b"],
    ["/home/Me/Skills//", "/home/Me/Skills"],
    ["/Home/ME/x", "/Home/ME/x"],
  ])("%s -> %s", (input, expected) => expect(normalizePath(input)).toBe(expected));
});

describe("groupScannedSkills", () => {
  it("makes one device skill of one slug in two tools, named and hashed by the first entry", () => {
    const [skill, ...rest] = groupScannedSkills([
      entry({ path: "/c/pdf", slug: "pdf", name: "PDF", contentHash: "h1", agentToolType: "codex", createdAt: 5, modifiedAt: 7 }),
      entry({ path: "/a/pdf", slug: "pdf", name: "PDF tools", contentHash: "h2", directoryHash: "d2", agentToolType: "claude-code", createdAt: 3, modifiedAt: 9 }),
    ]);
    expect(rest).toEqual([]);
    expect(skill).toMatchObject({
      id: "global::pdf",
      name: "PDF",
      contentHash: "h1",
      directoryHash: "d2",
      paths: ["/a/pdf", "/c/pdf"],
      agentToolTypes: ["claude-code", "codex"],
      createdAt: 3,
      modifiedAt: 9,
    });
    expect(skill.observations.map((o) => [o.path, o.contentHash, o.agentToolType])).toEqual([
      ["/a/pdf", "h2", "claude-code"],
      ["/c/pdf", "h1", "codex"],
    ]);
  });

  it("groups entries without slug or hash by their normalised path, keeping letter case apart", () => {
    const skills = groupScannedSkills([
      entry({ path: "a/b/", source: "project", projectRoot: "/p" }),
      entry({ path: "a\\b", source: "project", projectRoot: "/p/" }),
      entry({ path: "A/b", source: "project", projectRoot: "/p" }),
    ]);
    expect(skills.map((skill) => [skill.id, skill.paths])).toEqual([
      ["project:/p:a/b", ["a/b/", "a\\b"]],
      ["project:/p:A/b", ["A/b"]],
    ]);
  });

  it("keeps project skills apart from global ones and from other projects, sorted by name", () => {
    const skills = groupScannedSkills([
      entry({ path: "/g/x", slug: "x", name: "b" }),
      entry({ path: "/p1/.agents/skills/x", slug: "x", name: "C", source: "project", projectRoot: "/p1" }),
      entry({ path: "/p2/.agents/skills/x", slug: "x", name: "a", source: "project", projectRoot: "/p2" }),
    ]);
    expect(skills.map((skill) => [skill.id, skill.sources, skill.projectRoots])).toEqual([
      ["project:/p2:x", ["project"], ["/p2"]],
      ["global::x", ["tool_installed"], []],
      ["project:/p1:x", ["project"], ["/p1"]],
    ]);
  });

  it("regroups a list only when the list itself changes", () => {
    const list = [entry({ path: "/a", slug: "a" })];
    expect(deviceSkillsOf(list)).toBe(deviceSkillsOf(list));
    expect(deviceSkillsOf([...list])).not.toBe(deviceSkillsOf(list));
  });
});

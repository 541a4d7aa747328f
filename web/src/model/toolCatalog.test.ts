import { describe, expect, it } from "vitest";

import type { AgentDetection } from "../bridge/map/scan";
import {
  agentSkillsRoot,
  agentTargets,
  deployableAgents,
  logoFallbackLetter,
  TOOL_DISPLAY_NAMES,
  toolDisplayName,
  toolLogo,
} from "./toolCatalog";

function agent(instanceId: string, fields: Partial<AgentDetection> = {}): AgentDetection {
  const toolType = instanceId.split(":")[0];
  return {
    instanceId,
    toolType,
    version: null,
    adapter: toolType,
    skillDirs: [],
    configDir: `/home/u/.${toolType}`,
    binaryPath: null,
    detectionSources: [],
    ...fields,
  };
}

const WITHOUT_LOGO = ["qwen-code", "roo-code", "augment", "warp", "workbuddy", "zcode", "vscode", "new-tool"];

describe("tool catalogue", () => {
  it("has a logo address for every tool and editor that has a logo, and an empty one for the others", () => {
    const ids = [...TOOL_DISPLAY_NAMES.map(([id]) => id), "vscode", "new-tool"];
    const withLogo = ids.filter((id) => !WITHOUT_LOGO.includes(id));
    for (const id of withLogo) expect(toolLogo(id), id).toMatch(/\.png$/);
    for (const id of WITHOUT_LOGO) expect(toolLogo(id), id).toBe("");
    expect(toolLogo("kilo-code")).toMatch(/kiro\.png$/);
    expect(toolLogo("toString")).toBe("");
  });

  it("shows an unknown tool by its id with a first-letter badge", () => {
    expect(toolDisplayName("new-tool")).toBe("new-tool");
    expect(logoFallbackLetter(toolDisplayName("new-tool"))).toBe("N");
    expect(toolDisplayName("gemini-cli")).toBe("Gemini CLI");
  });

  it("offers instances with a configuration or skills directory, by display name, same names in backend order", () => {
    const agents = [
      agent("claude-code:/home/u/.claude", { configDir: "/home/u/.claude" }),
      agent("claude-code:/home/u/work-claude", { configDir: "/home/u/work-claude" }),
      agent("codex:default", { configDir: null, skillDirs: ["/home/u/.codex/skills"] }),
      agent("cursor:default", { configDir: null }),
      agent("augment:default"),
    ];
    expect(deployableAgents(agents).map((a) => a.instanceId)).toEqual([
      "augment:default",
      "claude-code:/home/u/.claude",
      "claude-code:/home/u/work-claude",
      "codex:default",
    ]);
    expect(agentTargets(agents).map((t) => [t.key, t.root])).toEqual([
      ["augment:default", "/home/u/.augment/skills"],
      ["claude-code:/home/u/.claude", "/home/u/.claude/skills"],
      ["claude-code:/home/u/work-claude", "/home/u/work-claude/skills"],
      ["codex:default", "/home/u/.codex/skills"],
    ]);
  });

  it("takes the first skills directory as the root, else the configuration directory's skills folder", () => {
    expect(agentSkillsRoot(agent("x:default", { skillDirs: ["/a/skills"], configDir: "/a" }))).toBe("/a/skills");
    expect(agentSkillsRoot(agent("x:default", { configDir: "/not/yet" }))).toBe("/not/yet/skills");
  });
});

describe("logo pictures", () => {
  it("are built as 100 x 100 pictures", async () => {
    const { readFileSync } = await import("node:fs");
    const { decodePng, LOGO_SOURCES, LOGOS_DIR } = await import("../../tools/toolLogos.mjs");
    for (const name of Object.keys(LOGO_SOURCES)) {
      const picture = decodePng(readFileSync(`${LOGOS_DIR}/${name}.png`));
      expect([picture.width, picture.height], name).toEqual([100, 100]);
    }
  });

  it("average each area, weighting colours by opacity", async () => {
    const { decodePng, encodePng, scaleByArea } = await import("../../tools/toolLogos.mjs");
    const red = [255, 0, 0, 255];
    const clear = [0, 0, 0, 0];
    const blue = [0, 0, 255, 255];
    // 4 x 4: left half red over clear (top-left quadrant: 2 red, 2 clear), right half blue.
    const rows = [
      [red, red, blue, blue],
      [clear, clear, blue, blue],
      [red, red, blue, blue],
      [red, red, blue, blue],
    ];
    const picture = { width: 4, height: 4, rgba: Buffer.from(rows.flat(2)) };
    const scaled = decodePng(encodePng(scaleByArea(picture, 2)));
    expect([...scaled.rgba]).toEqual([...[255, 0, 0, 128], ...blue, ...red, ...blue]);
  });
});

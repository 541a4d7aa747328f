// The agent tool catalogue: how a tool id looks (display name and logo),
// which detected instances can receive skills, and where an instance keeps
// its skills. Every tool list, target dialog, install chip and the editor
// menu go through these lookups so a tool looks the same everywhere.

// Logos: 100 x 100 pictures scaled from the icon package at build time.
import antigravity from "@logos/antigravity.png";
import claudeCode from "@logos/claude-code.png";
import cline from "@logos/cline.png";
import codebuddy from "@logos/codebuddy.png";
import codex from "@logos/codex.png";
import cursor from "@logos/cursor.png";
import deepseek from "@logos/deepseek-harness.png";
import gemini from "@logos/gemini.png";
import grok from "@logos/grok.png";
import hermes from "@logos/hermes.png";
import kimi from "@logos/kimi.png";
import kiro from "@logos/kiro.png";
import openclaw from "@logos/openclaw.png";
import opencode from "@logos/opencode.png";
import pi from "@logos/pi.png";
import qoder from "@logos/qoder.png";
import trae from "@logos/trae.png";
import windsurf from "@logos/windsurf.png";

import type { AgentDetection } from "../bridge/map/scan";

// Tool id -> display name, in the backend registry's order.
export const TOOL_DISPLAY_NAMES: ReadonlyArray<readonly [string, string]> = [
  ["claude-code", "Claude Code"],
  ["codex", "Codex"],
  ["gemini-cli", "Gemini CLI"],
  ["cursor", "Cursor"],
  ["cline", "Cline"],
  ["kilo-code", "Kilo Code"],
  ["qwen-code", "Qwen Code"],
  ["roo-code", "Roo Code"],
  ["opencode", "OpenCode"],
  ["trae", "Trae"],
  ["windsurf", "Windsurf"],
  ["grok", "Grok"],
  ["kimi", "Kimi"],
  ["qoder", "Qoder"],
  ["codebuddy", "CodeBuddy"],
  ["augment", "Augment"],
  ["antigravity", "Antigravity"],
  ["openclaw", "OpenClaw"],
  ["warp", "Warp"],
  ["hermes", "Hermes"],
  ["pi", "Pi"],
  ["workbuddy", "WorkBuddy"],
  ["zcode", "ZCode"],
  ["deepseek-harness", "DeepSeek Harness"],
];

const DISPLAY_NAMES = new Map(TOOL_DISPLAY_NAMES);

// Tool or editor id -> logo. qwen-code and roo-code have none by design;
// the icon package has no mark for augment, warp, workbuddy, zcode (the tool
// and the editor) or vscode, so those get each place's fallback as well.
const LOGOS: Readonly<Record<string, string>> = {
  antigravity,
  "claude-code": claudeCode,
  cline,
  codebuddy,
  codex,
  cursor,
  "deepseek-harness": deepseek,
  "gemini-cli": gemini,
  grok,
  hermes,
  "kilo-code": kiro,
  kimi,
  openclaw,
  opencode,
  pi,
  qoder,
  trae,
  windsurf,
};

// Logos drawn in one dark colour; the dark theme shows them inverted.
const MONO_LOGOS = new Set(["cline", "cursor", "grok", "hermes", "opencode", "pi", "windsurf"]);

export function toolDisplayName(toolId: string): string {
  return DISPLAY_NAMES.get(toolId) ?? toolId;
}

// The logo's address, or "" for an id without a logo.
export function toolLogo(toolId: string): string {
  return Object.prototype.hasOwnProperty.call(LOGOS, toolId) ? LOGOS[toolId] : "";
}

// True for a one-colour logo, which needs inverting on dark backgrounds
// (the class `tool-logo--mono`).
export function toolLogoIsMono(toolId: string): boolean {
  return MONO_LOGOS.has(toolId);
}

// The first character of a label in upper case: the badge shown in place of a missing logo.
export function logoFallbackLetter(label: string): string {
  const first = Array.from(label.trim())[0] ?? "?";
  return first.toUpperCase();
}

const collator = new Intl.Collator("zh-CN");

// The detected instances that can receive skills (with a configuration
// directory or a skills directory), by display name; instances with the
// same name keep the backend's order.
export function deployableAgents(agents: readonly AgentDetection[]): AgentDetection[] {
  return agents
    .map((agent, index) => ({ agent, index }))
    .filter(({ agent }) => agent.configDir || agent.skillDirs.length > 0)
    .sort(
      (a, b) =>
        collator.compare(toolDisplayName(a.agent.toolType), toolDisplayName(b.agent.toolType)) || a.index - b.index,
    )
    .map(({ agent }) => agent);
}

// Where an instance keeps its skills: its first skills directory, else its
// configuration directory followed by "/skills".
export function agentSkillsRoot(agent: AgentDetection): string {
  if (agent.skillDirs.length > 0) return agent.skillDirs[0];
  return `${agent.configDir ?? ""}/skills`;
}

export interface AgentTarget {
  kind: "agent";
  key: string;
  agent: AgentDetection;
  root: string;
}

// One install or deployment target per deployable agent, in catalogue order.
export function agentTargets(agents: readonly AgentDetection[]): AgentTarget[] {
  return deployableAgents(agents).map((agent) => ({
    kind: "agent",
    key: agent.instanceId,
    agent,
    root: agentSkillsRoot(agent),
  }));
}

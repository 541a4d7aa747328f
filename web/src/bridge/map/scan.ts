// Scanning agents and project directories, the remembered scan state and
// the watcher over the scan sources.

import type { BackendErrorFields } from "../errors";
import type { NoArgs } from "./types";

export interface ScanSource {
  path: string;
  kind: "project";
}

// One detected agent tool instance.
export interface AgentDetection {
  // The tool id, ":" and the configuration directory, or the tool id and ":default".
  instanceId: string;
  toolType: string;
  version: string | null;
  adapter: string;
  // Zero or one entry.
  skillDirs: string[];
  configDir: string | null;
  binaryPath: string | null;
  detectionSources: string[];
}

export type SkillEntrySource = "tool_installed" | "project";

// One skill directory found by a scan.
export interface SkillEntry {
  name: string;
  path: string;
  slug: string | null;
  icon: string | null;
  agentToolType: string | null;
  contentHash: string | null;
  directoryHash: string | null;
  version: string | null;
  description: string | null;
  source: SkillEntrySource;
  projectRoot: string | null;
  foreignStore?: string | null;
  libraryLink?: boolean | null;
  // Milliseconds since the epoch.
  createdAt: number | null;
  modifiedAt: number | null;
}

export interface ScanIssue {
  path: string;
  // The kind of problem; the page words it by this.
  code: string;
  // The problem in zh-CN, for logs; the page does not show it.
  message: string;
  // The failure behind the problem whole (a BackendError's fields), null
  // when the code says all.
  failure?: BackendErrorFields | null;
}

export interface ScanResult {
  agents: AgentDetection[];
  skills: SkillEntry[];
  issues: ScanIssue[];
  // False when the scan left the library's records as they were.
  libraryChanged?: boolean;
}

export interface SkillScanState {
  // Skill path -> the time it was first seen, in milliseconds.
  firstSeen: Record<string, number>;
  lastScanPaths: string[];
}

export interface ScanCommands {
  scan_agents: { args: { sources?: ScanSource[] }; answer: ScanResult };
  canonicalize_scan_source_path: { args: { path: string }; answer: string };
  get_skill_scan_state: { args: NoArgs; answer: SkillScanState };
  save_skill_scan_state: { args: SkillScanState; answer: null };
  // Answers the number of directories now watched.
  configure_scan_watcher: { args: { sources: ScanSource[] }; answer: number };
}

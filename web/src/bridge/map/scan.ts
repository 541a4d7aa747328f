// Scanning agents and project directories, the remembered scan state and
// the watcher over the scan sources.

import type { NoArgs } from "./types";

export interface ScanSource {
  path: string;
  kind: "project";
}

export interface ScanResult {
  agents: unknown[];
  skills: unknown[];
  issues: unknown[];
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

// The interface's picture of what is on this device: the detected agent
// tools, the last scan's skills and issues, the library entities with their
// deployments, and when each skill path was first seen. Nothing here goes to
// local storage; first-seen times persist through the backend.

import { create } from "zustand";

import type { LibrarySkillView } from "../bridge/map";
import type { AgentDetection, ScanIssue, SkillEntry } from "../bridge/map/scan";

export interface DetectedAgentsState {
  detectedAgents: AgentDetection[];
  setDetectedAgents(agents: AgentDetection[]): void;
}

export const useDetectedAgentsStore = create<DetectedAgentsState>()((set) => ({
  detectedAgents: [],
  setDetectedAgents: (detectedAgents) => set({ detectedAgents }),
}));

export interface LibraryState {
  libraryViews: LibrarySkillView[];
  scannedSkills: SkillEntry[];
  scanIssues: ScanIssue[];
  // Skill path -> milliseconds since the epoch.
  skillFirstSeen: Record<string, number>;
  lastScanSkillPaths: string[];
  // undefined until the first scan is applied.
  lastScanOwnerUserId: string | null | undefined;
  setLibraryViews(views: LibrarySkillView[]): void;
  updateLibraryViewPath(librarySkillId: string, libraryPath: string, relPath: string): void;
  setScannedSkills(skills: SkillEntry[]): void;
  setScanIssues(issues: ScanIssue[]): void;
  recordScanResult(skills: SkillEntry[]): void;
}

export const useLibraryStore = create<LibraryState>()((set) => ({
  libraryViews: [],
  scannedSkills: [],
  scanIssues: [],
  skillFirstSeen: {},
  lastScanSkillPaths: [],
  lastScanOwnerUserId: undefined,
  setLibraryViews: (libraryViews) => set({ libraryViews }),
  updateLibraryViewPath: (librarySkillId, libraryPath, relPath) =>
    set((state) => ({
      libraryViews: state.libraryViews.map((view) =>
        view.id === librarySkillId ? { ...view, libraryPath, relPath } : view,
      ),
    })),
  setScannedSkills: (scannedSkills) => set({ scannedSkills }),
  setScanIssues: (scanIssues) => set({ scanIssues }),
  recordScanResult: (skills) => set({ lastScanSkillPaths: skills.map((skill) => skill.path) }),
}));

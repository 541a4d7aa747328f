// Scan entries grouped into device skills: the same skill seen in several
// agent tools (or several times in one project) is one device skill with one
// observation per place.

import type { SkillEntry } from "../bridge/map/scan";
import { useLibraryStore } from "../state/libraryStore";
import type { DeviceSkill, SkillObservation } from "../model/deviceSkills";
import { compareNameKeys, nameKeyOf } from "./nameOrder";

// Backslashes as "/" and no trailing "/". Letter case is kept: paths on
// this system are case-sensitive.
export function normalizePath(path: string): string {
  // Most paths need nothing: they are returned as they are, unscanned by
  // the expressions (the library's every deployment is looked up by it).
  if (!path.includes("\\") && !path.endsWith("/")) return path;
  return path.replace(/\\/g, "/").replace(/\/+$/, "");
}

function groupKey(entry: SkillEntry): string {
  const kind = entry.source === "project" ? "project" : "global";
  const root = entry.projectRoot ? normalizePath(entry.projectRoot) : "";
  const identity = entry.slug || entry.contentHash || normalizePath(entry.path);
  return `${kind}:${root}:${identity}`;
}

function observationOf(entry: SkillEntry): SkillObservation {
  return {
    path: entry.path,
    contentHash: entry.contentHash ?? null,
    directoryHash: entry.directoryHash ?? null,
    agentToolType: entry.agentToolType ?? null,
    projectRoot: entry.projectRoot ?? null,
    createdAt: entry.createdAt ?? null,
    modifiedAt: entry.modifiedAt ?? null,
  };
}

const byCodeUnit = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function sortedSet<T extends string>(list: readonly T[], extra: T | null | undefined): T[] {
  const set = new Set(list);
  if (extra) set.add(extra);
  return [...set].sort(byCodeUnit);
}

function earliest(a: number | null, b: number | null): number | null {
  return a === null ? b : b === null ? a : Math.min(a, b);
}

function latest(a: number | null, b: number | null): number | null {
  return a === null ? b : b === null ? a : Math.max(a, b);
}

export function groupScannedSkills(entries: readonly SkillEntry[]): DeviceSkill[] {
  const groups = new Map<string, DeviceSkill>();
  for (const entry of entries) {
    const key = groupKey(entry);
    const skill = groups.get(key);
    if (!skill) {
      groups.set(key, {
        id: key,
        slug: entry.slug ?? null,
        contentHash: entry.contentHash ?? null,
        directoryHash: entry.directoryHash ?? null,
        name: entry.name,
        icon: entry.icon ?? null,
        description: entry.description ?? "",
        version: entry.version ?? null,
        paths: [entry.path],
        observations: [observationOf(entry)],
        agentToolTypes: entry.agentToolType ? [entry.agentToolType] : [],
        sources: [entry.source],
        projectRoots: entry.projectRoot ? [entry.projectRoot] : [],
        createdAt: entry.createdAt ?? null,
        modifiedAt: entry.modifiedAt ?? null,
      });
      continue;
    }
    skill.paths = sortedSet(skill.paths, entry.path);
    skill.slug ||= entry.slug ?? null;
    skill.directoryHash ||= entry.directoryHash ?? null;
    const observation = observationOf(entry);
    skill.observations = [...skill.observations.filter((seen) => seen.path !== entry.path), observation].sort(
      (a, b) => a.path.localeCompare(b.path),
    );
    skill.createdAt = earliest(skill.createdAt, entry.createdAt ?? null);
    skill.modifiedAt = latest(skill.modifiedAt, entry.modifiedAt ?? null);
    skill.agentToolTypes = sortedSet(skill.agentToolTypes, entry.agentToolType);
    skill.sources = sortedSet(skill.sources, entry.source);
    skill.projectRoots = sortedSet(skill.projectRoots, entry.projectRoot);
  }
  return [...groups.values()]
    .map((skill) => ({ skill, name: nameKeyOf(skill.name) }))
    .sort((a, b) => compareNameKeys(a.name, b.name))
    .map((entry) => entry.skill);
}

// The grouping of one list of scan entries, computed once: the store keeps
// the list's identity while a rescan changes nothing, so every reader (the
// page, the sidebar) shares the same device skills without regrouping.
const grouped = new WeakMap<readonly SkillEntry[], DeviceSkill[]>();

export function deviceSkillsOf(entries: readonly SkillEntry[]): DeviceSkill[] {
  let skills = grouped.get(entries);
  if (!skills) {
    skills = groupScannedSkills(entries);
    grouped.set(entries, skills);
  }
  return skills;
}

// The device skills of the last scan, shared by every reader.
export function useDeviceSkills(): DeviceSkill[] {
  return deviceSkillsOf(useLibraryStore((state) => state.scannedSkills));
}

// Version numbers of new cloud versions: a new version is numbered above
// every version the service holds at the moment it is made, whatever the
// page last knew of the skill's latest.

import { listVersions } from "../cloud/operations/skills";
import { compareIngestVersions, isIngestVersion, normalizeIngestVersion } from "./ingest/rows";

interface Numbered {
  versionNo: string | null;
}

// The highest number among `versions` (those of three groups of digits);
// null when none has one.
export function highestVersion(versions: readonly Numbered[]): string | null {
  let highest: string | null = null;
  for (const { versionNo } of versions) {
    if (!versionNo || !isIngestVersion(versionNo)) continue;
    if (highest === null || compareIngestVersions(versionNo, highest) > 0) highest = normalizeIngestVersion(versionNo);
  }
  return highest;
}

// Whether `versionNo` is above every numbered version of `versions`.
export function isAboveEveryVersion(versionNo: string, versions: readonly Numbered[]): boolean {
  const highest = highestVersion(versions);
  return highest === null || compareIngestVersions(versionNo, highest) > 0;
}

// The number a new version takes: `wanted` when it is above every version,
// else the patch after the highest. Without any version, `wanted` (or
// "1.0.0").
export function nextVersionAbove(versions: readonly Numbered[], wanted?: string | null): string {
  const highest = highestVersion(versions);
  if (highest === null) return normalizeIngestVersion(wanted);
  if (wanted && isIngestVersion(wanted) && compareIngestVersions(wanted, highest) > 0) return normalizeIngestVersion(wanted);
  const [major, minor, patch] = highest.split(".").map(Number);
  return `${major}.${minor}.${patch + 1}`;
}

// The number a new version's form starts above: the highest version the
// service holds right now, else `known` (what the page last knew) when the
// service cannot be read.
export async function serviceVersionFloor(workspaceId: string, cloudSkillId: string, known: string | null): Promise<string | null> {
  try {
    return highestVersion(await listVersions(workspaceId, cloudSkillId)) ?? known;
  } catch {
    return known;
  }
}

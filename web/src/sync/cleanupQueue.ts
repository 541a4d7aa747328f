// Uninstall reports the cloud service has not yet accepted, kept in local
// storage so that they outlive the window. Every change re-reads the stored
// list, so the immediate reports and the retries may interleave.

import { uninstallInstallation } from "../cloud/operations/installations";
import { signedInUserId } from "../cloud/signedInUser";

export const CLEANUP_QUEUE_KEY = "tarnix.installation-cleanup.v1";
export const CLEANUP_MAX_ATTEMPTS = 5;

export interface UninstallReport {
  workspaceId: string;
  skillId: string;
  deviceId: string;
  instanceId: string;
  localPath: string;
}

export interface CleanupEntry extends UninstallReport {
  ownerUserId: string | null;
  attempts: number;
}

export function cleanupIdentity(report: UninstallReport): string {
  return [report.workspaceId, report.skillId, report.deviceId, report.instanceId, report.localPath].join("\u0000");
}

const TEXT_FIELDS = ["workspaceId", "skillId", "deviceId", "instanceId", "localPath"] as const;

function validEntry(value: unknown): value is CleanupEntry {
  if (typeof value !== "object" || value === null) return false;
  const entry = value as Record<string, unknown>;
  if (!TEXT_FIELDS.every((field) => typeof entry[field] === "string")) return false;
  return typeof entry.attempts === "number" && Number.isFinite(entry.attempts);
}

export function readCleanupQueue(): CleanupEntry[] {
  let parsed: unknown;
  try {
    const raw = localStorage.getItem(CLEANUP_QUEUE_KEY);
    if (raw === null) return [];
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(validEntry).map((entry) => ({
    workspaceId: entry.workspaceId,
    skillId: entry.skillId,
    deviceId: entry.deviceId,
    instanceId: entry.instanceId,
    localPath: entry.localPath,
    ownerUserId: typeof entry.ownerUserId === "string" ? entry.ownerUserId : null,
    attempts: entry.attempts,
  }));
}

function writeCleanupQueue(entries: readonly CleanupEntry[]): void {
  try {
    if (entries.length === 0) localStorage.removeItem(CLEANUP_QUEUE_KEY);
    else localStorage.setItem(CLEANUP_QUEUE_KEY, JSON.stringify(entries));
  } catch {
    // a report that cannot be stored is only sent once
  }
}

// Queues a report for the signed-in account, unless the same one is queued.
export function enqueueUninstallReport(report: UninstallReport): void {
  const queue = readCleanupQueue();
  const identity = cleanupIdentity(report);
  if (queue.some((entry) => cleanupIdentity(entry) === identity)) return;
  const { workspaceId, skillId, deviceId, instanceId, localPath } = report;
  writeCleanupQueue([...queue, { workspaceId, skillId, deviceId, instanceId, localPath, ownerUserId: signedInUserId(), attempts: 0 }]);
}

export function removeUninstallReport(report: UninstallReport): void {
  const identity = cleanupIdentity(report);
  const queue = readCleanupQueue();
  const rest = queue.filter((entry) => cleanupIdentity(entry) !== identity);
  if (rest.length !== queue.length) writeCleanupQueue(rest);
}

// One failed retry more for the report; a report that failed too often is
// dropped with every other one that did.
function countFailure(report: UninstallReport): void {
  const identity = cleanupIdentity(report);
  const queue = readCleanupQueue().map((entry) =>
    cleanupIdentity(entry) === identity ? { ...entry, attempts: entry.attempts + 1 } : entry,
  );
  writeCleanupQueue(queue.filter((entry) => entry.attempts < CLEANUP_MAX_ATTEMPTS));
}

export function sendUninstallReport(report: UninstallReport): Promise<void> {
  const { deviceId, instanceId, localPath } = report;
  return uninstallInstallation(report.workspaceId, report.skillId, { deviceId, instanceId, localPath });
}

// Sends every queued report the account may send once: reports of another
// account are left alone, and so are those of a space no longer in the
// account's list (when the list is known).
export async function retryInstallationCleanup(
  ownerUserId: string | null,
  workspaceIds: readonly string[] | null,
): Promise<void> {
  if (!ownerUserId) return;
  for (const entry of readCleanupQueue()) {
    if (entry.ownerUserId !== null && entry.ownerUserId !== ownerUserId) continue;
    if (workspaceIds !== null && !workspaceIds.includes(entry.workspaceId)) continue;
    try {
      await sendUninstallReport(entry);
      removeUninstallReport(entry);
    } catch {
      countFailure(entry);
    }
  }
}

// Ties the library's space entities back to their cloud skills when the
// account's attribution of them is missing (a new device, a lost database
// row). The backend ties what it can prove on its own; an older cloud
// version with the same content proves the rest of the automatic claims; the
// user decides what is left, in the reclaim dialog.
//
// One controller per main window. Scans and confirmations each carry a
// generation: an answer is applied only while its generation is current and
// the account has not changed.

import { invoke } from "../../bridge/core";
import { BackendError } from "../../bridge/errors";
import type {
  LibrarySpace,
  CloudClaimCandidate,
  CloudClaimConfirmation,
  CloudReclaimReport,
  CloudReclaimWorkspace,
  CloudSkillListing,
} from "../../bridge/map";
import { listVersions } from "../../cloud/operations/skills";
import type { CloudWorkspaceType } from "../../bridge/map";
import { mapWithConcurrency } from "../../publish/concurrency";
import { skillIconTone } from "../../shared/iconTone";
import type { ReclaimRequest } from "../engine";

export interface ReclaimWorkspaceInfo {
  id: string;
  name: string;
  workspaceType: CloudWorkspaceType;
}

export interface ReclaimVersion {
  id: string;
  versionNo: string | null;
  contentHash: string;
}

export type ReclaimFlow = "cloud-reclaim-scan" | "cloud-reclaim-confirm";

// What the controller tells the user; the hook turns these into toasts.
export interface ReclaimNotices {
  claimed(count: number): void;
  summary(conflicts: number, errors: number): void;
  failed(failure: unknown, flow: ReclaimFlow): void;
}

export interface ReclaimDependencies {
  // The account's workspace list, in the order the interface keeps it.
  workspaces(ownerUserId: string): readonly ReclaimWorkspaceInfo[];
  versions?(workspaceId: string, skillId: string): Promise<readonly ReclaimVersion[]>;
  refreshLibrary(ownerUserId: string): Promise<void>;
  // The spaces the library holds copies of that the account's list does
  // not hold: their copies show as lost in the cloud from now on.
  markLost?(ownerUserId: string, workspaceIds: readonly string[]): void;
}

export interface ReclaimSnapshot {
  candidates: readonly CloudClaimCandidate[];
  conflictCount: number;
  errorCount: number;
  busy: boolean;
  // Scans that ran to their end (applied), for the suites.
  scansFinished: number;
}

// Version lists asked for at once while looking for an older cloud
// version: more than the connections the web view opens to one host, so
// that the next request is queued there when one answers instead of
// waiting for the page's turn.
const VERSION_FETCHES_IN_FLIGHT = 16;

const ignore = () => undefined;

// A candidate whose content no version of its cloud skill holds stays so
// until the skill gets a new latest version or the local content changes.
const unmatchedKey = (row: CloudClaimCandidate): string =>
  [row.workspaceId, row.cloudSkillId, row.cloudLatestVersionId, row.localHash].join("\u0000");

const pictureRef = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

// The workspaces sent to the backend: every listed workspace whose index
// loaded, in the list's order, each with its skills that have a latest
// version.
export function reclaimWorkspaces(workspaces: readonly ReclaimWorkspaceInfo[], request: ReclaimRequest): CloudReclaimWorkspace[] {
  const { index } = request;
  const bySpace = new Map<string, CloudReclaimWorkspace["skills"]>();
  for (const item of index.items) {
    if (!item.latestVersionId || !item.latestContentHash) continue;
    const listing: CloudSkillListing = {
      name: item.name,
      description: item.description,
      icon: pictureRef(item.icon),
      cover: pictureRef(item.cover),
      displayStyle: item.displayStyle,
      iconTone: skillIconTone(item.latestContentHash),
      version: item.latestVersionNo,
      tags: item.tags ?? [],
    };
    const skills = bySpace.get(item.workspaceId) ?? [];
    skills.push({
      cloudSkillId: item.skillId,
      slug: item.slug,
      latestVersionId: item.latestVersionId,
      latestVersionNo: item.latestVersionNo,
      latestHash: item.latestContentHash,
      listing,
    });
    bySpace.set(item.workspaceId, skills);
  }
  return workspaces
    .filter((space) => index.loadedWorkspaceIds.has(space.id))
    .map((space) => ({ workspaceId: space.id, workspaceType: space.workspaceType, skills: bySpace.get(space.id) ?? [] }));
}

// The spaces the library holds copies of that the account's list does not
// hold (the member removed or the team disbanded, perhaps before a new data
// folder): sent as lost, so that their copies are listed again and those
// the account claimed are tied again by their own claims, lost as before.
// A space without a claim of the account is sent as a team space: its
// copies are tied to nothing, so its type plays no part.
export function lostLibrarySpaces(
  kept: readonly LibrarySpace[],
  listed: readonly ReclaimWorkspaceInfo[],
): CloudReclaimWorkspace[] {
  const held = new Set(listed.map((space) => space.id));
  return kept
    .filter((space) => !held.has(space.workspaceId))
    .map((space) => ({ workspaceId: space.workspaceId, workspaceType: space.workspaceType ?? "team", skills: [], lost: true }));
}

// Changes when the account, its workspaces or its set of cloud skills change.
export function reclaimKey(ownerUserId: string | null, workspaces: readonly CloudReclaimWorkspace[]): string | null {
  if (!ownerUserId) return null;
  const spaceIds = workspaces.map((space) => space.workspaceId).sort();
  const skillIds = workspaces.flatMap((space) => space.skills.map((skill) => skill.cloudSkillId)).sort();
  return [ownerUserId, spaceIds.join(","), skillIds.join(",")].join("\u0000");
}

// A dismissed candidate comes back once its local or cloud content changes.
export function dismissalKey(candidate: CloudClaimCandidate): string {
  return [candidate.relPath, candidate.cloudSkillId, candidate.localHash, candidate.cloudLatestHash].join("\u0000");
}

export function claimDecision(
  candidate: CloudClaimCandidate,
  base: ReclaimVersion,
  versions: readonly ReclaimVersion[] = [],
): CloudClaimConfirmation {
  const listing = candidate.listing ? { ...candidate.listing, ...(base.versionNo ? { version: base.versionNo } : {}) } : null;
  return {
    relPath: candidate.relPath,
    workspaceId: candidate.workspaceId,
    workspaceType: candidate.workspaceType,
    cloudSkillId: candidate.cloudSkillId,
    cloudSlug: candidate.cloudSlug,
    localHash: candidate.localHash,
    latestVersionId: candidate.cloudLatestVersionId,
    latestVersionNo: candidate.cloudLatestVersionNo,
    latestHash: candidate.cloudLatestHash,
    baseVersionId: base.id,
    baseVersionNo: base.versionNo,
    baseHash: base.contentHash,
    versions: versions.map((version) => ({ versionId: version.id, versionNo: version.versionNo, contentHash: version.contentHash })),
    listing,
    action: "associate",
  };
}

const latestOf = (candidate: CloudClaimCandidate): ReclaimVersion => ({
  id: candidate.cloudLatestVersionId,
  versionNo: candidate.cloudLatestVersionNo,
  contentHash: candidate.cloudLatestHash,
});

export interface CandidateGroup {
  workspaceId: string;
  candidates: CloudClaimCandidate[];
}

// The candidates by workspace, in the order each workspace first occurs.
export function groupByWorkspace(candidates: readonly CloudClaimCandidate[]): CandidateGroup[] {
  const groups = new Map<string, CandidateGroup>();
  for (const candidate of candidates) {
    let group = groups.get(candidate.workspaceId);
    if (!group) {
      group = { workspaceId: candidate.workspaceId, candidates: [] };
      groups.set(candidate.workspaceId, group);
    }
    group.candidates.push(candidate);
  }
  return [...groups.values()];
}

const EMPTY: ReclaimSnapshot = { candidates: [], conflictCount: 0, errorCount: 0, busy: false, scansFinished: 0 };

export class CloudReclaim {
  private owner: string | null = null;
  private snapshot: ReclaimSnapshot = EMPTY;
  private dismissed = new Set<string>();
  // Candidates whose version list held no version with their content (by
  // unmatchedKey): later passes do not ask the service again for them.
  private unmatched = new Set<string>();
  private shownOwner: string | null = null;
  private lastKey: string | null = null;
  private lastSummary: string | null = null;
  private scanGeneration = 0;
  private confirmGeneration = 0;
  private lastRequest: ReclaimRequest | null = null;
  private readonly listeners = new Set<() => void>();
  private notices: ReclaimNotices = { claimed: ignore, summary: ignore, failed: ignore };

  constructor(private readonly dependencies: ReclaimDependencies) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ReclaimSnapshot => this.snapshot;

  setNotices(notices: ReclaimNotices): void {
    this.notices = notices;
  }

  // A new account (or none) starts over: nothing shown, nothing dismissed,
  // answers still under way dropped.
  setOwner(ownerUserId: string | null): void {
    if (ownerUserId === this.owner) return;
    this.owner = ownerUserId;
    this.scanGeneration++;
    this.confirmGeneration++;
    this.dismissed = new Set();
    this.unmatched = new Set();
    this.shownOwner = null;
    this.lastKey = null;
    this.lastSummary = null;
    this.lastRequest = null;
    this.publish({ ...EMPTY, scansFinished: this.snapshot.scansFinished });
  }

  // The sync engine's step: scans when the key changed, or always when the
  // request is forced (a sync pass).
  request(request: ReclaimRequest): void {
    this.setOwner(request.ownerUserId);
    this.lastRequest = request;
    if (request.force) this.lastKey = null;
    this.scanIfChanged(request);
  }

  // Forgets the last scanned key and scans again with what the engine last gave.
  syncNow(): void {
    this.lastKey = null;
    if (this.lastRequest) this.scanIfChanged(this.lastRequest);
  }

  dispose(): void {
    this.scanGeneration++;
    this.lastKey = null;
  }

  // Hides the shown candidates until the account signs in again or their
  // content changes. Refused while a confirmation runs.
  dismiss(): void {
    if (this.snapshot.busy) return;
    for (const candidate of this.snapshot.candidates) this.dismissed.add(dismissalKey(candidate));
    if (this.snapshot.candidates.length > 0) this.publish({ ...this.snapshot, candidates: [] });
  }

  private scanIfChanged(request: ReclaimRequest): void {
    const owner = this.owner;
    if (!owner) return;
    const listed = this.dependencies.workspaces(owner);
    const workspaces = reclaimWorkspaces(listed, request);
    const key = reclaimKey(owner, workspaces);
    if (key === null || workspaces.length === 0 || key === this.lastKey) return;
    this.lastKey = key;
    void this.scan(owner, workspaces, listed);
  }

  private async scan(owner: string, visible: CloudReclaimWorkspace[], listed: readonly ReclaimWorkspaceInfo[]): Promise<void> {
    const generation = ++this.scanGeneration;
    const stale = () => generation !== this.scanGeneration || owner !== this.owner;
    let report: CloudReclaimReport;
    try {
      // Read right before the scan: a library that lost its database knows
      // the spaces of its copies only from its folders and the claims kept
      // beside them.
      const lost = lostLibrarySpaces(await invoke("list_library_spaces", { ownerUserId: owner }), listed);
      if (stale()) return;
      if (lost.length > 0) this.dependencies.markLost?.(owner, lost.map((space) => space.workspaceId));
      const workspaces = [...visible, ...lost];
      report = await invoke("reconcile_library_cloud_claims", { ownerUserId: owner, workspaces });
    } catch (error) {
      if (stale()) return;
      this.lastKey = null;
      this.notices.failed(error, "cloud-reclaim-scan");
      return;
    }
    if (stale()) return;
    // Copies of a lost space tied again by their claims are no news of
    // the cloud: they are not counted as synchronised.
    const restored = report.claimed.filter((row) => row.matchKind === "kept").length;
    let claimed = report.claimed.length - restored;
    let pending = report.needsConfirmation;

    // An older cloud version with the local content proves the tie as well.
    const fetchVersions = this.dependencies.versions ?? listVersions;
    const unmatched = new Set<string>();
    const found = await mapWithConcurrency(pending, VERSION_FETCHES_IN_FLIGHT, async (row) => {
      if (stale()) return null;
      const key = unmatchedKey(row);
      if (this.unmatched.has(key)) {
        unmatched.add(key);
        return null;
      }
      try {
        const versions = (await fetchVersions(row.workspaceId, row.cloudSkillId)).map((v) => ({
          id: v.id,
          versionNo: v.versionNo,
          contentHash: v.contentHash,
        }));
        const base = versions.find((version) => version.contentHash === row.localHash);
        if (!base) unmatched.add(key);
        return base ? claimDecision(row, base, versions) : null;
      } catch {
        return null;
      }
    });
    if (stale()) return;
    this.unmatched = unmatched;
    const decisions = found.filter((decision): decision is CloudClaimConfirmation => decision !== null);
    if (decisions.length > 0) {
      try {
        const confirmed = await invoke("confirm_library_cloud_claims", { ownerUserId: owner, decisions });
        if (stale()) return;
        claimed += confirmed.claimed.length;
        const tied = new Set(confirmed.claimed.map((row) => row.relPath));
        pending = pending.filter((row) => !tied.has(row.relPath));
      } catch {
        if (stale()) return;
      }
    }

    this.shownOwner = owner;
    const candidates = pending.filter((row) => !this.dismissed.has(dismissalKey(row)));
    const conflictCount = report.conflicts.length;
    const errorCount = report.errors.length;
    this.publish({
      candidates,
      conflictCount,
      errorCount,
      busy: this.snapshot.busy,
      scansFinished: this.snapshot.scansFinished + 1,
    });
    if (claimed > 0 || restored > 0 || report.createdRecords > 0) this.afterClaims(owner);
    if (claimed > 0) this.notices.claimed(claimed);
    if (candidates.length === 0) {
      if (conflictCount + errorCount === 0) {
        this.lastSummary = null;
      } else {
        const summary = `${conflictCount}:${errorCount}`;
        if (summary !== this.lastSummary) {
          this.lastSummary = summary;
          this.notices.summary(conflictCount, errorCount);
        }
      }
    }
  }

  // Ties the chosen candidates to their cloud skill's latest version; the
  // others shown are dismissed.
  async confirmSelected(selected: ReadonlySet<string>): Promise<void> {
    const owner = this.owner;
    if (!owner || this.snapshot.busy || this.shownOwner !== owner) return;
    const shown = this.snapshot.candidates;
    for (const candidate of shown) {
      if (!selected.has(candidate.relPath)) this.dismissed.add(dismissalKey(candidate));
    }
    const chosen = shown.filter((candidate) => selected.has(candidate.relPath));
    if (chosen.length === 0) {
      this.publish({ ...this.snapshot, candidates: [] });
      return;
    }
    const decisions = chosen.map((candidate) => claimDecision(candidate, latestOf(candidate)));
    const generation = ++this.confirmGeneration;
    const stale = () => generation !== this.confirmGeneration || owner !== this.owner;
    this.publish({ ...this.snapshot, candidates: chosen, busy: true });
    try {
      const report = await invoke("confirm_library_cloud_claims", { ownerUserId: owner, decisions });
      if (stale()) return;
      if (report.claimed.length > 0) {
        this.notices.claimed(report.claimed.length);
        this.afterClaims(owner);
      }
      const failed = new Set(report.errors.map((row) => row.relPath));
      this.publish({ ...this.snapshot, candidates: chosen.filter((candidate) => failed.has(candidate.relPath)) });
      if (report.claimed.length === 0 && report.errors.length > 0) {
        // The failure whole: a coded one reads by its code.
        const [first] = report.errors;
        this.notices.failed(new BackendError(first.failure ?? { message: first.message }), "cloud-reclaim-confirm");
      }
    } catch (error) {
      if (stale()) return;
      this.notices.failed(error, "cloud-reclaim-confirm");
    } finally {
      if (generation === this.confirmGeneration) this.publish({ ...this.snapshot, busy: false });
    }
  }

  private afterClaims(owner: string): void {
    this.dependencies.refreshLibrary(owner).catch(ignore);
    invoke("refresh_library_identity_index", { ownerUserId: owner }).catch(ignore);
  }

  private publish(next: ReclaimSnapshot): void {
    this.snapshot = next;
    for (const listener of this.listeners) listener();
  }
}

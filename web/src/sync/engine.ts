// Keeps the library in step with the signed-in account's cloud spaces while
// the main window is open: the sync index of every space, the deployment
// intents restored once per sign-in, the newer cloud versions told to the
// backend, the identity index, the queued uninstall reports, and a pass
// every 15 minutes while visible and on focus after 5 minutes.
//
// A space whose sync index fails holds back nothing of the others: their
// items stay usable, and the failed space is fetched again on the next pass.

import { invoke } from "../bridge/core";
import { observeLibraryCloudVersions } from "../bridge/commands";
import type { LibraryCloudObservation, LibrarySkillView } from "../bridge/map";
import { getSyncIndex } from "../cloud/operations/skills";
import type { SyncIndexEntry } from "../cloud/records";
import { upkeepNow } from "../chrome/e2eHooks";
import { newestCloudVersion, recordCloudVersions, startCloudVersionFetch } from "../state/cloudVersions";
import { useLibraryStore } from "../state/libraryStore";
import { recheckPendingReviews } from "../publish/review";
import { retryInstallationCleanup } from "./cleanupQueue";

export const SYNC_PASS_INTERVAL_MS = 900_000;
export const SYNC_FOCUS_SPACING_MS = 300_000;

export interface SyncIndexState {
  scopeKey: string;
  // The items of every space that answered, in the order of the sorted ids.
  items: SyncIndexEntry[];
  // The spaces whose index answered in the latest fetch.
  loadedWorkspaceIds: ReadonlySet<string>;
  // Every space answered.
  ready: boolean;
}

export interface CloudLatestVersion {
  id: string;
  versionNo: string | null;
  contentHash: string;
}

// What the reclaim step is handed: the spaces whose index loaded, and
// whether a pass asks for a scan even when nothing changed.
export interface ReclaimRequest {
  ownerUserId: string;
  index: SyncIndexState;
  force: boolean;
}

export interface SyncEngineOptions {
  fetchSyncIndex?(workspaceId: string): Promise<SyncIndexEntry[]>;
  reclaim?(request: ReclaimRequest): void;
  now?(): number;
  isHidden?(): boolean;
}

export function syncScopeKey(ownerUserId: string | null, workspaceIds: readonly string[]): string {
  if (!ownerUserId) return "signed-out";
  return [ownerUserId, ...[...workspaceIds].sort()].join("\u0000");
}

const emptyIndex = (scopeKey: string): SyncIndexState => ({
  scopeKey,
  items: [],
  loadedWorkspaceIds: new Set(),
  ready: false,
});

const ignore = () => undefined;

export class CloudSyncEngine {
  private ownerUserId: string | null = null;
  private workspaceIds: string[] = [];
  private scoped = false;
  private index: SyncIndexState = emptyIndex("signed-out");
  private latest = new Map<string, CloudLatestVersion>();
  private fetchCount = 0;
  private passRunning = false;
  private passesEnded = 0;
  private lastPassAt = 0;
  private lastObservationKey: string | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private removeListeners: (() => void) | null = null;
  private readonly fetchIndexOf: (workspaceId: string) => Promise<SyncIndexEntry[]>;
  private readonly reclaimStep: (request: ReclaimRequest) => void;
  private readonly now: () => number;
  private readonly isHidden: () => boolean;

  constructor(options: SyncEngineOptions = {}) {
    this.fetchIndexOf = options.fetchSyncIndex ?? getSyncIndex;
    this.reclaimStep = options.reclaim ?? ignore;
    this.now = options.now ?? upkeepNow;
    this.isHidden = options.isHidden ?? (() => typeof document !== "undefined" && document.visibilityState === "hidden");
  }

  // The index readers may use: empty until the current scope's fetch ends.
  syncIndex(): SyncIndexState {
    const key = syncScopeKey(this.ownerUserId, this.workspaceIds);
    return this.index.scopeKey === key ? this.index : emptyIndex(key);
  }

  latestVersions(): ReadonlyMap<string, CloudLatestVersion> {
    return this.latest;
  }

  lastPassTime(): number {
    return this.lastPassAt;
  }

  // The passes that ran to their end (or failed) so far.
  passesSettled(): number {
    return this.passesEnded;
  }

  // The account and its spaces, as the stores hold them now. A new account
  // starts over; a new list of spaces fetches their index.
  setScope(ownerUserId: string | null, workspaceIds: readonly string[]): Promise<void> {
    const ids = [...workspaceIds].sort();
    const first = !this.scoped;
    const ownerChanged = first || ownerUserId !== this.ownerUserId;
    const idsChanged = first || ids.join("\u0000") !== this.workspaceIds.join("\u0000");
    this.scoped = true;
    this.ownerUserId = ownerUserId;
    this.workspaceIds = ids;
    if (ownerChanged) this.startOwner(ownerUserId);
    if (!ownerChanged && !idsChanged) return Promise.resolve();
    const fetched = this.fetchIndex(ownerChanged);
    if (!first && ownerUserId && ids.length > 0) void this.refreshLibrary();
    return fetched;
  }

  dispose(): void {
    this.stopTimers();
    this.fetchCount++;
    this.scoped = false;
  }

  private startOwner(ownerUserId: string | null): void {
    this.stopTimers();
    this.fetchCount++;
    this.index = emptyIndex(syncScopeKey(ownerUserId, this.workspaceIds));
    this.latest = new Map();
    this.lastObservationKey = null;
    if (!ownerUserId) return;
    this.lastPassAt = this.now();
    void this.restoreIntents(ownerUserId);
    this.startTimers();
  }

  private async restoreIntents(ownerUserId: string): Promise<void> {
    try {
      const answer = await invoke("reconcile_deployment_intents", { ownerUserId });
      if (answer.restored > 0 && this.ownerUserId === ownerUserId) await this.refreshLibrary();
    } catch {
      // the intents wait for the next sign-in
    }
  }

  // Fetches every space's index at once; only the latest fetch publishes.
  async fetchIndex(ownerChanged = false): Promise<void> {
    const count = ++this.fetchCount;
    const owner = this.ownerUserId;
    const ids = this.workspaceIds;
    const scopeKey = syncScopeKey(owner, ids);
    if (!owner || ids.length === 0) {
      this.index = emptyIndex(scopeKey);
      this.latest = new Map();
      return;
    }
    const sequence = startCloudVersionFetch();
    const answers = await Promise.allSettled(ids.map((id) => this.fetchIndexOf(id)));
    for (const answer of answers) {
      if (answer.status === "fulfilled") recordCloudVersions(sequence, latestVersionMap(answer.value));
    }
    if (count !== this.fetchCount) return;
    const items: SyncIndexEntry[] = [];
    const loaded = new Set<string>();
    answers.forEach((answer, position) => {
      if (answer.status !== "fulfilled") return;
      const workspaceId = ids[position];
      loaded.add(workspaceId);
      for (const item of answer.value) items.push({ ...item, workspaceId });
    });
    const wasUsable = this.index.scopeKey === scopeKey && this.index.loadedWorkspaceIds.size > 0;
    this.index = { scopeKey, items, loadedWorkspaceIds: loaded, ready: loaded.size === ids.length };
    this.latest = latestVersionMap(items);
    if (loaded.size === 0) return;
    if (!wasUsable || ownerChanged) {
      this.refreshIdentityIndex();
      this.retryCleanup();
    }
    this.reclaim(false);
    void this.observe();
  }

  // Tells the backend of cloud versions newer than what the library last
  // observed, once per set of versions, then lists the library again.
  async observe(): Promise<void> {
    const owner = this.ownerUserId;
    if (!owner || this.syncIndex().loadedWorkspaceIds.size === 0) return;
    const views = useLibraryStore.getState().libraryViews;
    if (views.length === 0) return;
    const observations = newerCloudVersions(views, this.latest, owner);
    if (observations.length === 0) return;
    const key = observationKey(owner, observations);
    if (key === this.lastObservationKey) return;
    this.lastObservationKey = key;
    try {
      await observeLibraryCloudVersions(observations);
      if (this.ownerUserId === owner) await this.refreshLibrary();
    } catch {
      if (this.lastObservationKey === key) this.lastObservationKey = null;
    }
  }

  // One whole pass; a pass asked for while one runs is dropped.
  async runPass(): Promise<boolean> {
    const owner = this.ownerUserId;
    if (!owner || this.passRunning) return false;
    this.passRunning = true;
    try {
      await this.fetchIndex();
      await this.refreshLibrary();
      if (this.ownerUserId !== owner) return true;
      this.retryCleanup();
      // The claiming pass reads the claims kept beside the library before
      // the index is brought in line with the database.
      this.reclaim(true);
      this.refreshIdentityIndex();
      // Reviews whose polls ran out hear their decision here.
      void recheckPendingReviews();
    } finally {
      this.passRunning = false;
      this.passesEnded += 1;
    }
    return true;
  }

  private refreshLibrary(): Promise<void> {
    return useLibraryStore.getState().refreshLibraryViews(this.ownerUserId);
  }

  private refreshIdentityIndex(): void {
    const owner = this.ownerUserId;
    if (owner) invoke("refresh_library_identity_index", { ownerUserId: owner }).catch(ignore);
  }

  private retryCleanup(): void {
    retryInstallationCleanup(this.ownerUserId, this.workspaceIds).catch(ignore);
  }

  private reclaim(force: boolean): void {
    const owner = this.ownerUserId;
    const index = this.syncIndex();
    if (!owner || index.loadedWorkspaceIds.size === 0) return;
    try {
      this.reclaimStep({ ownerUserId: owner, index, force });
    } catch {
      // the next pass scans again
    }
  }

  private startTimers(): void {
    this.timer = setInterval(() => {
      if (this.isHidden()) return;
      this.lastPassAt = this.now();
      void this.runPass();
    }, SYNC_PASS_INTERVAL_MS);
    if (typeof window === "undefined") return;
    const onFocus = () => {
      if (this.isHidden() || this.now() - this.lastPassAt < SYNC_FOCUS_SPACING_MS) return;
      this.lastPassAt = this.now();
      void this.runPass();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onFocus);
    this.removeListeners = () => {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onFocus);
    };
  }

  private stopTimers(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.removeListeners?.();
    this.removeListeners = null;
  }
}

export function latestVersionMap(items: readonly SyncIndexEntry[]): Map<string, CloudLatestVersion> {
  const map = new Map<string, CloudLatestVersion>();
  for (const item of items) {
    if (!item.latestVersionId || !item.latestContentHash) continue;
    map.set(item.skillId, { id: item.latestVersionId, versionNo: item.latestVersionNo, contentHash: item.latestContentHash });
  }
  return map;
}

// The account's attributed views whose cloud skill has a latest version the
// attribution does not record yet.
export function newerCloudVersions(
  views: readonly LibrarySkillView[],
  latest: ReadonlyMap<string, CloudLatestVersion>,
  ownerUserId: string,
): LibraryCloudObservation[] {
  const observations: LibraryCloudObservation[] = [];
  for (const view of views) {
    const attribution = view.attribution;
    if (!attribution || attribution.ownerUserId !== ownerUserId) continue;
    const version = newestCloudVersion(attribution.cloudSkillId, latest.get(attribution.cloudSkillId));
    if (!version) continue;
    if (version.id === attribution.latestCloudVersion && version.contentHash === attribution.latestCloudHash) continue;
    observations.push({ cloudSkillId: attribution.cloudSkillId, latestVersion: version.id, latestHash: version.contentHash });
  }
  return observations;
}

function observationKey(ownerUserId: string, observations: readonly LibraryCloudObservation[]): string {
  return [ownerUserId, ...observations.map((o) => `${o.cloudSkillId}:${o.latestVersion}`)].sort().join("\u0000");
}

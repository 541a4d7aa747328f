// Cloud skills an upload made and could not take back: an upload cut after
// the skill record was made and before its first version leaves an empty
// skill, whose deletion failed with the service out of reach. Each is kept
// (in this origin's local storage: ids only, nothing secret) with the
// account that made it, and deleted once the service answers again while
// that account is signed in: when it still has no version (a version made
// since, from anywhere, keeps it), and forgotten once the service has
// answered for it (deleted, or already gone).

import { isApiError } from "../errors/cloudErrors";

export interface PendingSkillCleanup {
  userId: string;
  workspaceId: string;
  skillId: string;
}

export interface CleanupStore {
  load(): PendingSkillCleanup[];
  save(entries: PendingSkillCleanup[]): void;
}

export interface SkillCleanupDeps {
  store(): CleanupStore;
  // The signed-in account, or none.
  userId(): string | null;
  versionCount(workspaceId: string, skillId: string): Promise<number>;
  deleteSkill(workspaceId: string, skillId: string): Promise<void>;
}

const STORAGE_KEY = "tarnix.cloud.pendingSkillCleanups";

export const localCleanupStore: CleanupStore = {
  load() {
    try {
      const parsed = JSON.parse(globalThis.localStorage?.getItem(STORAGE_KEY) ?? "[]") as unknown;
      if (!Array.isArray(parsed)) return [];
      return parsed.filter(
        (entry): entry is PendingSkillCleanup =>
          typeof entry === "object" &&
          entry !== null &&
          typeof entry.userId === "string" &&
          typeof entry.workspaceId === "string" &&
          typeof entry.skillId === "string",
      );
    } catch {
      return [];
    }
  },
  save(entries) {
    try {
      if (entries.length === 0) globalThis.localStorage?.removeItem(STORAGE_KEY);
      else globalThis.localStorage?.setItem(STORAGE_KEY, JSON.stringify(entries));
    } catch {
      // Storage refused: the entry lives no longer than this window.
    }
  },
};

const same = (a: PendingSkillCleanup, b: PendingSkillCleanup) =>
  a.userId === b.userId && a.workspaceId === b.workspaceId && a.skillId === b.skillId;

// True when the service gave its answer (not a failure of 500 or more).
const answered = (error: unknown) => isApiError(error) && error.status < 500;

export class SkillCleanupQueue {
  private running: Promise<void> | null = null;
  // Uploads under way: no pass runs beside one, so that none deletes an
  // empty skill an upload has just chosen to fill.
  private holds = 0;

  constructor(private readonly deps: SkillCleanupDeps) {}

  add(entry: PendingSkillCleanup): void {
    const store = this.deps.store();
    const entries = store.load().filter((kept) => !same(kept, entry));
    store.save([...entries, entry]);
  }

  // Whether the entry is queued: this device made that empty skill.
  queued(entry: PendingSkillCleanup): boolean {
    return this.deps.store().load().some((kept) => same(kept, entry));
  }

  // Takes the entry back (an upload is about to fill that skill); true when
  // it was queued.
  release(entry: PendingSkillCleanup): boolean {
    const store = this.deps.store();
    const entries = store.load();
    if (!entries.some((kept) => same(kept, entry))) return false;
    store.save(entries.filter((kept) => !same(kept, entry)));
    return true;
  }

  private forget(entry: PendingSkillCleanup): void {
    const store = this.deps.store();
    store.save(store.load().filter((kept) => !same(kept, entry)));
  }

  // Runs `work` (an upload) once no pass is under way, with none starting
  // until it ended.
  async hold<T>(work: () => Promise<T>): Promise<T> {
    this.holds += 1;
    try {
      await this.settled();
      return await work();
    } finally {
      this.holds -= 1;
    }
  }

  // One pass over the signed-in account's entries, one pass at a time, none
  // while an upload holds the queue. Never fails.
  flush(): Promise<void> {
    if (this.running) return this.running;
    if (this.holds > 0) return Promise.resolve();
    const user = this.deps.userId();
    if (!user || !this.deps.store().load().some((entry) => entry.userId === user)) return Promise.resolve();
    const run = this.pass(user).finally(() => {
      this.running = null;
    });
    this.running = run;
    return run;
  }

  // Resolves once no pass is under way (none is started).
  async settled(): Promise<void> {
    while (this.running) await this.running;
  }

  private async pass(user: string): Promise<void> {
    for (const entry of this.deps.store().load()) {
      // An upload began: the rest waits for the next answer.
      if (this.holds > 0) return;
      if (entry.userId !== user || this.deps.userId() !== user) continue;
      try {
        const versions = await this.deps.versionCount(entry.workspaceId, entry.skillId);
        // An upload may have taken the skill back meanwhile.
        const held = this.deps.store().load().some((kept) => same(kept, entry));
        if (versions === 0 && held) await this.deps.deleteSkill(entry.workspaceId, entry.skillId);
      } catch (error) {
        // Out of reach (or failing) again: the next answer tries again.
        if (!answered(error)) return;
      }
      this.forget(entry);
    }
  }
}

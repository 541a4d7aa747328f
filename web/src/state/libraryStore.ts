// The interface's picture of what is on this device: the detected agent
// tools, the last scan's skills and issues, the library entities with their
// deployments, and when each skill path was first seen. Nothing here goes to
// local storage; first-seen times persist through the backend.

import { create } from "zustand";

import { getSkillScanState, listLibrarySkills, saveSkillScanState } from "../bridge/commands";
import { libraryChangeMark } from "../bridge/core";
import { afterFirstScreen } from "./firstScreen";
import type { LibrarySkillView } from "../bridge/map";
import type { AgentDetection, ScanIssue, SkillEntry } from "../bridge/map/scan";
import { visibleWorkspaceIds } from "./workspaces";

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
  // The load of the stored scan state, while it runs or once it succeeded.
  scanMetaLoad: Promise<boolean> | null;
  // True once a load succeeded: only then may a save replace what is stored.
  scanMetaLoaded: boolean;
  // The last queued save; saves run one after another.
  scanMetaSave: Promise<void>;
  setLibraryViews(views: LibrarySkillView[]): void;
  updateLibraryViewPath(librarySkillId: string, libraryPath: string, relPath: string): void;
  refreshLibraryViews(ownerUserId: string | null): Promise<void>;
  showStoredLibraryViews(ownerUserId: string | null): Promise<void>;
  setScannedSkills(skills: SkillEntry[]): void;
  setScanIssues(issues: ScanIssue[]): void;
  recordScanResult(skills: SkillEntry[]): void;
  applyScanResult(skills: SkillEntry[], ownerUserId: string | null): void;
  ensureScanMeta(): Promise<boolean>;
  loadScanMeta(): Promise<boolean>;
}

// Every listing of the library, the store's and the records hook's, takes
// a ticket when it is sent; an answer is used only when no listing sent
// after it has already been used, so an older answer never replaces a newer
// one.
let listingTicket = 0;
let usedTicket = 0;

// The listing with health refreshed from the disk asked for last, while it
// runs: for whom, the mark of the library's changes (bridge/libraryChanges)
// when it was asked for, and whether it went to the backend yet (at start it
// waits for the first screen).
interface Listing {
  key: string;
  changes: string;
  answer: Promise<LibrarySkillView[] | null>;
  sent: boolean;
  // The listing asked for after this one while this one still waited: this
  // one is never sent, and answers what that one answers.
  supersededBy: Promise<LibrarySkillView[] | null> | null;
}
let running: Listing | null = null;

function listingKey(ownerUserId: string | null): string {
  return JSON.stringify([ownerUserId, visibleWorkspaceIds(ownerUserId)]);
}

// Lists the library for the account with every health derived from the
// disk again, its attributions filtered by the spaces the account holds or
// lost (read from the workspace store as the listing is sent); resolves to
// null when the answer of a later listing is already in use. A caller that
// comes while a listing for the same account and spaces runs is answered by
// it, unless a command that may have changed the library settled since it
// was asked for: only then is the library listed again. At start the
// listing is sent once the first screen painted (state/firstScreen); callers
// that come meanwhile share it, and a listing asked for meanwhile for
// another account, other spaces or after a change takes the place of the
// waiting one, which is never sent and answers what its successor answers.
export function listLibraryViews(ownerUserId: string | null): Promise<LibrarySkillView[] | null> {
  const key = listingKey(ownerUserId);
  const changes = libraryChangeMark();
  if (running !== null && running.key === key && running.changes === changes) return running.answer;
  const ticket = ++listingTicket;
  const waiting = running !== null && !running.sent ? running : null;
  const entry: Listing = { key, changes, answer: Promise.resolve(null), sent: false, supersededBy: null };
  entry.answer = afterFirstScreen(() => {
    if (entry.supersededBy !== null) return entry.supersededBy;
    entry.sent = true;
    return listLibrarySkills(ownerUserId, visibleWorkspaceIds(ownerUserId)).then((views) => {
      if (ticket < usedTicket) return null;
      usedTicket = ticket;
      return views;
    });
  });
  if (waiting !== null) waiting.supersededBy = entry.answer;
  running = entry;
  const done = () => {
    if (running === entry) running = null;
  };
  entry.answer.then(done, done);
  return entry.answer;
}

// The answer of the latest listing for the account while it runs, else null.
export function libraryListingInFlight(ownerUserId: string | null): Promise<LibrarySkillView[] | null> | null {
  return running !== null && running.key === listingKey(ownerUserId) && running.changes === libraryChangeMark()
    ? running.answer
    : null;
}

// The listing of the library as last stored that the window sent as its
// script started, until the first screen takes it.
let earlyStoredListing: { key: string; answer: Promise<LibrarySkillView[]> } | null = null;

// Sends the listing of the library as last stored for the account at once,
// before the interface's own modules load: the backend reads the library
// while the page's code is parsed and its first frame built, and the first
// screen (showStoredLibraryViews) draws from its answer.
export function sendStoredLibraryListing(ownerUserId: string | null): void {
  const answer = listLibrarySkills(ownerUserId, visibleWorkspaceIds(ownerUserId), false);
  // Its failure is the first screen's to handle.
  answer.catch(() => undefined);
  earlyStoredListing = { key: listingKey(ownerUserId), answer };
}

function storedListingFor(ownerUserId: string | null): Promise<LibrarySkillView[]> {
  const early = earlyStoredListing;
  earlyStoredListing = null;
  if (early !== null && early.key === listingKey(ownerUserId)) return early.answer;
  return listLibrarySkills(ownerUserId, visibleWorkspaceIds(ownerUserId), false);
}

export const useLibraryStore = create<LibraryState>()((set, get) => {
  // Resolves once a load of the stored scan state has succeeded. Until then
  // a save would replace the stored first-seen times with the few this
  // window has seen, so it waits (forever, if no load ever succeeds).
  const scanMetaLoaded = (): Promise<void> =>
    get().scanMetaLoaded
      ? Promise.resolve()
      : new Promise((resolve) => {
          const stop = useLibraryStore.subscribe((state) => {
            if (!state.scanMetaLoaded) return;
            stop();
            resolve();
          });
        });

  return {
    libraryViews: [],
    scannedSkills: [],
    scanIssues: [],
    skillFirstSeen: {},
    lastScanSkillPaths: [],
    lastScanOwnerUserId: undefined,
    scanMetaLoad: null,
    scanMetaLoaded: false,
    scanMetaSave: Promise.resolve(),
    setLibraryViews: (libraryViews) => set({ libraryViews }),
    updateLibraryViewPath: (librarySkillId, libraryPath, relPath) =>
      set((state) => ({
        libraryViews: state.libraryViews.map((view) =>
          view.id === librarySkillId ? { ...view, libraryPath, relPath } : view,
        ),
      })),
    async refreshLibraryViews(ownerUserId) {
      try {
        const views = await listLibraryViews(ownerUserId);
        if (views) set({ libraryViews: views });
      } catch {
        // a failed listing keeps what is shown
      }
    },
    // The library as last stored, read without looking at the disk (the
    // backend answers it beside a refresh in progress): what the window's
    // first screen shows while its first refreshing listing runs. Used only
    // while nothing is shown and no refreshed answer is in use. Takes the
    // listing sent as the window's script started when it was for the same
    // account and spaces.
    async showStoredLibraryViews(ownerUserId) {
      const ticket = usedTicket;
      try {
        const views = await storedListingFor(ownerUserId);
        if (usedTicket === ticket && get().libraryViews.length === 0) set({ libraryViews: views });
      } catch {
        // the refreshing listing shows the library, or its failure
      }
    },
    setScannedSkills: (scannedSkills) => set({ scannedSkills }),
    setScanIssues: (scanIssues) => set({ scanIssues }),
    recordScanResult: (skills) => set({ lastScanSkillPaths: skills.map((skill) => skill.path) }),
    applyScanResult(skills, ownerUserId) {
      const now = Date.now();
      const known = get().skillFirstSeen;
      let added: Record<string, number> | null = null;
      for (const skill of skills) {
        if (Object.prototype.hasOwnProperty.call(known, skill.path) || added?.[skill.path] !== undefined) continue;
        added ??= {};
        added[skill.path] = now;
      }
      if (added) set({ skillFirstSeen: { ...known, ...added } });
      get().recordScanResult(skills);
      set({ lastScanOwnerUserId: ownerUserId ?? null });
      const save = get()
        .scanMetaSave.then(scanMetaLoaded)
        .then(() => {
          const { skillFirstSeen, lastScanSkillPaths } = get();
          return saveSkillScanState({ firstSeen: skillFirstSeen, lastScanPaths: lastScanSkillPaths });
        })
        .catch(() => undefined);
      set({ scanMetaSave: save });
    },
    ensureScanMeta() {
      const pending = get().scanMetaLoad;
      if (pending) return pending;
      const load = get()
        .loadScanMeta()
        .then((ok) => {
          if (!ok && get().scanMetaLoad === load) set({ scanMetaLoad: null });
          return ok;
        });
      set({ scanMetaLoad: load });
      return load;
    },
    async loadScanMeta() {
      try {
        const stored = await getSkillScanState();
        const firstSeen = stored?.firstSeen ?? {};
        const lastScanPaths = stored?.lastScanPaths ?? [];
        if (get().lastScanOwnerUserId === undefined) {
          set({ skillFirstSeen: { ...firstSeen }, lastScanSkillPaths: [...lastScanPaths], scanMetaLoaded: true });
        } else {
          // A scan was applied while no load had succeeded: the stored times
          // win, paths this window saw first keep theirs, and the applied
          // scan's paths stay the last ones.
          set((state) => ({ skillFirstSeen: { ...state.skillFirstSeen, ...firstSeen }, scanMetaLoaded: true }));
        }
        return true;
      } catch {
        return false;
      }
    },
  };
});

// Equal scan entries: what decides that a rescan changed nothing. Absent
// values count as empty text.
const ENTRY_FIELDS = [
  "path",
  "slug",
  "name",
  "icon",
  "agentToolType",
  "contentHash",
  "directoryHash",
  "version",
  "description",
  "source",
  "projectRoot",
] as const satisfies ReadonlyArray<keyof SkillEntry>;

export function sameScanEntries(a: readonly SkillEntry[], b: readonly SkillEntry[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    for (const field of ENTRY_FIELDS) if ((a[i][field] ?? "") !== (b[i][field] ?? "")) return false;
  }
  return true;
}

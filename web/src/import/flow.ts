// One import task of the quick-import window: it gathers sources from a
// capture or a typed link, fetches them into catalogues (staged downloads
// are given back when the task ends) and collects chosen rows into a space
// through the host's import callback.
//
// Every action that starts a new attempt advances the task generation; an
// asynchronous step that finds the generation changed after a wait stops
// without touching the state and gives back what it fetched.

import { createStore, type StoreApi } from "zustand/vanilla";

import { invoke } from "../bridge/core";
import type { ImportSourceCatalog, ImportSourceRef } from "../bridge/map";
import { recognizeLocally } from "./recognition";
import {
  buildRows,
  createLimiter,
  sourceKey,
  sourceLabel,
  type FailureRecord,
  type ImportChannel,
  type ImportRow,
  type SpaceCatalogItem,
  type UnresolvedCandidate,
  type UploadSourceDescriptor,
} from "./sources";

export type ImportPhase = "input" | "resolving" | "recognizing" | "ready" | "result";
export type ResultStatus = "waiting" | "imported" | "pending" | "failed" | "rejected";

export interface ImportResult {
  key: string;
  name: string;
  status: ResultStatus;
  message?: string;
}

export interface ImportTarget {
  workspaceId: string;
  workspaceType: string;
}

export interface ImportItem {
  key: string;
  name: string;
  description: string | null;
  version: string | null;
  absPath: string;
  contentHash: string | null;
  source: UploadSourceDescriptor | null;
  cloudSkillId: string | null;
}

export interface ImportOutcome {
  items: { key: string; status: "imported" | "pending" | "failed" | "rejected"; message?: string }[];
  successCount: number;
  failedCount: number;
  pendingCount: number;
  successKeys: string[];
  failedKeys: string[];
}

export type ImportCallback = (
  skills: ImportItem[],
  target: ImportTarget | null,
  onItemResult: (update: { key: string; status: ResultStatus; message?: string }) => void,
) => Promise<ImportOutcome>;

export type ImportTab = "image" | "folder";

// What a host gives its flow. The messages are the hosts' translations;
// `cloudEnabled`, `resolveTarget` and `importSkills` follow the account and
// its workspaces and are brought up to date through `configure`.
export interface ImportFlowOptions {
  defaultSpaceKey: string;
  missingSourceMessage: string;
  noImportableSkillMessage: string;
  spaceUnavailableMessage: string;
  ocrUsedNotice: string;
  ocrFallbackNotice: string;
  folderWord: string;
  cloudEnabled: boolean;
  resolveTarget: (spaceKey: string) => ImportTarget | null;
  importSkills: ImportCallback;
}

export type ImportFlowSettings = Pick<ImportFlowOptions, "cloudEnabled" | "resolveTarget" | "importSkills">;

export interface ImportFlowState {
  open: boolean;
  tab: ImportTab;
  phase: ImportPhase;
  error: string | null;
  warnings: string[];
  catalogues: ImportSourceCatalog[];
  failures: FailureRecord[];
  unresolved: UnresolvedCandidate[];
  evidence: Map<string, string>;
  selectedKeys: Set<string>;
  importedKeys: Set<string>;
  spaceKey: string;
  submitting: boolean;
  results: ImportResult[];
  spaceCatalog: SpaceCatalogItem[] | null;
  catalogueLoading: boolean;
  catalogueError: string | null;
  channel: ImportChannel | null;
}

// One import task's state machine. Every action that starts a new attempt
// supersedes the asynchronous work of the previous one.
export interface ImportFlow {
  store: StoreApi<ImportFlowState>;
  // The rows of the current state (recomputed only when their inputs change).
  rows(): ImportRow[];
  // Brings the account-dependent settings up to date; a changed cloud state
  // or resolver checks the target space again while rows are shown.
  configure(settings: Partial<ImportFlowSettings>): void;
  openDialog(): void;
  close(): void;
  reset(): void;
  back(): void;
  setTab(tab: ImportTab): void;
  setSpaceKey(key: string): void;
  toggleRow(key: string): void;
  selectAll(on: boolean): void;
  resolveText(text: string): Promise<void>;
  importFolders(paths: string[]): Promise<void>;
  // Prepared screenshots of the dialog (see recognition.ts).
  recognizeImages(files: File[]): Promise<void>;
  // The quick-import window's capture: the prepared picture (sent to the
  // cloud recogniser when needed) and the captured PNG (read locally).
  recognizeCapture(prepared: File, captured: Uint8Array): Promise<void>;
  beginCaptureTask(): void;
  discardTask(): void;
  retrySource(source: ImportSourceRef): Promise<void>;
  retryCandidate(index: number, text: string): Promise<void>;
  confirm(target: ImportTarget | null): Promise<void>;
  collect(target: ImportTarget | null, keys: string[]): Promise<void>;
}

const errorText = (error: unknown) =>
  error instanceof Error ? error.message : typeof error === "string" ? error : String(error);

function clearedTask(): Partial<ImportFlowState> {
  return {
    catalogues: [],
    failures: [],
    warnings: [],
    unresolved: [],
    evidence: new Map(),
    selectedKeys: new Set(),
    importedKeys: new Set(),
    results: [],
    spaceCatalog: null,
    catalogueLoading: false,
    catalogueError: null,
    channel: null,
  };
}

export function createImportFlow(options: ImportFlowOptions): ImportFlow {
  const defaultSpaceKey = options.defaultSpaceKey;
  const store = createStore<ImportFlowState>(() => ({
    open: false,
    tab: "image",
    phase: "input",
    error: null,
    spaceKey: defaultSpaceKey,
    submitting: false,
    ...(clearedTask() as Omit<ImportFlowState, "open" | "tab" | "phase" | "error" | "spaceKey" | "submitting">),
  }));
  const set = (patch: Partial<ImportFlowState>) => store.setState(patch);
  const get = () => store.getState();

  let generation = 0;
  let importing = false;
  const stagings = new Set<string>();
  let fetchCache = new Map<string, Promise<ImportSourceCatalog>>();
  const fetchLimit = createLimiter(3);

  const discardStaging = (id: string) => {
    if (id) invoke("discard_import_staging", { stagingId: id }).catch(() => undefined);
  };
  const discardAll = () => {
    for (const id of stagings) discardStaging(id);
    stagings.clear();
  };
  const clearTask = () => {
    fetchCache = new Map();
    set(clearedTask());
  };
  // The phase "ready" with the space check: without an account there is no
  // space to compare with, so every row is new.
  const ready = (patch: Partial<ImportFlowState> = {}) => {
    const check: Partial<ImportFlowState> = options.cloudEnabled
      ? { spaceCatalog: null, catalogueLoading: false, catalogueError: null }
      : { spaceCatalog: [], catalogueLoading: false, catalogueError: null };
    set({ ...patch, ...check, phase: "ready" });
  };

  const cachedFetch = (source: ImportSourceRef): Promise<ImportSourceCatalog> => {
    const key = sourceKey(source);
    const cached = fetchCache.get(key);
    if (cached) return cached;
    const cache = fetchCache;
    const pending = fetchLimit(() => invoke("fetch_import_source", { source }));
    cache.set(key, pending);
    pending.catch(() => {
      if (cache.get(key) === pending) cache.delete(key);
    });
    return pending;
  };

  const fetchAll = async (sources: ImportSourceRef[], fetch: (source: ImportSourceRef) => Promise<ImportSourceCatalog>) => {
    const outcomes = await Promise.allSettled(sources.map(fetch));
    const catalogues: ImportSourceCatalog[] = [];
    const failures: FailureRecord[] = [];
    outcomes.forEach((outcome, index) => {
      if (outcome.status === "fulfilled") catalogues.push(outcome.value);
      else
        failures.push({
          source: sources[index],
          label: sourceLabel(sources[index], options.folderWord),
          message: errorText(outcome.reason),
        });
    });
    return { catalogues, failures };
  };

  const keep = (catalogues: ImportSourceCatalog[]) => {
    for (const catalogue of catalogues) if (catalogue.stagingId) stagings.add(catalogue.stagingId);
  };
  const giveBack = (catalogues: ImportSourceCatalog[]) => {
    for (const catalogue of catalogues) discardStaging(catalogue.stagingId);
  };

  const notBuilt = (): never => {
    throw new Error("not built yet");
  };
  let rowsMemo: { key: unknown[]; rows: ImportRow[] } | null = null;

  const flow: ImportFlow = {
    store,

    rows() {
      const state = get();
      const key = [state.catalogues, state.importedKeys, state.evidence, state.spaceCatalog, state.channel];
      if (rowsMemo && rowsMemo.key.every((part, index) => part === key[index])) return rowsMemo.rows;
      const rows = buildRows({
        catalogues: state.catalogues,
        importedKeys: state.importedKeys,
        evidence: state.evidence,
        spaceCatalog: state.spaceCatalog,
        channel: state.channel,
        folderWord: options.folderWord,
      });
      rowsMemo = { key, rows };
      return rows;
    },

    configure(settings) {
      Object.assign(options, settings);
    },
    openDialog: notBuilt,
    close: notBuilt,
    reset: notBuilt,
    back: notBuilt,
    setTab: notBuilt,
    toggleRow: notBuilt,
    selectAll: notBuilt,
    importFolders: notBuilt,
    recognizeImages: notBuilt,
    retrySource: notBuilt,
    retryCandidate: notBuilt,
    confirm: notBuilt,

    beginCaptureTask() {
      generation += 1;
      if (!importing) discardAll();
      clearTask();
      set({ error: null, phase: "recognizing" });
    },

    discardTask() {
      generation += 1;
      if (!importing) discardAll();
      clearTask();
      set({ error: null, phase: "input" });
    },

    async resolveText(input) {
      const text = input.trim();
      if (!text || importing) return;
      const current = ++generation;
      discardAll();
      clearTask();
      set({ channel: "link", error: null, phase: "resolving" });
      try {
        const answer = await invoke("resolve_import_sources", { input: { text } });
        if (current !== generation) return;
        const warnings = answer.warnings ?? [];
        set({ warnings });
        if (!answer.sources?.length) {
          set({ phase: "input", error: warnings[0] ?? options.missingSourceMessage });
          return;
        }
        const { catalogues, failures } = await fetchAll(answer.sources, (source) =>
          invoke("fetch_import_source", { source }),
        );
        if (current !== generation) {
          giveBack(catalogues);
          return;
        }
        keep(catalogues);
        set({ catalogues, failures, evidence: new Map() });
        if (catalogues.length === 0) {
          set({ phase: "input", error: failures[0]?.message ?? options.missingSourceMessage });
          return;
        }
        ready();
      } catch (error) {
        if (current === generation) set({ phase: "input", error: errorText(error) });
      }
    },

    async recognizeCapture(_prepared, captured) {
      const current = generation;
      set({ channel: "screenshot" });
      const found = new Map<string, ImportSourceRef>();
      const evidence = new Map<string, string>();
      const appendCatalogues = (catalogues: ImportSourceCatalog[]) => {
        const state = get();
        const present = new Set(state.catalogues.map((c) => c.sourceKey));
        const added = catalogues.filter((c) => !present.has(c.sourceKey));
        return [...state.catalogues, ...added];
      };
      const appendFailures = (failures: FailureRecord[]) => {
        const state = get();
        const present = new Set(state.failures.map((f) => sourceKey(f.source)));
        return [...state.failures, ...failures.filter((f) => !present.has(sourceKey(f.source)))];
      };
      try {
        const local = await recognizeLocally([captured]).catch(() => null);
        if (current !== generation) return;
        for (const source of local?.sources ?? []) found.set(sourceKey(source), source);
        for (const [key, text] of local?.evidenceBySource ?? []) evidence.set(key, text);
        // Recognition in the cloud needs an account; without one there is
        // nothing more to try.
        if (found.size === 0) {
          ready();
          return;
        }
        const { catalogues, failures } = await fetchAll([...found.values()], cachedFetch);
        if (current !== generation) {
          giveBack(catalogues);
          return;
        }
        set({ failures: appendFailures(failures) });
        if (catalogues.length === 0) {
          ready();
          return;
        }
        keep(catalogues);
        const merged = new Map(get().evidence);
        for (const [key, text] of evidence) merged.set(key, text);
        ready({ catalogues: appendCatalogues(catalogues), evidence: merged });
      } catch {
        if (current === generation) ready();
      }
    },

    setSpaceKey(key) {
      if (importing || get().submitting || key === get().spaceKey) return;
      set({ spaceKey: key, spaceCatalog: null, catalogueLoading: options.cloudEnabled, catalogueError: null });
      if (get().phase === "ready") ready();
    },

    async collect(target, keys) {
      const state = get();
      const rows = flow.rows();
      if (importing || state.submitting || state.phase !== "ready") return;
      if (state.catalogueLoading || state.catalogueError) return;
      if (options.cloudEnabled && state.spaceCatalog === null) return;
      if (keys.length === 0) return;
      const done = new Set(
        state.results.filter((r) => r.status === "imported" || r.status === "pending").map((r) => r.key),
      );
      const wanted = new Set(keys);
      const items: ImportItem[] = rows
        .filter((row) => wanted.has(row.key))
        .filter((row) => row.status !== "identical" && row.status !== "duplicate" && !done.has(row.key))
        .map((row) => ({
          key: row.key,
          name: row.name,
          description: row.description,
          version: row.version,
          absPath: row.absPath,
          contentHash: row.contentHash,
          source: row.source,
          cloudSkillId: row.cloudSkillId,
        }));
      if (items.length === 0) return;
      importing = true;
      const current = generation;
      const results = [...state.results];
      for (const item of items) {
        const entry: ImportResult = { key: item.key, name: item.name, status: "waiting" };
        const at = results.findIndex((r) => r.key === item.key);
        if (at >= 0) results[at] = entry;
        else results.push(entry);
      }
      set({ submitting: true, error: null, results });
      const merge = (update: { key: string; status: ResultStatus; message?: string }, only?: ResultStatus[]) => {
        set({
          results: get().results.map((r) =>
            r.key === update.key && (!only || only.includes(r.status))
              ? { key: r.key, name: r.name, status: update.status, ...(update.message ? { message: update.message } : {}) }
              : r,
          ),
        });
      };
      try {
        const outcome = await options.importSkills(items, target, (update) => {
          if (current === generation) merge(update);
        });
        if (current !== generation) return;
        for (const item of outcome.items) merge(item, ["waiting", "failed"]);
        const collected = new Set([
          ...done,
          ...outcome.items.filter((i) => i.status === "imported" || i.status === "pending").map((i) => i.key),
        ]);
        set({ phase: "ready" });
        if (rows.every((row) => row.status === "identical" || row.status === "duplicate" || collected.has(row.key))) {
          discardAll();
        }
      } catch (error) {
        if (current !== generation) return;
        const message = errorText(error);
        set({
          phase: "ready",
          results: get().results.map((r) => (r.status === "waiting" ? { ...r, status: "failed", message } : r)),
        });
      } finally {
        importing = false;
        set({ submitting: false });
      }
    },
  };
  return flow;
}

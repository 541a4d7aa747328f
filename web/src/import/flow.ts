// One import task (the import dialog's or the quick-import window's): it
// gathers sources from folders, typed text, screenshots and captures,
// fetches them into catalogues (staged downloads are given back when the
// task ends), compares the found skills with the target space and uploads
// the chosen ones through the host's import callback.
//
// Every action that starts a new attempt advances the task generation; an
// asynchronous step that finds the generation changed after a wait stops
// without touching the state and gives back what it fetched.

import { createStore, type StoreApi } from "zustand/vanilla";

import { invoke } from "../bridge/core";
import { answerFailures } from "../bridge/errors";
import type { ImportSourceCatalog, ImportSourceRef } from "../bridge/map";
import { getCatalog } from "../cloud/operations/skills";
import { blobBytes, recognizeLocally, recognizeOnServer, type LocalRecognition } from "./recognition";
import {
  buildRows,
  createLimiter,
  importMessageOf,
  resolveCandidate,
  sourceKey,
  sourceLabel,
  type RecognitionCandidate,
  type FailureRecord,
  type ImportChannel,
  type ImportMessage,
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
  message?: ImportMessage;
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
  // The credential files the user keeps in the upload; every other one is
  // left out.
  keptCredentialFiles: string[];
}

export interface ImportOutcome {
  items: { key: string; status: "imported" | "pending" | "failed" | "rejected"; message?: ImportMessage }[];
  successCount: number;
  failedCount: number;
  pendingCount: number;
  successKeys: string[];
  failedKeys: string[];
}

export type ImportCallback = (
  skills: ImportItem[],
  target: ImportTarget | null,
  onItemResult: (update: { key: string; status: ResultStatus; message?: ImportMessage }) => void,
) => Promise<ImportOutcome>;

export type ImportTab = "image" | "folder";

// What a host gives its flow. The messages are the hosts' translations (the
// failures and warnings the flow meets it keeps whole, as ImportMessages,
// for the page to show in the reader's language); `cloudEnabled`,
// `resolveTarget` and `importSkills` follow the account and its workspaces
// and are brought up to date through `configure`.
export interface ImportFlowOptions {
  defaultSpaceKey: string;
  missingSourceMessage: string;
  noImportableSkillMessage: string;
  spaceUnavailableMessage: string;
  ocrUsedNotice: ImportMessage;
  ocrFallbackNotice: ImportMessage;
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
  error: ImportMessage | null;
  warnings: ImportMessage[];
  catalogues: ImportSourceCatalog[];
  failures: FailureRecord[];
  unresolved: UnresolvedCandidate[];
  evidence: Map<string, string>;
  selectedKeys: Set<string>;
  // Row key -> the credential files the user keeps in its upload (none by
  // default).
  keptCredentials: Map<string, ReadonlySet<string>>;
  importedKeys: Set<string>;
  spaceKey: string;
  submitting: boolean;
  results: ImportResult[];
  spaceCatalog: SpaceCatalogItem[] | null;
  catalogueLoading: boolean;
  catalogueError: ImportMessage | null;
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
  // Keeps one of a row's credential files in its upload, or leaves it out.
  keepCredential(key: string, path: string, keep: boolean): void;
  selectAll(on: boolean): void;
  resolveText(text: string): Promise<void>;
  importFolders(paths: string[]): Promise<void>;
  // Prepared screenshots of the dialog (see recognition.ts).
  recognizeImages(files: File[]): Promise<void>;
  // The quick-import window's capture: the prepared picture (sent to the
  // cloud recogniser when needed) and the captured PNG (read locally). The
  // prepared picture may still be in the making; it is waited for only when
  // the cloud recogniser needs it, and then its failure rejects the call.
  recognizeCapture(prepared: File | Promise<File>, captured: Uint8Array): Promise<void>;
  beginCaptureTask(): void;
  discardTask(): void;
  retrySource(source: ImportSourceRef): Promise<void>;
  retryCandidate(index: number, text: string): Promise<void>;
  confirm(target: ImportTarget | null): Promise<void>;
  collect(target: ImportTarget | null, keys: string[]): Promise<void>;
  // Checks the target space again while rows are shown.
  recheckSpace(): void;
}

const importable = (row: ImportRow) => row.status !== "identical" && row.status !== "duplicate";

function clearedTask(): Partial<ImportFlowState> {
  return {
    catalogues: [],
    failures: [],
    warnings: [],
    unresolved: [],
    evidence: new Map(),
    selectedKeys: new Set(),
    keptCredentials: new Map(),
    importedKeys: new Set(),
    results: [],
    spaceCatalog: null,
    catalogueLoading: false,
    catalogueError: null,
    channel: null,
  };
}

// The target space's skills as the row statuses read them.
export async function loadSpaceCatalog(workspaceId: string): Promise<SpaceCatalogItem[]> {
  const items = await getCatalog(workspaceId);
  return items.map((item) => ({
    skillId: item.skill.id,
    sourceKey: item.skill.sourceKey ?? null,
    contentHash: item.latestVersion?.contentHash ?? null,
  }));
}

const withoutRepeats = <T,>(items: T[]) => [...new Set(items)];

export function createImportFlow(initial: ImportFlowOptions): ImportFlow {
  const options = { ...initial };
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
  // Set before the first wait of an import, so a second one in the same
  // moment is refused before the state says so.
  let importing = false;
  const stagings = new Set<string>();
  let fetchCache = new Map<string, Promise<ImportSourceCatalog>>();
  const fetchLimit = createLimiter(3);
  const recognizeLimit = createLimiter(2);
  let captureAbort: AbortController | null = null;
  let signature = "";
  let shownRows = new Set<string>();
  let spaceCheck = 0;
  // The workspace the last space check compared with (null: none).
  let checkedWorkspace: string | null = null;

  const discardStaging = (id: string) => {
    if (id) invoke("discard_import_staging", { stagingId: id }).catch(() => undefined);
  };
  const discardAll = () => {
    for (const id of stagings) discardStaging(id);
    stagings.clear();
  };
  const clearTask = () => {
    fetchCache = new Map();
    signature = "";
    shownRows = new Set();
    set(clearedTask());
  };
  const keep = (catalogues: ImportSourceCatalog[]) => {
    for (const catalogue of catalogues) if (catalogue.stagingId) stagings.add(catalogue.stagingId);
  };
  const giveBack = (catalogues: ImportSourceCatalog[]) => {
    for (const catalogue of catalogues) discardStaging(catalogue.stagingId);
  };
  const failureOf = (source: ImportSourceRef, error: unknown): FailureRecord => ({
    source,
    label: sourceLabel(source, options.folderWord),
    message: importMessageOf(error),
  });

  // The target space's catalogue, compared with while rows are shown. An
  // answer that arrives after the phase, the space or the account changed
  // is dropped.
  const checkSpace = () => {
    const mine = ++spaceCheck;
    const { spaceKey } = get();
    const cloudEnabled = options.cloudEnabled;
    if (!cloudEnabled) {
      set({ spaceCatalog: [], catalogueLoading: false, catalogueError: null });
      return;
    }
    const target = options.resolveTarget(spaceKey);
    checkedWorkspace = target?.workspaceId ?? null;
    if (!target) {
      set({ spaceCatalog: null, catalogueLoading: false, catalogueError: options.spaceUnavailableMessage });
      return;
    }
    set({ catalogueLoading: true, catalogueError: null });
    const current = () =>
      mine === spaceCheck && get().phase === "ready" && get().spaceKey === spaceKey && options.cloudEnabled === cloudEnabled;
    loadSpaceCatalog(target.workspaceId).then(
      (catalog) => {
        if (current()) set({ spaceCatalog: catalog, catalogueLoading: false });
      },
      (error) => {
        if (current()) set({ spaceCatalog: null, catalogueLoading: false, catalogueError: importMessageOf(error) });
      },
    );
  };

  // New rows are selected; rows already shown keep the user's choice.
  const selectAutomatically = () => {
    const state = get();
    if (state.phase !== "ready" || state.spaceCatalog === null || state.catalogueLoading) return;
    const parts = state.catalogues.map((c) => `${c.stagingId || c.sourceKey}:${c.skills.length}`);
    const next = `${options.cloudEnabled ? "cloud" : "local"}:${state.spaceKey}:${parts.join(",")}`;
    if (next === signature) return;
    signature = next;
    const rows = flow.rows();
    const selected = new Set(
      rows.filter((row) => importable(row) && (!shownRows.has(row.key) || state.selectedKeys.has(row.key))).map((row) => row.key),
    );
    shownRows = new Set(rows.map((row) => row.key));
    set({ selectedKeys: selected });
  };

  store.subscribe((state, previous) => {
    if (state.phase === "ready" && (previous.phase !== "ready" || state.spaceKey !== previous.spaceKey)) {
      checkSpace();
      return;
    }
    selectAutomatically();
  });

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
  const plainFetch = (source: ImportSourceRef) => invoke("fetch_import_source", { source });

  const fetchAll = async (
    sources: ImportSourceRef[],
    fetch: (source: ImportSourceRef) => Promise<ImportSourceCatalog>,
  ) => {
    const outcomes = await Promise.allSettled(sources.map(fetch));
    const catalogues: ImportSourceCatalog[] = [];
    const failures: FailureRecord[] = [];
    outcomes.forEach((outcome, index) => {
      if (outcome.status === "fulfilled") catalogues.push(outcome.value);
      else failures.push(failureOf(sources[index], outcome.reason));
    });
    return { catalogues, failures };
  };

  // Fetches a task's sources at once; the catalogues and failures replace
  // what the task held.
  const fetchSources = async (sources: ImportSourceRef[], evidence: Map<string, string>, current: number) => {
    set({ phase: "resolving" });
    const { catalogues, failures } = await fetchAll(sources, plainFetch);
    if (current !== generation) {
      giveBack(catalogues);
      return;
    }
    keep(catalogues);
    set({ catalogues, failures, evidence });
    // What a screenshot showed cannot be typed again: its sources stay listed,
    // each that could not be fetched with its retry, beside the candidates
    // that named none.
    if (catalogues.length === 0 && !(get().channel === "screenshot" && failures.length > 0)) {
      set({ phase: "input", error: failures[0]?.message ?? options.missingSourceMessage });
      return;
    }
    set({ phase: "ready" });
  };

  // A new attempt of the dialog: earlier work is superseded, staged
  // downloads are given back and the task starts empty.
  const startTask = () => {
    const current = ++generation;
    discardAll();
    clearTask();
    return current;
  };

  const itemOf = (row: ImportRow): ImportItem => ({
    key: row.key,
    name: row.name,
    description: row.description,
    version: row.version,
    absPath: row.absPath,
    contentHash: row.contentHash,
    source: row.source,
    cloudSkillId: row.cloudSkillId,
    keptCredentialFiles: row.credentialFiles.map((file) => file.path).filter((path) => get().keptCredentials.get(row.key)?.has(path)),
  });

  const mergeResult = (update: { key: string; status: ResultStatus; message?: ImportMessage }, only?: ResultStatus[]) => {
    set({
      results: get().results.map((r) =>
        r.key === update.key && (!only || only.includes(r.status))
          ? { key: r.key, name: r.name, status: update.status, ...(update.message ? { message: update.message } : {}) }
          : r,
      ),
    });
  };

  // Whether the target space allows an import now.
  const spaceReady = (state: ImportFlowState) =>
    !state.catalogueLoading && !state.catalogueError && (!options.cloudEnabled || state.spaceCatalog !== null);

  const appendUnresolved = (list: UnresolvedCandidate[]) => {
    const present = new Set(get().unresolved.map((c) => c.name));
    const added = list.filter((c) => !present.has(c.name));
    if (added.length > 0) set({ unresolved: [...get().unresolved, ...added] });
  };
  const unresolvedOf = (candidate: RecognitionCandidate): UnresolvedCandidate => ({
    name: candidate.name,
    reason: options.missingSourceMessage,
    ...(candidate.installCommand ? { installCommand: candidate.installCommand } : {}),
    ...(candidate.sourceUrl ? { sourceUrl: candidate.sourceUrl } : {}),
    ...(candidate.evidence ? { evidence: candidate.evidence } : {}),
  });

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
      const cloudChanged = settings.cloudEnabled !== undefined && settings.cloudEnabled !== options.cloudEnabled;
      const resolverChanged = settings.resolveTarget !== undefined && settings.resolveTarget !== options.resolveTarget;
      Object.assign(options, settings);
      if (get().phase !== "ready") return;
      // A reloaded workspace list that still gives the same space needs
      // no new check.
      const moved = resolverChanged && (options.resolveTarget(get().spaceKey)?.workspaceId ?? null) !== checkedWorkspace;
      if (cloudChanged || moved) checkSpace();
    },

    openDialog() {
      set({ spaceKey: defaultSpaceKey, open: true });
    },

    close() {
      if (importing) return;
      generation += 1;
      discardAll();
      clearTask();
      set({ open: false, tab: "image", phase: "input", error: null, spaceKey: defaultSpaceKey });
    },

    reset() {
      if (importing) return;
      startTask();
      set({ error: null, phase: "input" });
    },

    back() {
      flow.reset();
    },

    setTab(tab) {
      set({ tab, error: null });
    },

    setSpaceKey(key) {
      if (importing || get().submitting || key === get().spaceKey) return;
      signature = "";
      shownRows = new Set();
      set({
        spaceCatalog: null,
        catalogueLoading: options.cloudEnabled,
        catalogueError: null,
        selectedKeys: new Set(),
        spaceKey: key,
      });
    },

    toggleRow(key) {
      const selected = new Set(get().selectedKeys);
      if (selected.has(key)) selected.delete(key);
      else selected.add(key);
      set({ selectedKeys: selected });
    },

    keepCredential(key, path, keep) {
      if (importing || get().submitting) return;
      const kept = new Map(get().keptCredentials);
      const files = new Set(kept.get(key) ?? []);
      if (keep) files.add(path);
      else files.delete(path);
      kept.set(key, files);
      set({ keptCredentials: kept });
    },

    selectAll(on) {
      set({ selectedKeys: new Set(on ? flow.rows().filter(importable).map((row) => row.key) : []) });
    },

    async resolveText(input) {
      const text = input.trim();
      if (!text || importing) return;
      const current = startTask();
      set({ channel: "link", error: null, phase: "resolving" });
      try {
        const answer = await invoke("resolve_import_sources", { input: { text } });
        if (current !== generation) return;
        const warnings: ImportMessage[] = answerFailures(answer.warnings);
        set({ warnings });
        if (!answer.sources?.length) {
          set({ phase: "input", error: warnings[0] ?? options.missingSourceMessage });
          return;
        }
        await fetchSources(answer.sources, new Map(), current);
      } catch (error) {
        if (current === generation) set({ phase: "input", error: importMessageOf(error) });
      }
    },

    async importFolders(paths) {
      const folders = withoutRepeats(paths.map((path) => path.trim()).filter((path) => path !== ""));
      if (folders.length === 0 || importing) return;
      const current = startTask();
      set({ error: null });
      await fetchSources(
        folders.map((path): ImportSourceRef => ({ kind: "folder", path })),
        new Map(),
        current,
      );
    },

    async recognizeImages(files) {
      if (files.length === 0 || importing) return;
      const current = startTask();
      set({ channel: "screenshot", error: null, phase: "recognizing" });
      try {
        let local: LocalRecognition | null;
        try {
          local = await recognizeLocally(await Promise.all(files.map(blobBytes)));
        } catch {
          local = null;
        }
        if (current !== generation) return;
        if (local && local.sources.length > 0) {
          set({ warnings: [options.ocrUsedNotice] });
          await fetchSources(local.sources, local.evidenceBySource, current);
          return;
        }
        // Pictures leave the device only for a signed-in account, and the
        // user is told before they are sent.
        if (!options.cloudEnabled) {
          set({ phase: "input", error: options.missingSourceMessage });
          return;
        }
        set({ warnings: [options.ocrFallbackNotice] });
        const server = await recognizeOnServer(files);
        if (current !== generation) return;
        set({ warnings: withoutRepeats([options.ocrFallbackNotice, ...server.warnings]) });
        const resolved = await Promise.all(server.candidates.map(resolveCandidate));
        if (current !== generation) return;
        const sources: ImportSourceRef[] = [];
        const keys = new Set<string>();
        const evidence = new Map<string, string>();
        const unresolved: UnresolvedCandidate[] = [];
        server.candidates.forEach((candidate, index) => {
          const found = resolved[index].sources;
          if (found.length === 0) {
            unresolved.push(unresolvedOf(candidate));
            return;
          }
          for (const source of found) {
            const key = sourceKey(source);
            if (!keys.has(key)) {
              keys.add(key);
              sources.push(source);
            }
            if (candidate.evidence && !evidence.has(key)) evidence.set(key, candidate.evidence);
          }
        });
        set({ unresolved });
        if (sources.length === 0) {
          set({ phase: "ready", error: options.noImportableSkillMessage });
          return;
        }
        await fetchSources(sources, evidence, current);
      } catch (error) {
        if (current === generation) set({ phase: "input", error: importMessageOf(error) });
      }
    },

    async recognizeCapture(prepared, captured) {
      const current = generation;
      const signal = captureAbort?.signal;
      set({ channel: "screenshot" });
      const found = new Map<string, ImportSourceRef>();
      const evidence = new Map<string, string>();
      const unresolved: UnresolvedCandidate[] = [];
      const attempted = new Set<string>();
      let serverUsed = false;
      let preparation: { error: unknown } | null = null;
      const superseded = () => current !== generation;
      const preparedPicture = async () => {
        try {
          return await prepared;
        } catch (error) {
          preparation = { error };
          throw error;
        }
      };

      const serverStep = async () => {
        if (serverUsed || !options.cloudEnabled) return;
        serverUsed = true;
        // The picture is about to leave the device: say so first.
        set({ warnings: [options.ocrFallbackNotice] });
        const picture = await preparedPicture();
        if (superseded()) return;
        const answer = await recognizeLimit(() => recognizeOnServer([picture], signal));
        if (superseded()) return;
        for (const candidate of answer.candidates) {
          const { sources } = await resolveCandidate(candidate);
          if (superseded()) return;
          if (sources.length === 0) {
            if (!unresolved.some((c) => c.name === candidate.name)) unresolved.push(unresolvedOf(candidate));
            continue;
          }
          for (const source of sources) {
            const key = sourceKey(source);
            if (!found.has(key)) found.set(key, source);
            if (candidate.evidence && !evidence.has(key)) evidence.set(key, candidate.evidence);
          }
        }
      };
      const fetchFound = async () => {
        const sources = [...found.values()].filter((source) => !attempted.has(sourceKey(source)));
        for (const source of sources) attempted.add(sourceKey(source));
        return fetchAll(sources, cachedFetch);
      };
      const appendFailures = (failures: FailureRecord[]) => {
        const present = new Set(get().failures.map((f) => sourceKey(f.source)));
        const added = failures.filter((f) => !present.has(sourceKey(f.source)));
        if (added.length > 0) set({ failures: [...get().failures, ...added] });
      };

      try {
        let local: LocalRecognition | null;
        try {
          local = await recognizeLocally([captured]);
        } catch {
          local = null;
        }
        if (superseded()) return;
        for (const source of local?.sources ?? []) found.set(sourceKey(source), source);
        for (const [key, text] of local?.evidenceBySource ?? []) evidence.set(key, text);
        if (found.size === 0) {
          await serverStep();
          if (superseded()) return;
        }
        appendUnresolved(unresolved);
        if (found.size === 0) {
          set({ phase: "ready" });
          return;
        }
        let { catalogues, failures } = await fetchFound();
        if (superseded()) {
          giveBack(catalogues);
          return;
        }
        appendFailures(failures);
        if (catalogues.length === 0) {
          await serverStep();
          if (superseded()) return;
          appendUnresolved(unresolved);
          ({ catalogues, failures } = await fetchFound());
          if (superseded()) {
            giveBack(catalogues);
            return;
          }
          appendFailures(failures);
        }
        if (catalogues.length === 0) {
          set({ phase: "ready" });
          return;
        }
        const present = new Set(get().catalogues.map((c) => c.sourceKey));
        const added = catalogues.filter((c) => !present.has(c.sourceKey));
        keep(added);
        giveBack(catalogues.filter((c) => present.has(c.sourceKey) && !stagings.has(c.stagingId)));
        const merged = new Map(get().evidence);
        for (const [key, text] of evidence) merged.set(key, text);
        set({ catalogues: [...get().catalogues, ...added], evidence: merged, phase: "ready" });
      } catch {
        if (superseded()) return;
        if (preparation) throw preparation.error;
        set({ phase: "ready" });
      }
    },

    beginCaptureTask() {
      generation += 1;
      captureAbort?.abort();
      captureAbort = new AbortController();
      if (!importing) discardAll();
      clearTask();
      set({ error: null, phase: "recognizing" });
    },

    discardTask() {
      generation += 1;
      captureAbort?.abort();
      captureAbort = null;
      if (!importing) discardAll();
      clearTask();
      set({ error: null, phase: "input" });
    },

    async retrySource(source) {
      if (importing) return;
      const current = ++generation;
      const key = sourceKey(source);
      const hadCatalogue = get().catalogues.length > 0;
      set({ phase: "resolving", error: null });
      let catalogue: ImportSourceCatalog;
      try {
        catalogue = await plainFetch(source);
      } catch (error) {
        if (current !== generation) return;
        const message = importMessageOf(error);
        set({ failures: get().failures.map((f) => (sourceKey(f.source) === key ? { ...f, message } : f)) });
        set(hadCatalogue || get().channel === "screenshot" ? { phase: "ready" } : { phase: "input", error: message });
        return;
      }
      if (current !== generation) {
        giveBack([catalogue]);
        return;
      }
      keep([catalogue]);
      set({
        catalogues: [...get().catalogues, catalogue],
        failures: get().failures.filter((f) => sourceKey(f.source) !== key),
        phase: "ready",
      });
    },

    async retryCandidate(index, input) {
      const text = input.trim();
      if (!text || importing) return;
      const current = ++generation;
      set({ phase: "resolving", error: null });
      let sources: ImportSourceRef[];
      let warnings: ImportMessage[];
      try {
        const answer = await invoke("resolve_import_sources", { input: { text } });
        sources = answer.sources ?? [];
        warnings = answerFailures(answer.warnings);
      } catch (error) {
        if (current === generation) set({ phase: "ready", error: importMessageOf(error) });
        return;
      }
      if (current !== generation) return;
      if (sources.length === 0) {
        // The text's own warning says best why it gave nothing.
        const reason = warnings[0] ?? options.missingSourceMessage;
        set({
          unresolved: get().unresolved.map((c, at) => (at === index ? { ...c, reason } : c)),
          phase: "ready",
        });
        return;
      }
      const { catalogues, failures } = await fetchAll(sources, plainFetch);
      if (current !== generation) {
        giveBack(catalogues);
        return;
      }
      keep(catalogues);
      set({
        catalogues: [...get().catalogues, ...catalogues],
        failures: [...get().failures, ...failures],
        unresolved: get().unresolved.filter((_, at) => at !== index),
        phase: "ready",
      });
    },

    async confirm(target) {
      const state = get();
      if (importing || state.submitting) return;
      if (state.phase !== "ready" && state.phase !== "result") return;
      if (state.selectedKeys.size === 0 || !spaceReady(state)) return;
      const rows = flow.rows().filter(importable);
      const again = state.phase === "result";
      const failed = new Set(state.results.filter((r) => r.status === "failed").map((r) => r.key));
      const items = (again ? rows.filter((row) => failed.has(row.key)) : rows.filter((row) => state.selectedKeys.has(row.key))).map(
        itemOf,
      );
      if (items.length === 0) return;
      importing = true;
      const current = generation;
      set({
        submitting: true,
        error: null,
        results: again
          ? state.results.map((r) => (r.status === "failed" ? { key: r.key, name: r.name, status: "waiting" } : r))
          : items.map((item) => ({ key: item.key, name: item.name, status: "waiting" })),
      });
      try {
        const outcome = await options.importSkills(items, target, (update) => {
          if (current === generation) mergeResult(update);
        });
        if (current !== generation) return;
        for (const item of outcome.items) mergeResult(item, ["waiting", "failed"]);
        set({
          importedKeys: new Set([...get().importedKeys, ...outcome.successKeys]),
          selectedKeys: new Set(outcome.failedKeys),
          phase: "result",
        });
        if (outcome.failedKeys.length === 0) discardAll();
      } catch (error) {
        if (current !== generation) return;
        const message = importMessageOf(error);
        set({
          error: message,
          results: get().results.map((r) => (r.status === "waiting" ? { ...r, status: "failed", message } : r)),
          selectedKeys: new Set(items.map((item) => item.key)),
          phase: "result",
        });
      } finally {
        importing = false;
        set({ submitting: false });
      }
    },

    recheckSpace() {
      if (get().phase === "ready" && !importing && !get().submitting) checkSpace();
    },

    async collect(target, keys) {
      const state = get();
      if (importing || state.submitting || state.phase !== "ready") return;
      if (!spaceReady(state) || keys.length === 0) return;
      const rows = flow.rows();
      const done = new Set(
        state.results.filter((r) => r.status === "imported" || r.status === "pending").map((r) => r.key),
      );
      const wanted = new Set(keys);
      const items = rows.filter((row) => wanted.has(row.key) && importable(row) && !done.has(row.key)).map(itemOf);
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
      try {
        const outcome = await options.importSkills(items, target, (update) => {
          if (current === generation) mergeResult(update);
        });
        if (current !== generation) return;
        for (const item of outcome.items) mergeResult(item, ["waiting", "failed"]);
        const collected = new Set([
          ...done,
          ...outcome.items.filter((i) => i.status === "imported" || i.status === "pending").map((i) => i.key),
        ]);
        set({ phase: "ready" });
        if (rows.every((row) => !importable(row) || collected.has(row.key))) discardAll();
      } catch (error) {
        if (current !== generation) return;
        const message = importMessageOf(error);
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

// The catalogue of one space per account, shared by every page and the
// sidebar for the life of the window: the last answer per space, the one
// fetch running per space (joined by every caller that asks meanwhile) and
// the prefetch a pointer resting on a space's entry schedules. The last
// answers of a few spaces are also held across starts (see "Held across
// starts" below).

import { useCallback, useLayoutEffect, useRef, useState } from "react";

import { sanitizeFailureMessage } from "../bridge/sanitize";
import { isUnreachable } from "../cloud";
import { abortedError } from "../errors/cloudErrors";
import { cloudLocale } from "../cloud/context";
import { getCatalog } from "../cloud/operations/skills";
import type { CloudWorkspace } from "../cloud/records";
import type { SkillCatalogItem } from "../model/deviceSkills";
import { translate } from "../i18n/translate";
import { catalogItemsOf } from "./cloudRecords";

export const CATALOG_PREFETCH_DELAY_MS = 120;

export type SpaceCatalogFetcher = (workspaceId: string, signal?: AbortSignal) => Promise<SkillCatalogItem[]>;

const cloudCatalog: SpaceCatalogFetcher = (workspaceId, signal) => getCatalog(workspaceId, signal).then(catalogItemsOf);
let fetchCatalog: SpaceCatalogFetcher = cloudCatalog;

// A fetch on its way, with the callers still waiting for it: it is stopped
// once every one of them has left, unless one that cannot leave (a
// prefetch) pinned it.
interface Running {
  promise: Promise<SkillCatalogItem[]>;
  controller: AbortController;
  waiting: number;
  pinned: boolean;
}

const results = new Map<string, SkillCatalogItem[]>();

// When the request behind each fetched catalogue ran, on the page's clock
// (performance.now()): from just before it was sent to its records' arrival.
export interface CatalogueRequestTiming {
  requestedAt: number;
  answeredAt: number;
}
const requestTimings = new WeakMap<SkillCatalogItem[], CatalogueRequestTiming>();

// The timing of the request that fetched `items`; undefined for a list no
// request of this run answered (one held from an earlier start, say).
export function catalogueRequestTiming(items: SkillCatalogItem[]): CatalogueRequestTiming | undefined {
  return requestTimings.get(items);
}
const inFlight = new Map<string, Running>();
const scheduled = new Map<string, ReturnType<typeof setTimeout>>();
// Each space's latest fetch, by the count of fetches sent.
const lastSent = new Map<string, number>();
let sentFetches = 0;

export function catalogCacheKey(ownerUserId: string, workspaceId: string): string {
  return `${ownerUserId}\u0000${workspaceId}`;
}

// The last catalogue fetched for the space, if any (this run's, else the
// one held from an earlier start).
export function cachedSpaceCatalog(ownerUserId: string, workspaceId: string): SkillCatalogItem[] | undefined {
  return results.get(catalogCacheKey(ownerUserId, workspaceId)) ?? heldCatalog(ownerUserId, workspaceId);
}

// The space's catalogue: the fetch already running for it, else a new one
// whose answer is kept. With `fresh` a new fetch is sent whatever runs: what
// a fetch sent before the caller asked answers may miss a change made since
// (the callers of the older one keep it). A caller that gives `signal` can
// leave by aborting it (its promise then rejects with an "aborted"
// CloudError); the fetch itself stops when no caller waits for it any more.
export function fetchSpaceCatalog(
  ownerUserId: string,
  workspaceId: string,
  signal?: AbortSignal,
  fresh = false,
): Promise<SkillCatalogItem[]> {
  const key = catalogCacheKey(ownerUserId, workspaceId);
  let running = fresh ? undefined : inFlight.get(key);
  if (!running) {
    const controller = new AbortController();
    const requestedAt = performance.now();
    const sent = ++sentFetches;
    lastSent.set(key, sent);
    const promise = fetchCatalog(workspaceId, controller.signal).then((items) => {
      requestTimings.set(items, { requestedAt, answeredAt: performance.now() });
      // An older fetch answering after a newer one was sent keeps nothing.
      if (lastSent.get(key) !== sent) return items;
      results.set(key, items);
      // Kept for the next start once this answer is on screen.
      setTimeout(() => {
        if (results.get(key) === items) holdSpaceCatalog(ownerUserId, workspaceId, items);
      }, 0);
      return items;
    });
    const started: Running = { promise, controller, waiting: 0, pinned: false };
    const settle = () => {
      if (inFlight.get(key) === started) inFlight.delete(key);
    };
    promise.then(settle, settle);
    inFlight.set(key, started);
    running = started;
  }
  const joined = running;
  if (!signal) {
    joined.pinned = true;
    return joined.promise;
  }
  if (signal.aborted) return Promise.reject(abortedError());
  joined.waiting += 1;
  return new Promise<SkillCatalogItem[]>((resolve, reject) => {
    const leave = () => {
      joined.waiting -= 1;
      reject(abortedError());
      if (joined.waiting === 0 && !joined.pinned) {
        if (inFlight.get(key) === joined) inFlight.delete(key);
        joined.controller.abort();
      }
    };
    signal.addEventListener("abort", leave, { once: true });
    joined.promise.then(
      (items) => {
        signal.removeEventListener("abort", leave);
        resolve(items);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", leave);
        reject(error);
      },
    );
  });
}

// Fetches the space's catalogue shortly, unless it is known, on its way or
// already scheduled.
export function scheduleSpaceCatalogPrefetch(ownerUserId: string | null, workspaceId: string | null | undefined): void {
  if (!ownerUserId || !workspaceId) return;
  const key = catalogCacheKey(ownerUserId, workspaceId);
  if (results.has(key) || inFlight.has(key) || scheduled.has(key)) return;
  scheduled.set(
    key,
    setTimeout(() => {
      scheduled.delete(key);
      // A page opened meanwhile may have fetched it already.
      if (results.has(key) || inFlight.has(key)) return;
      fetchSpaceCatalog(ownerUserId, workspaceId).catch(() => undefined);
    }, CATALOG_PREFETCH_DELAY_MS),
  );
}

// Drops a prefetch that has not started.
export function cancelSpaceCatalogPrefetch(ownerUserId: string | null, workspaceId: string | null | undefined): void {
  if (!ownerUserId || !workspaceId) return;
  const key = catalogCacheKey(ownerUserId, workspaceId);
  const timer = scheduled.get(key);
  if (timer === undefined) return;
  clearTimeout(timer);
  scheduled.delete(key);
}

// For tests: another source of catalogues (null: the cloud service), and an
// empty cache.
export function setSpaceCatalogFetcher(fetcher: SpaceCatalogFetcher | null): void {
  fetchCatalog = fetcher ?? cloudCatalog;
}

// With `held: false` what is held for the next start stays stored (as a
// restart would find it).
export function clearSpaceCatalogCache({ held: alsoHeld = true }: { held?: boolean } = {}): void {
  for (const timer of scheduled.values()) clearTimeout(timer);
  scheduled.clear();
  inFlight.clear();
  lastSent.clear();
  results.clear();
  if (alsoHeld) forgetHeldCatalogs();
  else {
    held = undefined;
    heldTexts.clear();
    heldWorkspacesText = null;
  }
}

// ---------------------------------------------------------------------------
// Held across starts

// What the window last knew of one account's spaces, kept in local storage
// so that a start without the service still shows the cards it had (under a
// notice that says so): its list of spaces, its personal space and the last
// catalogues of the spaces it loaded most recently. One account at a time; a sign-out forgets
// it. A catalogue too large to hold is not held.
const HELD_KEY = "tarnix-held-catalogs";
export const HELD_SPACES = 4;
export const HELD_MAX_CHARS = 2_000_000;

interface Held {
  owner: string;
  personal: string | null;
  // The account's spaces as the service last listed them.
  workspaces?: CloudWorkspace[];
  // The spaces the account lost (state/workspaces.ts), kept across starts.
  lostIds?: string[];
  // Most recently loaded first.
  spaces: { id: string; items: SkillCatalogItem[] }[];
}

let held: Held | null | undefined;
// The stored text of each held space, to skip writes that change nothing.
const heldTexts = new Map<string, string>();

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function readHeld(): Held | null {
  if (held !== undefined) return held;
  held = null;
  try {
    const value: unknown = JSON.parse(storage()?.getItem(HELD_KEY) ?? "null");
    if (typeof value !== "object" || value === null) return held;
    const { owner, personal, spaces, workspaces, lostIds } = value as Partial<Held>;
    if (typeof owner !== "string" || !Array.isArray(spaces)) return held;
    held = {
      owner,
      personal: typeof personal === "string" ? personal : null,
      spaces: spaces.filter((space) => typeof space?.id === "string" && Array.isArray(space.items)),
      ...(Array.isArray(workspaces) && {
        workspaces: workspaces.filter(
          (space) => typeof space?.id === "string" && typeof space.name === "string" && typeof space.workspaceType === "string",
        ),
      }),
      ...(Array.isArray(lostIds) && { lostIds: lostIds.filter((id) => typeof id === "string") }),
    };
  } catch {
    held = null;
  }
  return held;
}

function writeHeld(next: Held | null): void {
  held = next;
  try {
    if (next === null) {
      storage()?.removeItem(HELD_KEY);
      return;
    }
    storage()?.setItem(HELD_KEY, JSON.stringify(next));
  } catch {
    // Full or unavailable storage: nothing is held, the window works as before.
  }
}

function heldFor(ownerUserId: string): Held {
  const current = readHeld();
  if (current?.owner === ownerUserId) return current;
  heldTexts.clear();
  return { owner: ownerUserId, personal: null, spaces: [] };
}

function heldCatalog(ownerUserId: string, workspaceId: string): SkillCatalogItem[] | undefined {
  const current = readHeld();
  if (current?.owner !== ownerUserId) return undefined;
  return current.spaces.find((space) => space.id === workspaceId)?.items;
}

function holdSpaceCatalog(ownerUserId: string, workspaceId: string, items: SkillCatalogItem[]): void {
  let text: string;
  try {
    text = JSON.stringify(items);
  } catch {
    return;
  }
  const current = heldFor(ownerUserId);
  if (heldTexts.get(workspaceId) === text && current.spaces[0]?.id === workspaceId) return;
  const others = current.spaces.filter((space) => space.id !== workspaceId);
  const spaces = text.length <= HELD_MAX_CHARS ? [{ id: workspaceId, items }, ...others] : others;
  // The oldest go first while the whole would be too large.
  let size = spaces.reduce((sum, space) => sum + (space.id === workspaceId ? text.length : (heldTexts.get(space.id)?.length ?? 0)), 0);
  while (spaces.length > HELD_SPACES || (size > HELD_MAX_CHARS && spaces.length > 1)) {
    const dropped = spaces.pop()!;
    size -= heldTexts.get(dropped.id)?.length ?? 0;
    heldTexts.delete(dropped.id);
  }
  if (text.length <= HELD_MAX_CHARS) heldTexts.set(workspaceId, text);
  else heldTexts.delete(workspaceId);
  writeHeld({ ...current, spaces });
}

// The account's personal space as last known, for a start that cannot ask.
export function heldPersonalWorkspaceId(ownerUserId: string): string | null {
  const current = readHeld();
  return current?.owner === ownerUserId ? current.personal : null;
}

export function holdPersonalWorkspaceId(ownerUserId: string, workspaceId: string): void {
  const current = heldFor(ownerUserId);
  if (readHeld() === current && current.personal === workspaceId) return;
  writeHeld({ ...current, personal: workspaceId });
}

// The account's list of spaces as last held, for a start that cannot ask.
export function heldWorkspaces(ownerUserId: string): CloudWorkspace[] | null {
  const current = readHeld();
  return current?.owner === ownerUserId ? (current.workspaces ?? null) : null;
}

let heldWorkspacesText: string | null = null;

export function holdWorkspaces(ownerUserId: string, workspaces: CloudWorkspace[]): void {
  const current = heldFor(ownerUserId);
  const text = JSON.stringify(workspaces);
  if (readHeld() === current && heldWorkspacesText === text) return;
  heldWorkspacesText = text;
  writeHeld({ ...current, workspaces });
}

// The spaces the account lost, as the last list of an earlier start left them.
export function heldLostWorkspaceIds(ownerUserId: string): string[] {
  const current = readHeld();
  return current?.owner === ownerUserId ? (current.lostIds ?? []) : [];
}

export function holdLostWorkspaceIds(ownerUserId: string, lostIds: readonly string[]): void {
  const current = heldFor(ownerUserId);
  const before = current.lostIds ?? [];
  if (readHeld() === current && before.length === lostIds.length && before.every((id, index) => id === lostIds[index])) return;
  writeHeld({ ...current, lostIds: [...lostIds] });
}

// Forgets what is held (a sign-out).
export function forgetHeldCatalogs(): void {
  heldTexts.clear();
  heldWorkspacesText = null;
  writeHeld(null);
}

// ---------------------------------------------------------------------------
// useSpaceSkills

export interface SpaceSkills {
  records: SkillCatalogItem[];
  loading: boolean;
  error: string | null;
  // The last load failed because the service could not be reached.
  unreachable: boolean;
  // The failure behind `error`, as it came.
  failure: unknown;
  refresh(): Promise<void>;
}

const NO_ITEMS: SkillCatalogItem[] = [];

// What the page tells of a failed load: the service's own text only when
// it holds no credential or local path (a service that echoes the request
// would show its tokens), else a general one.
export function failureMessage(failure: unknown): string {
  const locale = cloudLocale();
  return sanitizeFailureMessage(failure, translate(locale, "errors.serverFailed"), locale);
}

// One space's catalogue for a page: the cached answer at once, then the
// fetched one. An answer is applied only while no newer request started.
export function useSpaceSkills(ownerUserId: string | null, workspaceId: string | null): SpaceSkills {
  const [records, setRecords] = useState<SkillCatalogItem[]>(() =>
    ownerUserId && workspaceId ? (cachedSpaceCatalog(ownerUserId, workspaceId) ?? NO_ITEMS) : NO_ITEMS,
  );
  const [loading, setLoading] = useState(false);
  const [failure, setFailure] = useState<{ message: string; unreachable: boolean; cause: unknown } | null>(null);
  const request = useRef(0);
  // The load the page waits for: left when a newer one starts or the page
  // goes, which stops the fetch unless another caller still waits for it.
  const pending = useRef<AbortController | null>(null);
  const scope = useRef({ ownerUserId, workspaceId });
  useLayoutEffect(() => {
    scope.current = { ownerUserId, workspaceId };
  });

  // With `fresh`, a fetch sent now (a refresh asked for after a change
  // elsewhere); else the fetch already on its way may answer (the page
  // opened while a prefetch runs).
  const load = useCallback(async (fresh: boolean) => {
    const { ownerUserId: owner, workspaceId: space } = scope.current;
    const current = ++request.current;
    pending.current?.abort();
    pending.current = null;
    if (!owner || !space) {
      setRecords(NO_ITEMS);
      setFailure(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    setFailure(null);
    const leave = new AbortController();
    pending.current = leave;
    try {
      const items = await fetchSpaceCatalog(owner, space, leave.signal, fresh);
      if (current === request.current) setRecords(items);
    } catch (cause) {
      if (current === request.current) setFailure({ message: failureMessage(cause), unreachable: isUnreachable(cause), cause });
    } finally {
      if (current === request.current) setLoading(false);
      if (pending.current === leave) pending.current = null;
    }
  }, []);
  const refresh = useCallback(() => load(true), [load]);

  // Leaving the page leaves its load.
  useLayoutEffect(
    () => () => {
      request.current++;
      pending.current?.abort();
      pending.current = null;
    },
    [],
  );

  useLayoutEffect(() => {
    scope.current = { ownerUserId, workspaceId };
    if (!ownerUserId || !workspaceId) {
      request.current++;
      pending.current?.abort();
      pending.current = null;
      setRecords(NO_ITEMS);
      setFailure(null);
      setLoading(false);
      return;
    }
    setRecords(cachedSpaceCatalog(ownerUserId, workspaceId) ?? NO_ITEMS);
    setFailure(null);
    void load(false);
  }, [ownerUserId, workspaceId, load]);

  return {
    records,
    loading,
    error: failure?.message ?? null,
    unreachable: failure?.unreachable ?? false,
    failure: failure?.cause ?? null,
    refresh,
  };
}

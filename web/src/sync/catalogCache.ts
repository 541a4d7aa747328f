// The catalogue of one space per account, shared by every page and the
// sidebar for the life of the window: the last answer per space, the one
// fetch running per space (joined by every caller that asks meanwhile) and
// the prefetch a pointer resting on a space's entry schedules.

import { useCallback, useLayoutEffect, useRef, useState } from "react";

import { isUnreachable } from "../cloud";
import { getCatalog } from "../cloud/operations/skills";
import type { SkillCatalogItem } from "../model/deviceSkills";
import { catalogItemsOf } from "./cloudRecords";

export const CATALOG_PREFETCH_DELAY_MS = 120;
export const SPACE_SKILLS_FAILED = "Unable to load personal Skills";

export type SpaceCatalogFetcher = (workspaceId: string) => Promise<SkillCatalogItem[]>;

const cloudCatalog: SpaceCatalogFetcher = (workspaceId) => getCatalog(workspaceId).then(catalogItemsOf);
let fetchCatalog: SpaceCatalogFetcher = cloudCatalog;

const results = new Map<string, SkillCatalogItem[]>();
const inFlight = new Map<string, Promise<SkillCatalogItem[]>>();
const scheduled = new Map<string, ReturnType<typeof setTimeout>>();

export function catalogCacheKey(ownerUserId: string, workspaceId: string): string {
  return `${ownerUserId}\u0000${workspaceId}`;
}

// The last catalogue fetched for the space, if any.
export function cachedSpaceCatalog(ownerUserId: string, workspaceId: string): SkillCatalogItem[] | undefined {
  return results.get(catalogCacheKey(ownerUserId, workspaceId));
}

// The space's catalogue: the fetch already running for it, else a new one
// whose answer is kept.
export function fetchSpaceCatalog(ownerUserId: string, workspaceId: string): Promise<SkillCatalogItem[]> {
  const key = catalogCacheKey(ownerUserId, workspaceId);
  const running = inFlight.get(key);
  if (running) return running;
  const started = fetchCatalog(workspaceId).then((items) => {
    results.set(key, items);
    return items;
  });
  inFlight.set(key, started);
  const settle = () => {
    if (inFlight.get(key) === started) inFlight.delete(key);
  };
  started.then(settle, settle);
  return started;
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

export function clearSpaceCatalogCache(): void {
  for (const timer of scheduled.values()) clearTimeout(timer);
  scheduled.clear();
  inFlight.clear();
  results.clear();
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

function failureMessage(failure: unknown): string {
  if (typeof failure === "string") return failure || SPACE_SKILLS_FAILED;
  if (failure instanceof Error) return failure.message || SPACE_SKILLS_FAILED;
  return SPACE_SKILLS_FAILED;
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
  const scope = useRef({ ownerUserId, workspaceId });
  useLayoutEffect(() => {
    scope.current = { ownerUserId, workspaceId };
  });

  const refresh = useCallback(async () => {
    const { ownerUserId: owner, workspaceId: space } = scope.current;
    const current = ++request.current;
    if (!owner || !space) {
      setRecords(NO_ITEMS);
      setFailure(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    setFailure(null);
    try {
      const items = await fetchSpaceCatalog(owner, space);
      if (current === request.current) setRecords(items);
    } catch (cause) {
      if (current === request.current) setFailure({ message: failureMessage(cause), unreachable: isUnreachable(cause), cause });
    } finally {
      if (current === request.current) setLoading(false);
    }
  }, []);

  useLayoutEffect(() => {
    scope.current = { ownerUserId, workspaceId };
    if (!ownerUserId || !workspaceId) {
      request.current++;
      setRecords(NO_ITEMS);
      setFailure(null);
      setLoading(false);
      return;
    }
    setRecords(cachedSpaceCatalog(ownerUserId, workspaceId) ?? NO_ITEMS);
    setFailure(null);
    void refresh();
  }, [ownerUserId, workspaceId, refresh]);

  return {
    records,
    loading,
    error: failure?.message ?? null,
    unreachable: failure?.unreachable ?? false,
    failure: failure?.cause ?? null,
    refresh,
  };
}

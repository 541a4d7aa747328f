// The signed-in account's cloud workspaces: one store per window, the loads
// that fill it, the periodic refresh of the main window, and the actions
// that create, join, save and disband spaces.
//
// Every write of the store names the account it belongs to and is dropped
// for any other account, so an answer that arrives after a sign-out (or a
// switch of account) never shows under the next one.

import { useCallback, useEffect, useMemo, useRef } from "react";
import { create } from "zustand";

import { isUnreachable } from "../cloud";
import { isApiError } from "../errors/cloudErrors";
import type { CloudWorkspace } from "../cloud/records";
import * as api from "../cloud/operations/workspaces";
import { upkeepNow } from "../chrome/e2eHooks";
import { failureMessage, heldLostWorkspaceIds, heldWorkspaces, holdLostWorkspaceIds, holdWorkspaces } from "./catalogCache";

export const WORKSPACE_REFRESH_INTERVAL_MS = 30_000;
export const WORKSPACE_REFRESH_SPACING_MS = 5_000;

export type { CloudWorkspace } from "../cloud/records";

// A team-like space the account was looking at and can no longer see
// (removed by someone else, or disbanded): told once on the team page.
export interface LostWorkspace {
  id: string;
  name: string;
}

export interface WorkspaceState {
  ownerUserId: string | null;
  workspaces: CloudWorkspace[];
  loading: boolean;
  error: string | null;
  // The last load failed because the service could not be reached.
  unreachable: boolean;
  // The list is the one held from an earlier start: the service could not
  // be asked yet.
  offline: boolean;
  currentTeamWorkspaceId: string | null;
  lostTeamWorkspace: LostWorkspace | null;
  // Spaces this window left or disbanded itself: their going is no news.
  departedIds: readonly string[];
  // Spaces an earlier list held and a later one no longer does, without this
  // window leaving them (the account removed, the space disbanded): the
  // copies placed there stay tied to them and show as lost in the cloud.
  lostIds: readonly string[];
  // The number askWorkspaceList() gave the list shown (0: none).
  listAsked: number;
  activateWorkspaceScope(accountId: string | null): void;
  setLoading(accountId: string, loading: boolean): void;
  setError(accountId: string, error: string | null, unreachable?: boolean): void;
  // With `asked` (askWorkspaceList()'s number), a list asked for before the
  // one shown is dropped: it may miss a space created or joined since.
  replaceWorkspaces(accountId: string, workspaces: CloudWorkspace[], asked?: number): void;
  // The service could not be reached: with no list yet, the one held from
  // an earlier start shows, marked offline.
  showHeldWorkspaces(accountId: string): void;
  selectTeamWorkspace(accountId: string, workspaceId: string | null): void;
  // The account asked to leave or disband the space (before asking the service).
  markDeparted(accountId: string, workspaceId: string): void;
  // A space the account chose (from an import's result, say) that the list
  // no longer holds.
  reportLostTeamWorkspace(accountId: string, lost: LostWorkspace): void;
  // Spaces the library holds copies of that the list does not hold: lost
  // too, unless this window left them.
  addLostWorkspaceIds(accountId: string, workspaceIds: readonly string[]): void;
  // The lost space was told: the page shows the next team-like space.
  dismissLostTeamWorkspace(accountId: string): void;
  resetWorkspaces(): void;
}

export const isTeamLike = (space: CloudWorkspace) => space.workspaceType === "team" || space.workspaceType === "creator";

// The current team-like space after a new list: kept when still there, else
// the first team space, else the first team-like space, else none.
export function chooseTeamWorkspace(list: readonly CloudWorkspace[], current: string | null): string | null {
  if (current !== null && list.some((space) => space.id === current && isTeamLike(space))) return current;
  return (list.find((space) => space.workspaceType === "team") ?? list.find(isTeamLike))?.id ?? null;
}

const INITIAL = {
  ownerUserId: null,
  workspaces: [] as CloudWorkspace[],
  loading: false,
  error: null,
  unreachable: false,
  offline: false,
  currentTeamWorkspaceId: null,
  lostTeamWorkspace: null as LostWorkspace | null,
  departedIds: [] as readonly string[],
  lostIds: [] as readonly string[],
  listAsked: 0,
};

// The lost spaces after `next` replaces `previous`: those lost before and
// still not back, then those `previous` held that `next` does not and that
// the account did not leave here.
export function lostWorkspaceIds(
  previous: readonly CloudWorkspace[],
  next: readonly CloudWorkspace[],
  lost: readonly string[],
  departed: readonly string[],
): readonly string[] {
  const held = new Set(next.map((space) => space.id));
  const kept = lost.filter((id) => !held.has(id));
  const dropped = previous
    .map((space) => space.id)
    .filter((id) => !held.has(id) && !departed.includes(id) && !kept.includes(id));
  return dropped.length === 0 && kept.length === lost.length ? lost : [...kept, ...dropped];
}

// The lost spaces with `added`: those the list holds, those already lost
// and those this window left are passed over; the same array when nothing
// is added.
export function withLostWorkspaceIds(
  state: Pick<WorkspaceState, "workspaces" | "lostIds" | "departedIds">,
  added: readonly string[],
): readonly string[] {
  const listed = new Set(state.workspaces.map((space) => space.id));
  const fresh = [...new Set(added)].filter((id) => !listed.has(id) && !state.lostIds.includes(id) && !state.departedIds.includes(id));
  return fresh.length === 0 ? state.lostIds : [...state.lostIds, ...fresh];
}

// The current team-like space `current` when `next` no longer holds it and
// the account did not leave it here: that space, else null.
export function lostTeamWorkspace(
  previous: readonly CloudWorkspace[],
  next: readonly CloudWorkspace[],
  current: string | null,
  departed: readonly string[],
): LostWorkspace | null {
  if (current === null || departed.includes(current) || next.some((space) => space.id === current)) return null;
  const was = previous.find((space) => space.id === current && isTeamLike(space));
  return was ? { id: was.id, name: was.name } : null;
}

export const useWorkspaceStore = create<WorkspaceState>()((set, get) => {
  const owns = (accountId: string) => accountId === get().ownerUserId;
  return {
    ...INITIAL,
    // A lost space stays lost across starts, until a list holds it again.
    activateWorkspaceScope: (accountId) => {
      if (accountId !== get().ownerUserId) {
        set({ ...INITIAL, ownerUserId: accountId, lostIds: accountId === null ? [] : heldLostWorkspaceIds(accountId) });
      }
    },
    setLoading: (accountId, loading) => {
      if (owns(accountId)) set({ loading });
    },
    setError: (accountId, error, unreachable = false) => {
      if (owns(accountId)) set({ error, unreachable: error !== null && unreachable });
    },
    replaceWorkspaces: (accountId, workspaces, asked) => {
      if (!owns(accountId)) return;
      const state = get();
      if (asked !== undefined && asked < state.listAsked) return;
      const listAsked = Math.max(state.listAsked, asked ?? 0);
      // The first list of a start is compared with the one an earlier start
      // held: a space that went while the app was closed is lost too.
      const previous = state.workspaces.length > 0 ? state.workspaces : (heldWorkspaces(accountId) ?? []);
      holdWorkspaces(accountId, workspaces);
      const lostIds = lostWorkspaceIds(previous, workspaces, state.lostIds, state.departedIds);
      holdLostWorkspaceIds(accountId, lostIds);
      const lost = lostTeamWorkspace(state.workspaces, workspaces, state.currentTeamWorkspaceId, state.departedIds);
      if (lost) {
        // The page says what happened instead of showing another space.
        set({ workspaces, offline: false, lostTeamWorkspace: lost, currentTeamWorkspaceId: null, lostIds, listAsked });
        return;
      }
      // While a loss is being told, no other space takes the page.
      const current = state.lostTeamWorkspace ? null : chooseTeamWorkspace(workspaces, state.currentTeamWorkspaceId);
      set({ workspaces, offline: false, currentTeamWorkspaceId: current, lostIds, listAsked });
    },
    showHeldWorkspaces: (accountId) => {
      if (!owns(accountId) || get().workspaces.length > 0) return;
      const workspaces = heldWorkspaces(accountId);
      if (!workspaces || workspaces.length === 0) return;
      set({ workspaces, offline: true, currentTeamWorkspaceId: chooseTeamWorkspace(workspaces, get().currentTeamWorkspaceId) });
    },
    selectTeamWorkspace: (accountId, workspaceId) => {
      if (!owns(accountId)) return;
      const known = workspaceId !== null && get().workspaces.some((space) => space.id === workspaceId && isTeamLike(space));
      set({ currentTeamWorkspaceId: known ? workspaceId : null, lostTeamWorkspace: null });
    },
    markDeparted: (accountId, workspaceId) => {
      if (owns(accountId) && !get().departedIds.includes(workspaceId)) set({ departedIds: [...get().departedIds, workspaceId] });
    },
    reportLostTeamWorkspace: (accountId, lost) => {
      if (owns(accountId)) set({ lostTeamWorkspace: lost, currentTeamWorkspaceId: null });
    },
    addLostWorkspaceIds: (accountId, workspaceIds) => {
      if (!owns(accountId)) return;
      const state = get();
      const lostIds = withLostWorkspaceIds(state, workspaceIds);
      if (lostIds === state.lostIds) return;
      holdLostWorkspaceIds(accountId, lostIds);
      set({ lostIds });
    },
    dismissLostTeamWorkspace: (accountId) => {
      if (!owns(accountId) || get().lostTeamWorkspace === null) return;
      set({ lostTeamWorkspace: null, currentTeamWorkspaceId: chooseTeamWorkspace(get().workspaces, null) });
    },
    resetWorkspaces: () => set({ ...INITIAL }),
  };
});

// The ids passed as `visibleWorkspaceIds`: the account's spaces when the
// store holds at least one for it, with the spaces it lost (whose copies
// must keep showing that they are lost), else null.
export function visibleWorkspaceIds(
  accountId: string | null,
  state: Pick<WorkspaceState, "ownerUserId" | "workspaces" | "lostIds"> = useWorkspaceStore.getState(),
): string[] | null {
  if (accountId === null || state.ownerUserId !== accountId || state.workspaces.length === 0) return null;
  return [...state.workspaces.map((space) => space.id), ...state.lostIds];
}

// How a message names the space `workspaceId`: `personal` for the personal
// space, a team-like space by its name in the held list, `unknown` when the
// list does not hold it.
export function spaceLabel(
  workspaceId: string,
  labels: { personal: string; unknown: string },
  state = useWorkspaceStore.getState(),
): string {
  const space = state.workspaces.find((held) => held.id === workspaceId);
  if (!space) return labels.unknown;
  return space.workspaceType === "personal" ? labels.personal : space.name;
}

// The service's text only when it holds no credential or local path.
const messageOf = (error: unknown) => failureMessage(error);

// The loads of one user of the list. Each load numbers itself; only the
// newest applies its answer and clears `loading`.
// The account's list from `list`, numbered in the order lists are asked
// for (every window holder's loads, the main window's refresh, a check
// that a space is gone): the store keeps the newest asked.
let workspaceListsAsked = 0;
export async function askWorkspaceList(
  list: () => Promise<CloudWorkspace[]>,
): Promise<{ spaces: CloudWorkspace[]; asked: number }> {
  const asked = ++workspaceListsAsked;
  return { spaces: await list(), asked };
}

export class WorkspaceLoader {
  private seq = 0;

  constructor(private readonly list: () => Promise<CloudWorkspace[]> = api.listWorkspaces) {}

  async load(accountId: string, selectId?: string | null): Promise<void> {
    const store = useWorkspaceStore.getState;
    const mine = ++this.seq;
    store().setLoading(accountId, true);
    store().setError(accountId, null);
    try {
      const { spaces, asked } = await askWorkspaceList(this.list);
      if (mine !== this.seq) return;
      store().replaceWorkspaces(accountId, spaces, asked);
      if (selectId !== undefined && selectId !== null) store().selectTeamWorkspace(accountId, selectId);
    } catch (error) {
      if (mine === this.seq) {
        store().setError(accountId, messageOf(error), isUnreachable(error));
        if (isUnreachable(error)) store().showHeldWorkspaces(accountId);
      }
      throw error;
    } finally {
      if (mine === this.seq) store().setLoading(accountId, false);
    }
  }
}

// A refusal that reads as the space being out of the account's reach: the
// service answers a space one is no member of as one that does not exist.
export function isSpaceAccessFailure(failure: unknown): boolean {
  if (!isApiError(failure)) return false;
  if (failure.status === 404) return failure.code === "NOT_FOUND" || failure.code === "WORKSPACE_NOT_VISIBLE";
  return failure.status === 403 && failure.code === "ACCESS_DENIED";
}

// Asks for the account's list again and takes it; true when it no longer
// holds the space (the store then tells the loss if the space was current).
// A failure to ask answers false: nothing is known.
export async function confirmWorkspaceGone(
  accountId: string,
  workspaceId: string,
  list: () => Promise<CloudWorkspace[]> = api.listWorkspaces,
): Promise<boolean> {
  let spaces: CloudWorkspace[];
  let asked: number;
  try {
    ({ spaces, asked } = await askWorkspaceList(list));
  } catch {
    return false;
  }
  useWorkspaceStore.getState().replaceWorkspaces(accountId, spaces, asked);
  return !spaces.some((space) => space.id === workspaceId);
}

export interface WorkspaceList {
  workspaces: CloudWorkspace[];
  personalWorkspace: CloudWorkspace | null;
  teamWorkspaces: CloudWorkspace[];
  creatorWorkspaces: CloudWorkspace[];
  currentTeamWorkspace: CloudWorkspace | null;
  loading: boolean;
  error: string | null;
  unreachable: boolean;
  // The list is the one held from an earlier start (the service could not be reached).
  offline: boolean;
  // Loads the list again and, when given, selects that space; resolves when
  // done (a failure is in `error`).
  refresh(selectId?: string | null): Promise<void>;
  selectTeamWorkspace(workspaceId: string | null): void;
  // The team-like space the account lost while it was current, until told.
  lostTeamWorkspace: LostWorkspace | null;
  dismissLostTeamWorkspace(): void;
}

// The workspace list of `accountId` for one user (shell, sidebar, pages):
// loaded at start and whenever the account changes (unless `follow` is set:
// then it only reads the list another holder keeps loaded).
export function useWorkspaceList(accountId: string | null, follow = false): WorkspaceList {
  const loader = useRef<WorkspaceLoader | null>(null);
  loader.current ??= new WorkspaceLoader();
  const state = useWorkspaceStore();
  const owned = state.ownerUserId === accountId;
  const refresh = useCallback(
    async (selectId?: string | null) => {
      if (accountId === null) return;
      await loader.current!.load(accountId, selectId).catch(() => undefined);
    },
    [accountId],
  );
  useEffect(() => {
    if (follow) return;
    useWorkspaceStore.getState().activateWorkspaceScope(accountId);
    void refresh();
  }, [accountId, refresh, follow]);
  const select = useCallback(
    (workspaceId: string | null) => {
      if (accountId !== null) useWorkspaceStore.getState().selectTeamWorkspace(accountId, workspaceId);
    },
    [accountId],
  );
  const dismissLost = useCallback(() => {
    if (accountId !== null) useWorkspaceStore.getState().dismissLostTeamWorkspace(accountId);
  }, [accountId]);
  return useMemo(() => {
    const workspaces = owned ? state.workspaces : [];
    return {
      workspaces,
      personalWorkspace: workspaces.find((space) => space.workspaceType === "personal") ?? null,
      teamWorkspaces: workspaces.filter((space) => space.workspaceType === "team"),
      creatorWorkspaces: workspaces.filter((space) => space.workspaceType === "creator"),
      currentTeamWorkspace: owned ? (workspaces.find((space) => space.id === state.currentTeamWorkspaceId) ?? null) : null,
      loading: owned && state.loading,
      error: owned ? state.error : null,
      unreachable: owned && state.error !== null && state.unreachable,
      offline: owned && state.offline,
      refresh,
      selectTeamWorkspace: select,
      lostTeamWorkspace: owned ? state.lostTeamWorkspace : null,
      dismissLostTeamWorkspace: dismissLost,
    };
  }, [
    owned,
    state.workspaces,
    state.currentTeamWorkspaceId,
    state.loading,
    state.error,
    state.unreachable,
    state.offline,
    state.lostTeamWorkspace,
    refresh,
    select,
    dismissLost,
  ]);
}

// The main window's refresh of `accountId`'s list: every 30 s and whenever
// the window gains focus, single flight and at least 5 s after the previous
// attempt began (the start counts as one). Failures leave the list as it is.
export function startWorkspaceRefresh(
  accountId: string | null,
  deps: { list?: () => Promise<CloudWorkspace[]>; now?: () => number } = {},
): () => void {
  if (accountId === null) return () => undefined;
  const list = deps.list ?? api.listWorkspaces;
  return startSpaceCatalogueRefresh(
    () => askWorkspaceList(list).then(({ spaces, asked }) => useWorkspaceStore.getState().replaceWorkspaces(accountId, spaces, asked)),
    deps,
  );
}

export function useWorkspaceRefresh(accountId: string | null): void {
  useEffect(() => startWorkspaceRefresh(accountId, { now: upkeepNow }), [accountId]);
}

// A space page's catalogue kept as fresh as the list: `refresh` on every
// focus of the window and every 30 s, one at a time and at least 5 s after
// the previous one began (the page's own first load counts as one).
// Failures are the page's to show.
export function startSpaceCatalogueRefresh(refresh: () => Promise<void>, deps: { now?: () => number } = {}): () => void {
  const now = deps.now ?? Date.now;
  let lastStart = now();
  let running = false;
  const attempt = () => {
    if (running || now() - lastStart < WORKSPACE_REFRESH_SPACING_MS) return;
    running = true;
    lastStart = now();
    refresh()
      .catch(() => undefined)
      .finally(() => {
        running = false;
      });
  };
  const timer = setInterval(attempt, WORKSPACE_REFRESH_INTERVAL_MS);
  window.addEventListener("focus", attempt);
  return () => {
    clearInterval(timer);
    window.removeEventListener("focus", attempt);
  };
}

// startSpaceCatalogueRefresh for a page while it shows a space (`refresh`
// null: none).
export function useSpaceCatalogueUpkeep(refresh: (() => Promise<void>) | null): void {
  useEffect(() => (refresh ? startSpaceCatalogueRefresh(refresh, { now: upkeepNow }) : undefined), [refresh]);
}

// Invite codes: six characters of this alphabet.
export const INVITE_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
export const INVITE_CODE_LENGTH = 6;

// The code characters of `text`: white space, "-" and "_" skipped, letters
// upper-cased, O read as 0 and I and L as 1, anything else outside the
// alphabet skipped; at most `max` characters.
export function normalizeInviteCode(text: string, max = INVITE_CODE_LENGTH): string {
  let out = "";
  for (const raw of text) {
    if (out.length >= max) break;
    let c = raw.toUpperCase();
    if (c === "O") c = "0";
    else if (c === "I" || c === "L") c = "1";
    if (c.length === 1 && INVITE_ALPHABET.includes(c)) out += c;
  }
  return out;
}

// Without a free creation left the create dialog stays closed; a failed
// check lets it open.
export async function teamQuotaReached(): Promise<boolean> {
  try {
    const quota = await api.getTeamQuota();
    return quota.maxFreeCreations > 0 && quota.ownedTeams >= quota.maxFreeCreations;
  } catch {
    return false;
  }
}

// Text colour of a text (a space id or a name): "hsl(h 62% 52%)".
export function textColor(text: string): string {
  const source = text === "" ? "team" : text;
  let value = 0;
  for (let i = 0; i < source.length; i++) value = (Math.imul(value, 31) + source.charCodeAt(i)) >>> 0;
  return `hsl(${value % 360} 62% 52%)`;
}

// The first character of the trimmed name, upper-cased ("?" when empty).
export function workspaceInitial(name: string): string {
  const first = Array.from(name.trim())[0];
  return first === undefined ? "?" : first.toUpperCase();
}

// The signed-in account of this window.
//
// The session lives in this store and in the cloud transport. Only the user
// and the access token's expiry are written to the web view's storage (under
// "tarnix-auth"); the access token stays in memory and the refresh token
// lives in the backend's private token file. A window that starts with a
// stored account gets fresh tokens from that file.
//
// A sign-in, a sign-out or an expiry is told to the other window through a
// bridge event carrying the user only, never a token; that window takes the
// account and loads the refresh token from the file when it needs one.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

import { emitEvent, isDesktop, listenWhileMounted } from "../bridge/core";
import {
  applySession,
  expireSession,
  getRefreshToken,
  onSessionExpired,
  onSessionRefreshed,
  persistRefreshToken,
  refreshSession,
  setAccessToken,
  setRefreshToken,
  type AuthSession,
} from "../cloud";
import { updateUsername } from "../cloud/operations/auth";
import { revokeQueue } from "../cloud/upkeep";
import type { AuthUser } from "../cloud/records";
import { setSignedInUserSource } from "../cloud/signedInUser";
import { forgetHeldCatalogs } from "./catalogCache";

export type { AuthUser } from "../cloud/records";

export type Session = AuthSession & { user: AuthUser };

export const AUTH_STORAGE_KEY = "tarnix-auth";
export const AUTH_STORE_VERSION = 2;
// Told to every window when this window's account changes.
export const AUTH_CHANGED_EVENT = "auth://changed";

interface AuthState {
  session: Session | null;
  setSession(session: Session | null): void;
}

interface StoredSession {
  expiresAt: string;
  user: AuthUser;
}

// What may be written to storage: the user and the expiry, no token.
export function storedSessionOf(session: Session | null): StoredSession | null {
  return session ? { expiresAt: session.expiresAt, user: session.user } : null;
}

function isUser(value: unknown): value is AuthUser {
  return typeof value === "object" && value !== null && typeof (value as { id?: unknown }).id === "string";
}

// A session read back from storage (or from another window): no access
// token yet and the refresh token not yet loaded (no `refreshToken` key).
export function sessionFromStored(value: unknown): Session | null {
  if (typeof value !== "object" || value === null) return null;
  const { user, expiresAt } = value as { user?: unknown; expiresAt?: unknown };
  if (!isUser(user)) return null;
  const u = user as Partial<AuthUser> & { id: string };
  return {
    accessToken: "",
    expiresAt: typeof expiresAt === "string" ? expiresAt : "",
    user: {
      id: u.id,
      username: u.username ?? null,
      email: u.email ?? null,
      phone: u.phone ?? null,
      githubLogin: u.githubLogin ?? null,
      avatarUrl: u.avatarUrl ?? null,
    },
  };
}

export const useAuthStore = create<AuthState>()(
  persist(
    (set) => ({
      session: null,
      setSession: (session) => {
        applySession(session);
        set({ session });
      },
    }),
    {
      name: AUTH_STORAGE_KEY,
      version: AUTH_STORE_VERSION,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ session: storedSessionOf(state.session) }),
      // Earlier versions kept the tokens beside the user: only the user and
      // the expiry are taken over.
      migrate: (stored) => ({ session: storedSessionOf(sessionFromStored((stored as { session?: unknown } | null)?.session)) }),
      merge: (stored, current) => ({
        ...current,
        session: sessionFromStored((stored as { session?: unknown } | null)?.session),
      }),
      onRehydrateStorage: () => (state) => {
        applySession(state?.session ?? null);
      },
    },
  ),
);

export function currentUserId(): string | null {
  return useAuthStore.getState().session?.user.id ?? null;
}
setSignedInUserSource(currentUserId);

export function useCurrentUser(): AuthUser | null {
  return useAuthStore((state) => state.session?.user ?? null);
}

// ---- names ------------------------------------------------------------------

const collapse = (text: string) => text.trim().replace(/\s+/g, " ");
const firstCodePoints = (text: string, count: number) => Array.from(text).slice(0, count).join("");

// The name a user gets when the account has none: the GitHub login, else the
// e-mail's local part, else "用户" and the phone's last four characters.
export function defaultUsername(user: Pick<AuthUser, "githubLogin" | "email" | "phone">): string {
  const github = user.githubLogin?.trim() ?? "";
  if (github) return firstCodePoints(github, 32);
  const local = (user.email?.trim() ?? "").split("@")[0].trim();
  if (local) return firstCodePoints(local, 32);
  const phone = user.phone?.trim() ?? "";
  if (phone) return firstCodePoints(`用户${Array.from(phone).slice(-4).join("")}`, 32);
  return "";
}

export function accountDisplayName(user: AuthUser): string {
  const name = collapse(user.username ?? "");
  return name || defaultUsername(user);
}

// A user name as it is saved: trimmed, inner white space collapsed to one space.
export function normalizeUsername(name: string): string {
  return collapse(name);
}

export const USERNAME_MAX = 32;

export function isValidUsername(name: string): boolean {
  const length = Array.from(collapse(name)).length;
  return length >= 1 && length <= USERNAME_MAX;
}

// What a user-name field keeps of typed or pasted text: as much as still
// saves as at most USERNAME_MAX characters.
export function limitUsernameInput(text: string): string {
  const points = Array.from(text);
  if (Array.from(collapse(text)).length <= USERNAME_MAX) return text;
  let end = points.length;
  while (end > 0 && Array.from(collapse(points.slice(0, end).join(""))).length > USERNAME_MAX) end -= 1;
  return points.slice(0, end).join("");
}

// ---- the other window ---------------------------------------------------------

function announce(session: Session | null): void {
  if (!isDesktop()) return;
  emitEvent(AUTH_CHANGED_EVENT, { session: storedSessionOf(session) }).catch(() => undefined);
}

// Takes an account change another window announced. The same account keeps
// this window's own tokens; another one (or none) replaces them.
export function receiveAuthChange(payload: unknown): void {
  const next = sessionFromStored((payload as { session?: unknown } | null)?.session);
  const current = useAuthStore.getState().session;
  if ((next?.user.id ?? null) === (current?.user.id ?? null)) {
    if (next && current) useAuthStore.setState({ session: { ...current, user: next.user } });
    return;
  }
  useAuthStore.getState().setSession(next);
}

export function listenForAuthChanges(): () => void {
  return listenWhileMounted(AUTH_CHANGED_EVENT, receiveAuthChange);
}

// ---- sign-in, refresh, expiry, sign-out ----------------------------------------

// Finishes a sign-in by either method. Any failure leaves the window signed
// out and is thrown to the form.
export async function completeSignIn(session: Session): Promise<Session> {
  try {
    await persistRefreshToken(session.refreshToken ?? null);
    setAccessToken(session.accessToken);
    setRefreshToken(session.refreshToken ?? null);
    let next = session;
    if (!collapse(session.user.username ?? "")) {
      const name = defaultUsername(session.user);
      if (name) {
        try {
          next = { ...session, user: await updateUsername(name) };
        } catch {
          // The account keeps no name for now; the sign-in stands.
        }
      }
    }
    useAuthStore.getState().setSession(next);
    announce(next);
    return next;
  } catch (error) {
    setAccessToken(null);
    setRefreshToken(null);
    useAuthStore.getState().setSession(null);
    throw error;
  }
}

// The user's own change of the profile: the session keeps its tokens and
// takes the user the service answered; the other window is told.
export function replaceSessionUser(user: AuthUser): void {
  const current = useAuthStore.getState().session;
  if (!current || current.user.id !== user.id) return;
  const next = { ...current, user };
  useAuthStore.setState({ session: next });
  announce(next);
}

// The user's sign-out: revoke (not awaited; kept and sent again later while
// the service cannot be reached), the token file removed, the spaces'
// catalogues held for the next start forgotten, the session cleared.
export function signOut(): void {
  const refreshToken = useAuthStore.getState().session?.refreshToken ?? null;
  if (refreshToken) void revokeQueue().revoke(refreshToken);
  persistRefreshToken(null).catch(() => undefined);
  forgetHeldCatalogs();
  useAuthStore.getState().setSession(null);
  announce(null);
}

// The transport's callbacks. A refreshed session's token is already in the
// file (the session layer wrote it before applying the session); an expired
// one's file was already dealt with there too (removed only while it still
// held the refused token), so nothing here touches the file.
// `onSignedOutByExpiry` is told when an expiry ended the session this window
// showed (not when it was already signed out).
export function installSessionCallbacks(onSignedOutByExpiry?: () => void): () => void {
  onSessionRefreshed((session) => {
    const current = useAuthStore.getState().session;
    const next = session as Session;
    useAuthStore.setState({ session: next });
    if ((current?.user.id ?? null) !== next.user.id) announce(next);
  });
  // Not announced: the other window holds its own tokens and finds out for
  // itself whether the stored token still works.
  onSessionExpired(() => {
    if (useAuthStore.getState().session === null) return;
    useAuthStore.setState({ session: null });
    onSignedOutByExpiry?.();
  });
  return () => {
    onSessionRefreshed(null);
    onSessionExpired(null);
  };
}

// Start-up in the main window: the stored account (if any) gets its refresh
// token from the file and a fresh access token. A refused token signs the
// window out (the expiry callback); a network failure keeps the account, and
// the next request refreshes again.
export async function hydrateSession(): Promise<void> {
  const start = useAuthStore.getState().session;
  if (!start) return;
  const token = await getRefreshToken().catch(() => null);
  const now = useAuthStore.getState().session;
  // The store's copy only: the transport already holds this token, and
  // handing it the session again would make a refresh that a first request
  // started meanwhile (its 401) count as stale, dropping the token the
  // service rotated to.
  if (token !== null && now !== null && now.accessToken === start.accessToken && !("refreshToken" in now)) {
    useAuthStore.setState({ session: { ...now, refreshToken: token } });
  }
  if (useAuthStore.getState().session === null) return;
  if (token === null) {
    expireSession();
    return;
  }
  await refreshSession().then(
    () => undefined,
    () => undefined,
  );
}

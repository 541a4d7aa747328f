// The session's tokens in this window's memory, and their refresh.
//
// The access token is never written anywhere; the refresh token lives in the
// backend's private token file (TokenStore) and here. A refresh is single
// flight. It ends the session only when the service refuses the refresh
// token (400, 401 or 403), and then first reloads the stored token: another
// window may have rotated it, in which case the refresh is tried once more
// with that one; the file is removed only while it still holds the token
// that was refused. A network failure, a time-out or any other answer keeps
// the tokens and fails only the request that needed the refresh.
//
// Every change of the session (apply, set, expiry) bumps a generation; the
// result of a refresh that started in an older generation (a sign-out or
// another sign-in happened meanwhile) is dropped, and a refresh token it
// already stored is taken out of the file again.

import { CloudError, isApiError } from "../errors/cloudErrors";

export interface SessionUser {
  id: string;
}

export interface AuthSession {
  accessToken: string;
  expiresAt: string;
  refreshToken?: string | null;
  user: SessionUser;
}

// The backend's refresh-token file (or nothing outside the desktop app).
export interface TokenStore {
  load(): Promise<string | null>;
  store(token: string): Promise<void>;
  // Removes the file; with `onlyIf`, only while it holds exactly that token.
  remove(onlyIf?: string): Promise<void>;
}

export const NO_REFRESH_TOKEN = "No refresh token available";
export const SESSION_CHANGED = "session changed";

// True for a refresh failure after which the session is over.
export function refreshEndedSession(error: unknown): boolean {
  return (
    (error instanceof CloudError && error.kind === "session") ||
    (isApiError(error) && (error.status === 400 || error.status === 401 || error.status === 403))
  );
}

function isRejection(error: unknown): boolean {
  return isApiError(error) && (error.status === 400 || error.status === 401 || error.status === 403);
}

function parseExpiry(expiresAt: unknown): number | null {
  if (typeof expiresAt !== "string") return null;
  const ms = Date.parse(expiresAt);
  return Number.isNaN(ms) ? null : ms;
}

export interface SessionDeps {
  // Now on the service's clock, as far as its answers tell (the session's
  // expiry times are the service's).
  serviceNow?(): number;
  tokenStore(): TokenStore;
  // POST "/v1/auth/refresh" without automatic refresh; the decoded session.
  postRefresh(refreshToken: string): Promise<AuthSession>;
}

export class SessionTokens {
  private accessToken: string | null = null;
  private accessExpiry: number | null = null;
  private refreshToken: string | null = null;
  private refreshKnown = false;
  private pendingLoad: Promise<string | null> | null = null;
  private pendingRefresh: Promise<AuthSession> | null = null;
  private onRefreshed: ((session: AuthSession) => unknown) | null = null;
  private onExpired: (() => void) | null = null;
  private gen = 0;

  constructor(private readonly deps: SessionDeps) {}

  generation(): number {
    return this.gen;
  }

  access(): string | null {
    return this.accessToken;
  }

  // An access token whose known expiry is not later than `now` (a time on
  // the service's clock).
  accessExpired(now: number): boolean {
    return this.accessToken !== null && this.accessExpiry !== null && this.accessExpiry <= now;
  }

  // A session held without an access token yet (an account read back from
  // storage at start): its first request has to wait for a refresh.
  awaitingAccess(): boolean {
    return this.accessToken === "";
  }

  applySession(session: AuthSession | null): void {
    this.gen += 1;
    if (!session) {
      this.accessToken = null;
      this.accessExpiry = null;
      this.refreshToken = null;
      this.refreshKnown = true;
      return;
    }
    this.accessToken = session.accessToken;
    this.accessExpiry = this.expiryOf(session.expiresAt);
    if (Object.prototype.hasOwnProperty.call(session, "refreshToken")) {
      this.refreshToken = session.refreshToken ?? null;
      this.refreshKnown = true;
    } else {
      this.refreshToken = null;
      this.refreshKnown = false;
    }
  }

  setAccessToken(token: string | null, expiresAt?: string | null): void {
    this.gen += 1;
    this.accessToken = token;
    this.accessExpiry = token ? this.expiryOf(expiresAt) : null;
  }

  // The expiry of a token just handed over. One that has passed already by
  // the service's clock as known here says the clocks disagree (no answer
  // has stated the service's time): it counts as unknown, and a refused
  // request refreshes instead of every request refreshing first.
  private expiryOf(expiresAt: unknown): number | null {
    const expiry = parseExpiry(expiresAt);
    if (expiry === null || !this.deps.serviceNow) return expiry;
    return expiry <= this.deps.serviceNow() ? null : expiry;
  }

  setRefreshToken(token: string | null): void {
    this.gen += 1;
    this.refreshToken = token;
    this.refreshKnown = true;
  }

  onSessionRefreshed(callback: ((session: AuthSession) => unknown) | null): void {
    this.onRefreshed = callback;
  }

  onSessionExpired(callback: (() => void) | null): void {
    this.onExpired = callback;
  }

  // The refresh token; loaded once from the store when not known. A failed
  // load counts as none and is not remembered.
  async getRefreshToken(): Promise<string | null> {
    if (this.refreshKnown) return this.refreshToken;
    if (!this.pendingLoad) {
      const gen = this.gen;
      const load = this.deps
        .tokenStore()
        .load()
        .catch(() => null)
        .then((token) => {
          if (gen === this.gen && !this.refreshKnown && token !== null) {
            this.refreshToken = token;
            this.refreshKnown = true;
          }
          return this.refreshKnown ? this.refreshToken : token;
        })
        .finally(() => {
          this.pendingLoad = null;
        });
      this.pendingLoad = load;
    }
    return this.pendingLoad;
  }

  // Ends the session: clears the tokens and, when any was held, tells the
  // on-expired callback. The stored token is not touched here.
  expireSession(): void {
    const held = this.accessToken !== null || this.accessExpiry !== null || this.refreshToken !== null;
    this.applySession(null);
    if (held) this.onExpired?.();
  }

  refreshSession(): Promise<AuthSession> {
    if (this.pendingRefresh) return this.pendingRefresh;
    const run = this.runRefresh(this.gen).finally(() => {
      if (this.pendingRefresh === run) this.pendingRefresh = null;
    });
    this.pendingRefresh = run;
    return run;
  }

  private stale(): CloudError {
    return new CloudError("aborted", SESSION_CHANGED);
  }

  private async runRefresh(startGen: number): Promise<AuthSession> {
    let token = await this.getRefreshToken();
    if (startGen !== this.gen) throw this.stale();
    const gen = this.gen;
    if (!token) {
      this.expireSession();
      throw new CloudError("session", NO_REFRESH_TOKEN);
    }
    for (let attempt = 0; ; attempt++) {
      let session: AuthSession;
      try {
        session = await this.deps.postRefresh(token);
      } catch (error) {
        if (gen !== this.gen) throw this.stale();
        if (!isRejection(error)) throw error;
        // Another window may have rotated the token: try its token once.
        if (attempt === 0) {
          const stored = await this.deps
            .tokenStore()
            .load()
            .catch(() => null);
          if (gen !== this.gen) throw this.stale();
          if (stored !== null && stored !== token) {
            token = stored;
            this.refreshToken = stored;
            continue;
          }
        }
        await this.deps
          .tokenStore()
          .remove(token)
          .catch(() => undefined);
        if (gen === this.gen) this.expireSession();
        throw error;
      }
      if (gen !== this.gen) throw this.stale();
      // The rotated token is kept before the session takes it; a storage
      // failure fails the refresh (and the session cannot outlive a restart).
      const next = session.refreshToken ?? null;
      try {
        if (next !== null) await this.deps.tokenStore().store(next);
        else await this.deps.tokenStore().remove();
      } catch (error) {
        if (gen === this.gen) this.expireSession();
        throw error instanceof CloudError ? error : new CloudError("backend", String(error), { cause: error });
      }
      if (gen !== this.gen) {
        // Signed out (or in again) while the token was being written: take
        // it out again unless something newer replaced it.
        if (next !== null) await this.deps.tokenStore().remove(next).catch(() => undefined);
        throw this.stale();
      }
      this.applySession(session);
      await this.onRefreshed?.(session);
      return session;
    }
  }
}

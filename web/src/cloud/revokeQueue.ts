// Revokes that wait for the service. A sign-out hands its refresh token
// here: it is kept first (in the backend's private file beside the token
// file, never in the clear anywhere else), then sent; a revoke the service
// did not answer stays kept and goes again once the service answers
// anything (the next request, or the next start), and is forgotten once
// the service answered it (revoked, or refused as unknown or spent). An
// answer of 500 or more counts as none. Signed out, nothing else may ask
// the service for a long while: so a kept revoke is also tried again on its
// own, after 15 s and then twice as long each time up to 5 minutes.

import { isApiError } from "../errors/cloudErrors";

// The backend's file of kept tokens (or nothing outside the desktop app).
export interface RevokeStore {
  queue(token: string): Promise<void>;
  load(): Promise<string[]>;
  forget(token: string): Promise<void>;
}

export interface RevokeQueueDeps {
  store(): RevokeStore;
  // POST "/v1/auth/revoke" with the token, without a refresh.
  revoke(token: string): Promise<void>;
  // Runs `run` after `ms` (setTimeout unless a test gives its clock).
  schedule?(run: () => void, ms: number): void;
}

export const REVOKE_RETRY_FIRST_MS = 15_000;
export const REVOKE_RETRY_MAX_MS = 5 * 60_000;

// True when the service gave its answer to the revoke.
function answered(error: unknown): boolean {
  return isApiError(error) && error.status < 500;
}

export class RevokeQueue {
  // Whether the file may hold a token: unknown (so true) until a pass
  // found it empty.
  private mayHold = true;
  private running: Promise<void> | null = null;
  private again = false;
  // The wait before the next try of its own, and whether one is scheduled.
  private retryMs = REVOKE_RETRY_FIRST_MS;
  private retrying = false;

  constructor(private readonly deps: RevokeQueueDeps) {}

  // Revokes `token`: kept first, then sent with whatever else is kept. When
  // it cannot be kept, it is sent once directly.
  async revoke(token: string): Promise<void> {
    try {
      await this.deps.store().queue(token);
    } catch {
      await this.deps.revoke(token).catch(() => undefined);
      return;
    }
    this.mayHold = true;
    await this.flush();
  }

  // Sends what is kept; one pass at a time (a call during a pass runs one
  // more after it). Never fails.
  flush(): Promise<void> {
    if (!this.mayHold) return Promise.resolve();
    if (this.running) {
      this.again = true;
      return this.running;
    }
    const run = this.pass().finally(() => {
      this.running = null;
      if (this.again) {
        this.again = false;
        void this.flush();
      }
    });
    this.running = run;
    return run;
  }

  // Resolves once no pass is under way (none is started).
  async settled(): Promise<void> {
    while (this.running) await this.running;
  }

  private async pass(): Promise<void> {
    const store = this.deps.store();
    const tokens = await store.load().catch(() => null);
    if (tokens === null) return;
    let left = false;
    for (const token of tokens) {
      try {
        await this.deps.revoke(token);
      } catch (error) {
        if (!answered(error)) {
          left = true;
          continue;
        }
      }
      await store.forget(token).catch(() => {
        left = true;
      });
    }
    if (!left && !this.again) this.mayHold = false;
    if (left) this.retryLater();
    else this.retryMs = REVOKE_RETRY_FIRST_MS;
  }

  private retryLater(): void {
    if (this.retrying) return;
    this.retrying = true;
    const wait = this.retryMs;
    this.retryMs = Math.min(this.retryMs * 2, REVOKE_RETRY_MAX_MS);
    const schedule = this.deps.schedule ?? ((run: () => void, ms: number) => void setTimeout(run, ms));
    schedule(() => {
      this.retrying = false;
      void this.flush();
    }, wait);
  }
}

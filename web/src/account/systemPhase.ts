// The cloud service's phase (beta or generally available), which the sidebar
// shows as a badge. It is kept in local storage and in memory for the page's
// lifetime; the service is asked at start, when the signed-in user changes
// and on window focus (at most once a minute).

import { useEffect, useState } from "react";

import { getSystemPhase, type SystemPhase } from "../cloud/operations/system";
import { upkeepNow } from "../chrome/e2eHooks";
import { useAuthStore } from "../state/authStore";

export type { SystemPhase } from "../cloud/operations/system";

export const SYSTEM_PHASE_STORAGE_KEY = "tarnix.system-phase.v1";
export const SYSTEM_PHASE_TIMEOUT_MS = 10_000;
export const SYSTEM_PHASE_RETRY_PAUSES_MS = [1_000, 3_000];
export const SYSTEM_PHASE_FOCUS_MAX_AGE_MS = 60_000;

// A record is valid when it is an object whose `phase` is "beta" or "ga";
// `betaEndsAt` is kept when it is a text, null otherwise.
export function validPhase(value: unknown): SystemPhase | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const { phase, betaEndsAt } = value as { phase?: unknown; betaEndsAt?: unknown };
  if (phase !== "beta" && phase !== "ga") return null;
  return { phase, betaEndsAt: typeof betaEndsAt === "string" ? betaEndsAt : null };
}

// A beta whose end time has come.
export function phaseExpired(value: SystemPhase, now: number): boolean {
  if (value.phase !== "beta" || value.betaEndsAt === null) return false;
  const ends = Date.parse(value.betaEndsAt);
  return !Number.isNaN(ends) && ends <= now;
}

export interface SystemPhaseDeps {
  fetchPhase(timeoutMs: number): Promise<unknown>;
  storage(): Storage | null;
  now(): number;
  sleep(ms: number): Promise<void>;
}

const defaultDeps: SystemPhaseDeps = {
  fetchPhase: (timeoutMs) => getSystemPhase(timeoutMs),
  storage: () => (typeof localStorage === "undefined" ? null : localStorage),
  now: upkeepNow,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

export class SystemPhaseSource {
  private cached: SystemPhase | null = null;
  private cacheRead = false;
  private running: Promise<SystemPhase | null> | null = null;
  private lastSuccessAt: number | null = null;

  constructor(private readonly deps: SystemPhaseDeps = defaultDeps) {}

  // The stored record, read once per page: none when it is missing,
  // unparsable, invalid or an ended beta.
  cachedPhase(): SystemPhase | null {
    if (this.cacheRead) return this.cached;
    this.cacheRead = true;
    try {
      const text = this.deps.storage()?.getItem(SYSTEM_PHASE_STORAGE_KEY) ?? null;
      const stored = text === null ? null : validPhase(JSON.parse(text));
      this.cached = stored !== null && !phaseExpired(stored, Date.now()) ? stored : null;
    } catch {
      this.cached = null;
    }
    return this.cached;
  }

  // Asks the service, joining a request already running. With a maximum age
  // above zero, a value in memory fetched more recently than that is answered
  // as it stands.
  refresh(maxAgeMs = 0): Promise<SystemPhase | null> {
    if (this.running) return this.running;
    const current = this.cachedPhase();
    if (maxAgeMs > 0 && current !== null && this.lastSuccessAt !== null && this.deps.now() - this.lastSuccessAt < maxAgeMs) {
      return Promise.resolve(current);
    }
    const run = this.fetchWithRetries().then((fetched) => {
      if (fetched !== null) this.store(fetched);
      return fetched;
    });
    this.running = run.finally(() => {
      this.running = null;
    });
    return this.running;
  }

  // Up to three attempts, the second 1 s after the first fails, the third
  // 3 s after the second; the first valid answer wins.
  private async fetchWithRetries(): Promise<SystemPhase | null> {
    for (let attempt = 0; attempt <= SYSTEM_PHASE_RETRY_PAUSES_MS.length; attempt++) {
      if (attempt > 0) await this.deps.sleep(SYSTEM_PHASE_RETRY_PAUSES_MS[attempt - 1]);
      try {
        const answer = validPhase(await this.deps.fetchPhase(SYSTEM_PHASE_TIMEOUT_MS));
        if (answer !== null) return answer;
      } catch {
        // the next attempt
      }
    }
    return null;
  }

  private store(value: SystemPhase): void {
    this.cached = value;
    this.cacheRead = true;
    this.lastSuccessAt = this.deps.now();
    try {
      this.deps.storage()?.setItem(SYSTEM_PHASE_STORAGE_KEY, JSON.stringify(value));
    } catch {
      // kept in memory only
    }
  }
}

let source = new SystemPhaseSource();

// Replaces the page's source (tests).
export function installSystemPhaseSource(next: SystemPhaseSource): void {
  source = next;
}

// The current phase, or null when none is known.
export function useSystemPhase(): SystemPhase | null {
  const [phase, setPhase] = useState<SystemPhase | null>(() => source.cachedPhase());
  const userId = useAuthStore((state) => state.session?.user.id ?? null);

  useEffect(() => {
    let active = true;
    void source.refresh().then((value) => {
      if (active && value !== null) setPhase(value);
    });
    return () => {
      active = false;
    };
  }, [userId]);

  useEffect(() => {
    let active = true;
    const onFocus = () => {
      void source.refresh(SYSTEM_PHASE_FOCUS_MAX_AGE_MS).then((value) => {
        if (active && value !== null) setPhase(value);
      });
    };
    window.addEventListener("focus", onFocus);
    return () => {
      active = false;
      window.removeEventListener("focus", onFocus);
    };
  }, []);

  return phase;
}

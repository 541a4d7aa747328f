// Limits and time-outs the cloud service can tune without a release: the
// built-in defaults, overridden field by field by GET
// "/v1/client/runtime-config" (each value only inside its bounds), kept in
// local storage so that a restart begins with the last values seen.

import type { AnswerReadLimits, CloudFetch } from "./backendFetch";
import { isRedirect, readBodyText } from "./body";
import { realWait } from "./client";
import { cloudLocale } from "./context";
import { isObject } from "./decode";

export interface RuntimeConfig {
  blobBatchConcurrency: number;
  requestTimeoutMs: number;
  uploadTimeoutMs: number;
  // A blob download's time limit, and how long its body may bring no byte.
  downloadTimeoutMs: number;
  downloadStallTimeoutMs: number;
  slowRequestTimeoutMs: number;
  publishRequestTimeoutMs: number;
  rateLimitMaxRetries: number;
  rateLimitBaseDelayMs: number;
  maxManifestBytes: number;
  // A JSON answer's body: its size limit, the longest pause between two of
  // its pieces and the time it may take in all.
  maxJsonAnswerBytes: number;
  answerStallTimeoutMs: number;
  answerTotalTimeoutMs: number;
  rateLimitBlobMax: number;
  rateLimitGeneralMax: number;
  rateLimitAuthMax: number;
  blobUploadDisabled: boolean;
  // Uploads open an upload session first, so that contents the service
  // already holds are skipped.
  uploadSessionsEnabled: boolean;
}

type NumericField = Exclude<keyof RuntimeConfig, "blobUploadDisabled" | "uploadSessionsEnabled">;

export const RUNTIME_CONFIG_DEFAULTS: Readonly<RuntimeConfig> = Object.freeze({
  blobBatchConcurrency: 32,
  requestTimeoutMs: 4_000,
  uploadTimeoutMs: 60_000,
  downloadTimeoutMs: 300_000,
  downloadStallTimeoutMs: 30_000,
  slowRequestTimeoutMs: 60_000,
  publishRequestTimeoutMs: 15_000,
  rateLimitMaxRetries: 3,
  rateLimitBaseDelayMs: 500,
  maxManifestBytes: 268_435_456,
  maxJsonAnswerBytes: 33_554_432,
  answerStallTimeoutMs: 20_000,
  answerTotalTimeoutMs: 120_000,
  rateLimitBlobMax: 20_000,
  rateLimitGeneralMax: 3_000,
  rateLimitAuthMax: 30,
  blobUploadDisabled: false,
  uploadSessionsEnabled: true,
});

// Both ends included.
export const RUNTIME_CONFIG_BOUNDS: Readonly<Record<NumericField, readonly [number, number]>> = Object.freeze({
  blobBatchConcurrency: [1, 256],
  requestTimeoutMs: [1_000, 600_000],
  uploadTimeoutMs: [1_000, 600_000],
  downloadTimeoutMs: [1_000, 3_600_000],
  downloadStallTimeoutMs: [1_000, 600_000],
  slowRequestTimeoutMs: [1_000, 600_000],
  publishRequestTimeoutMs: [1_000, 600_000],
  rateLimitMaxRetries: [0, 10],
  rateLimitBaseDelayMs: [100, 30_000],
  maxManifestBytes: [1_048_576, 2_147_483_648],
  maxJsonAnswerBytes: [65_536, 268_435_456],
  answerStallTimeoutMs: [1_000, 600_000],
  answerTotalTimeoutMs: [1_000, 3_600_000],
  rateLimitBlobMax: [1, 1_000_000],
  rateLimitGeneralMax: [1, 1_000_000],
  rateLimitAuthMax: [1, 1_000_000],
});

export const RUNTIME_CONFIG_KEY = "tarnix-client-runtime-config";
export const RUNTIME_CONFIG_PATH = "/v1/client/runtime-config";
const FETCH_TIMEOUT_MS = 5_000;
// The answer is a few hundred bytes; anything much larger is not one.
const MAX_ANSWER_BYTES = 65_536;
// The limits a fetch that reads the answer itself holds it to.
export const RUNTIME_CONFIG_ANSWER_LIMITS: Readonly<AnswerReadLimits> = Object.freeze({
  maxBytes: MAX_ANSWER_BYTES,
  headTimeoutMs: FETCH_TIMEOUT_MS,
  stallMs: FETCH_TIMEOUT_MS,
  totalMs: FETCH_TIMEOUT_MS,
});
export const RUNTIME_CONFIG_INTERVAL_MS = 60_000;

// The defaults with every field of `source` that passes its bound.
export function boundedConfig(source: unknown): RuntimeConfig {
  const out: RuntimeConfig = { ...RUNTIME_CONFIG_DEFAULTS };
  if (!isObject(source)) return out;
  for (const key of Object.keys(RUNTIME_CONFIG_BOUNDS) as NumericField[]) {
    const value = source[key];
    const [low, high] = RUNTIME_CONFIG_BOUNDS[key];
    if (typeof value === "number" && Number.isFinite(value) && value >= low && value <= high) {
      out[key] = Math.floor(value);
    }
  }
  if (typeof source.blobUploadDisabled === "boolean") out.blobUploadDisabled = source.blobUploadDisabled;
  if (typeof source.uploadSessionsEnabled === "boolean") out.uploadSessionsEnabled = source.uploadSessionsEnabled;
  return out;
}

function storage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

export interface RuntimeConfigSource {
  // The primary base URLs, in list order.
  baseUrls(): string[];
  fetch(): CloudFetch;
}

export class RuntimeConfigStore {
  private config: RuntimeConfig = { ...RUNTIME_CONFIG_DEFAULTS };
  private configVersion = 0;
  private readonly listeners = new Set<() => void>();
  private running: Promise<boolean> | null = null;
  private lastFocusFetch = 0;

  constructor(private readonly source: RuntimeConfigSource) {
    this.load();
  }

  // The effective configuration; read afresh at every use.
  get(): RuntimeConfig {
    return this.config;
  }

  version(): number {
    return this.configVersion;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private load(): void {
    try {
      const raw = storage()?.getItem(RUNTIME_CONFIG_KEY);
      if (raw === null || raw === undefined) return;
      const stored: unknown = JSON.parse(raw);
      if (!isObject(stored) || !("config" in stored)) return;
      const version = stored.version;
      if (typeof version !== "number" || !Number.isFinite(version) || version < 0) return;
      this.config = boundedConfig(stored.config);
      this.configVersion = version;
    } catch {
      // unreadable storage or bad JSON: the defaults stay
    }
  }

  // Applies a service answer; false when it is not one.
  apply(answer: unknown): boolean {
    if (!isObject(answer)) return false;
    const config = answer.active === true ? boundedConfig(answer.config) : { ...RUNTIME_CONFIG_DEFAULTS };
    const version = typeof answer.version === "number" && Number.isFinite(answer.version) ? answer.version : 0;
    const changed = version !== this.configVersion || JSON.stringify(config) !== JSON.stringify(this.config);
    this.config = config;
    this.configVersion = version;
    try {
      storage()?.setItem(RUNTIME_CONFIG_KEY, JSON.stringify({ config, version }));
    } catch {
      // storage full: the values still apply for this page
    }
    if (changed) {
      for (const listener of [...this.listeners]) {
        try {
          listener();
        } catch {
          // one listener's failure does not stop the others
        }
      }
    }
    return true;
  }

  // One fetch at a time; true when some base URL answered and it was applied.
  refresh(): Promise<boolean> {
    if (this.running) return this.running;
    const run = this.fetchOnce().finally(() => {
      this.running = null;
    });
    this.running = run;
    return run;
  }

  // A focus fetch at most once a minute (the first always qualifies).
  refreshOnFocus(now = Date.now()): Promise<boolean> | null {
    if (this.lastFocusFetch !== 0 && now - this.lastFocusFetch < RUNTIME_CONFIG_INTERVAL_MS) return null;
    this.lastFocusFetch = now;
    return this.refresh();
  }

  private async fetchOnce(): Promise<boolean> {
    const doFetch = this.source.fetch();
    for (const base of this.source.baseUrls()) {
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), FETCH_TIMEOUT_MS);
      try {
        const response = await doFetch(base + RUNTIME_CONFIG_PATH, {
          method: "GET",
          cache: "no-store",
          redirect: "manual",
          headers: { "Accept-Language": cloudLocale() },
          signal: controller.signal,
        });
        if (!response.ok || isRedirect(response)) {
          await response.body?.cancel().catch(() => undefined);
          continue;
        }
        const text = await readBodyText(response, {
          maxBytes: MAX_ANSWER_BYTES,
          stallMs: FETCH_TIMEOUT_MS,
          totalMs: FETCH_TIMEOUT_MS,
          signal: controller.signal,
          wait: realWait,
        });
        const body: unknown = JSON.parse(text);
        if (this.apply(body)) return true;
      } catch {
        // the next base URL
      } finally {
        clearTimeout(timer);
      }
    }
    return false;
  }
}

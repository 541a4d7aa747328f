// Telemetry: two batch queues kept in local storage (the error prompts users
// saw and the use of the two quick-capture features), sent to the service in
// batches of at most 50 without ever refreshing or ending a session.
//
// A batch the service refuses for good (a 4xx other than 401, 408 and 429)
// is dropped, and the drop is counted in the client event log; any other
// failure keeps every event for the next flush.

import { invoke, isDesktop } from "../bridge/core";
import { cloudDeviceId } from "./context";
import { isApiError } from "../errors/cloudErrors";
import { cloud } from "./index";
import { postTelemetry } from "./operations/reports";

export interface QueueSettings {
  key: string;
  endpoint: "/v1/telemetry/error-prompts" | "/v1/telemetry/feature-usage";
  maxBuffer: number;
  flushThreshold: number;
  maxBatch: number;
  intervalMs: number;
}

export interface QueueEvent {
  event_id: string;
  [key: string]: unknown;
}

export interface QueueDeps {
  post(endpoint: QueueSettings["endpoint"], events: QueueEvent[]): Promise<void>;
  // Counts a dropped batch.
  dropped(settings: QueueSettings, events: QueueEvent[], error: unknown): void;
  enabled(): boolean;
}

function storage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

// A refusal that no retry will change.
export function isPermanentRefusal(error: unknown): boolean {
  return isApiError(error) && error.status >= 400 && error.status <= 499 && ![401, 408, 429].includes(error.status);
}

export class TelemetryQueue {
  private flushing = false;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    readonly settings: QueueSettings,
    private readonly deps: QueueDeps,
  ) {}

  private read(): QueueEvent[] {
    try {
      const raw = storage()?.getItem(this.settings.key);
      if (!raw) return [];
      const parsed: unknown = JSON.parse(raw);
      return Array.isArray(parsed)
        ? parsed.filter((e): e is QueueEvent => typeof e === "object" && e !== null && typeof (e as QueueEvent).event_id === "string")
        : [];
    } catch {
      return [];
    }
  }

  private save(events: QueueEvent[]): void {
    const store = storage();
    if (!store) return;
    const kept = events.slice(-this.settings.maxBuffer);
    try {
      store.setItem(this.settings.key, JSON.stringify(kept));
    } catch {
      try {
        store.setItem(this.settings.key, JSON.stringify(kept.slice(-Math.floor(this.settings.maxBuffer / 2))));
      } catch {
        // storage full: nothing is kept
      }
    }
  }

  size(): number {
    return this.read().length;
  }

  enqueue(event: QueueEvent): void {
    const events = this.read();
    events.push(event);
    this.save(events);
    if (events.length >= this.settings.flushThreshold) void this.flush();
  }

  // Replaces the stored event with the same id; false when it is gone.
  upsert(event: QueueEvent): boolean {
    const events = this.read();
    const at = events.findIndex((e) => e.event_id === event.event_id);
    if (at < 0) return false;
    events[at] = event;
    this.save(events);
    return true;
  }

  async flush(): Promise<void> {
    if (this.flushing || !this.deps.enabled()) return;
    this.flushing = true;
    try {
      for (let queue = this.read(); queue.length > 0; queue = this.read()) {
        const batch = queue.slice(0, this.settings.maxBatch);
        try {
          await this.deps.post(this.settings.endpoint, batch);
        } catch (error) {
          if (!isPermanentRefusal(error)) return;
          this.deps.dropped(this.settings, batch, error);
        }
        const sent = new Set(batch.map((e) => e.event_id));
        this.save(this.read().filter((e) => !sent.has(e.event_id)));
      }
    } finally {
      this.flushing = false;
    }
  }

  startAutoFlush(): void {
    if (this.timer !== null || !this.deps.enabled()) return;
    this.timer = setInterval(() => void this.flush(), this.settings.intervalMs);
  }

  stopAutoFlush(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}

const COMMON = { maxBuffer: 500, flushThreshold: 20, maxBatch: 50, intervalMs: 60_000 };

export const ERROR_PROMPT_QUEUE: QueueSettings = {
  ...COMMON,
  key: "brevandor.error-prompt.queue",
  endpoint: "/v1/telemetry/error-prompts",
};

export const FEATURE_USAGE_QUEUE: QueueSettings = {
  ...COMMON,
  key: "brevandor.feature-usage.queue",
  endpoint: "/v1/telemetry/feature-usage",
};

export const desktopQueueDeps: QueueDeps = {
  post: postTelemetry,
  dropped: (settings, events, error) => {
    cloud().clientEventLog.record(error, {
      code: "telemetry-batch-dropped",
      flow: "telemetry",
      context: { queue: settings.key, events: events.length },
    });
  },
  enabled: isDesktop,
};

export const errorPromptQueue = new TelemetryQueue(ERROR_PROMPT_QUEUE, desktopQueueDeps);
export const featureUsageQueue = new TelemetryQueue(FEATURE_USAGE_QUEUE, desktopQueueDeps);

// ---- events ----------------------------------------------------------------

export function telemetryOs(): string {
  const agent = (typeof navigator === "undefined" ? "" : navigator.userAgent).toLowerCase();
  if (agent.includes("mac")) return "macos";
  if (agent.includes("win")) return "windows";
  if (agent.includes("linux")) return "linux";
  return "unknown";
}

export function sanitizeTelemetryName(value: string | undefined, max: number): string {
  const out = (value ?? "")
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9-]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, max);
  return out === "" ? "unknown" : out;
}

function eventId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const random = Array.from({ length: 8 }, () => Math.floor(Math.random() * 16).toString(16)).join("");
  return `${Date.now().toString(16)}-${random}`;
}

export interface ErrorPromptOptions {
  flow?: string;
  code?: string;
  category?: string;
  httpStatus?: number;
  serverCode?: string;
  fingerprint?: string;
}

const MERGE_WINDOW_MS = 60_000;

export class ErrorPromptReporter {
  private memory: { key: string; event: QueueEvent; until: number } | null = null;

  constructor(
    private readonly queue: TelemetryQueue,
    private readonly now: () => number = Date.now,
  ) {}

  report(options: ErrorPromptOptions = {}): void {
    try {
      if (!isDesktop()) return;
      const flow = sanitizeTelemetryName(options.flow, 32);
      const code = sanitizeTelemetryName(options.code, 64);
      const category = options.category ?? "bug";
      const status =
        typeof options.httpStatus === "number" && options.httpStatus >= 0 && options.httpStatus <= 599 ? options.httpStatus : undefined;
      const key = [flow, code, category, status ?? ""].join("|");
      const now = this.now();
      if (this.memory && this.memory.key === key && now < this.memory.until) {
        const raised = { ...this.memory.event, occurrences: Math.min(50, Number(this.memory.event.occurrences) + 1) };
        if (this.queue.upsert(raised)) {
          this.memory.event = raised;
          return;
        }
        this.memory = null;
      }
      const event: QueueEvent = {
        event_id: eventId(),
        occurred_at: new Date(now).toISOString(),
        surface: "toast",
        flow,
        code,
        category,
        occurrences: 1,
        device_id: cloudDeviceId(),
        os: telemetryOs(),
        ...(status !== undefined && { http_status: status }),
        ...(options.serverCode !== undefined && { server_code: options.serverCode.slice(0, 120) }),
        ...(options.fingerprint !== undefined && { fingerprint: options.fingerprint.slice(0, 120) }),
      };
      this.memory = { key, event, until: now + MERGE_WINDOW_MS };
      this.queue.enqueue(event);
    } catch {
      // telemetry never fails its caller
    }
  }
}

export const errorPrompts = new ErrorPromptReporter(errorPromptQueue);

// The error-prompt options among the telemetry values an error toast carries;
// values of the wrong type are left out.
export function errorPromptOptionsOf(telemetry: Record<string, unknown> | undefined): ErrorPromptOptions {
  const text = (key: string) => (typeof telemetry?.[key] === "string" ? (telemetry[key] as string) : undefined);
  const status = telemetry?.httpStatus;
  return {
    flow: text("flow"),
    code: text("code"),
    category: text("category"),
    httpStatus: typeof status === "number" ? status : undefined,
    serverCode: text("serverCode"),
    fingerprint: text("fingerprint"),
  };
}

export function reportErrorPrompt(options?: ErrorPromptOptions): void {
  errorPrompts.report(options);
}

// ---- feature usage ---------------------------------------------------------

export type UsageFeature = "capture" | "link";
export type UsageOutcome = "succeeded" | "failed" | "canceled";

interface PendingUsage {
  feature: UsageFeature;
  source: string;
  elapsedMs: number;
  startedAt: number;
  outcome: UsageOutcome;
}

const MAX_DURATION_MS = 3_600_000;

// How one quick capture or link input went, from the backend's trigger to
// the window's reset; at most one is pending per window.
export class FeatureUsageTracker {
  private pending: PendingUsage | null = null;

  constructor(
    private readonly queue: TelemetryQueue,
    private readonly now: () => number = Date.now,
  ) {}

  async begin(feature: UsageFeature): Promise<void> {
    this.pending = null;
    if (!isDesktop()) return;
    try {
      const trigger = await invoke("take_feature_usage_trigger", { feature });
      if (!trigger || trigger.feature !== feature) return;
      this.pending = {
        feature,
        source: trigger.source,
        elapsedMs: Number(trigger.elapsed_ms) || 0,
        startedAt: this.now(),
        outcome: "canceled",
      };
    } catch {
      this.pending = null;
    }
  }

  // The first mark wins.
  mark(outcome: UsageOutcome): void {
    if (this.pending && this.pending.outcome === "canceled") this.pending.outcome = outcome;
  }

  finish(outcome?: UsageOutcome): void {
    const pending = this.pending;
    this.pending = null;
    if (!pending || !isDesktop()) return;
    if (outcome !== undefined && pending.outcome === "canceled") pending.outcome = outcome;
    const duration = pending.elapsedMs + (this.now() - pending.startedAt);
    this.queue.enqueue({
      event_id: eventId(),
      feature: pending.feature,
      source: pending.source,
      outcome: pending.outcome,
      occurred_at: new Date(pending.startedAt).toISOString(),
      duration_ms: Math.min(MAX_DURATION_MS, Math.max(0, Math.round(duration))),
      device_id: cloudDeviceId(),
      os: telemetryOs(),
    });
  }
}

export const featureUsage = new FeatureUsageTracker(featureUsageQueue);

export const beginFeatureUsage = (feature: UsageFeature) => featureUsage.begin(feature);
export const markFeatureUsage = (outcome: UsageOutcome) => featureUsage.mark(outcome);
export const finishFeatureUsage = (outcome?: UsageOutcome) => featureUsage.finish(outcome);

// Telemetry queues against the real dev cloud: batches of at most 50, a
// batch refused for good is dropped and counted, other failures keep it.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { installCloud } from "./index";
import {
  ERROR_PROMPT_QUEUE,
  ErrorPromptReporter,
  FEATURE_USAGE_QUEUE,
  FeatureUsageTracker,
  TelemetryQueue,
  desktopQueueDeps,
  type QueueEvent,
} from "./telemetry";
import { openWindow, type TestWindow } from "../test/cloudWindow";

// Each test talks to a real service process.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;
let win: TestWindow;
let bridge: FakeBridge;

beforeAll(async () => {
  cloud = await startDevCloud();
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge({ record_client_event: () => null, record_http_event: () => null });
});
afterEach(async () => {
  bridge.remove();
  await cloud.clearFaults();
});

const events = (n: number, tag: string): QueueEvent[] =>
  Array.from({ length: n }, (_, i) => ({ event_id: `${tag}-${i}`, surface: "toast", flow: "test", code: "c", occurrences: 1 }));

const postedBatches = async (seq: number) =>
  (await cloud.requests(seq))
    .filter((r) => r.path === ERROR_PROMPT_QUEUE.endpoint)
    .map((r) => (r.body as { events: QueueEvent[] }).events.length);

describe("telemetry queue", () => {
  it("sends 120 events as batches of 50, 50 and 20 with the client version", async () => {
    const queue = new TelemetryQueue(ERROR_PROMPT_QUEUE, desktopQueueDeps);
    localStorage.setItem(ERROR_PROMPT_QUEUE.key, JSON.stringify(events(120, "a")));
    const seq = await cloud.lastSeq();
    await queue.flush();
    expect(await postedBatches(seq)).toEqual([50, 50, 20]);
    expect(queue.size()).toBe(0);
    const sent = (await cloud.requests(seq)).filter((r) => r.path === ERROR_PROMPT_QUEUE.endpoint);
    expect(sent.every((r) => r.headers["x-client-version"] === "0.7.4")).toBe(true);
  });

  it("the 20th queued event starts a flush", async () => {
    const queue = new TelemetryQueue(ERROR_PROMPT_QUEUE, desktopQueueDeps);
    const seq = await cloud.lastSeq();
    for (const event of events(19, "b")) queue.enqueue(event);
    expect(await postedBatches(seq)).toEqual([]);
    queue.enqueue(events(1, "b20")[0]);
    await queue.flush(); // waits for nothing new: the running flush already took them
    await expect.poll(() => queue.size()).toBe(0);
    expect(await postedBatches(seq)).toEqual([20]);
  });

  it.each([
    [400, "dropped"],
    [413, "dropped"],
    [422, "dropped"],
    [401, "kept"],
    [408, "kept"],
    [429, "kept"],
    [503, "kept"],
  ])("a batch answered %i is %s", async (status, outcome) => {
    const queue = new TelemetryQueue(ERROR_PROMPT_QUEUE, desktopQueueDeps);
    localStorage.setItem(ERROR_PROMPT_QUEUE.key, JSON.stringify(events(60, `s${status}`)));
    await cloud.fault({ method: "POST", path: ERROR_PROMPT_QUEUE.endpoint, status, code: "REFUSED" });
    const before = win.transport.clientEventLog.latest();
    await queue.flush();
    if (outcome === "dropped") {
      // The refused batch is gone; the rest went out.
      expect(queue.size()).toBe(0);
      const counted = win.transport.clientEventLog.latest()!;
      expect(counted).not.toBe(before);
      expect(counted.code).toBe("telemetry-batch-dropped");
      expect(counted.context).toMatchObject({ events: "50", queue: ERROR_PROMPT_QUEUE.key });
    } else {
      expect(queue.size()).toBe(60);
      expect(win.transport.clientEventLog.latest()).toBe(before);
    }
  });

  it("a flush answered 401 keeps the session", async () => {
    await win.signIn("telemetry@example.com");
    await cloud.fault({ method: "POST", path: ERROR_PROMPT_QUEUE.endpoint, status: 401, code: "UNAUTHORIZED" });
    const queue = new TelemetryQueue(ERROR_PROMPT_QUEUE, desktopQueueDeps);
    localStorage.setItem(ERROR_PROMPT_QUEUE.key, JSON.stringify(events(3, "auth")));
    const seq = await cloud.lastSeq();
    await queue.flush();
    expect((await cloud.requests(seq)).filter((r) => r.path === "/v1/auth/refresh")).toEqual([]);
    expect(win.expired).not.toHaveBeenCalled();
    expect(win.transport.session.access()).not.toBeNull();
  });

  it("the same failure three times in a minute is one event with 3 occurrences; after a minute a new one", () => {
    let now = Date.parse("2026-01-01T00:00:00Z");
    const queue = new TelemetryQueue({ ...ERROR_PROMPT_QUEUE, flushThreshold: 1_000 }, desktopQueueDeps);
    const reporter = new ErrorPromptReporter(queue, () => now);
    for (let i = 0; i < 3; i++) reporter.report({ flow: "Device Upload!", code: "E1", category: "server", httpStatus: 500 });
    const stored = () => JSON.parse(localStorage.getItem(ERROR_PROMPT_QUEUE.key)!) as QueueEvent[];
    expect(stored()).toHaveLength(1);
    expect(stored()[0]).toMatchObject({ flow: "device-upload", code: "e1", occurrences: 3, http_status: 500 });
    now += 61_000;
    reporter.report({ flow: "Device Upload!", code: "E1", category: "server", httpStatus: 500 });
    expect(stored().map((e) => e.occurrences)).toEqual([3, 1]);
  });

  it("a feature usage keeps its first outcome and counts at most an hour", async () => {
    let now = Date.parse("2026-01-01T00:00:00Z");
    const queue = new TelemetryQueue({ ...FEATURE_USAGE_QUEUE, flushThreshold: 1_000 }, desktopQueueDeps);
    const usage = new FeatureUsageTracker(queue, () => now);
    bridge.on("take_feature_usage_trigger", (args) =>
      (args as { feature: string }).feature === "capture" ? { feature: "capture", source: "shortcut", elapsed_ms: 250 } : null,
    );
    await usage.begin("capture");
    usage.mark("failed");
    usage.mark("succeeded");
    now += 1_000;
    usage.finish("succeeded");
    await usage.begin("capture");
    now += 2 * 3_600_000;
    usage.finish();
    await usage.begin("link"); // no trigger: nothing is tracked
    usage.finish("succeeded");
    const stored = JSON.parse(localStorage.getItem(FEATURE_USAGE_QUEUE.key)!) as QueueEvent[];
    expect(stored.map((e) => [e.feature, e.source, e.outcome, e.duration_ms])).toEqual([
      ["capture", "shortcut", "failed", 1_250],
      ["capture", "shortcut", "canceled", 3_600_000],
    ]);
  });
});

// The runtime configuration from the real dev cloud: bounded values, the
// stored copy, listeners, one fetch at a time and failover by list order.

import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { startDevCloud, type DevCloud } from "../test/devCloud";
import { RUNTIME_CONFIG_DEFAULTS, RUNTIME_CONFIG_KEY, RuntimeConfigStore, type RuntimeConfig } from "./runtimeConfig";

// Each test talks to a real service process.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;

beforeAll(async () => {
  cloud = await startDevCloud([0, 0]);
});
afterAll(async () => {
  await cloud?.stop();
});
beforeEach(async () => {
  localStorage.clear();
  await cloud.clearFaults();
});

const serve = (runtimeConfig: unknown) => cloud.admin("POST", "/config", { runtimeConfig });
const storeOn = (bases: string[]) => new RuntimeConfigStore({ baseUrls: () => bases, fetch: () => fetch });

describe("runtime configuration", () => {
  it("keeps each field only inside its bounds and of its type, field by field", async () => {
    const cases: [string, unknown, number | boolean][] = [
      ["requestTimeoutMs", 999, 4_000],
      ["requestTimeoutMs", 600_001, 4_000],
      ["requestTimeoutMs", 2_500.7, 2_500],
      ["requestTimeoutMs", "2000", 4_000],
      ["requestTimeoutMs", null, 4_000],
      ["rateLimitMaxRetries", 0, 0],
      ["rateLimitMaxRetries", 11, 3],
      ["rateLimitBaseDelayMs", 99, 500],
      ["maxManifestBytes", 2_147_483_648, 2_147_483_648],
      ["maxManifestBytes", 1_048_575, 268_435_456],
      ["maxJsonAnswerBytes", 65_536, 65_536],
      ["maxJsonAnswerBytes", 268_435_457, 33_554_432],
      ["answerStallTimeoutMs", 999, 20_000],
      ["answerTotalTimeoutMs", 3_600_000, 3_600_000],
      ["blobBatchConcurrency", 256, 256],
      ["blobBatchConcurrency", -1, 32],
      ["blobUploadDisabled", "true", false],
      ["blobUploadDisabled", true, true],
    ];
    // One answer per case, so that a bad value of one field never hides another.
    for (const [field, value, expected] of cases) {
      await serve({ active: true, version: 1, config: { [field]: value, slowRequestTimeoutMs: 30_000 } });
      const store = storeOn([cloud.base]);
      await expect(store.refresh()).resolves.toBe(true);
      expect([field, value, store.get()[field as keyof RuntimeConfig]]).toEqual([field, value, expected]);
      // The good field of the same answer still applies.
      expect(store.get().slowRequestTimeoutMs).toBe(30_000);
    }
  });

  it("an inactive answer gives the defaults; a change reaches the listeners and the stored copy", async () => {
    const store = storeOn([cloud.base]);
    const listener = vi.fn();
    const stop = store.subscribe(listener);
    await serve({ active: true, version: 3, config: { uploadTimeoutMs: 90_000 } });
    await store.refresh();
    expect(listener).toHaveBeenCalledTimes(1);
    expect(store.get().uploadTimeoutMs).toBe(90_000);
    expect(JSON.parse(localStorage.getItem(RUNTIME_CONFIG_KEY)!)).toEqual({ config: store.get(), version: 3 });
    // The same answer again changes nothing.
    await store.refresh();
    expect(listener).toHaveBeenCalledTimes(1);
    // A new window starts from the stored values.
    expect(storeOn([]).get().uploadTimeoutMs).toBe(90_000);
    await serve({ active: false, version: 3, config: { uploadTimeoutMs: 90_000 } });
    await store.refresh();
    expect(listener).toHaveBeenCalledTimes(2);
    expect(store.get()).toEqual(RUNTIME_CONFIG_DEFAULTS);
    stop();
  });

  it("a stored copy with a bad version is ignored at start", () => {
    for (const version of [-1, undefined, "2"]) {
      localStorage.setItem(RUNTIME_CONFIG_KEY, JSON.stringify({ config: { requestTimeoutMs: 9_000 }, version }));
      expect(storeOn([]).get().requestTimeoutMs).toBe(4_000);
    }
  });

  it("two fetches at one moment send one request; a base URL that is down is passed over", async () => {
    await serve({ active: true, version: 7, config: {} });
    await cloud.fault({ portDown: cloud.ports[1] });
    const store = storeOn([cloud.bases[1], cloud.bases[0]]);
    const seq = await cloud.lastSeq();
    const [a, b] = await Promise.all([store.refresh(), store.refresh()]);
    expect([a, b]).toEqual([true, true]);
    const sent = (await cloud.requests(seq)).filter((r) => r.path === "/v1/client/runtime-config");
    expect(sent).toHaveLength(1);
    // No authorisation and no request id on this request.
    expect(sent[0].headers.authorization).toBeUndefined();
    expect(sent[0].headers["x-request-id"]).toBeUndefined();
    expect(store.version()).toBe(7);
  });

  it("focus fetches at most once a minute", () => {
    const store = storeOn([]);
    expect(store.refreshOnFocus(1_000)).not.toBeNull();
    expect(store.refreshOnFocus(30_000)).toBeNull();
    expect(store.refreshOnFocus(61_000)).not.toBeNull();
  });
});

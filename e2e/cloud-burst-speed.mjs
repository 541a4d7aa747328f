// Bursts of tiny API calls to the loopback cloud service, in the real app:
// each call the service's smallest answer (the system phase), through the
// page's way to the service in the desktop app (the bridge's
// send_cloud_api_request, its framed answer read into a Response as the
// cloud client reads it) against the web view's own fetch of the same URL.
// Two shapes of burst: 50 calls sent at once, and 50 calls one after
// another (where each call's own cost shows whole). One service and one app
// for the file; the two ways alternate, one warm-up burst of each first,
// then seven of each, timed in page time from the first call to the last
// answer. Prints every figure and the ratio of the medians for each shape;
// fails when a ratio is over its target (1.2) times LIMIT_FACTOR
// (environment, default 1).
//
//   scripts/e2e.sh BUILD-DIR cloud-burst-speed.mjs
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { createHome, launchApp } from "./lib/app.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const CALLS = 50;
const BURSTS = 7;
const TARGET_RATIO = 1.2;
const LIMIT_FACTOR = Number(process.env.LIMIT_FACTOR ?? 1);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const list = (values) => values.map((t) => t.toFixed(1)).join(", ");

let cloud;
let home;
before(async () => {
  cloud = await startCloud();
  home = await createHome();
  home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
});
after(async () => {
  await cloud?.stop();
  await home?.remove();
});

// One burst in the page: `calls` calls to `url`, by the bridge or by the web
// view's fetch, all at once or one after another; answers the milliseconds
// to the last answer and the answers' statuses.
const BURST = `
  const [way, url, calls, atOnce] = args;
  const viaBridge = async () => {
    const framed = await window.__TARNIX__.invoke("send_cloud_api_request", {
      requestId: crypto.randomUUID(), method: "GET", url, headers: [["accept", "application/json"]],
      timeoutMs: 15000, stallTimeoutMs: 15000, totalTimeoutMs: 30000, maxBytes: 1048576, lane: "api",
    });
    const length = ((framed[0] << 24) >>> 0) + (framed[1] << 16) + (framed[2] << 8) + framed[3];
    const head = JSON.parse(new TextDecoder().decode(framed.subarray(4, 4 + length)));
    const response = new Response(framed.subarray(4 + length).slice(), { status: head.status, headers: head.headers });
    await response.json();
    return response.status;
  };
  const viaFetch = async () => {
    const response = await fetch(url, { headers: { accept: "application/json" } });
    await response.json();
    return response.status;
  };
  const one = way === "bridge" ? viaBridge : viaFetch;
  const start = performance.now();
  const statuses = [];
  if (atOnce) statuses.push(...(await Promise.all(Array.from({ length: calls }, one))));
  else for (let i = 0; i < calls; i++) statuses.push(await one());
  return { ms: performance.now() - start, statuses };`;

test(`bursts of ${CALLS} tiny API calls through the bridge within ${TARGET_RATIO}x the web view's fetch`, async () => {
  const app = await launchApp("cloud-burst-speed", { home });
  const shapes = { "at once": true, "one after another": false };
  const times = Object.fromEntries(Object.keys(shapes).map((shape) => [shape, { bridge: [], fetch: [] }]));
  try {
    const url = `${cloud.base}/v1/system/phase`;
    const burst = async (way, atOnce) => {
      const run = await app.settle(BURST, [way, url, CALLS, atOnce]);
      assert.equal(run.status, "fulfilled", String(run.reason));
      assert.deepEqual([...new Set(run.value.statuses)], [200], `${way}: ${run.value.statuses}`);
      return run.value.ms;
    };
    for (const atOnce of Object.values(shapes)) {
      await burst("bridge", atOnce);
      await burst("fetch", atOnce);
    }
    for (let i = 0; i < BURSTS; i++) {
      const order = i % 2 === 0 ? ["bridge", "fetch"] : ["fetch", "bridge"];
      for (const [shape, atOnce] of Object.entries(shapes)) {
        for (const way of order) times[shape][way].push(await burst(way, atOnce));
      }
    }
  } finally {
    await app.close();
  }
  const failures = [];
  for (const [shape, { bridge, fetch }] of Object.entries(times)) {
    const ratio = median(bridge) / median(fetch);
    console.log(`${shape}: bridge median ${median(bridge).toFixed(1)} ms (${list(bridge)})`);
    console.log(`${shape}: fetch median ${median(fetch).toFixed(1)} ms (${list(fetch)})`);
    console.log(`${shape}: ratio ${ratio.toFixed(2)} (target ${TARGET_RATIO}, limit ${(TARGET_RATIO * LIMIT_FACTOR).toFixed(2)})`);
    if (ratio > TARGET_RATIO * LIMIT_FACTOR) failures.push(`${shape}: ${ratio.toFixed(2)}x`);
  }
  assert.deepEqual(failures, [], "bursts through the bridge against the web view's fetch");
});

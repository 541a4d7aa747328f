// Start-up time of the real app, run as a user starts it (no automation):
// from process start until the interface's ready report has reached the
// backend, which logs "window main shown" as it handles it. Five starts in
// one home (the first creates the data directory and database); prints each
// figure and the median, and fails when the median is over the budget.
//
//   scripts/e2e.sh BUILD-DIR startup-time.mjs
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { after, test } from "node:test";

import { BINARY, createHome } from "./lib/app.mjs";

const STARTS = 5;
const BUDGET_MS = 1000;
const GIVE_UP_MS = 15_000;
const READY_LINE = /window main shown/;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function stop(child) {
  const ended = new Promise((resolve) => child.once("exit", resolve));
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
  await ended;
  clearTimeout(timer);
  await sleep(300); // the web view's helper processes end once the app has gone
}

async function oneStart(home) {
  const started = performance.now();
  const child = spawn(BINARY, [], { env: home.env, stdio: ["ignore", "pipe", "ignore"] });
  try {
    return await new Promise((resolve, reject) => {
      let seen = "";
      const timer = setTimeout(() => reject(new Error("the interface never reported ready")), GIVE_UP_MS);
      child.stdout.on("data", (chunk) => {
        const at = performance.now();
        seen = (seen + chunk.toString()).slice(-4096);
        if (READY_LINE.test(seen)) {
          clearTimeout(timer);
          resolve(at - started);
        }
      });
      child.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`the app exited with ${code}`));
      });
    });
  } finally {
    await stop(child);
  }
}

let home;
after(async () => {
  await home?.remove();
});

test(`median start-up (process start to the ready report) within ${BUDGET_MS} ms`, async () => {
  assert.ok(existsSync(BINARY), `no app binary at ${BINARY}`);
  home = await createHome();
  const times = [];
  for (let i = 0; i < STARTS; i++) times.push(await oneStart(home));
  const median = [...times].sort((a, b) => a - b)[Math.floor(STARTS / 2)];
  console.log(`startup: median ${median.toFixed(0)} ms over ${STARTS} starts: ${times.map((t) => t.toFixed(0)).join(", ")} ms`);
  assert.ok(median <= BUDGET_MS, `median start-up ${median.toFixed(0)} ms is over the ${BUDGET_MS} ms budget`);
});

// Start-up time of the real app beside the smallest WebKitGTK program, both
// run as a user starts them (no automation), in turns, in the same run:
// - the app, from process start until the interface's ready report has
//   reached the backend, which logs "window main shown" as it shows the
//   window (the page has rendered, in its own font, before it reports);
// - minimal-webview, from process start until it prints "ready" (its page
//   has painted in its shown window).
// Each of the STARTS pairs runs the app in a fresh empty home, then the
// minimal program. Prints every figure, the medians and their ratio; the
// target is a ratio of at most 1.2, and the test fails only at twice that.
//
//   scripts/e2e.sh BUILD-DIR startup-time.mjs
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { after, test } from "node:test";

import { BINARY, createHome } from "./lib/app.mjs";

const STARTS = 5;
const TARGET_RATIO = 1.2;
const FAIL_RATIO = 2 * TARGET_RATIO;
const GIVE_UP_MS = 30_000;
const MINIMAL = path.join(path.dirname(BINARY), "minimal-webview");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function stop(child) {
  const ended = new Promise((resolve) => child.once("exit", resolve));
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
  await ended;
  clearTimeout(timer);
  await sleep(300); // the web view's helper processes end once the program has gone
}

// Milliseconds from spawning `binary` until a line of its output matches `ready`.
async function oneStart(binary, env, ready) {
  const started = performance.now();
  const child = spawn(binary, [], { env, stdio: ["ignore", "pipe", "ignore"] });
  try {
    return await new Promise((resolve, reject) => {
      let seen = "";
      const timer = setTimeout(() => reject(new Error(`${path.basename(binary)} never reported ready`)), GIVE_UP_MS);
      child.stdout.on("data", (chunk) => {
        const at = performance.now();
        seen = (seen + chunk.toString()).slice(-4096);
        if (ready.test(seen)) {
          clearTimeout(timer);
          resolve(at - started);
        }
      });
      child.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`${path.basename(binary)} exited with ${code}`));
      });
    });
  } finally {
    await stop(child);
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const list = (values) => values.map((t) => t.toFixed(0)).join(", ");

const homes = [];
after(async () => {
  for (const home of homes) await home.remove();
});

test(`start-up within ${TARGET_RATIO}x the minimal WebKitGTK program (fails over ${FAIL_RATIO}x)`, async () => {
  assert.ok(existsSync(BINARY), `no app binary at ${BINARY}`);
  assert.ok(existsSync(MINIMAL), `no minimal-webview at ${MINIMAL} (a GUI build builds it)`);
  const app = [];
  const minimal = [];
  for (let i = 0; i < STARTS; i++) {
    const home = await createHome();
    homes.push(home);
    app.push(await oneStart(BINARY, home.env, /window main shown/));
    minimal.push(await oneStart(MINIMAL, home.env, /^ready$/m));
  }
  const ratio = median(app) / median(minimal);
  console.log(`startup: brevandor median ${median(app).toFixed(0)} ms (${list(app)})`);
  console.log(`startup: minimal-webview median ${median(minimal).toFixed(0)} ms (${list(minimal)})`);
  console.log(`startup: ratio ${ratio.toFixed(2)} (target ${TARGET_RATIO}, fails over ${FAIL_RATIO})`);
  assert.ok(ratio <= FAIL_RATIO, `start-up takes ${ratio.toFixed(2)}x the minimal program's, over ${FAIL_RATIO}x`);
});

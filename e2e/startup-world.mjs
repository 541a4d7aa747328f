// Start-up on a heavy user's home against start-up on an empty one: the
// benchmark world (make_world: 10,000 library skills with three deployments
// each) and an empty home, started alternately as a user starts the app,
// each timed from process start until the interface's ready report reaches
// the backend ("window main shown"). One start of each first, not counted
// (the empty home's creates its database). Prints every figure, the two
// medians of five and their ratio; fails when the ratio is over its target
// (1.2) times LIMIT_FACTOR (environment, default 1).
//
//   scripts/e2e.sh BUILD-DIR startup-world.mjs
//   WORLD_SKILLS=1000 ... for a smaller world
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { BINARY, createHome } from "./lib/app.mjs";

const STARTS = 5;
const TARGET_RATIO = 1.2;
const LIMIT_FACTOR = Number(process.env.LIMIT_FACTOR ?? 1);
const SKILLS = Number(process.env.WORLD_SKILLS ?? 10000);
const MAKE_WORLD = path.join(path.dirname(BINARY), "benchmarks", "make_world");
const GIVE_UP_MS = 30_000;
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

async function oneStart(env) {
  const started = performance.now();
  const child = spawn(BINARY, [], { env, stdio: ["ignore", "pipe", "ignore"] });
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

// The world's environment: the variables its env.sh exports over ours.
function worldEnv(dir) {
  const env = { ...process.env };
  for (const line of readFileSync(path.join(dir, "env.sh"), "utf8").split("\n")) {
    const match = /^export ([A-Z_]+)='(.*)'$/.exec(line);
    if (match) env[match[1]] = match[2];
  }
  return env;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

let empty;
let worldDir;
after(async () => {
  await empty?.remove();
  if (worldDir) await rm(worldDir, { recursive: true, force: true });
});

test(`start-up on a ${SKILLS}-skill world within ${TARGET_RATIO}x the start on an empty home`, async () => {
  assert.ok(existsSync(BINARY), `no app binary at ${BINARY}`);
  assert.ok(existsSync(MAKE_WORLD), `no make_world at ${MAKE_WORLD}`);
  empty = await createHome();
  worldDir = await mkdtemp(path.join(os.tmpdir(), "brevandor-world-"));
  const made = spawnSync(MAKE_WORLD, [worldDir, `--skills=${SKILLS}`], { encoding: "utf8" });
  assert.equal(made.status, 0, `make_world failed: ${made.stderr}`);
  console.log(made.stdout.trim());
  const world = worldEnv(worldDir);

  await oneStart(empty.env);
  await oneStart(world);
  const emptyTimes = [];
  const worldTimes = [];
  for (let i = 0; i < STARTS; i++) {
    emptyTimes.push(await oneStart(empty.env));
    worldTimes.push(await oneStart(world));
  }
  const ratio = median(worldTimes) / median(emptyTimes);
  const shown = (times) => times.map((t) => t.toFixed(0)).join(", ");
  console.log(`startup on the world: median ${median(worldTimes).toFixed(0)} ms (${shown(worldTimes)})`);
  console.log(`startup on an empty home: median ${median(emptyTimes).toFixed(0)} ms (${shown(emptyTimes)})`);
  console.log(`ratio ${ratio.toFixed(2)} (target ${TARGET_RATIO}, limit ${TARGET_RATIO * LIMIT_FACTOR})`);
  assert.ok(
    ratio <= TARGET_RATIO * LIMIT_FACTOR,
    `start-up on the world is ${ratio.toFixed(2)}x the start on an empty home`,
  );
});

// Start-up on a heavy user's home against start-up on an empty one: the
// benchmark world (make_world: 10,000 library skills with three deployments
// each) and an empty home, started alternately as a user starts the app,
// each timed from process start until the interface's ready report reaches
// the backend ("window main shown"). One start of each first, not counted
// (the empty home's creates its database). Prints every figure, the two
// medians of five and their ratio; fails when the ratio is over its target
// (1.2) times LIMIT_FACTOR (environment, default 1).
//
// Then, in one app driven through WebKitWebDriver on the same world:
// - the Device Skills page's first cards ("device-skills:first-cards", from
//   the start of the page's load), median of five loads, target 1 s;
// - a status command (get_skill_scan_state) sent while a refreshing library
//   listing runs, from the page's call to its answer, median of five,
//   target 100 ms;
// - a change (save_skill_scan_state, the state as stored) sent the same
//   way, median of five, target 100 ms;
// - the backend's resident memory after each of ten loads (each waited for
//   until its calls settled): the last against the first within 10%, and
//   the largest under 300 MB;
// - the web process's resident memory after each of the ten loads, the last
//   against the first (printed beside its 10% target; not judged: the web
//   process's collector runs when it chooses, so one reading swings by more);
// - the backend's processor time of each load after the first (printed,
//   median beside its 0.5 s target; not judged).
// Each figure is printed and fails over its target times LIMIT_FACTOR.
//
//   scripts/e2e.sh BUILD-DIR startup-world.mjs
//   WORLD_SKILLS=1000 ... for a smaller world
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";

import { BINARY, createHome, launchApp, processTree, waitFor } from "./lib/app.mjs";
import { seedStorage } from "./lib/deviceWorld.mjs";

const STARTS = 5;
const TARGET_RATIO = 1.2;
const LIMIT_FACTOR = Number(process.env.LIMIT_FACTOR ?? 1);
const SKILLS = Number(process.env.WORLD_SKILLS ?? 10000);
const MAKE_WORLD = path.join(path.dirname(BINARY), "benchmarks", "make_world");
const GIVE_UP_MS = 30_000;
const READY_LINE = /window main shown/;
const FIRST_CARDS_TARGET_MS = 1000;
const STATUS_TARGET_MS = 100;
const RELOADS = 10;
const GROWTH_TARGET = 1.1;
const MEMORY_TARGET_MB = 300;
const RELOAD_CPU_TARGET_S = 0.5;
// The kernel's clock ticks per second (the unit of /proc/PID/stat's times).
const CLOCK_TICKS = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim() || 100);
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

// The resident memory of the process, in MB.
async function residentMb(pid) {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) / 1024;
}

// The resident memory of the app's web processes together, in MB.
async function webResidentMb(app) {
  let total = 0;
  for (const proc of await processTree(app.appPids)) {
    if (!proc.cmdline.split("\0")[0].endsWith("WebKitWebProcess")) continue;
    total += await residentMb(proc.pid).catch(() => 0);
  }
  return total;
}

// The processor time (user + system) the process has spent so far, in s.
async function processorSeconds(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS;
}

// Loads the page again and waits until the Device Skills page drew its
// first cards and every backend call of the load settled (its refreshing
// listing among them); the time of the first cards from the load's start
// and the number of refreshing listings the load sent.
async function loadAndSettle(app) {
  await app.session.refresh();
  const firstCards = await waitFor(
    () => app.session.execute(`return performance.getEntriesByName("device-skills:first-cards")[0]?.startTime ?? null;`),
    "the first skill cards",
    { timeoutMs: 60_000 },
  );
  await waitFor(
    () =>
      app.session.execute(`const calls = window.__tarnixBridgeCalls || [];
        return calls.some((c) => c.name === "list_library_skills" && c.args && c.args.refreshStatus && c.settledAt !== undefined)
          && calls.every((c) => c.settledAt !== undefined);`),
    "the load's calls to settle",
    { timeoutMs: 120_000, intervalMs: 250 },
  );
  const refreshes = await app.session.execute(
    `return (window.__tarnixBridgeCalls || []).filter((c) => c.name === "list_library_skills" && c.args && c.args.refreshStatus).length;`,
  );
  return { firstCards, refreshes };
}

test(`in the app on the ${SKILLS}-skill world: a status within ${STATUS_TARGET_MS} ms during a refresh, memory flat over ${RELOADS} loads, the first cards within ${FIRST_CARDS_TARGET_MS} ms`, async () => {
  assert.ok(worldDir, "the world of the start-up test");
  const base = await createHome();
  const dirs = worldEnv(worldDir);
  const home = {
    ...base,
    env: { ...base.env, ...Object.fromEntries(Object.keys(base.dirs).filter((k) => k !== "XDG_RUNTIME_DIR").map((k) => [k, dirs[k]])) },
    dataDir: path.join(dirs.XDG_DATA_HOME, "com.tarnix.desktop"),
    remove: () => base.remove(),
  };
  const app = await launchApp("startup-world-app", { home });
  try {
    await seedStorage(app, { hooks: true });
    const pid = app.appPids[0];
    assert.ok(pid, "the app's process");

    const firstCards = [];
    const refreshes = [];
    const memory = [];
    const webMemory = [];
    const loadCpu = [];
    for (let i = 0; i < RELOADS; i++) {
      const before = await processorSeconds(pid);
      const load = await loadAndSettle(app);
      if (i > 0) loadCpu.push((await processorSeconds(pid)) - before);
      if (i < STARTS) firstCards.push(load.firstCards);
      refreshes.push(load.refreshes);
      memory.push(await residentMb(pid));
      webMemory.push(await webResidentMb(app));
    }
    // Each load lists the library with health refreshed once, the first
    // after the settings were seeded (and the page reloaded while the one
    // before still worked) among them.
    console.log(`refreshing listings of each load: ${refreshes.join(", ")}`);
    assert.deepEqual(refreshes, Array(RELOADS).fill(1), "each load sends one refreshing listing");

    // A status sent while a refreshing listing runs: the listing is sent
    // first, a cheap call on the main thread makes sure it reached its
    // worker, then the status; the listing must still be running when the
    // status answers.
    const statusTimes = [];
    for (let i = 0; i < STARTS; i++) {
      const run = await app.settle(`
        const bridge = window.__TARNIX__;
        let listed = false;
        const listing = bridge.invoke("list_library_skills", { refreshStatus: true, compact: true }).then(() => { listed = true; });
        await bridge.invoke("plugin:app|version");
        const sent = performance.now();
        await bridge.invoke("get_skill_scan_state");
        const ms = performance.now() - sent;
        const during = !listed;
        await listing;
        return { ms, during };`);
      assert.equal(run.status, "fulfilled", run.reason);
      assert.ok(run.value.during, "the status answered while the listing ran");
      statusTimes.push(run.value.ms);
    }
    // The same with a change: the scan state as it is stored, saved again.
    const changeTimes = [];
    for (let i = 0; i < STARTS; i++) {
      const run = await app.settle(`
        const bridge = window.__TARNIX__;
        const state = await bridge.invoke("get_skill_scan_state");
        let listed = false;
        const listing = bridge.invoke("list_library_skills", { refreshStatus: true, compact: true }).then(() => { listed = true; });
        await bridge.invoke("plugin:app|version");
        const sent = performance.now();
        await bridge.invoke("save_skill_scan_state", { firstSeen: state.firstSeen, lastScanPaths: state.lastScanPaths });
        const ms = performance.now() - sent;
        const during = !listed;
        await listing;
        return { ms, during };`);
      assert.equal(run.status, "fulfilled", run.reason);
      assert.ok(run.value.during, "the change answered while the listing ran");
      changeTimes.push(run.value.ms);
    }

    const shown = (values, digits = 0) => values.map((v) => v.toFixed(digits)).join(", ");
    const cardsMedian = median(firstCards);
    const statusMedian = median(statusTimes);
    const changeMedian = median(changeTimes);
    const webGrowth = webMemory[webMemory.length - 1] / webMemory[0];
    const growth = memory[memory.length - 1] / memory[0];
    const largest = Math.max(...memory);
    console.log(`first cards: median ${cardsMedian.toFixed(0)} ms (${shown(firstCards)}) (target ${FIRST_CARDS_TARGET_MS}, limit ${FIRST_CARDS_TARGET_MS * LIMIT_FACTOR})`);
    console.log(`status during a refresh: median ${statusMedian.toFixed(1)} ms (${shown(statusTimes, 1)}) (target ${STATUS_TARGET_MS}, limit ${STATUS_TARGET_MS * LIMIT_FACTOR})`);
    console.log(`a change during a refresh: median ${changeMedian.toFixed(1)} ms (${shown(changeTimes, 1)}) (target ${STATUS_TARGET_MS}, limit ${STATUS_TARGET_MS * LIMIT_FACTOR})`);
    console.log(`backend memory after each of ${RELOADS} loads: ${shown(memory)} MB; last/first ${growth.toFixed(3)} (target ${GROWTH_TARGET}), largest ${largest.toFixed(0)} MB (target ${MEMORY_TARGET_MB}, limit ${MEMORY_TARGET_MB * LIMIT_FACTOR})`);
    console.log(`web process memory after each of ${RELOADS} loads: ${shown(webMemory)} MB; last/first ${webGrowth.toFixed(3)} (target ${GROWTH_TARGET}, not judged)`);
    console.log(`backend processor time of each load after the first: median ${median(loadCpu).toFixed(2)} s (${shown(loadCpu, 2)}) (target ${RELOAD_CPU_TARGET_S}, not judged); load ${os.loadavg()[0].toFixed(1)}`);
    assert.ok(cardsMedian <= FIRST_CARDS_TARGET_MS * LIMIT_FACTOR, `the first cards took ${cardsMedian.toFixed(0)} ms`);
    assert.ok(statusMedian <= STATUS_TARGET_MS * LIMIT_FACTOR, `a status during a refresh took ${statusMedian.toFixed(1)} ms`);
    assert.ok(changeMedian <= STATUS_TARGET_MS * LIMIT_FACTOR, `a change during a refresh took ${changeMedian.toFixed(1)} ms`);
    assert.ok(growth - 1 <= (GROWTH_TARGET - 1) * LIMIT_FACTOR, `the backend grew ${((growth - 1) * 100).toFixed(1)}% over ${RELOADS} loads`);
    assert.ok(largest <= MEMORY_TARGET_MB * LIMIT_FACTOR, `the backend held ${largest.toFixed(0)} MB`);
  } finally {
    await app.close();
  }
});

// Installing a large cloud skill version in the real app, against the
// project's loopback cloud service (one service and one app start): a
// 500-file, 50 MB version installed into two agent tools, five times (the
// later runs write over the library copy the first one made). Figures:
// - install: page time from the call to the per-target outcome (every blob
//   downloaded, handed to the backend, written into the library and linked
//   into both tools, the installations reported), target 5 s for the
//   median; fails only over twice the target;
// - longest frame: the longest gap between animation frames while an
//   install runs (how long the page stops answering), printed;
// - web process memory: its peak resident size over the runs less its size
//   before the first, against the content size: target under 4 times it;
//   fails only over twice that;
// - processor time: what an install costs the app's processes (the app, its
//   web and network processes; the service left out), against an upload of
//   a directory of the same size (500 files of fresh contents, the same
//   100 KiB each) through the same app: target at most 1.5 times the
//   upload's (medians of five), fails only over twice that. Each process's
//   share is printed.
//
//   scripts/e2e.sh BUILD-DIR install-speed.mjs
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdir, readFile, stat, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";

import { createHome, launchApp, processTree, waitFor } from "./lib/app.mjs";
import { clickSidebarEntry, exec, installProbes } from "./lib/devicePage.mjs";
import { agentSkillsDir, seedStorage } from "./lib/deviceWorld.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const RUNS = 5;
const FILES = 500;
const FILE_BYTES = 100 * 1024;
const CONTENT_MB = (FILES * FILE_BYTES) / (1024 * 1024);
const TARGET_MS = 5000;
const MEMORY_TARGET_FACTOR = 4;
const PROCESSOR_TARGET_RATIO = 1.5;
const EMAIL = "install-speed@example.com";
const TOOLS = ["claude-code", "codex"];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const list = (values) => values.map((t) => t.toFixed(0)).join(", ");

let cloud;
let home;
let app;
let workspaceId;
let lastFile;
let uploadDir;
// Processor time (ms) of each install and each upload, by process name.
const installCpu = [];
before(async () => {
  cloud = await startCloud();
  const files = Array.from({ length: FILES }, (_, i) =>
    i === 0
      ? { path: "SKILL.md", text: "---\nname: Bulk\ndescription: A large skill\n---\n\n# Bulk\n" }
      : { path: `assets/part-${String(i).padStart(3, "0")}.dat`, base64: randomBytes(FILE_BYTES).toString("base64") },
  );
  lastFile = files.at(-1);
  const seeded = await cloud.admin("POST", "/seed", {
    config: { maxBlobBytes: 67108864 },
    users: [{ email: EMAIL, username: "Speed" }],
    skills: [{ workspace: `personal:${EMAIL}`, name: "Bulk", slug: "bulk", versions: [{ versionNo: "1.0.0", files }] }],
  });
  workspaceId = seeded.users[0].personalWorkspaceId;
  home = await createHome();
  for (const tool of TOOLS) await mkdir(agentSkillsDir(home, tool), { recursive: true });
  home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
  app = await launchApp("install-speed", { home });
  await seedStorage(app, {});
  await installProbes(app);
  await signInByEmail(app, EMAIL, "Speed");
  await clickSidebarEntry(app, "Claude Code");
  await waitFor(() => exec(app, `return !!window.__tarnixHooks?.cloudInstall;`), "the install hook");
  uploadDir = path.join(home.dirs.HOME, "work", "bulk-upload");
});
after(async () => {
  await app?.close();
  await cloud?.stop();
  await home?.remove();
});

async function webProcessMemory() {
  const web = (await processTree(app.appPids)).filter((p) => p.cmdline.includes("WebKitWebProcess"));
  let rss = 0;
  let peak = 0;
  for (const proc of web) {
    const status = await readFile(`/proc/${proc.pid}/status`, "utf8").catch(() => "");
    rss += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
    peak += Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
  }
  return { rss, peak, count: web.length };
}

// Processor time (ms) spent so far by the app and the processes it started
// (its web view's), by process name: what the user's machine pays, which
// the wall time shows only on an otherwise idle machine.
async function processorTime() {
  const spent = {};
  for (const { pid } of await processTree(app.appPids)) {
    const stat = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => null);
    if (stat === null) continue;
    const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    // utime and stime, in clock ticks of 10 ms.
    spent[name] = (spent[name] ?? 0) + (Number(fields[11]) + Number(fields[12])) * 10;
  }
  return spent;
}

// What was spent between two readings, by process name and in all.
function spentBetween(before, after) {
  const spent = { total: 0 };
  for (const [name, ms] of Object.entries(after)) {
    spent[name] = ms - (before[name] ?? 0);
    spent.total += spent[name];
  }
  return spent;
}

const medianBy = (runs) => {
  const names = new Set(runs.flatMap((run) => Object.keys(run)));
  return Object.fromEntries([...names].map((name) => [name, median(runs.map((run) => run[name] ?? 0))]));
};
const described = (spent) =>
  Object.entries(spent)
    .filter(([, ms]) => ms > 0)
    .map(([name, ms]) => `${name} ${ms.toFixed(0)} ms`)
    .join(", ");

// One install; answers { ms, longestFrame } in milliseconds.
async function installOnce() {
  const cpuBefore = await processorTime();
  // Started in the page and polled: one install may outlast a script's time-out.
  await exec(
    app,
    `const frames = [];
     const run = (window.__e2eInstall = { done: false });
     const frame = (at) => { frames.push(at); if (!run.done) requestAnimationFrame(frame); };
     requestAnimationFrame(frame);
     const started = performance.now();
     window.__tarnixHooks.cloudInstall.install(arguments[0]).then(
       (outcomes) => {
         const ms = performance.now() - started;
         let longestFrame = 0;
         for (let i = 1; i < frames.length; i++) longestFrame = Math.max(longestFrame, frames[i] - frames[i - 1]);
         Object.assign(run, { done: true, value: { ms, longestFrame, frames: frames.length, phases: outcomes.phases, outcomes: [...outcomes] } });
       },
       (error) => Object.assign(run, { done: true, error: String(error) }),
     );`,
    [{ workspaceId, workspaceType: "personal", slug: "bulk", toolTypes: TOOLS }],
  );
  const result = await waitFor(() => exec(app, `return window.__e2eInstall.done ? window.__e2eInstall : null;`), "the install's outcome", { timeoutMs: 120_000, intervalMs: 200 });
  assert.equal(result.error, undefined, result.error);
  installCpu.push(spentBetween(cpuBefore, await processorTime()));
  const { outcomes, ...figures } = result.value;
  console.log(`  run: ${JSON.stringify(figures)}, processor: ${described(installCpu.at(-1))}`);
  assert.deepEqual(outcomes.map((o) => [o.success, o.error]), TOOLS.map(() => [true, null]));
  return figures;
}

test(`a ${FILES}-file, ${CONTENT_MB} MB version installs into two agents within ${TARGET_MS} ms (fails over ${2 * TARGET_MS} ms)`, async () => {
  const before = await webProcessMemory();
  const times = [];
  const frames = [];
  for (let i = 0; i < RUNS; i++) {
    const { ms, longestFrame } = await installOnce();
    times.push(ms);
    frames.push(longestFrame);
  }
  const afterRuns = await webProcessMemory();
  for (const tool of TOOLS) {
    const written = path.join(agentSkillsDir(home, tool), "bulk", lastFile.path);
    assert.equal((await stat(written)).size, FILE_BYTES, `${tool}: the last file on disk`);
  }
  console.log(`cloud install, ${FILES} files / ${CONTENT_MB} MB into ${TOOLS.length} agents: ${list(times)} ms, median ${median(times).toFixed(0)} ms (target ${TARGET_MS})`);
  console.log(`cloud install: longest frame while installing ${list(frames)} ms, median ${median(frames).toFixed(0)} ms`);
  console.log(
    `cloud install: web process resident ${before.rss.toFixed(0)} MB before, peak ${afterRuns.peak.toFixed(0)} MB (growth ${(afterRuns.peak - before.rss).toFixed(0)} MB, ${((afterRuns.peak - before.rss) / CONTENT_MB).toFixed(1)}x the ${CONTENT_MB} MB content, target under ${MEMORY_TARGET_FACTOR}x; ${afterRuns.count} process)`,
  );
  assert.ok(median(times) <= 2 * TARGET_MS, `install: median ${median(times).toFixed(0)} ms`);
  const growth = (afterRuns.peak - before.rss) / CONTENT_MB;
  assert.ok(growth <= 2 * MEMORY_TARGET_FACTOR, `web process memory: ${growth.toFixed(1)}x the content`);
});

// New contents for every file but SKILL.md: the same sizes and paths as the
// version installed.
async function writeUploadContents(run) {
  await writeFile(path.join(uploadDir, "SKILL.md"), `---\nname: Bulk Upload\ndescription: run ${run}\n---\n\n# Bulk\n`);
  if (run === 0) await mkdir(path.join(uploadDir, "assets"), { recursive: true });
  for (let i = 1; i < FILES; i++) {
    await writeFile(path.join(uploadDir, "assets", `part-${String(i).padStart(3, "0")}.dat`), randomBytes(FILE_BYTES));
  }
}

test(`an install costs at most ${PROCESSOR_TARGET_RATIO}x the processor time of an upload of the same size (fails over ${2 * PROCESSOR_TARGET_RATIO}x)`, async () => {
  assert.equal(installCpu.length, RUNS, "the installs ran first");
  await mkdir(uploadDir, { recursive: true });
  await waitFor(() => exec(app, `return !!window.__tarnixHooks?.upload;`), "the upload hook");
  const uploadCpu = [];
  let cloudSkillId = null;
  for (let run = 0; run < RUNS; run++) {
    await writeUploadContents(run);
    const before = await processorTime();
    await exec(
      app,
      `const run = (window.__e2eUpload = { done: false });
       window.__tarnixHooks.upload.uploadDirectory(arguments[0]).then(
         (value) => Object.assign(run, { done: true, value }),
         (error) => Object.assign(run, { done: true, error: String(error?.message ?? error) }),
       );`,
      [{ path: uploadDir, name: "Bulk Upload", workspaceId, versionNo: `1.${run}.0`, cloudSkillId }],
    );
    const result = await waitFor(() => exec(app, `return window.__e2eUpload.done ? window.__e2eUpload : null;`), "the upload's outcome", {
      timeoutMs: 120_000,
      intervalMs: 200,
    });
    assert.equal(result.error, undefined, result.error);
    uploadCpu.push(spentBetween(before, await processorTime()));
    cloudSkillId = result.value.cloudSkillId;
    console.log(`  upload run ${run}: ${result.value.ms.toFixed(0)} ms, processor: ${described(uploadCpu.at(-1))}`);
  }
  const install = medianBy(installCpu);
  const upload = medianBy(uploadCpu);
  const ratio = install.total / upload.total;
  console.log(`cloud install processor time, medians: ${described(install)}`);
  console.log(`upload of the same size, processor time, medians: ${described(upload)}`);
  console.log(`cloud install / upload processor time: ${ratio.toFixed(2)}x (target ${PROCESSOR_TARGET_RATIO}x)`);
  assert.ok(ratio <= 2 * PROCESSOR_TARGET_RATIO, `install processor time ${ratio.toFixed(2)}x the upload's`);
});

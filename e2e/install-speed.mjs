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
//   fails only over twice that.
//
//   scripts/e2e.sh BUILD-DIR install-speed.mjs
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdir, readFile, stat } from "node:fs/promises";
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
const EMAIL = "install-speed@example.com";
const TOOLS = ["claude-code", "codex"];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const list = (values) => values.map((t) => t.toFixed(0)).join(", ");

let cloud;
let home;
let app;
let workspaceId;
let lastFile;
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

// One install; answers { ms, longestFrame } in milliseconds.
async function installOnce() {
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
  const { outcomes, ...figures } = result.value;
  console.log(`  run: ${JSON.stringify(figures)}`);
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

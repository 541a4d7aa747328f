// Uploading a large skill directory in the real app to the project's
// loopback cloud service (one service and one app start): a 2,000-file,
// 50 MB directory on this machine, its manifest from the backend and its
// files sent by the backend. Figures (medians of five runs, page time
// from the call to the published version):
// - upload: fresh contents each run (every file sent); target 5 s, fails
//   only over twice the target;
// - repeat: the same contents again onto the same cloud skill (the session
//   skips every blob, the version is reused); target 1 s, fails only over
//   twice the target.
//
//   scripts/e2e.sh BUILD-DIR upload-speed.mjs
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";

import { createHome, launchApp, processTree, waitFor } from "./lib/app.mjs";
import { exec, installProbes } from "./lib/devicePage.mjs";
import { seedStorage } from "./lib/deviceWorld.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const RUNS = 5;
const FILES = 2000;
const CONTENT_BYTES = 50 * 1000 * 1000;
const FILE_BYTES = Math.floor(CONTENT_BYTES / FILES);
const UPLOAD_TARGET_MS = 5000;
const REPEAT_TARGET_MS = 1000;
const EMAIL = "upload-speed@example.com";
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const list = (values) => values.map((t) => t.toFixed(0)).join(", ");

let cloud;
let home;
let app;
let workspaceId;
let skillDir;

// New contents for every file but SKILL.md (same sizes, same paths).
async function writeContents(run) {
  await writeFile(path.join(skillDir, "SKILL.md"), `---\nname: Bulk Upload\ndescription: run ${run}\n---\n\n# Bulk\n`);
  for (let i = 1; i < FILES; i++) {
    const dir = path.join(skillDir, "assets", String(Math.floor(i / 100)).padStart(2, "0"));
    if (run === 0 && i % 100 <= 1) await mkdir(dir, { recursive: true });
    await writeFile(path.join(dir, `part-${String(i).padStart(4, "0")}.dat`), randomBytes(FILE_BYTES));
  }
}

before(async () => {
  cloud = await startCloud();
  const seeded = await cloud.admin("POST", "/seed", { users: [{ email: EMAIL, username: "Speed" }] });
  workspaceId = seeded.users[0].personalWorkspaceId;
  home = await createHome();
  skillDir = path.join(home.dirs.HOME, "work", "bulk-upload");
  await mkdir(skillDir, { recursive: true });
  home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
  app = await launchApp("upload-speed", { home });
  await seedStorage(app, {});
  await installProbes(app);
  await signInByEmail(app, EMAIL, "Speed");
  await waitFor(() => exec(app, `return !!window.__tarnixHooks?.upload;`), "the upload hook");
});
after(async () => {
  await app?.close();
  await cloud?.stop();
  await home?.remove();
});

// Processor time (ms) spent so far by the app, its web view's processes and
// the service, by process name: the work an upload costs, which the wall
// time shows only on an otherwise idle machine.
async function processorTime() {
  const procs = [...(await processTree(app.appPids)), { pid: cloud.proc.pid }];
  const spent = {};
  for (const { pid } of procs) {
    const stat = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => null);
    if (stat === null) continue;
    const name = pid === cloud.proc.pid ? "service" : stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    // utime and stime, in clock ticks of 10 ms.
    spent[name] = (spent[name] ?? 0) + (Number(fields[11]) + Number(fields[12])) * 10;
  }
  return spent;
}

// One upload; answers the page's figures.
async function uploadOnce(request) {
  // Started in the page and polled: one upload may outlast a script's time-out.
  await exec(
    app,
    `const run = (window.__e2eUpload = { done: false });
     window.__tarnixHooks.upload.uploadDirectory(arguments[0]).then(
       (value) => Object.assign(run, { done: true, value }),
       (error) => Object.assign(run, { done: true, error: String(error?.message ?? error) }),
     );`,
    [request],
  );
  const result = await waitFor(() => exec(app, `return window.__e2eUpload.done ? window.__e2eUpload : null;`), "the upload's outcome", {
    timeoutMs: 120_000,
    intervalMs: 100,
  });
  assert.equal(result.error, undefined, result.error);
  return result.value;
}

async function blobPuts() {
  const { requests } = await cloud.admin("GET", "/requests");
  return requests.filter((r) => r.method === "PUT" && r.path.startsWith("/v1/blobs/")).length;
}

test(`a ${FILES}-file, ${CONTENT_BYTES / 1e6} MB directory uploads within ${UPLOAD_TARGET_MS} ms, and again unchanged within ${REPEAT_TARGET_MS} ms`, async () => {
  const uploads = [];
  const repeats = [];
  const parts = { manifestMs: [], putsMs: [], afterPutsMs: [] };
  const processor = {};
  let cloudSkillId = null;
  for (let run = 0; run < RUNS; run++) {
    await writeContents(run);
    await cloud.admin("DELETE", "/requests");
    const spentBefore = await processorTime();
    const fresh = await uploadOnce({ path: skillDir, name: "Bulk Upload", workspaceId, versionNo: `1.${run}.0`, cloudSkillId });
    const spent = await processorTime();
    let total = 0;
    for (const [name, ms] of Object.entries(spent)) {
      (processor[name] ??= []).push(ms - (spentBefore[name] ?? 0));
      total += ms - (spentBefore[name] ?? 0);
    }
    (processor.total ??= []).push(total);
    cloudSkillId = fresh.cloudSkillId;
    assert.equal(fresh.files, FILES);
    assert.equal(await blobPuts(), FILES, "every file of new contents is sent");
    console.log(`  upload run ${run}: ${JSON.stringify(fresh)}`);
    uploads.push(fresh.ms);
    for (const key of Object.keys(parts)) parts[key].push(fresh[key] ?? 0);

    await cloud.admin("DELETE", "/requests");
    const again = await uploadOnce({ path: skillDir, name: "Bulk Upload", workspaceId, versionNo: `1.${run}.0`, cloudSkillId });
    assert.equal(again.cloudVersionId, fresh.cloudVersionId, "the unchanged contents reuse the version");
    assert.equal(await blobPuts(), 0, "nothing is sent again");
    console.log(`  repeat run ${run}: ${JSON.stringify(again)}`);
    repeats.push(again.ms);
  }
  const versions = await cloud.ok("GET", `/v1/workspaces/${workspaceId}/skills/${cloudSkillId}/versions`, { token: await tokenOf() });
  assert.equal(versions.length, RUNS);
  assert.ok(versions.every((v) => v.manifest.rootPath === "Bulk Upload"), "no path of this machine in a stored manifest");
  console.log(`upload, ${FILES} files / ${CONTENT_BYTES / 1e6} MB: ${list(uploads)} ms, median ${median(uploads).toFixed(0)} ms (target ${UPLOAD_TARGET_MS})`);
  // Where a fresh upload's time goes.
  console.log(
    `upload breakdown, medians: ${Object.entries(parts)
      .map(([key, values]) => `${key.replace(/Ms$/, "")} ${median(values).toFixed(0)} ms`)
      .join(", ")}`,
  );
  console.log(
    `upload processor time, medians: ${Object.entries(processor)
      .filter(([, values]) => values.length === RUNS && median(values) > 0)
      .map(([name, values]) => `${name} ${median(values).toFixed(0)} ms`)
      .join(", ")}`,
  );
  console.log(`upload again, unchanged: ${list(repeats)} ms, median ${median(repeats).toFixed(0)} ms (target ${REPEAT_TARGET_MS})`);
  assert.ok(median(uploads) <= 2 * UPLOAD_TARGET_MS, `upload: median ${median(uploads).toFixed(0)} ms`);
  assert.ok(median(repeats) <= 2 * REPEAT_TARGET_MS, `repeat: median ${median(repeats).toFixed(0)} ms`);
});

async function tokenOf() {
  const session = await cloud.admin("POST", "/session", { user: EMAIL });
  return session.accessToken;
}

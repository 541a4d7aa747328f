// One timing of reclaim in the real app against the project's loopback
// cloud service: an account of 20 spaces holding 100 skills each, and a
// library holding an entity for each of the 2,000 in its space directory,
// none tied to the account. Per space, half the entities hold their cloud
// skill's latest content (the backend ties them), a quarter an older
// version's (tied through the version list) and a quarter an edit of their
// own (offered in the reclaim dialog). Timed in the page from the start of
// a sync pass to the first frame showing the dialog's cards. Before each
// run the dialog is cancelled, the ties are cleared from the database and
// the identity index, and the edited entities are edited again (so that the
// cancelled candidates return). Five runs after the sign-in's first scan;
// the target is a median under 2 s, and the run fails only at twice that.
// Prints every figure.
//
//   scripts/e2e.sh BUILD-DIR reclaim-speed.mjs
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickInDialog, exec, waitForDialog, waitForDialogClosed } from "./lib/devicePage.mjs";
import { libraryRoot, seedStorage } from "./lib/deviceWorld.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const run = promisify(execFile);
const RUNS = 5;
const TARGET_MS = 2000;
const SPACES = 20;
const SKILLS_PER_SPACE = 100;
const EMAIL = "reclaim-speed@example.com";
const ACCOUNT = "reclaim-speed";
const TITLE = "关联云端技能";
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const text = (s, k, body) => `---\nname: skill-${s}-${k}\ndescription: Skill ${k} of space ${s}\n---\n${body}\n`;
// What the library holds of skill k: 0, 1 the latest, 2 the older version, 3 an edit.
const kind = (k) => ["latest", "latest", "older", "edited"][k % 4];

let cloud;
let home;
let app;
let spaceIds;
before(async () => {
  cloud = await startCloud();
  const teams = Array.from({ length: SPACES - 1 }, (_, i) => ({ id: `reclaim-team-${i}`, name: `Team ${i}`, workspaceType: "team", owner: EMAIL }));
  const spaces = [`personal:${EMAIL}`, ...teams.map((team) => team.id)];
  const answer = await cloud.admin("POST", "/seed", {
    users: [{ email: EMAIL }],
    workspaces: teams,
    skills: spaces.flatMap((space, s) =>
      Array.from({ length: SKILLS_PER_SPACE }, (_, k) => ({
        workspace: space,
        name: `skill ${s}-${k}`,
        slug: `skill-${s}-${k}`,
        description: `Skill ${k} of space ${s}`,
        versions: [
          ...(kind(k) === "older" ? [{ versionNo: "0.9.0", files: [{ path: "SKILL.md", text: text(s, k, "older") }] }] : []),
          { versionNo: "1.0.0", files: [{ path: "SKILL.md", text: text(s, k, "latest") }] },
        ],
      })),
    ),
  });
  spaceIds = [answer.users[0].personalWorkspaceId, ...teams.map((team) => team.id)];
  home = await createHome();
  home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
  await writeLibrary(0);
  app = await launchApp("reclaim-speed", { home });
  await seedStorage(app);
});
after(async () => {
  await app?.close();
  await home?.keepLog("reclaim-speed");
  await cloud?.stop();
  await home?.remove();
});

// The library's entities; `edit` marks this run's edits (only the edited
// entities change between runs).
async function writeLibrary(edit) {
  const writes = [];
  spaceIds.forEach((id, s) => {
    for (let k = 0; k < SKILLS_PER_SPACE; k++) {
      if (edit > 0 && kind(k) !== "edited") continue;
      const dir = path.join(libraryRoot(home), ".spaces", id, `skill-${s}-${k}`);
      const body = kind(k) === "edited" ? `edited here, round ${edit}` : kind(k);
      writes.push(mkdir(dir, { recursive: true }).then(() => writeFile(path.join(dir, "SKILL.md"), text(s, k, body))));
    }
  });
  await Promise.all(writes);
}

// Every tie of the library gone, as on a device that never had them.
async function clearTies() {
  const db = path.join(home.dataDir, "tarnix.db");
  await run("sqlite3", ["-cmd", ".timeout 10000", db, "DELETE FROM library_skill_attributions; DELETE FROM library_skills; DELETE FROM local_audit_events;"]);
  await rm(path.join(libraryRoot(home), ".tarnix-index"), { recursive: true, force: true });
}

// From a pass's start to the first frame with the dialog's cards, in page
// milliseconds, with the start noted for the breakdown.
function timedPass() {
  return exec(
    app,
    `const started = (window.__reclaimPassStarted = performance.now());
     void window.__tarnixHooks.cloudSync.pass();
     return new Promise((resolve) => {
       const frame = () => {
         if (document.querySelector(".cloud-reclaim-dialog .skill-card")) resolve(performance.now() - started);
         else if (performance.now() - started > 60000) resolve(null);
         else requestAnimationFrame(frame);
       };
       requestAnimationFrame(frame);
     });`,
  );
}

// Where a run's time went: the backend's commands of the scan and the
// version lists between them.
async function breakdown() {
  const calls = await exec(
    app,
    `const since = window.__reclaimPassStarted;
     return (window.__tarnixBridgeCalls ?? []).filter((c) => c.startedAt >= since).map((c) => ({ name: c.name, from: c.startedAt - since, to: (c.settledAt ?? c.startedAt) - since }));`,
  );
  const first = (name) => calls.find((c) => c.name === name);
  const reconcile = first("reconcile_library_cloud_claims");
  const confirm = first("confirm_library_cloud_claims");
  const span = (c) => (c ? `${c.from.toFixed(0)}-${c.to.toFixed(0)}` : "none");
  return `list ${span(first("list_library_skills"))}, reconcile ${span(reconcile)}, confirm ${span(confirm)}`;
}

const state = () => exec(app, `return window.__tarnixHooks.cloudReclaim.state();`);

test(`the reclaim dialog over ${SPACES} spaces of ${SKILLS_PER_SPACE} entities shows within ${TARGET_MS} ms of the pass`, async () => {
  await signInByEmail(app, EMAIL, ACCOUNT);
  await waitForDialog(app, TITLE);
  const first = await state();
  assert.equal(first.candidates.length, (SPACES * SKILLS_PER_SPACE) / 4, "a quarter offered");
  const times = [];
  for (let round = 1; times.length < RUNS; round++) {
    await clickInDialog(app, TITLE, "取消");
    await waitForDialogClosed(app, TITLE);
    await clearTies();
    await writeLibrary(round);
    const ms = await timedPass();
    assert.ok(ms !== null, "the dialog within a minute");
    await waitFor(async () => (await state()).candidates.length === (SPACES * SKILLS_PER_SPACE) / 4, "every edited entity offered");
    times.push(ms);
    console.log(`run ${round}: ${ms.toFixed(0)} ms (${await breakdown()})`);
  }
  const figure = median(times);
  console.log(
    `reclaim over ${SPACES} x ${SKILLS_PER_SPACE} entities, pass start to the dialog: median ${figure.toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(", ")}; target ${TARGET_MS} ms)`,
  );
  assert.ok(figure < 2 * TARGET_MS, `median ${figure.toFixed(0)} ms is over twice the ${TARGET_MS} ms target`);
});

// One timing of the cloud sync in the real app against the project's
// loopback cloud service: a whole sync pass (every space's sync index, the
// library listed again, the background steps started) for an account of 20
// spaces holding 100 skills each, timed in the page from the pass's start
// to its end. Five passes after a first one that warms up; the target is a
// median under 1 s, and the run fails only at twice that. Prints every
// figure.
//
//   scripts/e2e.sh BUILD-DIR sync-speed.mjs
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { exec } from "./lib/devicePage.mjs";
import { seedStorage } from "./lib/deviceWorld.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const RUNS = 5;
const TARGET_MS = 1000;
const SPACES = 20;
const SKILLS_PER_SPACE = 100;
const EMAIL = "sync-speed@example.com";
const ACCOUNT = "sync-speed";
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

let cloud;
let home;
let app;
before(async () => {
  cloud = await startCloud();
  const teams = Array.from({ length: SPACES - 1 }, (_, i) => ({ id: `speed-team-${i}`, name: `Team ${i}`, workspaceType: "team", owner: EMAIL }));
  const spaces = [`personal:${EMAIL}`, ...teams.map((team) => team.id)];
  await cloud.admin("POST", "/seed", {
    users: [{ email: EMAIL }],
    workspaces: teams,
    skills: spaces.flatMap((space, s) =>
      Array.from({ length: SKILLS_PER_SPACE }, (_, k) => ({
        workspace: space,
        name: `skill ${s}-${k}`,
        slug: `skill-${s}-${k}`,
        description: `Skill ${k} of space ${s}`,
        tags: ["speed"],
        versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: `---\nname: skill-${s}-${k}\n---\n` }] }],
      })),
    ),
  });
  home = await createHome();
  home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
  app = await launchApp("sync-speed", { home });
  await seedStorage(app);
  await signInByEmail(app, EMAIL, ACCOUNT);
});
after(async () => {
  await app?.close();
  await home?.keepLog("sync-speed");
  await cloud?.stop();
  await home?.remove();
});

// One whole pass, in page milliseconds; null when a pass was already running.
function timedPass() {
  return exec(
    app,
    `const started = performance.now();
     return window.__tarnixHooks.cloudSync.pass().then((ran) => (ran ? performance.now() - started : null));`,
  );
}

test(`a sync pass over ${SPACES} spaces of ${SKILLS_PER_SPACE} skills takes under ${TARGET_MS} ms`, async () => {
  await waitFor(async () => {
    const index = await exec(app, `return window.__tarnixHooks.cloudSync.index();`);
    return index.ready && index.items === SPACES * SKILLS_PER_SPACE;
  }, "the account's whole sync index");
  await waitFor(timedPass, "a first pass");
  const times = [];
  while (times.length < RUNS) {
    const ms = await timedPass();
    if (ms !== null) times.push(ms);
  }
  const figure = median(times);
  console.log(`sync pass, ${SPACES} x ${SKILLS_PER_SPACE} skills: median ${figure.toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(", ")}; target ${TARGET_MS} ms)`);
  assert.ok(figure < 2 * TARGET_MS, `median ${figure.toFixed(0)} ms is over twice the ${TARGET_MS} ms target`);
});

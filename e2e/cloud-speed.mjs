// Two timings of the cloud account against the project's loopback cloud
// service (one service for the file), in the real app:
// - sign-in: from the service's answer to the sign-in (the end of the
//   verification-session response, in page time) to the animation frame
//   whose sidebar shows the account and its spaces (the personal space and
//   the account's two team spaces). Five sign-ins by e-mail code in one app
//   session, signed out between them; the target is a median under 300 ms.
// - start-up: a signed-in start (the home of those sign-ins, which refreshes
//   its session from the token file as it starts) beside a signed-out start
//   (a fresh empty home), both run as a user starts them (no automation) and
//   timed from process start until the interface's ready report reaches the
//   backend ("window main shown"). Five pairs, the order alternating; the
//   target is a ratio of medians of at most 1.2.
// Prints every figure; each fails only at twice its target.
//
//   scripts/e2e.sh BUILD-DIR cloud-speed.mjs
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";

import { BINARY, createHome, launchApp, waitFor } from "./lib/app.mjs";
import { chooseAccountMenuItem, waitForAccount } from "./lib/cloudAccount.mjs";
import { clickInDialog, exec, waitForDialog } from "./lib/devicePage.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const RUNS = 5;
const SIGN_IN_TARGET_MS = 300;
const START_TARGET_RATIO = 1.2;
const GIVE_UP_MS = 30_000;
const EMAIL = "speed-e2e@example.com";
const NAME = "Speed";
const TEAMS = ["Speed Team A", "Speed Team B"];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const list = (values) => values.map((t) => t.toFixed(0)).join(", ");

let cloud;
let home;
const spareHomes = [];
before(async () => {
  cloud = await startCloud();
  await cloud.admin("POST", "/seed", {
    users: [{ email: EMAIL, username: NAME }],
    workspaces: TEAMS.map((name) => ({ name, workspaceType: "team", owner: EMAIL })),
  });
  home = await createHome();
  home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
});
after(async () => {
  await cloud?.stop();
  await home?.remove();
  for (const spare of spareHomes) await spare.remove();
});

// One sign-in by e-mail code; answers the milliseconds from the service's
// answer to the frame that shows the account and its spaces.
async function signIn(app) {
  // Checked at every animation frame, before it is drawn: the first frame
  // whose sidebar holds the account and every space.
  await exec(
    app,
    `performance.clearResourceTimings();
     performance.clearMeasures();
     window.__e2eShown = null;
     const expected = arguments[0];
     const frame = () => {
       const name = document.querySelector(".sidebar__account-name")?.textContent.trim();
       const spaces = [...document.querySelectorAll(".sidebar__space-name")].map((e) => e.textContent.trim());
       const personal = document.querySelector(".sidebar__space--personal") !== null;
       if (name === expected.name && personal && expected.teams.every((team) => spaces.includes(team))) {
         window.__e2eShown = performance.now();
         return;
       }
       requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);`,
    [{ name: NAME, teams: TEAMS }],
  );
  await signInByEmail(app, EMAIL, NAME);
  const timing = await waitFor(
    () =>
      exec(
        app,
        `const answer = performance.getEntriesByType("measure").filter((e) => e.name.endsWith("/v1/auth/verification-session")).at(-1);
         return window.__e2eShown !== null && answer ? { answer: (answer.startTime + answer.duration), shown: window.__e2eShown } : null;`,
      ),
    "the account and its spaces in the sidebar",
  );
  return timing.shown - timing.answer;
}

async function signOut(app) {
  await chooseAccountMenuItem(app, NAME, "退出登录");
  await waitForDialog(app, "退出当前账户");
  await clickInDialog(app, "退出当前账户", "退出登录");
  await waitForAccount(app, "点击登录");
}

test(`from the sign-in answer to the account and its spaces in the sidebar under ${SIGN_IN_TARGET_MS} ms (fails over ${2 * SIGN_IN_TARGET_MS} ms)`, async () => {
  const app = await launchApp("cloud-speed-signin", { home });
  const times = [];
  try {
    for (let i = 0; i < RUNS; i++) {
      if (i > 0) await signOut(app);
      times.push(await signIn(app));
    }
  } finally {
    await app.close();
  }
  console.log(`sign-in: answer to sidebar median ${median(times).toFixed(0)} ms (${list(times)})`);
  assert.ok(median(times) <= 2 * SIGN_IN_TARGET_MS, `the sidebar shows the account ${median(times).toFixed(0)} ms after the answer`);
});

// Milliseconds from spawning the app in `env` until its ready report.
// `settled`, when given, is awaited before the app is stopped.
async function oneStart(env, settled) {
  const started = performance.now();
  const child = spawn(BINARY, [], { env, stdio: ["ignore", "pipe", "ignore"] });
  try {
    const time = await new Promise((resolve, reject) => {
      let seen = "";
      const timer = setTimeout(() => reject(new Error("the interface never reported ready")), GIVE_UP_MS);
      child.stdout.on("data", (chunk) => {
        const at = performance.now();
        seen = (seen + chunk.toString()).slice(-4096);
        if (/window main shown/.test(seen)) {
          clearTimeout(timer);
          resolve(at - started);
        }
      });
      child.once("exit", (code) => {
        clearTimeout(timer);
        reject(new Error(`the app exited with ${code}`));
      });
    });
    if (settled) await settled();
    return time;
  } finally {
    const ended = new Promise((resolve) => child.once("exit", resolve));
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
    await ended;
    clearTimeout(timer);
    await sleep(300); // the web view's helper processes end once the app has gone
  }
}

test(`a signed-in start within ${START_TARGET_RATIO}x a signed-out start (fails over ${2 * START_TARGET_RATIO}x)`, async () => {
  const tokenFile = path.join(home.dataDir, "refresh-token");
  const token = () => readFile(tokenFile, "utf8").catch(() => null);
  // The start-up refresh rotates the stored token: the app is stopped only
  // once it has stored the new one, so the next start is signed in as well.
  const signedInStart = async () => {
    const before = await token();
    assert.ok(before, "the home holds a refresh token");
    return oneStart(home.env, () =>
      waitFor(async () => {
        const now = await token();
        return now !== null && now !== before;
      }, "the refreshed token stored"),
    );
  };
  const signedOutStart = async () => {
    const fresh = await createHome();
    spareHomes.push(fresh);
    fresh.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    return oneStart(fresh.env);
  };
  const signedIn = [];
  const signedOut = [];
  for (let i = 0; i < RUNS; i++) {
    if (i % 2 === 0) {
      signedIn.push(await signedInStart());
      signedOut.push(await signedOutStart());
    } else {
      signedOut.push(await signedOutStart());
      signedIn.push(await signedInStart());
    }
  }
  // Each signed-in start refreshed with the stored token, and none was refused.
  const refreshes = (await cloud.admin("GET", "/requests")).requests.filter((r) => r.path === "/v1/auth/refresh");
  assert.ok(refreshes.length >= RUNS, `${refreshes.length} start-up refreshes`);
  assert.ok(await token(), "still signed in after the starts");
  const ratio = median(signedIn) / median(signedOut);
  console.log(`start-up: signed in median ${median(signedIn).toFixed(0)} ms (${list(signedIn)})`);
  console.log(`start-up: signed out median ${median(signedOut).toFixed(0)} ms (${list(signedOut)})`);
  console.log(`start-up: ratio ${ratio.toFixed(2)} (target ${START_TARGET_RATIO}, fails over ${2 * START_TARGET_RATIO})`);
  assert.ok(ratio <= 2 * START_TARGET_RATIO, `a signed-in start takes ${ratio.toFixed(2)}x a signed-out one`);
});

// The member dialog of a 500-member team in the real app, against the
// project's loopback cloud service (one service and one app start): five
// openings from the page's "成员管理" button. Each opening loads the members
// again; two figures per opening, in page time:
// - answer: from the end of that members answer to the first animation frame
//   after it whose dialog lists the 500 members (its count, and the rows in
//   view: the list draws only those);
// - open: from the press to the first frame whose dialog lists them.
// Target 200 ms for the median of each; fails only over twice the target.
//
//   scripts/e2e.sh BUILD-DIR members-speed.mjs
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickFound, exec, installProbes } from "./lib/devicePage.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const RUNS = 5;
const MEMBERS = 500;
const TARGET_MS = 200;
const EMAIL = "members-speed@example.com";
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const list = (values) => values.map((t) => t.toFixed(0)).join(", ");

let cloud;
let home;
let app;
before(async () => {
  cloud = await startCloud();
  const people = Array.from({ length: MEMBERS - 1 }, (_, i) => ({ email: `person${i}@example.com`, username: `Person ${i}` }));
  const roles = ["admin", "member", "viewer"];
  await cloud.admin("POST", "/seed", {
    users: [{ email: EMAIL, username: "Speed" }, ...people],
    workspaces: [
      {
        id: "team-big",
        name: "Big Team",
        workspaceType: "team",
        owner: EMAIL,
        members: people.map((p, i) => ({ user: p.email, role: roles[i % 3] })),
      },
    ],
  });
  home = await createHome();
  home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
  app = await launchApp("members-speed", { home });
  await installProbes(app);
  await signInByEmail(app, EMAIL, "Speed");
  await clickFound(
    app,
    `return [...document.querySelectorAll(".sidebar .sidebar__space-name")].find((e) => e.textContent.trim() === "Big Team")?.closest("button") || null;`,
    [],
    "Big Team in the sidebar",
  );
  await waitFor(
    () => exec(app, `return [...document.querySelectorAll(".team-space-page .page-header__actions button")].some((b) => b.textContent.trim() === "成员管理");`),
    "the manage button",
  );
});
after(async () => {
  await app?.close();
  await cloud?.stop();
  await home?.remove();
});

// Opens the dialog once; answers { answer, open } in milliseconds.
async function openOnce() {
  await exec(
    app,
    `performance.clearResourceTimings();
     performance.clearMeasures();
     const timing = (window.__e2eMembers = { pressed: null, frames: [] });
     const frame = () => {
       const title = document.querySelector(".team-manage-dialog__members-title")?.textContent.trim();
       const rows = document.querySelectorAll(".team-manage-dialog .team-manage-dialog__member-row").length;
       if (title === "成员(${MEMBERS})" && rows > 0) timing.frames.push(performance.now());
       if (timing.frames.length < 120) requestAnimationFrame(frame);
     };
     requestAnimationFrame(frame);
     const button = [...document.querySelectorAll(".team-space-page .page-header__actions button")].find((b) => b.textContent.trim() === "成员管理");
     timing.pressed = performance.now();
     button.click();`,
  );
  const timing = await waitFor(
    () =>
      exec(
        app,
        `const timing = window.__e2eMembers;
         const answer = performance.getEntriesByType("measure").filter((e) => /\\/v1\\/workspaces\\/team-big\\/members$/.test(e.name)).at(-1);
         if (!answer) return null;
         const after = timing.frames.find((at) => at >= (answer.startTime + answer.duration));
         return after === undefined ? null : { answer: after - (answer.startTime + answer.duration), open: timing.frames[0] - timing.pressed };`,
      ),
    "the dialog listing every member after the answer",
  );
  await exec(app, `document.querySelector(".team-manage-dialog .ui-dialog__close").click();`);
  await waitFor(() => exec(app, `return !document.querySelector(".team-manage-dialog");`), "the dialog closed");
  return timing;
}

test(`the member dialog of a ${MEMBERS}-member team shows within ${TARGET_MS} ms of the list answer (fails over ${2 * TARGET_MS} ms)`, async () => {
  const answers = [];
  const opens = [];
  for (let i = 0; i < RUNS; i++) {
    const { answer, open } = await openOnce();
    answers.push(answer);
    opens.push(open);
  }
  console.log(`member dialog, ${MEMBERS} members: answer to rows ${list(answers)} ms, median ${median(answers).toFixed(0)} ms (target ${TARGET_MS})`);
  console.log(`member dialog, ${MEMBERS} members: press to rows ${list(opens)} ms, median ${median(opens).toFixed(0)} ms (target ${TARGET_MS})`);
  assert.ok(median(answers) <= 2 * TARGET_MS, `answer to rows: median ${median(answers).toFixed(0)} ms`);
  assert.ok(median(opens) <= 2 * TARGET_MS, `press to rows: median ${median(opens).toFixed(0)} ms`);
});

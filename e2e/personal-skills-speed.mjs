// The Personal Skills page of a personal space holding 1,000 skills, in the
// real app against the project's loopback cloud service: the time from the
// catalogue's answer arriving (its response's end, resource timing, of the
// very request whose records the cards show) to the first screen of cards
// painted (a mark the page sets under the test hooks; a figure below zero
// fails the run),
// over five openings of the page with the catalogue loaded afresh; the cards in the page (the masonry
// keeps only those near the viewport); and the card renders of a sync pass
// that changes nothing (none). The target is a median under 300 ms; the run
// fails only at twice that. Prints every figure.
//
//   scripts/e2e.sh BUILD-DIR personal-skills-speed.mjs
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickSidebarEntry, exec } from "./lib/devicePage.mjs";
import { seedStorage } from "./lib/deviceWorld.mjs";
import { clickSidebar, signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const RUNS = 5;
const TARGET_MS = 300;
const SKILLS = 1000;
// A window's worth of cards and the band around it; far below the whole list.
const MAX_CARDS_IN_PAGE = 120;
const EMAIL = "personal-speed@example.com";
const ACCOUNT = "personal-speed";
const MARK = "personal-skills:first-cards";
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

let cloud;
let home;
let app;
before(async () => {
  cloud = await startCloud();
  await cloud.admin("POST", "/seed", {
    users: [{ email: EMAIL }],
    skills: Array.from({ length: SKILLS }, (_, k) => ({
      workspace: `personal:${EMAIL}`,
      name: `skill ${k}`,
      slug: `skill-${k}`,
      description: `Skill number ${k} of the personal space`,
      tags: ["speed"],
      versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: `---\nname: skill-${k}\n---\n` }] }],
    })),
  });
  home = await createHome();
  home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
  app = await launchApp("personal-skills-speed", { home });
  await seedStorage(app);
  await signInByEmail(app, EMAIL, ACCOUNT);
  await clickSidebar(app, "个人空间");
  await waitFor(() => exec(app, `return !!window.__tarnixHooks?.personalSkills;`), "the Personal Skills page");
});
after(async () => {
  await app?.close();
  await home?.keepLog("personal-skills-speed");
  await cloud?.stop();
  await home?.remove();
});

// Opens the page afresh (another page first, the window's catalogue cache
// emptied) and answers the page milliseconds from the catalogue's answer to
// the first cards.
async function timedLoad() {
  await clickSidebarEntry(app, "全局");
  await waitFor(() => exec(app, `return document.querySelector(".main__content")?.dataset.page === "device-skills";`), "the Device Skills page");
  await exec(app, `window.__tarnixHooks.personalSkills.forgetCatalogue(); performance.clearMarks(arguments[0]); performance.clearResourceTimings(); performance.clearMeasures();`, [MARK]);
  await clickSidebar(app, "个人空间");
  const figure = await waitFor(
    () =>
      exec(
        app,
        `const mark = performance.getEntriesByName(arguments[0], "mark")[0];
         if (!mark) return null;
         // The catalogue request whose records the first cards show: sent
         // and answered while that request ran, and no other.
         const request = mark.detail?.request;
         if (!request) return { fault: "the first cards are not tied to a catalogue request of this run" };
         const answers = performance
           .getEntriesByType("measure")
           .filter((entry) => entry.name.includes("/skill-catalog"))
           .filter((entry) => entry.startTime >= request.requestedAt && entry.startTime + entry.duration <= request.answeredAt);
         if (answers.length !== 1) return { fault: answers.length + " catalogue requests in the timings of the cards' request" };
         return { ms: mark.startTime - (answers[0].startTime + answers[0].duration) };`,
        [MARK],
      ),
    "the first screen of cards",
    { timeoutMs: 60_000 },
  );
  assert.equal(figure.fault, undefined);
  // The cards come after the answer they show; a negative figure is a
  // measuring fault, never a fast page.
  assert.ok(figure.ms >= 0, `the first cards ${figure.ms.toFixed(1)} ms before their catalogue's answer`);
  return figure.ms;
}

test(`the first screen of ${SKILLS} cloud skills within ${TARGET_MS} ms of the catalogue`, async () => {
  await timedLoad(); // warms up
  const times = [];
  for (let run = 0; run < RUNS; run++) times.push(await timedLoad());
  const figure = median(times);
  console.log(`personal skills first screen: median ${figure.toFixed(1)} ms (runs: ${times.map((t) => t.toFixed(1)).join(", ")}; target ${TARGET_MS} ms)`);

  const cards = await exec(app, `return document.querySelectorAll(".personal-skills-page .skill-card").length;`);
  console.log(`cards in the page: ${cards} of ${SKILLS}`);
  assert.ok(cards > 0 && cards <= MAX_CARDS_IN_PAGE, `${cards} cards in the page`);

  // A sync pass that changes nothing redraws no card.
  await waitFor(() => exec(app, `return !!window.__tarnixHooks?.cloudSync;`), "the sync hook");
  await waitFor(() => exec(app, `return window.__tarnixHooks.cloudSync.pass();`), "a first pass", { timeoutMs: 60_000 });
  const before = await exec(app, `return window.__tarnixRenderCounts?.["skill-card"] ?? 0;`);
  await waitFor(() => exec(app, `return window.__tarnixHooks.cloudSync.pass();`), "a pass", { timeoutMs: 60_000 });
  // The pass has applied what it fetched; its renders land in the next frames.
  await exec(app, `return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))));`);
  const afterPass = await exec(app, `return window.__tarnixRenderCounts?.["skill-card"] ?? 0;`);
  console.log(`card renders during a pass that changed nothing: ${afterPass - before}`);
  assert.equal(afterPass - before, 0, "cards drawn again by a pass that changed nothing");

  assert.ok(figure < 2 * TARGET_MS, `median ${figure.toFixed(1)} ms is over twice the target of ${TARGET_MS} ms`);
});

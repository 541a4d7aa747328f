// Speed of the Device Skills page with 1,000 library skills linked into the
// 24 agent tools. Each run starts the app at its default page, clicks the
// sidebar's "全局" entry and takes the time from the later of the click and
// the scan answer (`scan_agents` resolving in the page) to the first screen:
// the animation frame after the list holds skill cards and is no longer busy
// (the scan applied and the library's records in hand). Five runs in one
// seeded home; prints each figure and the median, and fails only when the
// median is over twice the 300 ms target. Also checks, and prints, that the
// number of card elements stays bounded, and that a rescan which changes
// nothing renders no card again (the render counter of the test hooks).
//
//   scripts/e2e.sh BUILD-DIR device-speed.mjs
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickSidebarEntry } from "./lib/devicePage.mjs";
import { createSkillCrowd, seedStorage } from "./lib/deviceWorld.mjs";

const SKILLS = 1000;
const RUNS = 5;
const TARGET_MS = 300;
const LIMIT_MS = 2 * TARGET_MS;
// E2E_SPEED_REPORT_ONLY=1 prints the figure without judging it (the other
// checks still hold).
const JUDGE_TIME = process.env.E2E_SPEED_REPORT_ONLY !== "1";
const MAX_CARDS = 150;

let home;
before(async () => {
  home = await createHome();
  await createSkillCrowd(home, SKILLS);
  // The test hooks (bridge call log, render counter) are read from local
  // storage when the page loads; it persists in the home between starts.
  const app = await launchApp("device-speed-seed", { home });
  try {
    await seedStorage(app, { hooks: true });
  } finally {
    await app.close();
  }
});
after(async () => {
  await home?.remove();
});

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Installs, before the click, the marks of one run: when the click came,
// the frame that drew the first cards and the one that drew the first screen.
async function armRun(app) {
  await app.session.execute(`
    const marks = (window.__e2eSpeed = { firstCards: null, firstScreen: null, clickedAt: null, frames: [] });
    document.addEventListener("click", () => { if (marks.clickedAt === null) marks.clickedAt = performance.now(); }, { capture: true, once: true });
    // Checked at every animation frame, before the frame is drawn: the first
    // frame whose document holds skill cards in the list draws the first
    // cards; the first one that, after the page's scan answered, also finds
    // the list no longer busy (scan applied, library records in hand) draws
    // the first screen. Frame times are kept, to tell a busy main thread
    // from waiting.
    const frame = (at) => {
      marks.frames.push(at);
      const now = performance.now();
      const list = document.querySelector(".device-skills__list");
      const cards = !!list && !!list.querySelector(".skill-card");
      if (cards && marks.firstCards === null) marks.firstCards = now;
      const scanned = marks.clickedAt !== null && (window.__tarnixBridgeCalls || []).some(
        (c) => c.name === "scan_agents" && c.ok && c.startedAt >= marks.clickedAt);
      if (cards && scanned && list.getAttribute("aria-busy") !== "true") {
        marks.firstScreen = now;
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);`);
}

async function oneRun(index) {
  const app = await launchApp(`device-speed-${index}`, { home });
  try {
    await waitFor(() => app.session.execute(`return !!document.querySelector(".layout .sidebar");`), "the shell");
    assert.equal(await app.session.execute(`return localStorage.getItem("tarnix.e2e-hooks");`), "1", "the test hooks are on");
    // The window opens on the library view: leave it first, so that the
    // click on 全局 opens the view as a user's return to it does.
    await app.session.execute(`document.querySelector(".sidebar__space--personal")?.click();`);
    await waitFor(
      () => app.session.execute(`return document.querySelector(".main__content")?.dataset.page === "personal-skills";`),
      "the Personal Skills page",
    );
    await armRun(app);
    await clickSidebarEntry(app, "全局");
    const marks = await waitFor(
      async () => {
        const m = await app.session.execute(
          `return { ...window.__e2eSpeed, scans: (window.__tarnixBridgeCalls || []).filter((c) => c.name === "scan_agents" && c.ok).map((c) => c.settledAt) };`,
        );
        return m.firstScreen > 0 ? m : null;
      },
      "the first screen of skill cards",
      { timeoutMs: 30_000 },
    );
    // From the later of the click and the scan answer the first screen shows.
    const answered = marks.scans.filter((at) => at <= marks.firstScreen);
    assert.ok(answered.length > 0, "the first screen follows a scan answer");
    const start = Math.max(marks.clickedAt, ...answered);
    // Where the time went: the last records listing answered before it.
    const listed = await app.session.execute(
      `return (window.__tarnixBridgeCalls || []).filter((c) => c.name === "list_library_skills" && c.ok && c.settledAt <= arguments[0]).map((c) => c.settledAt);`,
      [marks.firstScreen],
    );
    const records = listed.length > 0 ? Math.max(...listed) : start;
    const ms = marks.firstScreen - start;
    console.log(
      `device-speed: run ${index + 1}: ${ms.toFixed(0)} ms (records answered ${Math.max(0, records - start).toFixed(0)} ms after the scan answer, the screen ${(marks.firstScreen - Math.max(records, start)).toFixed(0)} ms after that; first cards ${(marks.firstCards - marks.clickedAt).toFixed(0)} ms after the click)`,
    );
    if (process.env.E2E_SPEED_TRACE) {
      const calls = await app.session.execute(`return window.__tarnixBridgeCalls.map((c) => [c.name, Math.round(c.startedAt), Math.round(c.settledAt ?? -1)]);`);
      const gaps = marks.frames.slice(1).map((at, i) => [Math.round(marks.frames[i]), Math.round(at - marks.frames[i])]).filter(([, gap]) => gap > 50);
      console.log(JSON.stringify({ clicked: Math.round(marks.clickedAt), first: Math.round(marks.firstCards), screen: Math.round(marks.firstScreen), calls, gaps }));
    }
    return { app, ms };
  } catch (error) {
    await app.close();
    throw error;
  }
}

test(`the library view of ${SKILLS} skills shows its first screen within ${LIMIT_MS} ms (median; target ${TARGET_MS} ms)`, async () => {
  const times = [];
  let last;
  for (let i = 0; i < RUNS; i++) {
    const { app, ms } = await oneRun(i);
    times.push(ms);
    if (i < RUNS - 1) await app.close();
    else last = app;
  }
  const figure = median(times);
  console.log(
    `device-speed: first screen ${figure.toFixed(0)} ms median over ${RUNS} runs (${times.map((t) => t.toFixed(0)).join(", ")} ms); target ${TARGET_MS} ms, limit ${LIMIT_MS} ms`,
  );

  try {
    // Card elements stay bounded, at the top and after scrolling to the end
    // of the list's scrolling ancestor (where other cards must show).
    const scrolled = await last.settle(`
      const names = () => [...document.querySelectorAll(".skill-card")].map((c) => c.getAttribute("aria-label"));
      const top = names();
      let scroller = document.querySelector(".skill-card").parentElement;
      while (scroller && !(scroller.scrollHeight > scroller.clientHeight && /auto|scroll/.test(getComputedStyle(scroller).overflowY))) {
        scroller = scroller.parentElement;
      }
      scroller.scrollTop = scroller.scrollHeight;
      const deadline = performance.now() + 10000;
      while (performance.now() < deadline && names()[0] === top[0]) {
        await new Promise((r) => requestAnimationFrame(r));
      }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const end = names();
      // Back at the top, and its cards drawn again, before the renders are
      // counted: on a busy machine the list may draw them frames later.
      scroller.scrollTop = 0;
      const back = performance.now() + 10000;
      while (performance.now() < back && names()[0] !== top[0]) {
        await new Promise((r) => requestAnimationFrame(r));
      }
      return { top: top.length, end: end.length, moved: !end.includes(top[0]), back: names()[0] === top[0] };`);
    assert.equal(scrolled.status, "fulfilled", scrolled.reason);
    const { top, end, moved, back } = scrolled.value;
    console.log(`device-speed: ${top} card elements at the top, ${end} at the end, of ${SKILLS} skills`);
    assert.ok(top > 0 && top < MAX_CARDS, `${top} card elements at the top`);
    assert.ok(end > 0 && end < MAX_CARDS, `${end} card elements at the end`);
    assert.ok(moved, "other cards are shown at the end of the list");
    assert.ok(back, "the first cards are shown again back at the top");

    // A rescan that changes nothing renders no card.
    const settledCount = async () => {
      // Settled when the page is not scanning, no backend call is still on
      // its way (its answer may redraw the cards), and the count held over
      // two frames.
      const r = await last.settle(`
        const read = () => (window.__tarnixRenderCounts || {})["skill-card"] || 0;
        const first = read();
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const busy = !!document.querySelector('.device-skills-page [aria-busy="true"]')
          || (window.__tarnixBridgeCalls || []).some((c) => c.settledAt === undefined);
        return busy || read() !== first ? null : first;`);
      return r.value;
    };
    const before = await waitFor(settledCount, "the cards to settle", { timeoutMs: 30_000 });
    assert.ok(before > 0, "the render counter counts");
    const scans = await last.session.execute(`return window.__tarnixBridgeCalls.filter((c) => c.name === "scan_agents").length;`);
    await last.settle(`
      const button = [...document.querySelectorAll(".device-skills-page button")].find(
        (b) => b.getAttribute("aria-label") === "刷新设备技能" || b.textContent.trim() === "刷新设备技能");
      button.click();`);
    await waitFor(
      () =>
        last.session.execute(
          `const calls = window.__tarnixBridgeCalls;
           return calls.filter((c) => c.name === "scan_agents" && c.settledAt).length > arguments[0]
             && calls.filter((c) => c.name === "scan_agents" || c.name === "list_library_skills").every((c) => c.settledAt !== undefined);`,
          [scans],
        ),
      "the rescan and what follows it",
      { timeoutMs: 30_000 },
    );
    const afterRescan = await waitFor(settledCount, "the cards to settle after the rescan", { timeoutMs: 30_000 });
    console.log(`device-speed: skill-card renders ${before} before the rescan, ${afterRescan} after it`);
    assert.equal(afterRescan, before, "a rescan that changes nothing renders no card");
  } finally {
    await last.close();
  }
  if (JUDGE_TIME) assert.ok(figure <= LIMIT_MS, `median ${figure.toFixed(0)} ms is over the ${LIMIT_MS} ms limit`);
});

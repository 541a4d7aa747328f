// The main window's notices in the real app against the loopback cloud
// service: the feature campaigns of this version shown once per installation
// one second after start, and the system phase badge following the service
// (refreshed on focus at most once a minute, on the page's upkeep clock).
// One app start and one service for the file; a page reload stands for the
// next start.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { lastSeq, recordedRequests } from "./lib/cloudAccount.mjs";
import { clickFound, exec } from "./lib/devicePage.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const DIALOG = `document.querySelector(".announcement [role='dialog']")`;

describe("cloud notices", () => {
  let cloud;
  let home;
  let app;
  before(async () => {
    cloud = await startCloud();
    await cloud.admin("POST", "/config", { systemPhase: { phase: "beta", betaEndsAt: null } });
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    app = await launchApp("cloud-notices", { home, announcements: true });
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
    await home?.remove();
  });

  const shown = () =>
    exec(
      app,
      `const dialog = ${DIALOG};
       return dialog && {
         title: dialog.querySelector(".announcement__title").textContent,
         pager: dialog.querySelector(".announcement__pager")?.textContent ?? null,
         picture: !!dialog.querySelector("img.announcement__media-item"),
         at: performance.now(),
       };`,
    );
  const button = (label) =>
    clickFound(
      app,
      `return [...${DIALOG}.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === arguments[0]);`,
      [label],
      label,
    );
  const badge = () => exec(app, `return document.querySelector(".sidebar__brand-badge")?.textContent ?? null;`);

  test("both campaigns show one second after start, paged; closing marks both seen and they never show again", async () => {
    const first = await waitFor(shown, "the announcement dialog");
    assert.deepEqual({ ...first, at: undefined }, { title: "快捷键采集技能", pager: "1/2", picture: true, at: undefined });
    assert.ok(first.at >= 1_000, `shown ${Math.round(first.at)} ms after the page started`);
    await button("下一条");
    await waitFor(async () => (await shown())?.title === "新增技能封面样式", "the second campaign");
    assert.equal((await shown()).pager, "2/2");
    await button("上一条");
    await waitFor(async () => (await shown())?.title === "快捷键采集技能", "back to the first campaign");
    await button("关闭对话框");
    await waitFor(async () => (await shown()) === null, "the dialog gone");
    const seen = await exec(app, `return JSON.parse(localStorage.getItem("tarnix-settings")).state.seenAnnouncementIds;`);
    assert.deepEqual(seen, ["capture-shortcut", "skill-cover-styles"]);

    await app.session.refresh();
    await waitFor(() => exec(app, `return !!document.querySelector(".layout .sidebar");`), "the shell after reload");
    // Well past the one-second delay of the reloaded page.
    await waitFor(() => exec(app, `return performance.now() > 3_000;`), "three seconds of the new page");
    assert.equal(await shown(), null);
  });

  test("the phase badge follows the service; a focus refreshes it once a minute, the third try winning", async () => {
    await waitFor(async () => (await badge()) === "BETA", "the beta badge");
    const stored = await exec(app, `return JSON.parse(localStorage.getItem("tarnix.system-phase.v1"));`);
    assert.deepEqual(stored, { phase: "beta", betaEndsAt: null });

    // The test hooks (the upkeep clock) need a page loaded with them on.
    await exec(app, `localStorage.setItem("tarnix.e2e-hooks", "1"); return true;`);
    await app.session.refresh();
    await waitFor(async () => (await badge()) === "BETA", "the stored beta badge after reload");
    await waitFor(async () => (await recordedRequests(cloud, 0)).filter((r) => r.method === "GET" && r.path === "/v1/system/phase").length >= 2, "the reloaded page's ask");

    await cloud.admin("POST", "/config", { systemPhase: { phase: "ga", betaEndsAt: null } });
    await cloud.admin("POST", "/faults", { path: "/v1/system/phase", method: "GET", status: 503, code: "UNAVAILABLE", times: 2 });
    const since = await lastSeq(cloud);
    // Within the minute: answered from memory.
    await exec(app, `window.dispatchEvent(new Event("focus")); return true;`);
    await exec(app, `window.__tarnixClockOffsetMs = 61_000; window.dispatchEvent(new Event("focus")); return true;`);
    await waitFor(async () => (await badge()) === null, "the badge gone with the general availability", { timeoutMs: 30_000 });
    const asks = (await recordedRequests(cloud, since)).filter((r) => r.method === "GET" && r.path === "/v1/system/phase");
    assert.equal(asks.length, 3, "two failures and the answer, for the second focus only");
    const stamps = asks.map((r) => Date.parse(r.at));
    assert.ok(stamps[1] - stamps[0] >= 900 && stamps[2] - stamps[1] >= 2_900, `retry spacing ${stamps}`);
    assert.deepEqual(await exec(app, `return JSON.parse(localStorage.getItem("tarnix.system-phase.v1"));`), { phase: "ga", betaEndsAt: null });
  });
});

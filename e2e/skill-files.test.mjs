// The skill detail view of the Device Skills page against the real backend:
// a skill's files listed from its manifest and previewed (Markdown, code
// with colours, a PNG with zoom), and a SKILL.md full of markup that runs
// nothing and whose links go nowhere.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp } from "./lib/app.mjs";
import { chooseCardMenuItem, clickSidebarEntry, installProbes, probes, waitForCards } from "./lib/devicePage.mjs";
import { createDeviceWorld, seedStorage } from "./lib/deviceWorld.mjs";
import {
  clickInDetail,
  detailState,
  plantHostileFlag,
  waitForDetail,
  waitForDetailClosed,
} from "./lib/skillDetail.mjs";

describe("the skill detail view", () => {
  let home;
  let app;
  before(async () => {
    home = await createHome();
    const world = await createDeviceWorld(home);
    app = await launchApp("skill-files", { home });
    await seedStorage(app, { sources: world.sources });
    await installProbes(app);
  });
  after(async () => {
    await app?.close();
    await home?.remove();
  });

  test("lists the manifest's files and previews Markdown, code and a PNG", async () => {
    await clickSidebarEntry(app, "Claude Code");
    await waitForCards(app, ["meeting-notes", "pdf-tools"], "the Claude Code view");
    await chooseCardMenuItem(app, "pdf-tools", "查看详情");
    await waitForDetail(app, "pdf-tools", (s) => s.headings.includes("PDF tools"), "the overview");
    let state = await detailState(app);
    assert.ok(state.codeSpans > 0, "the fenced Python block is coloured");
    assert.ok(!state.text.includes("description: Extract text"), "the front matter is not shown");

    await clickInDetail(app, "文件目录");
    state = await waitForDetail(app, "pdf-tools", (s) => s.rows.length > 0, "the file list");
    assert.deepEqual(state.rows, ["assets", "docs", "scripts", "SKILL.md"]);
    assert.ok(state.text.includes("共 4 个文件"));

    await clickInDetail(app, "docs");
    await clickInDetail(app, "usage.md");
    state = await waitForDetail(app, "pdf-tools", (s) => s.headings.includes("Usage"), "the Markdown preview");
    assert.deepEqual(state.crumbs, ["docs", "usage.md"]);

    // The breadcrumb's folder leads back to the list of that folder.
    await clickInDetail(app, "docs", ".skill-detail-page__breadcrumb");
    await waitForDetail(app, "pdf-tools", (s) => s.rows.join() === "usage.md", "the docs folder");
    await clickInDetail(app, "返回", ".skill-file-browser__header");
    await clickInDetail(app, "scripts");
    await clickInDetail(app, "count_pages.py");
    state = await waitForDetail(app, "pdf-tools", (s) => s.code !== null, "the code preview");
    assert.ok(state.code.includes("def main():"));
    assert.ok(state.codeSpans > 0, "the Python file is coloured");

    // Back to the scripts folder, then up to the top.
    await clickInDetail(app, "返回", ".skill-detail-page__preview-header");
    await waitForDetail(app, "pdf-tools", (s) => s.rows.join() === "count_pages.py", "the scripts folder");
    await clickInDetail(app, "返回", ".skill-file-browser__header");
    await clickInDetail(app, "assets");
    await clickInDetail(app, "logo.png");
    state = await waitForDetail(app, "pdf-tools", (s) => s.image?.naturalWidth === 2 && s.image.sized, "the PNG preview");
    assert.match(state.image.src, /^blob:/);
    assert.equal(state.zoom, "100%");
    await clickInDetail(app, "放大");
    state = await waitForDetail(app, "pdf-tools", (s) => s.zoom === "125%", "the zoomed PNG");
    assert.equal(state.image.width, 2.5, "2 px shown at 125 %");

    await clickInDetail(app, "返回", ".skill-detail-page__nav");
    await waitForDetailClosed(app);
  });

  test("a hostile SKILL.md runs nothing and its links are inert", async () => {
    await clickSidebarEntry(app, "Gemini CLI");
    await waitForCards(app, ["web-search", "hostile-notes"], "the Gemini CLI view");
    await plantHostileFlag(app);
    const before = (await probes(app)).calls.length;
    await chooseCardMenuItem(app, "hostile-notes", "查看详情");
    let state = await waitForDetail(app, "hostile-notes", (s) => s.headings.includes("Hostile"), "the hostile overview");
    assert.deepEqual(state.dangerous, [], "no script, frame or handler reached the page");
    assert.ok(state.text.includes("Plain text after."));

    // Raw HTML shows as text; the Markdown link keeps its text but no address.
    assert.ok(state.text.includes('<a href="javascript:window.__hostile=1">raw link</a>'));
    await clickInDetail(app, "click me", ".markdown-body");
    // The page still answers after the clicks: the file list opens.
    await clickInDetail(app, "文件目录");
    state = await waitForDetail(app, "hostile-notes", (s) => s.rows.includes("SKILL.md"), "the file list after the clicks");
    assert.equal(state.hostile, null, "the planted flag is untouched");
    assert.equal(state.location, state.startLocation, "the window did not navigate");
    // Beside reading the skill, only the window's own background work (its
    // start, the scan, the library listing and the record the cloud client
    // keeps of its requests) may have called the backend.
    const calls = (await probes(app)).calls.slice(before).map((call) => call.name);
    const allowed = new Set([
      "inspect_skill_manifest",
      "read_skill_file",
      "detect_skill_editors",
      "main_window_ready",
      "scan_agents",
      "list_library_skills",
      "get_skill_scan_state",
      "save_skill_scan_state",
      "configure_scan_watcher",
      "record_http_event",
    ]);
    assert.deepEqual(
      calls.filter((name) => !allowed.has(name)),
      [],
      "the document reached no bridge command beyond reading the skill",
    );
    assert.deepEqual((await probes(app)).opened, [], "no window was opened");
    await clickInDetail(app, "返回", ".skill-detail-page__nav");
    await waitForDetailClosed(app);
  });
});

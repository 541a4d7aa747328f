// The Device Skills page where a slip costs the user: uninstalling in a
// tool's view never takes the library copy without the confirmation that
// lists what goes; very large files open in the detail view without
// freezing the page or pushing its buttons off the window; and an SVG file
// previews as a picture whose scripts never run.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { lstat, mkdir, readFile, readdir, readlink } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import {
  cardNames,
  chooseCardMenuItem,
  clickFound,
  clickInDialog,
  clickSidebarEntry,
  exec,
  installProbes,
  probes,
  waitForCards,
  waitForDialog,
  waitForDialogClosed,
  waitForToast,
} from "./lib/devicePage.mjs";
import {
  agentInstanceId,
  agentSkillsDir,
  ipcCall,
  libraryRoot,
  registerLibrary,
  seedStorage,
  writeSkill,
} from "./lib/deviceWorld.mjs";
import { clickInDetail, waitForDetail, waitForDetailClosed } from "./lib/skillDetail.mjs";

// Every entry under `dir` (links not followed): its kind and, for files,
// the SHA-256 of the bytes, for links their target.
async function snapshot(dir) {
  const out = [];
  const walk = async (current) => {
    let entries;
    try {
      entries = await readdir(current);
    } catch {
      return;
    }
    for (const name of entries.sort()) {
      const full = path.join(current, name);
      const relative = path.relative(dir, full);
      const stat = await lstat(full);
      if (stat.isSymbolicLink()) out.push(`${relative} -> ${await readlink(full)}`);
      else if (stat.isDirectory()) {
        out.push(`${relative}/`);
        await walk(full);
      } else out.push(`${relative} ${createHash("sha256").update(await readFile(full)).digest("hex")}`);
    }
  };
  await walk(dir);
  return out;
}

async function exists(file) {
  try {
    await lstat(file);
    return true;
  } catch {
    return false;
  }
}

const NINE_MB_BODY = (() => {
  const line = "- 第 {n} 行：会议纪要、行动项与负责人，附带 **加粗** 与 `code` 片段。\n";
  const lines = ["# Huge notes\n\n"];
  let size = 0;
  for (let n = 1; size < 9 * 1024 * 1024; n++) {
    const text = line.replace("{n}", String(n));
    lines.push(text);
    size += Buffer.byteLength(text);
  }
  return lines.join("");
})();

// An SVG whose script and handler would set a flag if they ran.
const HOSTILE_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20" viewBox="0 0 40 20" onload="window.top.__svgRan = 1">
<script>window.top.__svgRan = 2;</script>
<rect width="40" height="20" fill="#3a7"/>
</svg>
`;

async function createWorld(home) {
  const library = libraryRoot(home);
  const claude = agentSkillsDir(home, "claude-code");
  const codex = agentSkillsDir(home, "codex");
  const gemini = agentSkillsDir(home, "gemini-cli");
  const project = path.join(home.root, "projects", "atlas-web");
  for (const dir of [claude, codex, gemini, path.join(project, ".agents", "skills")]) await mkdir(dir, { recursive: true });
  for (const slug of ["solo-skill", "lone-skill", "multi-skill", "project-skill"]) {
    await writeSkill(path.join(library, slug), {
      name: slug,
      description: `The ${slug} of the uninstall cases.`,
      files: { "notes/keep.md": `# ${slug}\n\nThe user's own notes.\n` },
    });
  }
  await writeSkill(path.join(gemini, "huge-notes"), {
    name: "huge-notes",
    description: "A SKILL.md of nine megabytes.",
    body: NINE_MB_BODY,
    files: {
      "data/wide.txt": "x".repeat(5 * 1024 * 1024),
      "data/wide.md": `# Wide\n\n${"y".repeat(300_000)}\n`,
      "assets/diagram.svg": HOSTILE_SVG,
    },
  });
  const sources = [{ kind: "project", path: project }];
  const views = await registerLibrary(home, { sources, expected: 4 });
  const id = (slug) => views.find((view) => view.slug === slug).id;
  const deploy = async (slug, tools, projects = []) => {
    const results = await ipcCall(home, "add_library_skill_deployment", {
      librarySkillId: id(slug),
      targetInstanceIds: tools.map((tool) => agentInstanceId(home, tool)),
      targetProjectRoots: projects,
      replaceConflicts: false,
      ownerUserId: null,
    });
    if (!results.every((result) => result.success)) throw new Error(`fixture deployment failed: ${JSON.stringify(results)}`);
  };
  await deploy("solo-skill", ["claude-code"]);
  await deploy("lone-skill", ["claude-code"]);
  await deploy("multi-skill", ["claude-code", "codex"]);
  await deploy("project-skill", ["claude-code"], [project]);
  return { library, claude, codex, gemini, project, sources };
}

describe("device skill safety", () => {
  let home;
  let app;
  let world;
  before(async () => {
    home = await createHome();
    world = await createWorld(home);
    app = await launchApp("device-safety", { home });
    await seedStorage(app, { sources: world.sources });
    await installProbes(app);
    // The sidebar lists the tools once the first scan has found them.
    await clickSidebarEntry(app, "全局");
    await waitFor(
      () => exec(app, `const text = document.querySelector(".sidebar")?.textContent ?? ""; return ["Claude Code", "Codex", "Gemini CLI"].every((name) => text.includes(name));`),
      "the detected tools in the sidebar",
      { timeoutMs: 60_000 },
    );
  });
  after(async () => {
    await app?.close();
    await home?.remove();
  });

  test("uninstalling in a tool's view keeps the library copy unless its confirmation is accepted", async () => {
    // [skill, what else holds it after the uninstall, accept the library removal offered afterwards]
    const cases = [
      ["multi-skill", () => path.join(world.codex, "multi-skill"), null],
      ["project-skill", () => path.join(world.project, ".agents", "skills", "project-skill"), null],
      ["solo-skill", null, "cancel"],
      ["lone-skill", null, "accept"],
    ];
    for (const [slug, keptElsewhere, offer] of cases) {
      const entity = path.join(world.library, slug);
      const before = await snapshot(entity);
      assert.ok(before.length > 0, `${slug} is in the library`);
      await clickSidebarEntry(app, "Claude Code");
      await waitFor(async () => (await cardNames(app)).includes(slug), `${slug} in the Claude Code view`);
      await chooseCardMenuItem(app, slug, "卸载");
      await waitForToast(app, `已移除「${slug}」的安装。`);
      assert.equal(await exists(path.join(world.claude, slug)), false, `${slug} left Claude Code`);
      if (keptElsewhere) assert.ok(await exists(keptElsewhere()), `${slug} stays where else it was installed`);
      assert.deepEqual(await snapshot(entity), before, `${slug}: the uninstall left the library copy as it was`);
      if (offer) {
        // Removing it from the library is offered, through the confirmation only.
        const toasts = (await probes(app)).toasts.length;
        await chooseOffer(app, slug);
        await waitForDialog(app, "卸载技能");
        assert.deepEqual(await snapshot(entity), before, `${slug}: nothing removed before the confirmation`);
        const dialogText = await exec(app, `return window.__e2e.norm(document.querySelector(".ui-dialog .ui-dialog__panel")?.textContent);`);
        assert.ok(dialogText.includes(`确定卸载「${slug}」吗？将删除本机文件与全部安装`), dialogText);
        if (offer === "cancel") {
          await clickInDialog(app, "卸载技能", "取消");
          await waitForDialogClosed(app, "卸载技能");
        } else {
          await clickInDialog(app, "卸载技能", "卸载");
          await waitForToast(app, `已删除「${slug}」（含全部安装）。`);
          assert.equal(await exists(entity), false, "accepted: the library copy is gone");
          continue;
        }
        assert.equal((await probes(app)).toasts.slice(toasts).some((t) => t.text.startsWith("已删除")), false);
      }
      assert.deepEqual(await snapshot(entity), before, `${slug}: the library directory is byte-identical`);
    }
  });

  test("a 9 MB SKILL.md opens at once, capped, with the page answering throughout", async () => {
    await clickSidebarEntry(app, "Gemini CLI");
    await waitForCards(app, ["huge-notes"], "the Gemini CLI view");
    // A timer that fires as often as the page lets it, noting when.
    await exec(
      app,
      `clearTimeout(window.__probeTimer);
       window.__probe = { ticks: [] };
       const tick = () => {
         window.__probe.ticks.push(performance.now());
         window.__probeTimer = setTimeout(tick, 0);
       };
       tick();`,
    );
    await chooseCardMenuItem(app, "huge-notes", "查看详情");
    const state = await waitForDetail(app, "huge-notes", (s) => s.headings.includes("Huge notes"), "the capped overview");
    const probe = await exec(app, `clearTimeout(window.__probeTimer); return window.__probe;`);
    assert.ok(state.text.includes("文件过大，仅显示前 256 KiB"), "the overview says it is cut");
    const shown = await exec(app, `return document.querySelector(".skill-detail-page__document")?.textContent.length ?? 0;`);
    assert.ok(shown > 1000 && shown <= 256 * 1024, `only the head is rendered (${shown} characters)`);
    const read = (await probes(app)).calls.filter((call) => call.name === "read_skill_file").at(-1);
    assert.equal(read.args.limit, 256 * 1024 + 1, "the backend is asked for the head only");
    // While the backend read the file, the page went on running its timer.
    assert.ok(
      probe.ticks.some((at) => at > read.startedAt && at < read.settledAt),
      `the timer fired while the file was read (${JSON.stringify(read)})`,
    );
  });

  test("a 5 MB single line wraps inside the preview; the buttons stay in the window", async () => {
    for (const file of ["wide.txt", "wide.md"]) {
      await clickInDetail(app, "文件目录");
      await clickInDetail(app, "data");
      await clickInDetail(app, file);
      await waitFor(
        () =>
          exec(
            app,
            `const notice = document.querySelector(".skill-detail-page__preview .skill-detail-page__notice");
             const shown = document.querySelector(".skill-detail-page__preview .skill-detail-page__text, .skill-detail-page__preview .markdown-body");
             return !!notice && notice.textContent.includes("文件过大，仅显示前 256 KiB") && !!shown;`,
          ),
        `the capped ${file}`,
      );
      const layout = await exec(
        app,
        `const width = document.documentElement.clientWidth;
         const buttons = [...document.querySelectorAll(".skill-detail-page__actions button, .skill-detail-page__nav button")];
         return {
           width,
           scroll: Math.max(document.documentElement.scrollWidth, document.body.scrollWidth),
           panel: document.querySelector(".skill-detail-page .ui-dialog__panel").getBoundingClientRect().right,
           outside: buttons.filter((b) => { const r = b.getBoundingClientRect(); return r.left < 0 || r.right > width; }).map((b) => b.textContent || b.getAttribute("aria-label")),
           count: buttons.length,
         };`,
      );
      assert.ok(layout.count > 2, "the header has its buttons");
      assert.deepEqual(layout.outside, [], `${file}: every button is inside the window`);
      assert.ok(layout.scroll <= layout.width, `${file}: the page is no wider than the window (${layout.scroll} > ${layout.width})`);
      assert.ok(layout.panel <= layout.width, `${file}: the detail view is no wider than the window`);
      await clickInDetail(app, "返回", ".skill-detail-page__preview-header");
    }
  });

  test("an SVG file previews as an image and its scripts never run", async () => {
    await exec(app, `window.__svgRan = 0;`);
    await clickInDetail(app, "返回", ".skill-file-browser__header");
    await clickInDetail(app, "assets");
    await clickInDetail(app, "diagram.svg");
    const state = await waitForDetail(app, "huge-notes", (s) => s.image?.naturalWidth === 40, "the SVG preview");
    assert.match(state.image.src, /^blob:/);
    assert.equal(await exec(app, `return window.__svgRan;`), 0, "nothing in the SVG ran");
    await clickInDetail(app, "返回", ".skill-detail-page__nav");
    await waitForDetailClosed(app);
  });

  test("the install dialog's targets read alike and stay legible in both themes", async () => {
    for (const theme of ["dark", "light"]) {
      await seedStorage(app, { sources: world.sources, settings: { theme } });
      await installProbes(app);
      await clickSidebarEntry(app, "全局");
      await waitFor(async () => (await cardNames(app)).includes("multi-skill"), `multi-skill in the library view (${theme})`);
      await chooseCardMenuItem(app, "multi-skill", "安装到其他工具");
      await waitForDialog(app, "安装「multi-skill」");
      const options = await exec(
        app,
        `// Relative luminance and contrast of CSS colours, the border laid over the background.
         const rgba = (text) => { const [r, g, b, a = 1] = text.match(/[\\d.]+/g).map(Number); return { r, g, b, a }; };
         const over = (top, base) => ({ r: top.r * top.a + base.r * (1 - top.a), g: top.g * top.a + base.g * (1 - top.a), b: top.b * top.a + base.b * (1 - top.a), a: 1 });
         const lum = ({ r, g, b }) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }).reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
         const contrast = (x, y) => { const [hi, lo] = [lum(x), lum(y)].sort((a, b) => b - a); return (hi + 0.05) / (lo + 0.05); };
         const dialog = document.querySelector(".agent-target-dialog .ui-dialog__panel");
         const panel = rgba(getComputedStyle(dialog).backgroundColor);
         return [...dialog.querySelectorAll(".agent-target-dialog__option")].map((option) => {
           const box = option.querySelector("input");
           const style = getComputedStyle(box);
           const optionBg = over(rgba(getComputedStyle(option).backgroundColor), panel);
           const reason = option.querySelector(".agent-target-dialog__reason");
           const tail = option.querySelector(".agent-target-dialog__path-tail");
           return {
             label: window.__e2e.norm(option.querySelector(".agent-target-dialog__label").textContent),
             disabled: box.disabled,
             reason: reason && reason.getBoundingClientRect().width > 0 ? window.__e2e.norm(reason.textContent) : null,
             drawn: style.appearance === "none" || style.webkitAppearance === "none",
             border: Math.round(contrast(over(rgba(style.borderTopColor), optionBg), optionBg) * 10) / 10,
             tailWhole: !!tail && tail.scrollWidth <= tail.clientWidth + 1,
           };
         });`,
      );
      const codex = options.find((option) => option.label === "Codex");
      assert.deepEqual([codex.disabled, codex.reason], [true, "已安装到该工具"], `${theme}: the held tool says why it is disabled`);
      for (const option of options) {
        assert.ok(option.drawn, `${theme}: ${option.label}'s box is drawn in the theme's colours`);
        assert.ok(option.border >= 3, `${theme}: ${option.label}'s box stands out (${option.border}:1)`);
        assert.ok(option.tailWhole, `${theme}: ${option.label}'s path keeps its end`);
      }
      await clickInDialog(app, "安装「multi-skill」", "取消");
      await waitForDialogClosed(app, "安装「multi-skill」");
    }
  });
});

// Clicks the toast's offer to remove `slug` from the library.
function chooseOffer(app, slug) {
  return clickFound(
    app,
    `const toast = [...document.querySelectorAll(".ui-toast")].find((t) => window.__e2e.norm(t.textContent).includes("「" + arguments[0] + "」"));
     return toast && [...toast.querySelectorAll("button")].find((b) => window.__e2e.norm(b.textContent) === "从本机删除");`,
    [slug],
    `the offer to remove ${slug} from the library`,
  );
}

// Saves screenshots of the settings page in the light and the dark theme,
// of the Device Skills page with 200 skills in both themes and in
// Simplified Chinese and English, and of the first screen a signed-out
// newcomer with skills in agent tools sees, in both themes, whole windows
// with their native frame, to e2e/screenshots/. Not part of
// the suite: run it on its own when the interface's look changes, and look
// at the pictures before committing them.
//
//   scripts/e2e.sh build screenshots.mjs
//
// A window manager draws the native frame and title bar: openbox, which
// must be installed (apt-get install openbox); Xvfb alone draws none.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { E2E_DIR, createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickSidebarEntry } from "./lib/devicePage.mjs";
import { agentConfigDir, agentSkillsDir, createSkillCrowd, crowdSkill, seedStorage, writeSkill } from "./lib/deviceWorld.mjs";
import { visibleWindows } from "./lib/shell.mjs";

const run = promisify(execFile);
const SCREENSHOTS_DIR = path.join(E2E_DIR, "screenshots");

let windowManager;

before(async () => {
  windowManager = spawn("openbox", [], { stdio: "ignore" });
  await new Promise((resolve, reject) => {
    windowManager.once("spawn", resolve);
    windowManager.once("error", () => reject(new Error("openbox is missing: apt-get install openbox")));
  });
});
after(() => {
  windowManager?.kill();
});

// One app at a time: a second start would hand over to the running instance.
describe("the settings page", () => {
  let app;
  before(async () => {
    app = await launchApp("screenshots");
    await waitFor(() => app.session.execute(`return !!document.querySelector(".layout");`), "the shell");
    await app.settle(`await window.__TARNIX__.emit("tray://action", "preferences");`);
    await waitFor(
      () => app.session.execute(`return document.querySelector(".main__content")?.dataset.page === "settings";`),
      "the settings page",
    );
  });
  after(async () => {
    await app?.close();
  });

  for (const theme of ["light", "dark"]) {
    test(`in the ${theme} theme`, async () => {
      await app.session.execute(`document.querySelector('[data-theme-option="${theme}"]').click();`);
      await waitFor(
        () => app.session.execute(`return document.documentElement.classList.contains("tarnix-${theme}");`),
        `the ${theme} theme`,
      );
      // The text font's faces arrive after the first frame.
      await waitFor(
        () => app.session.execute(`return [...document.fonts].some((face) => face.family.replace(/"/g, "") === "MiSans");`),
        "the text font's faces",
      );
      const facts = await app.settle(`
        await document.fonts.load("400 16px MiSans", "设置");
        await document.fonts.load("600 16px MiSans", "设置");
        await document.fonts.ready;
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return { rem: getComputedStyle(document.documentElement).fontSize, titleBars: document.querySelectorAll(".window-titlebar").length };`);
      assert.deepEqual(facts, { status: "fulfilled", value: { rem: "16px", titleBars: 0 } });

      await captureWindow(app, `settings-${theme}.png`);
    });
  }
});

// Saves the app's main window, with the window manager's frame (the native
// title bar), as e2e/screenshots/<name>.
async function captureWindow(target, name) {
  const [window] = await waitFor(async () => {
    const found = await visibleWindows(target.appPids[0], "^Brevandor$");
    return found.length > 0 ? found : null;
  }, "the main window");
  await mkdir(SCREENSHOTS_DIR, { recursive: true });
  await run("import", ["-window", window, "-frame", "-define", "png:compression-level=9", path.join(SCREENSHOTS_DIR, name)]);
}

describe("the Device Skills page with 200 skills", () => {
  let home;
  let device;
  before(async () => {
    home = await createHome();
    await createSkillCrowd(home, 200);
    device = await launchApp("screenshots-device", { home });
  });
  after(async () => {
    await device?.close();
    await home?.remove();
  });

  for (const locale of ["zh-CN", "en-US"]) {
    for (const theme of ["light", "dark"]) {
      test(`in ${locale}, ${theme} theme`, async () => {
        await seedStorage(device, { settings: { locale, theme } });
        await waitFor(
          () => device.session.execute(`return document.documentElement.classList.contains("tarnix-${theme}");`),
          `the ${theme} theme`,
        );
        await clickSidebarEntry(device, locale === "zh-CN" ? "全局" : "Global");
        await waitFor(
          () => device.session.execute(`return document.querySelectorAll(".skill-card").length >= 8;`),
          "the skill cards",
          { timeoutMs: 30_000 },
        );
        // Fonts loaded, logos decoded, no card still entering.
        const settled = await device.settle(`
          await document.fonts.ready;
          await Promise.all([...document.images].map((img) => img.decode().catch(() => {})));
          await Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => {})));
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return getComputedStyle(document.documentElement).fontSize;`);
        assert.deepEqual(settled, { status: "fulfilled", value: "16px" });
        await captureWindow(device, `device-skills-${locale}-${theme}.png`);
      });
    }
  }
});

describe("the first screen of a newcomer with skills, signed out", () => {
  let home;
  let app;
  before(async () => {
    home = await createHome();
    // Skills in three agent tools, none in the library yet; one more tool
    // installed without skills.
    const tools = ["claude-code", "codex", "cursor"];
    for (let i = 0; i < 9; i++) {
      const skill = crowdSkill(i);
      await writeSkill(path.join(agentSkillsDir(home, tools[i % tools.length]), skill.dir), skill);
    }
    await mkdir(agentConfigDir(home, "gemini-cli"), { recursive: true });
    app = await launchApp("screenshots-first-run", { home });
  });
  after(async () => {
    await app?.close();
    await home?.remove();
  });

  for (const theme of ["light", "dark"]) {
    test(`in the ${theme} theme`, async () => {
      // The reload starts the interface again: what it shows is the first screen.
      await seedStorage(app, { settings: { theme }, hooks: false });
      await waitFor(
        () => app.session.execute(`return document.documentElement.classList.contains("tarnix-${theme}");`),
        `the ${theme} theme`,
      );
      await waitFor(
        () => app.session.execute(`return document.querySelectorAll(".skill-card").length === 3 && !document.querySelector(".sidebar__scope[aria-busy]");`),
        "the first tool's skill cards",
        { timeoutMs: 30_000 },
      );
      const settled = await app.settle(`
        await document.fonts.ready;
        await Promise.all([...document.images].map((img) => img.decode().catch(() => {})));
        await Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => {})));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return document.querySelector("h1.page-header__title").textContent;`);
      assert.deepEqual(settled, { status: "fulfilled", value: "Claude Code" });
      await captureWindow(app, `first-run-${theme}.png`);
    });
  }
});

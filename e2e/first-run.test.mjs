// A newcomer's first minutes, signed out, on a home whose agent tools hold
// skills but whose library is empty: the first screen shows those skills
// and every detected tool with its count, without a click; whatever needs
// the cloud opens the sign-in; the tray's items are reachable
// from the window; the quick-import window's corners stay clean without a
// compositor; the tray item carries its tooltip. One app start for all of
// it; the last test quits the app from its own menu.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickFound, exec, installProbes, sidebarCount, waitForDialog, waitForDialogClosed, waitForToast } from "./lib/devicePage.mjs";
import { agentConfigDir, agentSkillsDir, writeSkill } from "./lib/deviceWorld.mjs";
import { quickWindow } from "./lib/quickCapture.mjs";
import { appBusName, clickTray, trayMenu } from "./lib/shell.mjs";

const run = promisify(execFile);
const TRAY_ITEM = "/org/ayatana/NotificationItem/brevandor";

// Two skills in Claude Code, one in Codex, and Cursor installed with none.
async function createNewcomerHome() {
  const home = await createHome();
  await writeSkill(path.join(agentSkillsDir(home, "claude-code"), "pdf-tools"), {
    name: "pdf-tools",
    description: "Extract text and tables from PDF files.",
  });
  await writeSkill(path.join(agentSkillsDir(home, "claude-code"), "commit-writer"), {
    name: "commit-writer",
    description: "写清晰的提交信息，把大改动拆成便于评审的小步。",
  });
  await writeSkill(path.join(agentSkillsDir(home, "codex"), "csv-cleaner"), {
    name: "csv-cleaner",
    description: "清洗 CSV 数据：去除重复行、统一日期格式。",
  });
  await run("mkdir", ["-p", agentConfigDir(home, "cursor")]);
  return home;
}

// The colour of pixel (x, y) of X window `id`, as "r,g,b".
async function pixel(id, x, y) {
  const { stdout } = await run("import", ["-window", id, "-crop", `1x1+${x}+${y}`, "+repage", "txt:-"]);
  const match = /\((\d+(?:\.\d+)?),(\d+(?:\.\d+)?),(\d+(?:\.\d+)?)/.exec(stdout.split("\n")[1] ?? "");
  return match ? match.slice(1, 4).map((v) => Math.round(Number(v))).join(",") : stdout;
}

async function gdbus(env, ...args) {
  const { stdout } = await run("gdbus", ["call", "--session", ...args], { env });
  return stdout;
}

describe("first run, signed out", () => {
  let home;
  let app;
  before(async () => {
    home = await createNewcomerHome();
    app = await launchApp("first-run", { home });
  });
  after(async () => {
    await app?.close();
    await home?.remove();
  });

  const sidebarState = () =>
    exec(
      app,
      `const sidebar = document.querySelector(".sidebar");
       return {
         page: document.querySelector(".main__content")?.dataset.page,
         title: window.__e2e.norm(document.querySelector("h1.page-header__title")?.textContent),
         marked: [...sidebar.querySelectorAll(".sidebar__space--active, .sidebar__entry--active, [aria-current=page]")].map((el) => el.textContent.replace(/\\s+/g, "")),
         focused: sidebar.contains(document.activeElement) && document.activeElement !== document.body ? window.__e2e.norm(document.activeElement.textContent) : null,
       };`,
    );

  test("the first screen shows the skills of the first tool holding some, and every detected tool with its count", async () => {
    await waitFor(
      async () => (await exec(app, `return window.__e2e.cards().map(window.__e2e.nameOf).sort().join();`)) === "commit-writer,pdf-tools",
      "the Claude Code skills on the first screen",
    );
    const state = await sidebarState();
    assert.equal(state.page, "device-skills");
    assert.equal(state.title, "Claude Code");
    assert.deepEqual(state.marked, ["ClaudeCode2"]);
    assert.deepEqual(
      await Promise.all(["全局", "Claude Code", "Codex", "Cursor"].map((label) => sidebarCount(app, label))),
      [0, 2, 1, 0],
    );
  });

  test("switching the sidebar to 项目 shows the project view, not the last tool's list", async () => {
    await clickFound(
      app,
      `const group = document.querySelector('.sidebar [aria-label="切换工具与项目"]');
       return group && window.__e2e.clickableByText(group, (text) => text === "项目");`,
      [],
      "the scope switch 项目",
    );
    await waitFor(async () => (await sidebarState()).title === "项目", "the project view's title");
    assert.deepEqual(await exec(app, `return window.__e2e.cards().length;`), 0);
    await clickFound(
      app,
      `const group = document.querySelector('.sidebar [aria-label="切换工具与项目"]');
       return group && window.__e2e.clickableByText(group, (text) => text === "工具");`,
      [],
      "the scope switch 工具",
    );
    await waitFor(async () => (await sidebarState()).title === "当前能力", "the library view's title");
    assert.deepEqual((await sidebarState()).marked, ["全局0"]);
  });

  test("sign-in and a new space open the sign-in dialog", async () => {
    await installProbes(app);
    for (const label of ["点击登录", "新建空间"]) {
      await clickFound(
        app,
        `const sidebar = document.querySelector(".sidebar");
         return [...sidebar.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === arguments[0] || window.__e2e.norm(b.textContent) === arguments[0]) || null;`,
        [label],
        label,
      );
      await waitForDialog(app, "登录 Brevandor");
      // Escape reaches the dialog once its focus moved in: sent again until it closes.
      await waitFor(
        () =>
          exec(
            app,
            `const open = [...document.querySelectorAll(".ui-dialog .ui-dialog__title")].some((t) => window.__e2e.norm(t.textContent) === arguments[0]);
             if (open) document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
             return !open;`,
            ["登录 Brevandor"],
          ),
        "the dialog 登录 Brevandor to close",
      );
      await waitForDialogClosed(app, "登录 Brevandor");
    }
  });

  test("the tray item carries its tooltip on the session bus", async () => {
    const owner = await appBusName(home.env);
    const one = await gdbus(
      home.env,
      "--dest", owner, "--object-path", TRAY_ITEM,
      "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "ToolTip",
    );
    assert.match(one, /^\(<\('com\.tarnix\.desktop-symbolic', @a\(iiay\) \[\], 'Brevandor', ''\)>,\)/);
    const all = await gdbus(
      home.env,
      "--dest", owner, "--object-path", TRAY_ITEM,
      "--method", "org.freedesktop.DBus.Properties.GetAll", "org.kde.StatusNotifierItem",
    );
    assert.match(all, /'ToolTip': <\('com\.tarnix\.desktop-symbolic', @a\(iiay\) \[\], 'Brevandor', ''\)>/);
    assert.match(all, /'Title': <'Brevandor'>/);
  });

  test("without a compositor the quick-import pill has square corners, not black ones", async () => {
    const link = (await trayMenu(home.env)).entries.find((e) => e.label?.startsWith("链接导入技能"));
    await clickTray(home.env, link.label);
    const id = await waitFor(() => quickWindow(app), "the link pill");
    // The pill is drawn once its inside is no longer black; a window still
    // being painted shows the corners a moment later, black ones never.
    let seen;
    await waitFor(async () => {
      seen = [await pixel(id, 180, 24), await pixel(id, 1, 1), await pixel(id, 358, 46)];
      return seen[0] !== "0,0,0" && seen.every((colour) => colour === seen[0]);
    }, "the pill drawn with its corners").catch((error) => {
      throw new Error(`${error.message}: inside, top left, bottom right ${JSON.stringify(seen)}`);
    });
    await app.settle(`await window.__TARNIX__.invoke("quick_import_close", {});`);
    await waitFor(async () => !(await quickWindow(app)), "the pill to hide");
  });

  test("settings, feedback and quit are reachable from the window, and the settings page marks no space", async () => {
    const openMenu = () =>
      clickFound(app, `return document.querySelector('.sidebar button[aria-label="更多"]');`, [], "the menu button");
    await openMenu();
    const items = await exec(app, `return [...document.querySelectorAll('[role="menu"] > [role^="menuitem"]')].map((el) => el.textContent.replace(/\\s+/g, ""));`);
    assert.deepEqual(items, ["语言简体中文›", "意见反馈", "设置", "退出应用"]);
    await clickFound(app, `return window.__e2e.clickableByText(document.querySelector('[role="menu"]'), (t) => t === "设置");`, [], "设置");
    await waitFor(async () => (await sidebarState()).page === "settings", "the settings page");
    assert.deepEqual((await sidebarState()).marked, []);

    // The tray's way there marks nothing either.
    await clickFound(app, `return document.querySelector(".sidebar__space--personal");`, [], "个人空间");
    await waitFor(async () => (await sidebarState()).page === "personal-skills", "the Personal Skills page");
    await clickTray(home.env, "偏好设置");
    await waitFor(async () => (await sidebarState()).page === "settings", "the settings page from the tray");
    assert.deepEqual((await sidebarState()).marked, []);

    await openMenu();
    await clickFound(app, `return window.__e2e.clickableByText(document.querySelector('[role="menu"]'), (t) => t === "意见反馈");`, [], "意见反馈");
    await waitFor(async () => (await app.openedUris()).length > 0, "the feedback form in the browser");

    const [pid] = app.appPids;
    await openMenu();
    // The click ends the app under the driver: sent without waiting for it.
    await exec(
      app,
      `const item = window.__e2e.clickableByText(document.querySelector('[role="menu"]'), (t) => t === "退出应用");
       setTimeout(() => item.click(), 300);`,
    );
    // Ended: gone, or a zombie its parent has not reaped yet.
    await waitFor(async () => {
      try {
        const stat = await readFile(`/proc/${pid}/stat`, "utf8");
        return stat.slice(stat.lastIndexOf(")") + 2)[0] === "Z";
      } catch {
        return true;
      }
    }, "the app to end");
  });
});

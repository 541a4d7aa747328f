// The quick-import window signed in, in the real app against the project's
// loopback cloud service and the loopback GitHub and SkillHub stand-in: the
// first Alt+L shows the pill before its page is there, and a link composed
// with the input method, pasted and entered into it at once is taken; a
// link pasted into the Alt+L pill is collected into the remembered team
// space and the window closes by itself; pasted text with two GitHub links
// and a SkillHub link lists all their skills and one of them is collected;
// a skill's credential files are named with why, the notice and every file
// inside the window;
// an Alt+X selection over a command shows the skills of the recognised
// source; language, theme and the diagnostics choice changed in the main
// window are followed by the quick window (its title too) and survive a
// collection there and a restart; the window offers a space made a moment
// ago and drops one the user lost, saying so in a notice that fits inside
// the 48 px pill; and signing out in the main window turns
// the shown window signed out at once, so that collecting then sends
// nothing. The window is read as a screen reader reads it and clicked
// with the pointer, as a user does. One service, one source server and one
// app start.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { middle, nodes, startReader, withAccessibility } from "./lib/accessibility.mjs";
import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { chooseAccountMenuItem, lastSeq, recordedRequests } from "./lib/cloudAccount.mjs";
import { clickFound, clickInDialog, installProbes } from "./lib/devicePage.mjs";
import { seedStorage, skillMarkdown } from "./lib/deviceWorld.mjs";
import { start as startSources } from "./lib/importServers.mjs";
import { appLog, captureArea, geometry, hideBoard, mainWindow, press, quickWindow, run, showBoard } from "./lib/quickCapture.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "quick-cloud@example.com";
const OTHER = "quick-owner@example.com";
const ZH_TITLE = "^采集技能$";
const EN_TITLE = "^Collect skills$";
const QUICK_TITLE = "^(采集技能|Collect skills)$";
const ACCOUNT = "Quinn";
const TEAM = "team-quick";
const TEAM_NAME = "Quick Team";
const skill = (name) => skillMarkdown({ name, description: `${name} helps` });
// A skill holding four credential files, two of them with long paths.
const KEYED_FILES = {
  "SKILL.md": skill("keyed-skill"),
  ".env": "API_TOKEN=ghp_R2d2C3poQ9x8W7v6U5t4S3r2Q1p0O9n8M7l6\n",
  "config/deploy/clusters/production-cluster-admin-credentials.kubeconfig": "apiVersion: v1\n",
  ".ssh/github_deploy_key_for_the_release_pipeline": "held by where it is\n",
  notes: "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAnotesnotesnotes\n-----END RSA PRIVATE KEY-----\n",
};

describe("the quick-import window signed in", () => {
  let cloud;
  let sources;
  let home;
  let app;
  let reader;

  before(async () => {
    cloud = await startCloud();
    await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL, username: ACCOUNT }],
      workspaces: [{ id: TEAM, name: TEAM_NAME, workspaceType: "team", owner: EMAIL }],
    });
    sources = await startSources();
    sources.addRepo("zeta", "one", { files: { "SKILL.md": skill("solo-skill") } });
    sources.addRepo("acme", "tools", { files: { "skills/lint/SKILL.md": skill("lint-skill"), "skills/fmt/SKILL.md": skill("fmt-skill") } });
    sources.addRepo("beta", "two", { files: { "SKILL.md": skill("second-skill") } });
    sources.addSkillHub("hubns", "helper", { "SKILL.md": skill("helper-skill") });
    sources.addRepo("keys", "many", { files: KEYED_FILES });
    home = withAccessibility(await createHome());
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    Object.assign(home.env, sources.env);
    app = await launchApp("quick-import-cloud", { home });
    // The last collection went into the team space.
    await seedStorage(app, { settings: { lastImportWorkspaceId: TEAM }, hooks: false });
    reader = startReader(app.appPids[0]);
    await installProbes(app);
    await signInByEmail(app, EMAIL, ACCOUNT);
  });
  after(async () => {
    reader?.close();
    await app?.close();
    await home?.remove();
    await sources?.close();
    await cloud?.stop();
  });

  // The quick-import window as a screen reader reads it: its text, the
  // chosen space, its buttons (with the lines of their row) and the open
  // space list's options, each with its middle on the screen.
  async function quickState() {
    const tree = await reader.window(QUICK_TITLE);
    if (!tree) return null;
    const all = [...nodes(tree)];
    const linesOf = (node) => (node.text ?? node.name).split("\n").map((line) => line.trim()).filter((line) => line !== "" && line !== "\ufffc");
    const combo = all.find(({ node }) => node.role === "combo box")?.node;
    // The chosen space is the text its list's button shows.
    return {
      text: all.map(({ node }) => [node.name, node.text ?? ""].join("\n")).join("\n"),
      space: combo ? linesOf(combo).join(" ") || null : null,
      buttons: all
        .filter(({ node }) => ["push button", "toggle button", "combo box"].includes(node.role))
        .map(({ node, ancestors }) => {
          const item = ancestors.findLast((a) => a.role === "list item");
          // A list's button is labelled by the choice it shows.
          const label = node.role === "combo box" ? linesOf(node).join(" ") : node.name;
          return { label, row: item ? linesOf(item) : null, disabled: !node.enabled, ...middle(node) };
        }),
      options: all
        .filter(({ node, ancestors }) => ancestors.some((a) => a.role === "list box") && node.role !== "list box")
        .map(({ node }) => ({ label: node.name, ...middle(node) })),
    };
  }

  const waitForState = async (check, what, timeoutMs = 20_000) => {
    let last = null;
    try {
      return await waitFor(
        async () => {
          last = await quickState();
          return last && check(last) && last;
        },
        what,
        { timeoutMs, intervalMs: 200 },
      );
    } catch (error) {
      // What the window showed last tells why it did not come.
      const shown = last && { space: last.space, text: last.text.replace(/\s+/g, " ").slice(0, 400), buttons: last.buttons.map((b) => `${b.label}${b.disabled ? " (disabled)" : ""}`), options: last.options.map((o) => o.label) };
      error.message += `; the window showed ${JSON.stringify(shown)}`;
      throw error;
    }
  };
  // A button of the row holding `name`.
  const inRow = (button, name) => button.row !== null && button.row.includes(name);

  // Clicks the window's button `label` (of the row `row`, when given) with the pointer.
  async function clickQuick(label, row = null, title = ZH_TITLE) {
    assert.ok(await quickWindow(app, title), `the window titled ${title}`);
    const state = await waitForState(
      (s) => s.buttons.some((b) => b.label === label && (row === null || inRow(b, row)) && !b.disabled),
      `${label} ${row ?? ""} to be enabled`,
    );
    const button = state.buttons.find((b) => b.label === label && (row === null || inRow(b, row)));
    await run("xdotool", ["mousemove", String(button.x), String(button.y), "click", "1"]);
  }

  // Clicks the open space list's option `label` with the pointer.
  async function chooseSpace(label) {
    const state = await waitForState((s) => s.options.some((o) => o.label === label), `the space ${label} offered`);
    const option = state.options.find((o) => o.label === label);
    await run("xdotool", ["mousemove", String(option.x), String(option.y), "click", "1"]);
  }

  // Opens the link pill with Alt+L: its window's id.
  async function openPill(title = ZH_TITLE) {
    await press(app, "alt+l");
    return waitFor(async () => {
      const win = await quickWindow(app, title);
      return win && (await geometry(win)).height === 48 && win;
    }, "the link pill");
  }

  // Pastes `text` into the link pill opened with Alt+L and presses Enter.
  async function pasteLink(text, title = ZH_TITLE, id = null) {
    id ??= await openPill(title);
    await run("sh", ["-c", 'printf %s "$1" | xclip -selection clipboard >/dev/null 2>&1', "paste", text]);
    await run("xdotool", ["windowfocus", "--sync", id]);
    await run("xdotool", ["key", "ctrl+v", "Return"]);
  }

  const uploadsInto = async (since) =>
    (await recordedRequests(cloud, since))
      .filter((r) => r.method === "POST" && /\/skills\/[^/]+\/versions$/.test(r.path))
      .map((r) => r.path.split("/")[3]);

  // The app's first Alt+L: the pill shows before its page is there, and what
  // is pasted and entered into it at once is held for the page.
  test("right after start, a link composed and pasted into the pill as soon as it shows, before its page is there, is taken as if typed later", async () => {
    await run("sh", ["-c", 'printf %s "$1" | xclip -selection clipboard >/dev/null 2>&1', "paste", "https://github.com/zeta/on"]);
    await press(app, "alt+l");
    const id = await waitFor(async () => {
      const win = await quickWindow(app);
      return win && (await geometry(win)).height === 48 && win;
    }, "the link pill");
    await run("xdotool", ["windowfocus", "--sync", id]);
    // Pasted but for its last letter, which is composed with the input
    // method (code point entry).
    await run("xdotool", ["key", "ctrl+v", "ctrl+shift+u", "6", "5", "space", "Return"]);
    await waitForState((s) => s.text.includes("solo-skill") && s.space?.includes(TEAM_NAME), "the pasted link's skill");
    // The pill was shown before the page had loaded.
    const log = await appLog(app);
    const shown = log.indexOf("window quick-import shown");
    const loaded = log.indexOf("window quick-import page loaded");
    assert.ok(shown >= 0 && loaded > shown, `pill shown at ${shown}, page loaded at ${loaded}`);
    await clickQuick("关闭");
    await waitFor(async () => !(await quickWindow(app)), "the window to close");
  });

  test("a link pasted into the Alt+L pill is collected into the remembered space, and the window closes by itself", async () => {
    const since = await lastSeq(cloud);
    await pasteLink("https://github.com/zeta/one");
    await waitForState((s) => s.text.includes("solo-skill") && s.space?.includes(TEAM_NAME), "the link's skill in the team space");
    await clickQuick("全部采集");
    // The button reads "已采集" from the moment the upload starts.
    await waitForState((s) => s.buttons.some((b) => inRow(b, "solo-skill") && b.label === "已采集"), "the skill collected");
    assert.deepEqual(await waitFor(async () => (await uploadsInto(since)).length > 0 && uploadsInto(since), "the upload"), [TEAM]);
    // Nothing here closes the window: its own timer does.
    await waitFor(async () => !(await quickWindow(app)), "the window to close by itself", { timeoutMs: 10_000 });
  });

  test("pasted text with two GitHub links and a SkillHub link lists their skills, and one is collected", async () => {
    const since = await lastSeq(cloud);
    await pasteLink("https://github.com/acme/tools https://github.com/beta/two https://skillhub.cn/skills/hubns/helper");
    const names = ["lint-skill", "fmt-skill", "second-skill", "helper-skill"];
    await waitForState((s) => names.every((name) => s.text.includes(name)), "the three sources' skills");
    await clickQuick("采集", "helper-skill");
    const state = await waitForState((s) => s.buttons.some((b) => inRow(b, "helper-skill") && b.label === "已采集"), "the one skill collected");
    assert.deepEqual(await waitFor(async () => (await uploadsInto(since)).length > 0 && uploadsInto(since), "the upload"), [TEAM]);
    assert.deepEqual(
      state.buttons.filter((b) => b.row !== null && !inRow(b, "helper-skill")).map((b) => b.label),
      ["采集", "采集", "采集"],
    );
    // More rows are left: the window stays until it is closed.
    assert.ok(await quickWindow(app));
    await clickQuick("关闭");
    await waitFor(async () => !(await quickWindow(app)), "the window to close");
  });

  test("a skill's credential files are named with why, the notice whole and every file inside the window's width", async () => {
    await pasteLink("https://github.com/keys/many");
    await waitForState((s) => s.text.includes("keyed-skill") && s.text.includes("含私钥"), "the skill with its credential files");
    const frame = await geometry(await quickWindow(app));
    const tree = await reader.window(QUICK_TITLE);
    const inGroup = [...nodes(tree)].filter(({ node, ancestors }) => [...ancestors, node].some((a) => a.name === "可能含凭据的文件"));
    const text = inGroup.map(({ node }) => `${node.name}\n${node.text ?? ""}`).join("\n").replace(/\s+/g, "");
    assert.ok(text.includes("以下文件通常保存密钥、令牌或密码，默认不会上传。确需上传的，请勾选。"), `the notice whole: ${text}`);
    for (const [file, reason] of [
      [".env", "含机密配置"],
      ["config/deploy/clusters/production-cluster-admin-credentials.kubeconfig", "含机密配置"],
      [".ssh/github_deploy_key_for_the_release_pipeline", "含私钥"],
      ["notes", "含私钥"],
    ]) {
      assert.ok(text.includes(`${file}${reason}`), `${file} with ${reason}: ${text}`);
    }
    // Nothing of the row reaches past the window's sides or bottom.
    const shown = inGroup.filter(({ node }) => node.box[2] > 0 && node.box[3] > 0);
    assert.ok(shown.length > 0);
    for (const { node } of shown) {
      const [x, y, width, height] = node.box;
      assert.ok(x >= frame.x && x + width <= frame.x + frame.width, `${node.role} "${node.name}" spans ${x}..${x + width}, the window ${frame.x}..${frame.x + frame.width}`);
      assert.ok(y >= frame.y && y + height <= frame.y + frame.height, `${node.role} "${node.name}" spans ${y}..${y + height}, the window ${frame.y}..${frame.y + frame.height}`);
    }
    await clickQuick("关闭");
    await waitFor(async () => !(await quickWindow(app)), "the window to close");
  });

  // ---- The main window's settings ----------------------------------------------

  const openSettings = async () => {
    await app.settle(`await window.__TARNIX__.emit("tray://action", "preferences");`);
    await waitFor(() => app.session.execute(`return document.querySelector(".main__content")?.dataset.page === "settings";`), "the settings page");
  };
  // Clicks what `script` finds on the settings page, brought to the middle of the view first.
  const clickSettings = (script, args, what) =>
    clickFound(
      app,
      `const page = document.querySelector(".settings-page");
       const found = page && (() => { ${script} })();
       found?.scrollIntoView({ block: "center" });
       return found || null;`,
      args,
      what,
    );
  const clickSettingsButton = (label) =>
    clickSettings(`return [...page.querySelectorAll("button")].find((b) => window.__e2e.norm(b.textContent) === arguments[0]) || null;`, [label], `the button ${label}`);
  const clickDiagnosticsSwitch = (title) =>
    clickSettings(
      `const card = [...page.querySelectorAll(".settings-switch-card")].find((c) => c.textContent.includes(arguments[0]));
       return card?.querySelector("[role=switch]") || null;`,
      [title],
      `the switch ${title}`,
    );
  async function chooseLanguage(name) {
    await clickSettings(`return page.querySelector(".settings-language-control [role=combobox]");`, [], "the language list");
    await clickFound(app, `return [...document.querySelectorAll("[role=option]")].find((o) => window.__e2e.norm(o.textContent) === arguments[0]) || null;`, [name], `the language ${name}`);
  }
  // The quick-import window's title, shown or not.
  const quickTitled = async (title) => {
    try {
      const { stdout } = await run("xdotool", ["search", "--all", "--pid", String(app.appPids[0]), "--name", title]);
      return stdout.trim() !== "";
    } catch {
      return false;
    }
  };
  const storedSettings = async () =>
    JSON.parse(await app.session.execute(`return localStorage.getItem("tarnix-settings");`)).state;

  test("settings changed in the main window are followed by the quick window and survive a collection there and a restart", async () => {
    await openSettings();
    await clickSettingsButton("深色");
    await clickDiagnosticsSwitch("匿名错误诊断");
    await chooseLanguage("English");
    // The quick window, loaded since the first Alt+L, follows: its X title too.
    await waitFor(() => quickTitled(EN_TITLE), "the quick window's English title");

    const since = await lastSeq(cloud);
    await pasteLink("https://github.com/beta/two", EN_TITLE);
    await waitForState((s) => s.text.includes("second-skill") && s.space?.includes(TEAM_NAME), "the link's skill in English");
    await clickQuick("Collect all", null, EN_TITLE);
    await waitForState((s) => s.buttons.some((b) => inRow(b, "second-skill") && b.label === "Collected"), "the skill collected");
    assert.deepEqual(await waitFor(async () => (await uploadsInto(since)).length > 0 && uploadsInto(since), "the upload"), [TEAM]);
    await waitFor(async () => !(await quickWindow(app, EN_TITLE)), "the window to close by itself", { timeoutMs: 10_000 });

    // What a start reads: the stored record, and the page made from it.
    assert.deepEqual(
      Object.fromEntries(Object.entries(await storedSettings()).filter(([key]) => ["locale", "theme", "errorReportingEnabled", "lastImportWorkspaceId"].includes(key))),
      { locale: "en-US", theme: "dark", errorReportingEnabled: false, lastImportWorkspaceId: TEAM },
    );
    // The app started again reads them, and so does its quick window.
    reader.close();
    await app.close();
    app = await launchApp("quick-import-cloud-again", { home });
    reader = startReader(app.appPids[0]);
    await installProbes(app);
    await waitFor(
      () => app.session.execute(`return document.documentElement.lang === "en-US" && document.documentElement.classList.contains("tarnix-dark");`),
      "the restarted app in English and dark",
    );
    assert.equal((await storedSettings()).errorReportingEnabled, false);
    await pasteLink("https://github.com/beta/two", EN_TITLE);
    await waitForState((s) => s.text.includes("second-skill") && s.space?.includes(TEAM_NAME), "the link's skill after the restart");
    await clickQuick("Close", null, EN_TITLE);
    await waitFor(async () => !(await quickWindow(app, EN_TITLE)), "the window to close");

    // Back to the file's Chinese, light and reporting for the cases after this one.
    await openSettings();
    await clickSettingsButton("Light");
    await clickDiagnosticsSwitch("Anonymous error diagnostics");
    await chooseLanguage("简体中文");
    await waitFor(() => quickTitled(ZH_TITLE), "the quick window's Chinese title");
    await waitFor(async () => (await storedSettings()).errorReportingEnabled === true, "reporting on again");
  });

  test("the quick window offers a space made a moment ago, and drops a space the user lost with a notice inside the pill", async () => {
    await cloud.admin("POST", "/seed", {
      users: [{ email: OTHER, username: "Owen" }],
      workspaces: [
        { id: "team-fresh", name: "Fresh Team", workspaceType: "team", owner: EMAIL },
        { id: "team-lost", name: "Lost Team", workspaceType: "team", owner: OTHER, members: [{ user: EMAIL, role: "member" }] },
      ],
    });
    const since = await lastSeq(cloud);
    await pasteLink("https://github.com/zeta/one");
    await waitForState((s) => s.text.includes("solo-skill") && s.space?.includes(TEAM_NAME), "the link's skill");
    await clickQuick(TEAM_NAME);
    await waitForState((s) => s.options.some((o) => o.label === "Fresh Team"), "the space made a moment ago");
    await chooseSpace("Lost Team");
    await waitForState((s) => s.space?.includes("Lost Team"), "the chosen space");
    await clickQuick("全部采集");
    await waitForState((s) => s.buttons.some((b) => inRow(b, "solo-skill") && b.label === "已采集"), "the skill collected");
    assert.deepEqual(await waitFor(async () => (await uploadsInto(since)).length > 0 && uploadsInto(since), "the upload"), ["team-lost"]);
    await waitFor(async () => !(await quickWindow(app)), "the window to close by itself", { timeoutMs: 10_000 });

    // The space's owner removes the user.
    const me = await cloud.admin("POST", "/session", { user: EMAIL });
    const owner = await cloud.admin("POST", "/session", { user: OTHER });
    await cloud.ok("DELETE", `/v1/workspaces/team-lost/members/${me.user.id}`, { token: owner.accessToken });

    // The pill opened after the loss says so in a notice that stays inside
    // the 48 px pill, all of it.
    const pill = await openPill();
    const notice = "上次采集的空间不可用，已切回个人空间。";
    const shownNotice = await waitFor(async () => {
      const tree = await reader.window(QUICK_TITLE);
      const found = tree && [...nodes(tree)].filter(({ node }) => node.role !== "frame" && `${node.name}\n${node.text ?? ""}`.includes(notice));
      return found?.length > 0 && found.every(({ node }) => node.box[2] > 0 && node.box[3] > 0) && found;
    }, "the notice of the lost space in the pill", { intervalMs: 100 });
    const frame = await geometry(pill);
    assert.equal(frame.height, 48);
    for (const { node } of shownNotice) {
      const [x, y, width, height] = node.box;
      assert.ok(x >= frame.x && x + width <= frame.x + frame.width, `${node.role} "${node.name}" spans ${x}..${x + width}, the pill ${frame.x}..${frame.x + frame.width}`);
      assert.ok(y >= frame.y && y + height <= frame.y + frame.height, `${node.role} "${node.name}" spans ${y}..${y + height}, the pill ${frame.y}..${frame.y + frame.height}`);
    }
    await pasteLink("https://github.com/acme/tools", ZH_TITLE, pill);
    const state = await waitForState((s) => s.text.includes("lint-skill") && s.space !== null && !s.space.includes("Lost Team"), "the lost space dropped");
    assert.equal(state.space, "个人空间");
    // The notice of the dropped space may cover the list for a moment: clicked until it opens.
    const open = await waitFor(async () => {
      await clickQuick("个人空间");
      return waitForState((s) => s.options.length > 0, "the space list", 2_000).catch(() => null);
    }, "the space list to open");
    assert.deepEqual(open.options.map((o) => o.label).sort(), ["Fresh Team", TEAM_NAME, "个人空间"].sort());
    await clickQuick("关闭");
    await waitFor(async () => !(await quickWindow(app)), "the window to close");
  });

  test("an Alt+X selection over a command shows the recognised source's skills", async () => {
    await showBoard(app, "npx skills add beta/two");
    const area = await geometry(await mainWindow(app));
    const middle = area.y + Math.round(area.height / 2);
    await captureArea(app, [area.x + 20, middle - 60], [area.x + 800, middle + 60]);
    await waitForState((s) => s.text.includes("second-skill"), "the recognised source's skill", 40_000);
    await hideBoard(app);
  });

  test("signing out in the main window shows the signed-out state at once, and collecting then sends nothing", async () => {
    // Pinned, the window stays while the main window is used.
    await clickQuick("钉住窗口");
    await waitForState((s) => s.space !== null && s.buttons.some((b) => b.label === "取消钉住"), "the pinned window with its space");
    await chooseAccountMenuItem(app, ACCOUNT, "退出登录");
    await clickInDialog(app, "退出当前账户", "退出登录");
    const since = await lastSeq(cloud);
    await waitForState((s) => s.space === null, "the signed-out window", 3_000);
    await clickQuick("采集", "second-skill");
    await waitForState((s) => s.text.includes("失败"), "the row failed with the sign-in message");
    assert.deepEqual(await uploadsInto(since), []);
    await clickQuick("关闭");
  });
});

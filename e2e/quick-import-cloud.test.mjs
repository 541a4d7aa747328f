// The quick-import window signed in, in the real app against the project's
// loopback cloud service and the loopback GitHub and SkillHub stand-in: a
// link pasted into the Alt+L pill is collected into the remembered team
// space and the window closes by itself; pasted text with two GitHub links
// and a SkillHub link lists all their skills and one of them is collected;
// an Alt+X selection over a command shows the skills of the recognised
// source; and signing out in the main window turns the shown window signed
// out at once, so that collecting then sends nothing. The window's page is
// read through its test probe and clicked with the pointer, as a user does.
// One service, one source server and one app start.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { chooseAccountMenuItem, lastSeq, recordedRequests } from "./lib/cloudAccount.mjs";
import { clickInDialog, installProbes } from "./lib/devicePage.mjs";
import { seedStorage, skillMarkdown } from "./lib/deviceWorld.mjs";
import { start as startSources } from "./lib/importServers.mjs";
import { captureArea, geometry, hideBoard, invoke, mainWindow, press, quickWindow, run, showBoard } from "./lib/quickCapture.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "quick-cloud@example.com";
const ACCOUNT = "Quinn";
const TEAM = "team-quick";
const TEAM_NAME = "Quick Team";
const skill = (name) => skillMarkdown({ name, description: `${name} helps` });

describe("the quick-import window signed in", () => {
  let cloud;
  let sources;
  let home;
  let app;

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
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    Object.assign(home.env, sources.env);
    app = await launchApp("quick-import-cloud", { home });
    // The last collection went into the team space.
    await seedStorage(app, { settings: { lastImportWorkspaceId: TEAM } });
    await installProbes(app);
    await signInByEmail(app, EMAIL, ACCOUNT);
  });
  after(async () => {
    await app?.close();
    await home?.remove();
    await sources?.close();
    await cloud?.stop();
  });

  // The quick-import page's own view of itself, through the main page.
  async function quickState() {
    const answer = await app.settle(
      `const bridge = window.__TARNIX__;
       let id = null;
       const state = await new Promise((resolve) => {
         const timer = setTimeout(() => resolve(null), 2000);
         bridge.listen("e2e://quick-import/state", (payload) => { clearTimeout(timer); resolve(payload); }).then((given) => {
           id = given;
           return bridge.emit("e2e://quick-import/probe", null);
         });
       });
       if (id !== null) bridge.unlisten("e2e://quick-import/state", id);
       return state;`,
    );
    assert.equal(answer.status, "fulfilled", JSON.stringify(answer));
    return answer.value;
  }

  const waitForState = (check, what, timeoutMs = 20_000) =>
    waitFor(async () => {
      const state = await quickState();
      return state && check(state) && state;
    }, what, { timeoutMs, intervalMs: 200 });

  // Clicks the window's button `label` (of the row `row`, when given) with the pointer.
  async function clickQuick(label, row = null) {
    const id = await quickWindow(app);
    const state = await waitForState(
      (s) => s.buttons.some((b) => b.label === label && (row === null || b.row === row) && !b.disabled),
      `${label} ${row ?? ""} to be enabled`,
    );
    const button = state.buttons.find((b) => b.label === label && (row === null || b.row === row));
    const { x, y } = await geometry(id);
    await run("xdotool", ["mousemove", String(x + button.x), String(y + button.y), "click", "1"]);
  }

  // Pastes `text` into the link pill opened with Alt+L and presses Enter.
  async function pasteLink(text) {
    await press(app, "alt+l");
    const id = await waitFor(async () => {
      const win = await quickWindow(app);
      return win && (await geometry(win)).height === 48 && win;
    }, "the link pill");
    await run("sh", ["-c", 'printf %s "$1" | xclip -selection clipboard >/dev/null 2>&1', "paste", text]);
    await run("xdotool", ["windowfocus", "--sync", id]);
    await run("xdotool", ["key", "ctrl+v", "Return"]);
  }

  const uploadsInto = async (since) =>
    (await recordedRequests(cloud, since))
      .filter((r) => r.method === "POST" && /\/skills\/[^/]+\/versions$/.test(r.path))
      .map((r) => r.path.split("/")[3]);

  test("a link pasted into the Alt+L pill is collected into the remembered space, and the window closes by itself", async () => {
    const since = await lastSeq(cloud);
    await pasteLink("https://github.com/zeta/one");
    await waitForState((s) => s.text.includes("solo-skill") && s.space?.includes(TEAM_NAME), "the link's skill in the team space");
    await clickQuick("全部采集");
    // The button reads "已采集" from the moment the upload starts.
    await waitForState((s) => s.buttons.some((b) => b.row === "solo-skill" && b.label === "已采集"), "the skill collected");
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
    const state = await waitForState((s) => s.buttons.some((b) => b.row === "helper-skill" && b.label === "已采集"), "the one skill collected");
    assert.deepEqual(await waitFor(async () => (await uploadsInto(since)).length > 0 && uploadsInto(since), "the upload"), [TEAM]);
    assert.deepEqual(
      state.buttons.filter((b) => b.row !== null && b.row !== "helper-skill").map((b) => b.label),
      ["采集", "采集", "采集"],
    );
    // More rows are left: the window stays until it is closed.
    assert.ok(await quickWindow(app));
    await invoke(app, "quick_import_close");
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
    await invoke(app, "quick_import_close");
  });
});

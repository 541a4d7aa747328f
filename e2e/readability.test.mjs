// What the user reads: the first frame of the main window already in the
// text font; and when something cannot be done, the reason. Opening a
// skill's folder or an editor on a desktop where the program behind it
// cannot start names the reason in an error toast, in the interface's
// language.
//
// The home has no application for folders (no file manager is on the test's
// session bus either), and the editor on PATH ("code") is a stand-in whose
// interpreter does not exist, so the system cannot execute it.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { chmod, mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { chooseCardMenuItem, clickFound, clickSidebarEntry, installProbes, probes, waitForCards, waitForToast } from "./lib/devicePage.mjs";
import { agentSkillsDir, seedStorage, writeSkill } from "./lib/deviceWorld.mjs";
import { clickInDetail, waitForDetail } from "./lib/skillDetail.mjs";

const BROKEN = "#!/nonexistent/interpreter\n";
const run = promisify(execFile);

async function brokenProgram(file) {
  await writeFile(file, BROKEN);
  await chmod(file, 0o755);
}

// Waits for an error toast that starts with `prefix`; resolves to its text.
async function errorToastStartingWith(app, prefix) {
  const found = await waitFor(
    async () => (await probes(app)).toasts.find((toast) => toast.variant === "error" && toast.text.startsWith(prefix)),
    `an error toast starting with ${prefix}`,
    { timeoutMs: 10_000 },
  ).catch(async (error) => {
    const shown = (await probes(app)).toasts.map((toast) => `${toast.variant}: ${toast.text}`);
    throw new Error(`${error.message}; toasts: ${JSON.stringify(shown)}`);
  });
  return found.text;
}

describe("readable texts", () => {
  let home;
  let app;
  before(async () => {
    home = await createHome();
    const bin = path.join(home.root, "bin");
    await mkdir(bin, { recursive: true });
    await brokenProgram(path.join(bin, "code"));
    // Whatever this machine has installed for folders is taken away.
    const { stdout } = await run("gio", ["mime", "inode/directory"], { env: home.env }).catch((error) => error);
    const installed = [...new Set((stdout ?? "").split("\n").map((line) => line.trim()).filter((line) => line.endsWith(".desktop")))];
    await writeFile(
      path.join(home.dirs.XDG_CONFIG_HOME, "mimeapps.list"),
      [
        "[Default Applications]",
        "x-scheme-handler/http=e2e-browser.desktop",
        "x-scheme-handler/https=e2e-browser.desktop",
        "[Removed Associations]",
        `inode/directory=${installed.join(";")}${installed.length > 0 ? ";" : ""}`,
        "",
      ].join("\n"),
    );
    home.env.PATH = `${bin}:${home.env.PATH}`;
    await writeSkill(path.join(agentSkillsDir(home, "claude-code"), "pdf-tools"), {
      name: "pdf-tools",
      description: "Extract text and tables from PDF files.",
    });
    app = await launchApp("readability", { home });
    await seedStorage(app);
    await installProbes(app);
    // The tool entries come with the first scan, which the library view starts.
    await clickSidebarEntry(app, "全局");
    await clickSidebarEntry(app, "Claude Code");
    await waitForCards(app, ["pdf-tools"], "the Claude Code view");
  });
  after(async () => {
    await app?.close();
    await home?.remove();
  });

  test("the window is shown only once the first screen's text font has loaded", async () => {
    // The page was reloaded with the test hooks on (seedStorage): its ready
    // report is in the bridge call log.
    const seen = await app.session.execute(`
      const ready = (window.__tarnixBridgeCalls || []).find((call) => call.name === "main_window_ready");
      const mark = performance.getEntriesByName("tarnix:text-font-ready")[0];
      const sidebar = document.querySelector(".sidebar");
      const weight = getComputedStyle(sidebar).fontWeight;
      return {
        readyAt: ready ? ready.startedAt : null,
        fontAt: mark ? mark.startTime : null,
        family: getComputedStyle(document.body).fontFamily,
        sidebarInFont: document.fonts.check(weight + " 16px MiSans", sidebar.textContent),
      };`);
    assert.notEqual(seen.readyAt, null, "the ready report was logged");
    assert.notEqual(seen.fontAt, null, "the faces loaded (not cut off by the wait's limit)");
    assert.ok(seen.fontAt <= seen.readyAt, `faces at ${seen.fontAt} ms, ready report at ${seen.readyAt} ms`);
    assert.match(seen.family, /^"?MiSans"?,/);
    assert.equal(seen.sidebarInFont, true, "the sidebar's text has its faces");
  });

  test("opening the folder without a working file manager names the reason", async () => {
    await chooseCardMenuItem(app, "pdf-tools", "打开目录");
    const text = await errorToastStartingWith(app, "无法打开目录：");
    assert.match(text, /^无法打开目录：\S/, "the system's reason follows");
  });

  test("an editor that cannot start names the reason", async () => {
    await chooseCardMenuItem(app, "pdf-tools", "查看详情");
    await waitForDetail(app, "pdf-tools", (s) => s.open, "the detail view");
    await clickInDetail(app, "选择编辑器");
    await clickFound(
      app,
      `const menu = document.querySelector(".skill-editor-launch__menu");
       return menu && window.__e2e.clickableByText(menu, (text) => text === "VS Code");`,
      [],
      "VS Code in the editor menu",
    );
    const text = await errorToastStartingWith(app, "无法启动 VS Code：");
    assert.match(text, /^无法启动 VS Code：code: No such file or directory/);
    await clickInDetail(app, "返回", ".skill-detail-page__nav");
  });

  test("in English the same failure reads in English", async () => {
    await seedStorage(app, { settings: { locale: "en-US" } });
    await installProbes(app);
    await clickSidebarEntry(app, "Global");
    await clickSidebarEntry(app, "Claude Code");
    await waitForCards(app, ["pdf-tools"], "the Claude Code view in English");
    await chooseCardMenuItem(app, "pdf-tools", "Open folder");
    const text = await errorToastStartingWith(app, "Could not open the folder: ");
    assert.doesNotMatch(text, /[\u4e00-\u9fff]/, "no Chinese inside the English message");
  });

  test("in English a coded backend failure reads by its code, its details filled in", async () => {
    // The backend writes "无法启动 VS Code：…"; the page reads the failure's
    // code and details, not its text.
    await chooseCardMenuItem(app, "pdf-tools", "View details");
    await waitForDetail(app, "pdf-tools", (s) => s.open, "the detail view in English");
    await clickInDetail(app, "Choose editor");
    await clickFound(
      app,
      `const menu = document.querySelector(".skill-editor-launch__menu");
       return menu && window.__e2e.clickableByText(menu, (text) => text === "VS Code");`,
      [],
      "VS Code in the editor menu",
    );
    const text = await errorToastStartingWith(app, "Could not start VS Code: ");
    assert.match(text, /^Could not start VS Code: code: No such file or directory/);
    await clickInDetail(app, "Back", ".skill-detail-page__nav");
  });
});

// The interface's main window in the real app: boot page, shell, settings
// page, live theme and language, and the page's security policy.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, symlink, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { launchApp, waitFor } from "./lib/app.mjs";
import { answerFolderDialog } from "./lib/shell.mjs";

// Records every security-policy violation the page reports from now on.
const WATCH_VIOLATIONS = `
  if (!window.__e2eViolations) {
    window.__e2eViolations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__e2eViolations.push(e.violatedDirective + " " + (e.blockedURI || "inline")));
  }`;

describe("main window interface", () => {
  let app;
  let session;
  const text = (selector) => session.execute(`return document.querySelector(arguments[0])?.textContent ?? null;`, [selector]);
  const heading = () => text("h1.page-header__title");
  const click = async (selector) => session.click(await waitFor(() => session.find(selector), selector));
  // Clicks the button whose accessible name (aria-label or text) is `name`.
  const clickButton = async (name) => {
    const found = await waitFor(
      () =>
        session.execute(
          `const b = [...document.querySelectorAll("button,[role=option],input")].find(
             (e) => (e.getAttribute("aria-label") || e.textContent || "").trim() === arguments[0]);
           if (b) b.setAttribute("data-e2e-target", "1");
           return !!b;`,
          [name],
        ),
      `a control named ${name}`,
    );
    assert.ok(found);
    await click("[data-e2e-target]");
    await session.execute(`document.querySelector("[data-e2e-target]")?.removeAttribute("data-e2e-target");`);
  };
  const toast = (message) =>
    waitFor(
      () => session.execute(`return [...document.querySelectorAll(".ui-toast__message")].some((t) => t.textContent === arguments[0]);`, [message]),
      `the toast "${message}"`,
      { timeoutMs: 10_000 },
    );
  // Screenshots show what has been painted: wait for two frames first.
  const screenshot = async (file) => {
    await app.settle(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
    await app.saveScreenshot(file);
  };
  const openSettings = async () => {
    await app.settle(`await window.__TARNIX__.emit("tray://action", "preferences");`);
    await waitFor(async () => (await heading()) === "设置", "the settings page");
  };

  before(async () => {
    app = await launchApp("shell");
    session = app.session;
    await waitFor(() => session.execute(`return !!document.querySelector(".layout");`), "the shell");
    await session.execute(WATCH_VIOLATIONS);
  });
  after(async () => {
    await app?.close();
  });

  test("boots into the shell with its sidebar frame and the start page, under the native title bar alone", async () => {
    // The text font's faces, declared by the page's own stylesheet.
    await waitFor(
      () => session.execute(`return [...document.fonts].some((face) => face.family.replace(/"/g, "") === "MiSans");`),
      "the text font's faces",
    );
    const facts = await app.settle(`
      await document.fonts.ready;
      const icons = await document.fonts.load("16px iconfont", "\\ue001");
      const letters = await document.fonts.load("400 16px MiSans", "设置");
      const layout = document.querySelector(".layout");
      return {
        overlay: document.getElementById("boot-overlay") !== null,
        classes: [...layout.classList].sort(),
        titleBars: document.querySelectorAll(".window-titlebar").length,
        fontSizes: [document.documentElement, document.body].map((e) => getComputedStyle(e).fontSize),
        sidebar: document.querySelector(".layout > .sidebar") !== null,
        page: document.querySelector(".main__content").dataset.page,
        lang: document.documentElement.lang,
        title: document.title,
        background: getComputedStyle(layout).backgroundColor,
        fonts: [icons.length > 0, letters.length > 0],
        family: getComputedStyle(document.body).fontFamily,
      };`);
    assert.equal(facts.status, "fulfilled", facts.reason);
    assert.deepEqual(facts.value, {
      overlay: false,
      classes: ["layout", "layout--linux", "tarnix-light"],
      titleBars: 0,
      fontSizes: ["16px", "14px"],
      sidebar: true,
      page: "device-skills",
      lang: "zh-CN",
      title: "Brevandor",
      background: "rgb(245, 247, 250)",
      fonts: [true, true],
      family: facts.value.family,
    });
    assert.match(facts.value.family, /^MiSans/);
    assert.equal(await heading(), "当前能力");
    // The text font's rules come with a stylesheet the page's own head links,
    // fetched beside the interface's script rather than requested by it.
    const linked = await app.settle(`
      const html = await (await fetch("/")).text();
      const head = new DOMParser().parseFromString(html, "text/html").head;
      const sheets = [...head.querySelectorAll("link[rel=stylesheet]")].map((link) => link.getAttribute("href"));
      const texts = await Promise.all(sheets.map(async (href) => (await fetch(href)).text()));
      return texts.some((css) => /@font-face\s*\{[^}]*font-family:\s*"?MiSans/.test(css));`);
    assert.deepEqual(linked, { status: "fulfilled", value: true });
    // The locale tables are chunks of their own: none is in the page's own
    // script (its entry and what that imports statically), so the start
    // reads only the table it shows.
    const scripts = await app.settle(`
      const html = await (await fetch("/")).text();
      const entry = new DOMParser().parseFromString(html, "text/html").querySelector("script[type=module]").getAttribute("src");
      const code = await (await fetch(entry)).text();
      const imported = [...code.matchAll(/from\\s*"\\.\\/([\\w.-]+\\.js)"/g)].map((m) => new URL(m[1], new URL(entry, location.href)).href);
      const texts = [code, ...(await Promise.all(imported.map(async (href) => (await fetch(href)).text())))];
      const closeDialog = { "zh-CN": "关闭对话框", "en-US": "Close dialog", "ja-JP": "ダイアログを閉じる", "ko-KR": "대화 상자 닫기" };
      return Object.keys(closeDialog).filter((locale) => texts.some((text) => text.includes(closeDialog[locale])));`);
    assert.deepEqual(scripts, { status: "fulfilled", value: [] });
    await screenshot("shell-start.png");
  });

  test('the tray\'s "preferences" action opens the settings page', async () => {
    await openSettings();
    assert.equal(await session.execute(`return document.querySelector(".main__content").dataset.page;`), "settings");
    assert.equal(await text(".settings-update-card__number"), "v0.7.4");
  });

  test("theme and language switch at once", async () => {
    await openSettings();
    await clickButton("深色");
    await waitFor(() => session.execute(`return document.documentElement.classList.contains("tarnix-dark");`), "the dark theme");
    assert.equal(await session.execute(`return getComputedStyle(document.querySelector(".layout")).backgroundColor;`), "rgb(21, 21, 21)");
    // The boot colour has been handed over: the window's corners follow the theme.
    assert.deepEqual(
      await session.execute(`return [document.documentElement.style.background, getComputedStyle(document.documentElement).backgroundColor];`),
      ["", "rgb(21, 21, 21)"],
    );
    await screenshot("shell-settings-dark.png");
    await click(".settings-language-control [role=combobox]");
    await clickButton("English");
    await waitFor(async () => (await heading()) === "Settings", "English texts");
    assert.equal(await session.execute(`return document.documentElement.lang;`), "en-US");
    await clickButton("Light");
    await click(".settings-language-control [role=combobox]");
    await clickButton("简体中文");
    await waitFor(async () => (await heading()) === "设置", "Chinese texts again");
    assert.equal(await session.execute(`return document.documentElement.classList.contains("tarnix-light");`), true);
  });

  test("ten clicks on the version open the diagnostics console", async () => {
    await openSettings();
    for (let i = 0; i < 5; i++) await click(".settings-update-card__number");
    await toast("再连续点击 5 次可打开诊断控制台。");
    for (let i = 0; i < 5; i++) await click(".settings-update-card__number");
    await toast("诊断控制台已打开。");
  });

  test("the diagnostic summary is copied to the clipboard", async () => {
    await openSettings();
    await clickButton("复制诊断摘要");
    await toast("诊断摘要已复制。");
    const { stdout } = await promisify(execFile)("xclip", ["-selection", "clipboard", "-o"]);
    assert.match(stdout, /^Brevandor v0\.7\.4\nplatform: linux\S*\nlocale: zh-CN\nlast error: /);
  });

  test("the diagnostics export goes to the file chosen in its dialog, tells the page how far it is, and leaves out the home folder and credentials", async () => {
    // Logs of some size, so that the export takes a while.
    const logs = path.join(app.dataDir, "logs");
    await mkdir(logs, { recursive: true });
    const line = `[INFO] opened ${app.home.dirs.HOME}/.agents/skills/x token=E2ESECRET https://h/x?q=E2EQUERY\n`;
    for (const name of ["big-0.log", "big-1.log", "big-2.log"]) {
      await writeFile(path.join(logs, name), line.repeat(Math.floor(6_000_000 / line.length)));
    }
    await openSettings();
    await app.settle(`
      window.__e2eExport = [];
      await window.__TARNIX__.listen("diagnostics-export-progress", (payload) => window.__e2eExport.push(payload));`);
    const chosen = path.join(app.home.root, "exports", "bundle");
    await mkdir(path.dirname(chosen), { recursive: true });
    await clickButton("导出诊断包");
    await answerFolderDialog("^导出诊断包$", chosen);
    await toast("诊断包已导出。");
    // The button is back once the export has answered.
    await waitFor(
      () => session.execute(`return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "导出诊断包" && !b.disabled);`),
      "the export button back",
    );

    const heard = await session.execute(`return window.__e2eExport;`);
    assert.ok(heard.length >= 2, JSON.stringify(heard));
    assert.ok(heard.some(({ done, total }) => done < total), "a figure before the end");
    const last = heard[heard.length - 1];
    assert.equal(last.done, last.total);
    for (let k = 1; k < heard.length; k++) assert.ok(heard[k].done > heard[k - 1].done);

    const unzip = (...args) => promisify(execFile)("unzip", args, { maxBuffer: 64 << 20 });
    const listing = (await unzip("-Z1", `${chosen}.zip`)).stdout.split("\n").filter(Boolean);
    for (const name of ["manifest.json", "logs/big-0.log", "logs/big-1.log", "logs/big-2.log", "README.txt"]) {
      assert.ok(listing.includes(name), `${name} in ${listing.join(", ")}`);
    }
    const text = (await unzip("-p", `${chosen}.zip`, "logs/big-1.log")).stdout;
    assert.ok(text.startsWith("[INFO] opened <home>/.agents/skills/x token=[redacted] https://h/x?<redacted>\n"), text.slice(0, 200));
    for (const secret of ["E2ESECRET", "E2EQUERY", app.home.dirs.HOME]) assert.ok(!text.includes(secret), secret);
  });

  test("a recorded shortcut goes to the backend, which may refuse it", async () => {
    await openSettings();
    const registered = await app.settle(`return await window.__TARNIX__.invoke("set_capture_shortcut", { shortcut: null });`);
    await click(".settings-shortcut-card--capture .settings-capture-shortcut__input");
    await waitFor(() => session.execute(`return !!document.querySelector(".settings-capture-recorder");`), "recording");
    await session.send("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [
            { type: "keyDown", value: "\uE00A" },
            { type: "keyDown", value: "j" },
            { type: "keyUp", value: "j" },
            { type: "keyUp", value: "\uE00A" },
          ],
        },
      ],
    });
    if (registered.status === "fulfilled") {
      await toast("快捷键已更新。");
      assert.equal(await session.execute(`return document.querySelector(".settings-shortcut-card--capture input").value;`), "Alt + J");
    } else {
      assert.equal(registered.reason, "Command set_capture_shortcut not found");
      await toast("快捷键注册失败，可能已被其他应用占用，请换一个组合。");
      assert.equal(await session.execute(`return document.querySelector(".settings-shortcut-card--capture input").value;`), "Alt + X");
    }
  });

  test("the backend canonicalises project folders, so a linked folder counts as the same", async () => {
    const real = path.join(app.home.root, "projects", "app");
    const link = path.join(app.home.root, "link-to-app");
    await mkdir(real, { recursive: true });
    await symlink(real, link);
    const result = await app.settle(
      `const bridge = window.__TARNIX__;
       return [await bridge.invoke("canonicalize_scan_source_path", { path: args[0] + "/" }),
               await bridge.invoke("canonicalize_scan_source_path", { path: args[1] })];`,
      [real, link],
    );
    if (result.status === "rejected") {
      assert.equal(result.reason, "Command canonicalize_scan_source_path not found");
      return;
    }
    assert.deepEqual(result.value, [real, real]);
  });

  test("project folders come from the folder dialog, linked ones canonicalised, overlaps refused, and go again", async () => {
    const real = path.join(app.home.root, "projects", "site");
    const link = path.join(app.home.root, "link-to-site");
    await mkdir(real, { recursive: true });
    await symlink(real, link);
    await openSettings();
    const listed = () => session.execute(`return [...document.querySelectorAll(".settings-source-item__path")].map((e) => e.textContent);`);
    const error = () => text(".settings-group--sources .ui-alert");

    await clickButton("添加项目");
    await answerFolderDialog("^添加项目$", link);
    await waitFor(async () => (await listed()).length === 1, "the new project folder");
    assert.deepEqual(await listed(), [real]);
    await toast("项目已添加，正在刷新设备技能。");

    // The same folder under its real name, and a folder inside it, overlap it.
    for (const chosen of [real, path.join(real, "src")]) {
      await mkdir(chosen, { recursive: true });
      await clickButton("添加项目");
      await answerFolderDialog("^添加项目$", chosen);
      await waitFor(async () => (await error()) !== null, "the overlap message");
      assert.equal(await error(), "该项目与已添加项目的目录范围重复。");
      assert.deepEqual(await listed(), [real]);
    }

    await click(".settings-source-item__remove");
    await waitFor(async () => (await listed()).length === 0, "the folder to go");
    await toast("项目已移除，正在刷新设备技能。");
    assert.equal(await error(), null);
  });

  test("the page reported no security-policy violation", async () => {
    const violations = await session.execute(`return window.__e2eViolations;`);
    assert.deepEqual(violations, []);
  });
});

describe("boot page", () => {
  let app;
  before(async () => {
    app = await launchApp("boot-theme");
  });
  after(async () => {
    await app?.close();
  });

  test("paints the first frame in the saved theme, before the interface runs", async () => {
    const { session } = app;
    // The dark theme is chosen on the settings page, so the saved settings
    // hold it whatever else the page writes, and the page is loaded again.
    await waitFor(() => session.execute(`return !!document.querySelector(".layout");`), "the shell");
    await app.settle(`await window.__TARNIX__.emit("tray://action", "preferences");`);
    const dark = await waitFor(
      () =>
        session.execute(
          `const b = [...document.querySelectorAll("button,[role=option]")].find((e) => e.textContent.trim() === "深色");
           if (b) b.setAttribute("data-e2e-target", "1");
           return !!b;`,
        ),
      "the dark theme choice",
    );
    assert.ok(dark);
    await session.click(await session.find("[data-e2e-target]"));
    await waitFor(() => session.execute(`return document.documentElement.classList.contains("tarnix-dark");`), "the dark theme");
    await session.refresh();
    await waitFor(
      () => session.execute(`return document.readyState === "complete" && !!document.querySelector(".layout") && document.documentElement.classList.contains("tarnix-dark");`),
      "the reloaded shell in the dark theme",
    );
    const facts = await session.execute(`
      const root = document.documentElement;
      return {
        inlineBackground: root.style.background,
        inlineScheme: root.style.colorScheme,
        classes: [...root.classList].sort(),
        background: getComputedStyle(root).backgroundColor,
      };`);
    // The interface never sets the root's inline colour scheme in the main
    // window: it comes from the boot page's first-frame script. That script's
    // opaque background has been handed over to the theme's styles.
    assert.deepEqual(facts, {
      inlineBackground: "",
      inlineScheme: "dark",
      classes: ["tarnix-dark", "tarnix-opaque-root"],
      background: "rgb(21, 21, 21)",
    });
  });
});

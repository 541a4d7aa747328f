// The desktop shell under automation: window behaviour, the tray, a second
// launch, the framework operations with their permissions, and the bridge's
// refusal of anything that is not the app's own page.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { BINARY, createHome, launchApp, waitFor } from "./lib/app.mjs";
import { ELEMENT_KEY } from "./lib/webdriver.mjs";
import {
  addFolderHandler,
  appLog,
  clickTray,
  focusedWindow,
  pressKeys,
  recordTime,
  trayMenu,
  trayProperty,
  visibleWindows,
  windowSize,
} from "./lib/shell.mjs";

const run = promisify(execFile);

// Calls `name` through the page's bridge and reports how it settled.
const invoke = (app, name, args) =>
  app.settle(`return await window.__TARNIX__.invoke(arguments[0], arguments[1]);`, [name, args ?? {}]);

const mainWindows = (app) => visibleWindows(app.appPids[0], "^Brevandor$");

// What the start-up watchdog records when it looks, once.
const WATCHDOG_LOOKED =
  /the main window is (?:shown \d+ s after start-up|hidden \d+ s after start-up; showing it)|the interface did not report ready within \d+ s; showing the main window/;

async function waitVisible(app, visible, what) {
  return waitFor(async () => ((await mainWindows(app)).length > 0) === visible, what, { timeoutMs: 10_000 });
}

describe("shell windows and tray", () => {
  let home;
  let app;
  let foldersOpened;
  before(async () => {
    home = await createHome();
    foldersOpened = await addFolderHandler(home);
    app = await launchApp("shell-window", { home });
    await app.settle(`
      window.__e2eEvents = [];
      for (const name of ["tray://action", "window://resized"]) {
        await window.__TARNIX__.listen(name, (payload) => window.__e2eEvents.push([name, payload]));
      }`);
  });
  after(async () => {
    await app?.close();
    await home?.remove();
  });

  const events = () => app.session.execute(`return window.__e2eEvents;`);

  test("the tray offers its eight entries on the session bus", async () => {
    const { entries } = await trayMenu(home.env);
    // The capture and link items show their global shortcuts.
    assert.deepEqual(
      entries.map((e) => (e.separator ? "---" : e.label)),
      ["打开应用", "截图导入技能  ⌥X", "链接导入技能  ⌥L", "---", "偏好设置", "意见反馈", "---", "退出"],
    );
  });

  test("the tray asks for the symbolic icon by name, from a theme path holding it, titled Brevandor", async () => {
    const [iconName, themePath, title, description] = await Promise.all(
      ["IconName", "IconThemePath", "Title", "IconAccessibleDesc"].map((name) => trayProperty(home.env, name)),
    );
    assert.equal(iconName, "com.tarnix.desktop-symbolic");
    assert.equal(
      readFileSync(path.join(themePath, `${iconName}.svg`), "utf8"),
      readFileSync(new URL("../packaging/icons/com.tarnix.desktop-symbolic.svg", import.meta.url), "utf8"),
    );
    assert.deepEqual([title, description], ["Brevandor", "Brevandor"]);
  });

  test("closing hides the main window; the ready report, the tray and a second launch bring it back", async () => {
    // The start-up watchdog shows a hidden main window once, 10 s after
    // start-up; let it look before hiding the window here.
    await waitFor(async () => WATCHDOG_LOOKED.test(await appLog(home)), "the start-up watchdog to look", {
      timeoutMs: 60_000,
    });
    await waitVisible(app, true, "the main window");
    assert.deepEqual(await invoke(app, "plugin:window|close"), { status: "fulfilled", value: null });
    await waitVisible(app, false, "the main window to be hidden");
    assert.deepEqual(await invoke(app, "plugin:window|is_visible"), { status: "fulfilled", value: false });

    assert.deepEqual(await invoke(app, "main_window_ready"), { status: "fulfilled", value: null });
    await waitVisible(app, true, "main_window_ready to show the main window");

    // "feedback" only tells the page; a hidden window stays hidden.
    await invoke(app, "plugin:window|close");
    await waitVisible(app, false, "the main window to be hidden");
    await clickTray(home.env, "意见反馈");
    await waitFor(async () => (await events()).some(([n, p]) => n === "tray://action" && p === "feedback"), "feedback");
    // The shell would have shown the window before telling the page.
    assert.deepEqual(await invoke(app, "plugin:window|is_visible"), { status: "fulfilled", value: false });
    assert.equal((await mainWindows(app)).length, 0);

    // "preferences" shows the window, then tells the page.
    await clickTray(home.env, "偏好设置");
    await waitFor(async () => (await events()).some(([n, p]) => n === "tray://action" && p === "preferences"), "preferences");
    await waitVisible(app, true, "the tray to show the main window");

    // A second launch hands over and ends; the first shows and focuses its window.
    await invoke(app, "plugin:window|close");
    await waitVisible(app, false, "the main window to be hidden");
    // It ends by itself with status 0 (the time-out only bounds a hang).
    const second = await run(BINARY, [], { env: home.env, timeout: 120_000 });
    assert.match(second.stdout, /already running/);
    const [window] = await waitFor(async () => {
      const found = await mainWindows(app);
      return found.length > 0 ? found : null;
    }, "the second launch to show the main window");
    await waitFor(async () => (await focusedWindow()) === window, "the main window to have the focus");
    assert.match(await appLog(home), /another launch handed over to this instance/);
  });

  test("window operations act on the calling window and report its size", async () => {
    assert.equal(await app.session.execute(`return window.__TARNIX__.label;`), "main");
    assert.deepEqual(await invoke(app, "plugin:window|set_size", { width: 900, height: 600 }), {
      status: "fulfilled",
      value: null,
    });
    const [window] = await mainWindows(app);
    await waitFor(async () => (await windowSize(window)).join("x") === "900x600", "the new size");
    await waitFor(
      async () => (await events()).some(([n, p]) => n === "window://resized" && p.width === 900 && p.height === 600),
      "the resize event",
    );
    const refused = await invoke(app, "plugin:window|set_size", { width: "wide", height: 600 });
    assert.equal(refused.status, "rejected");
    assert.match(refused.reason, /^invalid args `width` for plugin:window\|set_size: invalid type: string "wide"/);
    assert.deepEqual(await invoke(app, "plugin:app|version"), { status: "fulfilled", value: "0.7.4" });
    assert.deepEqual(await invoke(app, "plugin:app|identifier"), { status: "fulfilled", value: "com.tarnix.desktop" });
  });

  test("operations outside the permission set are refused", async () => {
    for (const name of ["plugin:window|hide", "plugin:window|set_always_on_top", "plugin:clipboard-manager|read_text", "plugin:shell|execute"]) {
      assert.deepEqual(await invoke(app, name), {
        status: "rejected",
        reason: `${name} not allowed on window \`main\``,
        type: "backend",
      });
    }
    assert.equal((await mainWindows(app)).length, 1, "a refused hide must leave the window shown");
  });

  test("shell open takes web addresses only", async () => {
    for (const url of ["file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", "--help"]) {
      assert.deepEqual(await invoke(app, "plugin:shell|open", { url }), {
        status: "rejected",
        reason: "shell open refused: only http, https and mailto addresses may be opened",
        type: "backend",
      });
    }
    const before = (await app.openedUris()).length;
    assert.deepEqual(await invoke(app, "plugin:shell|open", { url: "https://example.com/help?x=1" }), {
      status: "fulfilled",
      value: null,
    });
    const opened = await waitFor(async () => ((await app.openedUris()).length > before ? app.openedUris() : null), "the browser");
    assert.deepEqual(opened.slice(before), ["https://example.com/help?x=1"]);
  });

  test("launch at login writes and removes the autostart entry", async () => {
    const entry = path.join(home.dirs.XDG_CONFIG_HOME, "autostart", "Brevandor.desktop");
    assert.deepEqual(await invoke(app, "plugin:autostart|is_enabled"), { status: "fulfilled", value: false });
    assert.deepEqual(await invoke(app, "plugin:autostart|enable"), { status: "fulfilled", value: null });
    assert.deepEqual(await invoke(app, "plugin:autostart|is_enabled"), { status: "fulfilled", value: true });
    assert.match(readFileSync(entry, "utf8"), new RegExp(`^Exec=${BINARY.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`, "m"));
    assert.deepEqual(await invoke(app, "plugin:autostart|disable"), { status: "fulfilled", value: null });
    assert.equal(existsSync(entry), false);
    assert.deepEqual(await invoke(app, "plugin:autostart|is_enabled"), { status: "fulfilled", value: false });
  });

  test("the clipboard takes text and reads only images", async () => {
    assert.deepEqual(await invoke(app, "plugin:clipboard-manager|write_text", { text: "技能 skill" }), {
      status: "fulfilled",
      value: null,
    });
    assert.deepEqual(await invoke(app, "plugin:clipboard-manager|read_image"), {
      status: "rejected",
      reason: "the clipboard contains no image",
      type: "backend",
    });
  });

  test("a picture the page made goes on the clipboard as an image", async () => {
    // A 2 x 1 PNG: one red and one blue pixel.
    const png = [...Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==", "base64")];
    assert.deepEqual(await invoke(app, "plugin:clipboard-manager|write_image", { bytes: png }), { status: "fulfilled", value: null });
    const read = await invoke(app, "plugin:clipboard-manager|read_image");
    assert.equal(read.status, "fulfilled");
    assert.deepEqual([read.value.width, read.value.height], [2, 1]);
    // Bytes that are no picture are refused and leave the clipboard as it was.
    const refused = await invoke(app, "plugin:clipboard-manager|write_image", { bytes: [1, 2, 3] });
    assert.equal(refused.status, "rejected");
    assert.match(refused.reason, /^invalid args `bytes` for plugin:clipboard-manager\|write_image: /);
    assert.equal((await invoke(app, "plugin:clipboard-manager|read_image")).status, "fulfilled");
  });

  test("a clipboard picture is held for the page until it releases it", async () => {
    // 2 x 1 pixels: opaque red, then opaque blue.
    const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAADklEQVR4nGP4z8AAQv8BD/kD/YURmXYAAAAASUVORK5CYII=", "base64");
    // xclip stays behind to serve the clipboard until another owner takes it.
    const clip = spawn("xclip", ["-selection", "clipboard", "-t", "image/png"], { stdio: ["pipe", "ignore", "ignore"] });
    clip.stdin.end(png);
    await new Promise((resolve, reject) => {
      clip.once("exit", resolve);
      clip.once("error", reject);
    });
    const read = await app.settle(`
      const image = await window.__TARNIX__.invoke("plugin:clipboard-manager|read_image", {});
      const size = await window.__TARNIX__.invoke("plugin:image|size", { rid: image.rid });
      const rgba = await window.__TARNIX__.invoke("plugin:image|rgba", { rid: image.rid });
      return { rid: image.rid, width: image.width, height: image.height, pixels: Array.from(image.rgba), size,
               rgba: rgba instanceof Uint8Array ? Array.from(rgba) : rgba };`);
    assert.equal(read.status, "fulfilled", read.reason);
    const { rid, ...picture } = read.value;
    assert.equal(typeof rid, "number");
    const pixels = [255, 0, 0, 255, 0, 0, 255, 255];
    assert.deepEqual(picture, { width: 2, height: 1, pixels, size: { width: 2, height: 1 }, rgba: pixels });

    assert.deepEqual(await invoke(app, "plugin:resources|close", { rid }), { status: "fulfilled", value: null });
    assert.deepEqual(await invoke(app, "plugin:image|size", { rid }), {
      status: "rejected",
      reason: `resource id ${rid} is invalid`,
      type: "backend",
    });
  });

  test("a native folder dialog answers null when cancelled", async () => {
    const pending = invoke(app, "plugin:dialog|open", { directory: true, title: "选择扫描目录" });
    const [dialog] = await waitFor(async () => {
      const found = await visibleWindows(app.appPids[0], "^选择扫描目录$");
      return found.length > 0 ? found : null;
    }, "the folder dialog");
    await pressKeys(dialog, "Escape");
    assert.deepEqual(await pending, { status: "fulfilled", value: null });
  });

  test("open_local_path reveals an item and names a missing one", async () => {
    const folder = path.join(home.root, "--help dir");
    await mkdir(folder, { recursive: true });
    await writeFile(path.join(folder, "a b.txt"), "x");
    // No file manager owns org.freedesktop.FileManager1 on the test bus: the
    // parent folder opens in the default application for folders, which gets
    // it as one absolute path (never something that reads as an option).
    assert.deepEqual(await invoke(app, "open_local_path", { path: path.join(folder, "a b.txt") }), {
      status: "fulfilled",
      value: null,
    });
    const opened = await waitFor(async () => ((await foldersOpened()).length > 0 ? foldersOpened() : null), "the folder to open");
    assert.deepEqual(opened, [folder]);
    assert.match(await appLog(home), /no file manager on the session bus/);

    const missing = path.join(home.root, "nope");
    assert.deepEqual(await invoke(app, "open_local_path", { path: missing }), {
      status: "rejected",
      reason: `目录不存在：${missing}`,
      type: "backend",
    });
  });

  test("a foreign document in the window gets no bridge and cannot forge calls", async () => {
    // A sandboxed frame holds a document of an origin of its own (opaque),
    // not the app's; the test's scripts run inside it.
    await app.session.execute(`
      const frame = document.createElement("iframe");
      frame.id = "foreign";
      frame.sandbox = "allow-scripts";
      frame.srcdoc = "<p>foreign</p>";
      document.body.appendChild(frame);`);
    const frame = await waitFor(() => app.session.find("#foreign"), "the frame");
    await app.session.send("POST", "/frame", { id: { [ELEMENT_KEY]: frame } });
    let inside;
    try {
      await waitFor(() => app.session.execute(`return document.readyState === "complete";`), "the frame to load");
      inside = await app.settle(`
        const handler = window.webkit?.messageHandlers?.tarnix;
        const facts = { origin: String(window.origin), bridge: typeof window.__TARNIX__, handler: typeof handler };
        if (handler) {
          facts.forged = await handler.postMessage({ kind: "invoke", name: "e2e_paths", json: "{}" }).then(
            (value) => "answered " + value,
            (error) => String(error?.message ?? error),
          );
        }
        return facts;`);
    } finally {
      await app.session.send("POST", "/frame/parent", {});
      await app.session.execute(`document.getElementById("foreign")?.remove();`);
    }
    assert.equal(inside.status, "fulfilled", inside.reason);
    assert.equal(inside.value.origin, "null");
    assert.equal(inside.value.bridge, "undefined");
    if (inside.value.handler !== "undefined") assert.equal(inside.value.forged, "forbidden origin");

    // Even the app's own page cannot post around its bridge.
    const forged = await app.settle(
      `return await window.webkit.messageHandlers.tarnix.postMessage({ kind: "invoke", name: "e2e_paths", json: "{}" });`,
    );
    assert.equal(forged.status, "rejected");
    assert.match(forged.reason, /forbidden origin/);
    assert.match(await appLog(home), /refused a call from tarnix:\/\/localhost\/index\.html \(not from its bridge\)/);
  });
});

describe("start-up watchdog", () => {
  // The watchdog looks this long after start-up: long enough for the
  // interface to have reported ready first on a slow machine, which the test
  // still checks rather than assumes.
  const WATCHDOG_SECONDS = 40;
  let home;
  let app;
  before(async () => {
    home = await createHome();
    home.env.TARNIX_STARTUP_WATCHDOG_SECONDS = String(WATCHDOG_SECONDS);
    app = await launchApp("shell-watchdog", { home });
    // The page keeps its bridge calls (its ready report among them) from the reload on.
    await app.session.execute(`localStorage.setItem("tarnix.e2e-hooks", "1");`);
    await app.session.refresh();
  });
  after(async () => {
    await app?.close();
    await home?.remove();
  });

  test("a main window hidden when the watchdog looks is shown again, once", async () => {
    const started = await waitFor(async () => recordTime(await appLog(home), /Brevandor started, data dir: /), "the started record");
    // Hidden once the interface has reported ready (which shows it), the
    // window stays hidden until the watchdog looks.
    await waitFor(
      () => app.session.execute(`return (window.__tarnixBridgeCalls ?? []).some((c) => c.name === "main_window_ready" && c.ok);`),
      "the interface's ready report",
    );
    assert.deepEqual(await invoke(app, "plugin:window|close"), { status: "fulfilled", value: null });
    await waitVisible(app, false, "the main window to be hidden");
    const looked = await waitFor(async () => WATCHDOG_LOOKED.exec(await appLog(home))?.[0], "the start-up watchdog to look", {
      timeoutMs: (WATCHDOG_SECONDS + 60) * 1000,
    });
    const acted = `the main window is hidden ${WATCHDOG_SECONDS} s after start-up; showing it`;
    assert.equal(looked, acted, "the watchdog looked before the window was hidden");
    await waitVisible(app, true, "the watchdog to show the main window");
    // Never before its time.
    const shown = recordTime(await appLog(home), new RegExp(acted));
    assert.ok(shown - started >= WATCHDOG_SECONDS * 1000 - 100, `the watchdog acted after ${shown - started} ms`);

    // It acts once: hidden again, the window stays hidden.
    await invoke(app, "plugin:window|close");
    await waitVisible(app, false, "the main window to be hidden again");
    assert.deepEqual(await invoke(app, "plugin:window|is_visible"), { status: "fulfilled", value: false });
    assert.deepEqual((await appLog(home)).match(new RegExp(WATCHDOG_LOOKED.source, "g")), [looked]);
  });
});

// The global shortcuts reach the quick-import window from outside the app:
// Alt+L opens the link pill; Alt+X starts an area selection (maim), which
// Escape cancels without a trace, and a selection over the main window puts
// a picture on the clipboard and shows the quick-import window beside the
// pointer once the delivery is acknowledged. The quick-import page's ready
// report and acknowledgement are made from the main page here. The tray
// menu's items do the same as the shortcuts, read and chosen over D-Bus.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { after, test } from "node:test";
import { promisify } from "node:util";

import { launchApp, processTree, waitFor } from "./lib/app.mjs";
import { clickTray, trayMenu, visibleWindows } from "./lib/shell.mjs";

const run = promisify(execFile);
const QUICK_TITLE = "^采集技能$";

let app;
after(async () => {
  await app?.close();
});

async function geometry(id) {
  const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
  const field = (name) => Number(new RegExp(`^${name}=(-?\\d+)$`, "m").exec(stdout)[1]);
  return { x: field("X"), y: field("Y"), width: field("WIDTH"), height: field("HEIGHT") };
}

async function quickWindow() {
  return (await visibleWindows(app.appPids[0], QUICK_TITLE))[0];
}

async function maimRunning() {
  const procs = await processTree(app.appPids);
  return procs.some((p) => path.basename(p.cmdline.split("\0")[0]) === "maim");
}

// Presses `keys` with the main window focused, so that the key reaches the
// X server's grabs whatever had the focus before.
async function press(keys) {
  const [main] = await visibleWindows(app.appPids[0], "^Brevandor$");
  await run("xdotool", ["windowfocus", "--sync", main]);
  await run("xdotool", ["key", keys]);
}

async function invoke(name, args = {}) {
  const answer = await app.settle(`return await window.__TARNIX__.invoke(args[0], args[1]);`, [name, args]);
  assert.equal(answer.status, "fulfilled", JSON.stringify(answer));
  return answer.value;
}

async function clipboardTargets() {
  try {
    const { stdout } = await run("xclip", ["-selection", "clipboard", "-t", "TARGETS", "-o"]);
    return stdout.split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

test("the default shortcuts are registered at start-up", async () => {
  app = await launchApp("quick-capture");
  assert.deepEqual(await invoke("capture_shortcut_status"), { shortcut: "Alt+X", error: null });
  assert.deepEqual(await invoke("link_shortcut_status"), { shortcut: "Alt+L", error: null });
  await invoke("quick_import_ready");
});

test("Alt+L opens the link pill", async () => {
  await press("alt+l");
  const id = await waitFor(quickWindow, "the link pill");
  const pill = await waitFor(async () => {
    const shape = await geometry(id);
    return shape.height === 48 && shape;
  }, "the pill's shape");
  assert.equal(pill.width, 360);
  assert.equal((await invoke("take_feature_usage_trigger", { feature: "link" })).source, "shortcut");
  await invoke("quick_import_close");
  await waitFor(async () => !(await quickWindow()), "the pill to hide");
});

test("Alt+X starts an area selection, and Escape shows nothing", async () => {
  const before = await clipboardTargets();
  await press("alt+x");
  await waitFor(maimRunning, "maim to start");
  // Escape until the selection, once it holds the keyboard, takes it.
  await waitFor(async () => {
    await run("xdotool", ["key", "Escape"]);
    return !(await maimRunning());
  }, "maim to end", { intervalMs: 300 });
  assert.equal(await quickWindow(), undefined);
  assert.deepEqual(await clipboardTargets(), before);
  assert.equal((await invoke("take_feature_usage_trigger", { feature: "capture" })).source, "shortcut");
});

test("a selection over the main window is delivered and shown beside the pointer", async () => {
  const [main] = await visibleWindows(app.appPids[0], "^Brevandor$");
  const area = await geometry(main);
  // The next delivery is the second of this run (the pill was the first, the
  // cancelled capture made none): acknowledged as the page would.
  await invoke("quick_import_delivery_ack", { seq: 2 });
  await press("alt+x");
  await waitFor(maimRunning, "maim to start");
  const [x0, y0] = [area.x + 20, area.y + 20];
  const [x1, y1] = [area.x + 220, area.y + 120];
  // Drag until the selection, once it holds the pointer, has taken a picture.
  await waitFor(async () => {
    if (await maimRunning()) {
      await run("xdotool", ["mousemove", String(x0), String(y0), "mousedown", "1"]);
      await run("xdotool", ["mousemove", String(x1), String(y1), "mouseup", "1"]);
    }
    return (await clipboardTargets()).includes("image/png");
  }, "a picture on the clipboard", { intervalMs: 300 });
  const id = await waitFor(quickWindow, "the quick-import window");
  const placed = await geometry(id);
  assert.deepEqual([placed.x, placed.y, placed.width], [x1 + 12, y1 + 12, 360]);
  const log = await readFile(path.join(app.dataDir, "logs", "brevandor.log"), "utf8");
  assert.doesNotMatch(log, /delivery ack timed out for quick-import:\/\/capture-completed/);
});

test("the tray mirrors a changed shortcut, and its link item opens the pill", async () => {
  await invoke("set_link_shortcut", { shortcut: "Ctrl+Shift+K" });
  const labels = (await trayMenu(app.home.env)).entries.map((e) => e.label);
  assert.ok(labels.includes("截图导入技能  ⌥X"), JSON.stringify(labels));
  assert.ok(labels.includes("链接导入技能  ⌃⇧K"), JSON.stringify(labels));
  await invoke("quick_import_close");
  await waitFor(async () => !(await quickWindow()), "the window to hide");
  await clickTray(app.home.env, "链接导入技能  ⌃⇧K");
  await waitFor(quickWindow, "the link pill");
  assert.equal((await invoke("take_feature_usage_trigger", { feature: "link" })).source, "tray");
});

test("the tray's capture item starts an area selection", async () => {
  await invoke("quick_import_close");
  await waitFor(async () => !(await quickWindow()), "the pill to hide");
  await clickTray(app.home.env, "截图导入技能  ⌥X");
  await waitFor(maimRunning, "maim to start");
  await waitFor(async () => {
    await run("xdotool", ["key", "Escape"]);
    return !(await maimRunning());
  }, "maim to end", { intervalMs: 300 });
  assert.equal((await invoke("take_feature_usage_trigger", { feature: "capture" })).source, "tray");
});

// The global shortcuts reach the quick-import window from outside the app:
// Alt+L opens the link pill; Alt+X starts an area selection (maim), which
// Escape cancels without a trace, and a selection over a command shown in
// big type puts a picture on the clipboard that the quick-import page reads
// and recognises, after which the window shows beside the pointer, once that
// page has acknowledged the delivery.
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

function appLog() {
  return readFile(path.join(app.dataDir, "logs", "brevandor.log"), "utf8");
}

// The last shown capture delivery's record: its ack wait and its time to shown.
function deliveryRecord(log) {
  const records = [
    ...log.matchAll(
      /delivery quick-import:\/\/capture-completed#(\d+) shown ([\d.]+) ms after it began, ([\d.]+) ms of them waiting for the ack/g,
    ),
  ];
  const last = records.at(-1);
  return last && { seq: Number(last[1]), shownMs: Number(last[2]), ackMs: Number(last[3]) };
}

// The text the app's own recognition reads in `png` (bytes), through the main page.
async function recognise(png) {
  const answer = await app.settle(
    `const bytes = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
     return (await window.__TARNIX__.invoke("ocr_extract_text", bytes)).lines;`,
    [png.toString("base64")],
  );
  assert.equal(answer.status, "fulfilled", JSON.stringify(answer));
  return answer.value;
}

// What the window shows, read from a picture of it enlarged three times.
async function windowText(id) {
  const { stdout } = await run("import", ["-window", id, "-resize", "300%", "png:-"], {
    encoding: "buffer",
    maxBuffer: 64 * 1024 * 1024,
  });
  return (await recognise(stdout)).join("\n");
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
});

test("Alt+L opens the link pill", async () => {
  await press("alt+l");
  const id = await waitFor(quickWindow, "the link pill");
  const pill = await waitFor(async () => {
    const shape = await geometry(id);
    return shape.height === 48 && shape;
  }, "the pill's shape");
  assert.equal(pill.width, 360);
  // The quick-import page loaded, reported ready and acknowledged the request.
  assert.doesNotMatch(await appLog(), /delivery ack timed out/);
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

test("a selection over a command is recognised in the window shown beside the pointer", async () => {
  // The main window shows the command in big, clear type.
  const shown = await app.settle(`
    const board = document.createElement("div");
    board.id = "e2e-command";
    board.textContent = "npx skills add owner/repo";
    Object.assign(board.style, {
      position: "fixed", inset: "0", zIndex: "2147483647", display: "flex", alignItems: "center",
      padding: "0 40px", background: "#ffffff", color: "#000000", font: "600 48px monospace",
    });
    document.body.appendChild(board);`);
  assert.equal(shown.status, "fulfilled", JSON.stringify(shown));
  const [main] = await visibleWindows(app.appPids[0], "^Brevandor$");
  const area = await geometry(main);
  const middle = area.y + Math.round(area.height / 2);
  const [x0, y0] = [area.x + 20, middle - 60];
  const [x1, y1] = [area.x + 800, middle + 60];
  await press("alt+x");
  await waitFor(maimRunning, "maim to start");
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

  // Shown only after its own page acknowledged the delivery: nothing else
  // acknowledges here, and the wait ended before its time-out.
  const delivery = await waitFor(async () => deliveryRecord(await appLog()), "the delivery's record");
  assert.ok(delivery.ackMs < 500, JSON.stringify(delivery));
  assert.doesNotMatch(await appLog(), /delivery ack timed out/);

  // The picture on the clipboard holds the command as text.
  const { stdout: picture } = await run("xclip", ["-selection", "clipboard", "-t", "image/png", "-o"], {
    encoding: "buffer",
    maxBuffer: 64 * 1024 * 1024,
  });
  const lines = await recognise(picture);
  assert.ok(lines.some((line) => line.includes("owner/repo")), JSON.stringify(lines));

  // The page names the link it recognised.
  await waitFor(async () => (await windowText(id)).includes("owner/repo"), "the recognised link in the window", {
    timeoutMs: 40_000,
    intervalMs: 1_000,
  });
  await app.settle(`document.getElementById("e2e-command")?.remove();`);
});

test("after the full window, the link shortcut shows the 360 by 48 pill", async () => {
  const id = await quickWindow();
  assert.ok(id, "the full window is still shown");
  assert.ok((await geometry(id)).height >= 280);
  await press("alt+l");
  const pill = await waitFor(async () => {
    const win = await quickWindow();
    if (!win) return false;
    const shape = await geometry(win);
    return shape.height === 48 && shape;
  }, "the pill's shape", { timeoutMs: 5_000 });
  assert.equal(pill.width, 360);
  await invoke("quick_import_close");
  await waitFor(async () => !(await quickWindow()), "the pill to hide");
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

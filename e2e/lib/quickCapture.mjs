// The quick-capture road driven from outside: the shortcuts pressed with
// xdotool, an area selected in maim, the quick-import window found and
// measured, and the backend's delivery records read from the app's log.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";

import { processTree, waitFor } from "./app.mjs";
import { visibleWindows } from "./shell.mjs";

export const run = promisify(execFile);
const QUICK_TITLE = "^采集技能$";

export async function geometry(id) {
  const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
  const field = (name) => Number(new RegExp(`^${name}=(-?\\d+)$`, "m").exec(stdout)[1]);
  return { x: field("X"), y: field("Y"), width: field("WIDTH"), height: field("HEIGHT") };
}

export async function mainWindow(app) {
  return (await visibleWindows(app.appPids[0], "^Brevandor$"))[0];
}

// The shown quick-import window; its title is in the interface's language.
export async function quickWindow(app, title = QUICK_TITLE) {
  return (await visibleWindows(app.appPids[0], title))[0];
}

export async function maimRunning(app) {
  const procs = await processTree(app.appPids);
  return procs.some((p) => path.basename(p.cmdline.split("\0")[0]) === "maim");
}

// Presses `keys` with the main window focused, so that the key reaches the
// X server's grabs whatever had the focus before.
export async function press(app, keys) {
  await run("xdotool", ["windowfocus", "--sync", await mainWindow(app)]);
  await run("xdotool", ["key", keys]);
}

export async function invoke(app, name, args = {}) {
  const answer = await app.settle(`return await window.__TARNIX__.invoke(args[0], args[1]);`, [name, args]);
  assert.equal(answer.status, "fulfilled", JSON.stringify(answer));
  return answer.value;
}

export async function clipboardTargets() {
  try {
    const { stdout } = await run("xclip", ["-selection", "clipboard", "-t", "TARGETS", "-o"]);
    return stdout.split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

async function hasPicture() {
  return (await clipboardTargets()).includes("image/png");
}

export function appLog(app) {
  return readFile(path.join(app.dataDir, "logs", "brevandor.log"), "utf8");
}

// The shown capture deliveries' records, oldest first: the time from the
// delivery's start (the capture's end) to the window shown, and the part of
// it spent waiting for the page's acknowledgement.
export function deliveryRecords(log) {
  return [
    ...log.matchAll(
      /delivery quick-import:\/\/capture-completed#(\d+) shown ([\d.]+) ms after it began, ([\d.]+) ms of them waiting for the ack/g,
    ),
  ].map((m) => ({ seq: Number(m[1]), shownMs: Number(m[2]), ackMs: Number(m[3]) }));
}

// Covers the main window's page with `text` in big, clear type.
export async function showBoard(app, text) {
  const shown = await app.settle(
    `let board = document.getElementById("e2e-board");
     if (!board) {
       board = document.createElement("div");
       board.id = "e2e-board";
       Object.assign(board.style, {
         position: "fixed", inset: "0", zIndex: "2147483647", display: "flex", alignItems: "center",
         padding: "0 40px", background: "#ffffff", color: "#000000", font: "600 48px monospace",
       });
       document.body.appendChild(board);
     }
     board.textContent = args[0];
     // Painted before anything is captured: two frames.
     await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));`,
    [text],
  );
  assert.equal(shown.status, "fulfilled", JSON.stringify(shown));
}

export async function hideBoard(app) {
  await app.settle(`document.getElementById("e2e-board")?.remove();`);
}

// Starts a capture with Alt+X and drags from `from` to `to` until `done()`
// holds: by default, until the selection has put a picture on the clipboard.
export async function captureArea(app, [x0, y0], [x1, y1], done = hasPicture) {
  await press(app, "alt+x");
  await waitFor(() => maimRunning(app), "maim to start");
  // Drag until the selection, once it holds the pointer, has taken a picture.
  await waitFor(
    async () => {
      if (await maimRunning(app)) {
        await run("xdotool", ["mousemove", String(x0), String(y0), "mousedown", "1"]);
        await run("xdotool", ["mousemove", String(x1), String(y1), "mouseup", "1"]);
      }
      return done();
    },
    "the capture to be taken",
    { intervalMs: 300 },
  );
}

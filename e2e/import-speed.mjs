// Speed of the quick-import window's two roads to a catalogue, signed out,
// against the loopback archive server (lib/importServers.mjs):
//
// - a pasted link: Alt+L, the link typed into the pill, then Enter; timed
//   from the Enter to the catalogue's rows shown, the repository's archive
//   being 20 MB (one skill of large incompressible files beside two small
//   ones). Target 1.5 s.
// - a screenshot: Alt+X and a drag over the whole 1920x1080 screen, the
//   main window showing "npx skills add owner/repo" in big type; timed from
//   the end of the capture (the backend's delivery record: its time stamp
//   less the time it took) to the found repository's rows shown, the text
//   read on the device. Target 2 s.
//
// "Rows shown" is the moment the window grows to hold the three rows: the
// page asks for its new height once they have rendered, so the X server's
// configure event for that height (read with xev from the root window)
// comes just after they are on screen.
// One untimed run of each road warms the page, then five timed ones; each
// prints its figures and the median, and fails only when the median is over
// twice its target. One app start for both.
//
//   TARNIX_E2E_SCREEN=1920x1080x24 scripts/e2e.sh BUILD-DIR import-speed.mjs
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { after, before, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { skillMarkdown } from "./lib/deviceWorld.mjs";
import { start } from "./lib/importServers.mjs";
import { appLog, captureArea, geometry, invoke, mainWindow, press, quickWindow, run, showBoard } from "./lib/quickCapture.mjs";

const RUNS = 5;
const LINK_TARGET_MS = 1500;
const CAPTURE_TARGET_MS = 2000;
const SCREEN = { width: 1920, height: 1080 };
// The window's height for three rows (QuickImportWindow's rule); every
// earlier view of a run is at most 280 high.
const THREE_ROWS_HEIGHT = 176 + 3 * 54 - 12;

let sources;
let home;
let app;
let configures;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const skill = (name) => skillMarkdown({ name, description: `${name} for the speed run` });

// Every top-level window's configure events, as they reach the X server's
// clients: { width, height, at } with `at` on the epoch clock in ms.
function watchConfigures() {
  const xev = spawn("stdbuf", ["-oL", "xev", "-root", "-event", "substructure"], { stdio: ["ignore", "pipe", "ignore"] });
  const events = [];
  const waiters = [];
  let pending = "";
  xev.stdout.on("data", (chunk) => {
    const at = performance.timeOrigin + performance.now();
    pending += chunk;
    const lines = pending.split("\n");
    pending = lines.pop();
    for (const line of lines) {
      const size = /width (\d+), height (\d+)/.exec(line);
      if (!size) continue;
      const event = { width: Number(size[1]), height: Number(size[2]), at };
      events.push(event);
      for (const waiter of [...waiters]) waiter(event);
    }
  });
  return {
    // The first event after `since` that `match` accepts.
    next(since, match, what) {
      const found = events.find((e) => e.at >= since && match(e));
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), 30_000);
        const waiter = (e) => {
          if (e.at < since || !match(e)) return;
          clearTimeout(timer);
          waiters.splice(waiters.indexOf(waiter), 1);
          resolve(e);
        };
        waiters.push(waiter);
      });
    },
    stop: () => xev.kill(),
  };
}

const threeRows = (e) => e.width === 360 && e.height === THREE_ROWS_HEIGHT;

async function closeQuickWindow() {
  await invoke(app, "quick_import_close");
  await waitFor(async () => !(await quickWindow(app)), "the quick-import window to hide");
}

before(async () => {
  const { stdout } = await run("xdotool", ["getdisplaygeometry"]);
  const [width, height] = stdout.trim().split(/\s+/).map(Number);
  assert.ok(
    width >= SCREEN.width && height >= SCREEN.height,
    `the screen is ${width}x${height}: run with TARNIX_E2E_SCREEN=1920x1080x24`,
  );

  sources = await start();
  // 20 MB of random bytes in ten files: stored, not deflated.
  const big = { "skills/atlas/SKILL.md": skill("atlas") };
  for (let i = 0; i < 10; i++) big[`skills/atlas/data/part-${i}.bin`] = randomBytes(2 * 1024 * 1024);
  big["skills/brush/SKILL.md"] = skill("brush");
  big["skills/comet/SKILL.md"] = skill("comet");
  const zip = sources.addRepo("speed", "pack-0", { files: big });
  assert.ok(zip.length >= 20 * 1024 * 1024, `the archive is ${zip.length} bytes`);
  for (let i = 1; i <= RUNS; i++) sources.addRepo("speed", `pack-${i}`, { zipBuffer: zip });
  sources.addRepo("owner", "repo", {
    files: { "a/SKILL.md": skill("alpha"), "b/SKILL.md": skill("bravo"), "c/SKILL.md": skill("charlie") },
  });

  home = await createHome();
  Object.assign(home.env, sources.env);
  app = await launchApp("import-speed", { home });
  configures = watchConfigures();
});

after(async () => {
  configures?.stop();
  await app?.close();
  await home?.remove();
  await sources?.close();
});

// One link: its time from the Enter to the three rows shown.
async function linkOnce(index) {
  await press(app, "alt+l");
  const pill = await waitFor(async () => {
    const id = await quickWindow(app);
    return id && (await geometry(id)).height === 48 && id;
  }, "the link pill");
  await run("xdotool", ["windowfocus", "--sync", pill]);
  await run("xdotool", ["type", "--delay", "1", `https://github.com/speed/pack-${index}`]);
  const entered = performance.timeOrigin + performance.now();
  await run("xdotool", ["key", "Return"]);
  const shown = await configures.next(entered, threeRows, `the rows of pack-${index}`);
  assert.ok(sources.requests.some((r) => r.path === `/speed/pack-${index}/zip/HEAD`));
  await closeQuickWindow();
  return shown.at - entered;
}

// The capture ends the log's capture delivery records name, oldest first:
// each record's time stamp less the time it took to show, on the epoch clock.
function captureEnds(log) {
  return [
    ...log.matchAll(
      /^\[([^\]]+)\]\S* delivery quick-import:\/\/capture-completed#\d+ shown ([\d.]+) ms after it began/gm,
    ),
  ].map((m) => Date.parse(m[1]) - Number(m[2]));
}

// One capture of the whole screen: its time from the capture's end to the
// three rows shown.
async function captureOnce(index) {
  await showBoard(app, `${index} npx skills add owner/repo`);
  // The log starts afresh when it grows large: a new record is one that
  // ends later than any before.
  const before = Math.max(0, ...captureEnds(await appLog(app)));
  let end;
  const delivered = async () => {
    const last = captureEnds(await appLog(app)).at(-1);
    if (last > before) end = last;
    return end !== undefined;
  };
  await captureArea(app, [0, 0], [SCREEN.width - 1, SCREEN.height - 1], delivered);
  const shown = await configures.next(end, threeRows, `the rows found in capture ${index}`);
  await closeQuickWindow();
  return shown.at - end;
}

function report(name, what, figures, target) {
  const figure = median(figures);
  console.log(
    `import-speed: ${what} ${figure.toFixed(0)} ms median over ${RUNS} runs (${figures
      .map((f) => f.toFixed(0))
      .join(", ")} ms); target ${target} ms, limit ${2 * target} ms`,
  );
  assert.ok(figure <= 2 * target, `${name}: median ${figure.toFixed(0)} ms is over the ${2 * target} ms limit`);
}

test(`a pasted link's rows show within ${2 * LINK_TARGET_MS} ms of the Enter (median; target ${LINK_TARGET_MS} ms)`, async () => {
  await linkOnce(0);
  const figures = [];
  for (let i = 1; i <= RUNS; i++) figures.push(await linkOnce(i));
  report("link", "pasted link (20 MB archive) to rows shown", figures, LINK_TARGET_MS);
});

test(`a screenshot's rows show within ${2 * CAPTURE_TARGET_MS} ms of the capture (median; target ${CAPTURE_TARGET_MS} ms)`, async () => {
  const main = await mainWindow(app);
  await run("xdotool", ["windowmove", "--sync", main, "0", "0"]);
  await run("xdotool", ["windowsize", "--sync", main, String(SCREEN.width), String(SCREEN.height)]);
  await captureOnce(0);
  // The picture is the whole 1920x1080 screen.
  const { stdout: png } = await run("xclip", ["-selection", "clipboard", "-t", "image/png", "-o"], {
    encoding: "buffer",
    maxBuffer: 64 * 1024 * 1024,
  });
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [SCREEN.width, SCREEN.height]);
  const figures = [];
  for (let i = 1; i <= RUNS; i++) figures.push(await captureOnce(i));
  report("capture", "1920x1080 screenshot to recognised rows shown", figures, CAPTURE_TARGET_MS);
});

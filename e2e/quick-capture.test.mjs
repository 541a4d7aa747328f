// The global shortcuts reach the quick-import window from outside the app:
// Alt+L opens the link pill; Alt+X starts an area selection (maim), which
// Escape cancels without a trace, and a selection over a command shown in
// big type puts a picture on the clipboard that the quick-import page reads
// and recognises, after which the window shows beside the pointer, once that
// page has acknowledged the delivery. The tray menu's items do the same as
// the shortcuts, read and chosen over D-Bus. A page reads the clipboard's
// picture as the PNG bytes the clipboard holds, whoever put them there.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFile } from "node:fs/promises";
import { after, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import {
  appLog,
  captureArea,
  clipboardTargets,
  deliveryRecords,
  geometry,
  hideBoard,
  invoke as invokeIn,
  mainWindow,
  maimRunning as maimRunningIn,
  press as pressIn,
  quickWindow as quickWindowIn,
  run,
  showBoard,
} from "./lib/quickCapture.mjs";
import { clickTray, trayMenu } from "./lib/shell.mjs";

let home;
let app;
after(async () => {
  await app?.close();
  await home?.remove();
});

const quickWindow = () => quickWindowIn(app);
// The quick-import window once it is shown in the pill's shape: its geometry.
const shownPill = () =>
  waitFor(
    async () => {
      const win = await quickWindow();
      if (!win) return false;
      const shape = await geometry(win);
      return shape.height === 48 && shape;
    },
    "the pill's shape",
  );
const maimRunning = () => maimRunningIn(app);
const press = (keys) => pressIn(app, keys);
const invoke = (name, args) => invokeIn(app, name, args);

// The quick-import window's newest link record in the feature-usage queue,
// once it came from `source` (the window finishes a record when it hides).
const linkUsageFrom = (source) =>
  waitFor(
    async () => {
      const events = await app.session.execute(`return JSON.parse(localStorage.getItem("brevandor.feature-usage.queue") || "[]");`);
      const newest = events.filter((event) => event.feature === "link").at(-1);
      return newest?.source === source && newest;
    },
    `a link record from the ${source}`,
  );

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

test("the default shortcuts are registered at start-up", async () => {
  // A delivery waits far longer for its page's acknowledgement than any
  // machine's delay, so that a window shown before the page acknowledged can
  // only mean the acknowledgement never came.
  home = await createHome();
  home.env.TARNIX_DELIVERY_ACK_TIMEOUT_MS = "120000";
  app = await launchApp("quick-capture", { home });
  assert.deepEqual(await invoke("capture_shortcut_status"), { shortcut: "Alt+X", error: null });
  assert.deepEqual(await invoke("link_shortcut_status"), { shortcut: "Alt+L", error: null });
});

test("Alt+L opens the link pill", async () => {
  await press("alt+l");
  // The first pill makes the window, and its page then starts a web
  // process of its own: on a loaded machine either alone can take longer
  // than the usual deadline.
  const firstWindow = { timeoutMs: 60_000 };
  const id = await waitFor(quickWindow, "the link pill", firstWindow);
  const pill = await waitFor(async () => {
    const shape = await geometry(id);
    return shape.height === 48 && shape;
  }, "the pill's shape");
  assert.equal(pill.width, 360);
  // The first pill shows before its page is there: the page then loads,
  // reports ready and acknowledges the request.
  await waitFor(async () => /delivery \S+#\d+ shown/.test(await appLog(app)), "the page to take the request", firstWindow);
  assert.doesNotMatch(await appLog(app), /delivery ack timed out/);
  await invoke("quick_import_close");
  await waitFor(async () => !(await quickWindow()), "the pill to hide");
  // The window took the shortcut's trigger into its record of the pill, left untouched.
  assert.equal((await linkUsageFrom("shortcut")).outcome, "canceled");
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
  await showBoard(app, "npx skills add owner/repo");
  const area = await geometry(await mainWindow(app));
  const middle = area.y + Math.round(area.height / 2);
  const [x1, y1] = [area.x + 800, middle + 60];
  await captureArea(app, [area.x + 20, middle - 60], [x1, y1]);
  const id = await waitFor(quickWindow, "the quick-import window");
  const placed = await geometry(id);
  assert.deepEqual([placed.x, placed.y, placed.width], [x1 + 12, y1 + 12, 360]);

  // Shown only after its own page acknowledged the delivery: nothing else
  // acknowledges here, and the wait for it did not run out.
  await waitFor(async () => deliveryRecords(await appLog(app)).length > 0, "the delivery's record");
  assert.doesNotMatch(await appLog(app), /delivery ack timed out/);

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
  await hideBoard(app);
});

test("after the full window, the link shortcut shows the 360 by 48 pill", async () => {
  const id = await quickWindow();
  assert.ok(id, "the full window is still shown");
  assert.ok((await geometry(id)).height >= 280);
  await press("alt+l");
  const pill = await shownPill();
  assert.equal(pill.width, 360);
  await invoke("quick_import_close");
  await waitFor(async () => !(await quickWindow()), "the pill to hide");
});

test("after the full window was hidden, the link shortcut shows the pill centred", async () => {
  await press("alt+l");
  await waitFor(async () => {
    const win = await quickWindow();
    return win && (await geometry(win)).height === 48;
  }, "the pill's shape");
  await invoke("quick_link_expand", { pinned: false });
  await waitFor(async () => (await geometry(await quickWindow())).height >= 280, "the full window");
  await invoke("quick_import_close");
  await waitFor(async () => !(await quickWindow()), "the full window to hide");
  await press("alt+l");
  const pill = await shownPill();
  // The private X server runs no window manager: the work area is the screen.
  const { stdout } = await run("xdotool", ["getdisplaygeometry"]);
  const [width, height] = stdout.trim().split(/\s+/).map(Number);
  assert.ok(Math.abs(pill.x - (width - 360) / 2) <= 2, JSON.stringify(pill));
  assert.ok(Math.abs(pill.y - (height - 48) / 2) <= 2, JSON.stringify(pill));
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
  await invoke("quick_import_close");
  await waitFor(async () => !(await quickWindow()), "the pill to hide");
  await linkUsageFrom("tray");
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

// The clipboard's picture as a page reads it: PNG bytes.
async function pagePng() {
  const answer = await app.settle(
    `const png = await window.__TARNIX__.invoke("plugin:clipboard-manager|read_image_png", {});
     let text = "";
     for (let i = 0; i < png.length; i += 0x8000) text += String.fromCharCode.apply(null, png.subarray(i, i + 0x8000));
     return btoa(text);`,
  );
  assert.equal(answer.status, "fulfilled", JSON.stringify(answer));
  return Buffer.from(answer.value, "base64");
}

test("a page reads the clipboard's PNG byte for byte, put there by another program or by the app", async () => {
  const png = await readFile(new URL("./screenshots/settings-dark.png", import.meta.url));
  const writers = [
    [
      "xclip",
      async () => {
        await invoke("plugin:clipboard-manager|write_text", { text: "not a picture" });
        await waitFor(async () => !(await clipboardTargets()).includes("image/png"), "the text to take the clipboard");
        const file = new URL("./screenshots/settings-dark.png", import.meta.url).pathname;
        spawn("xclip", ["-selection", "clipboard", "-t", "image/png", "-i", file], { stdio: "ignore" }).unref();
        await waitFor(async () => (await clipboardTargets()).includes("image/png"), "xclip to hold the picture");
      },
    ],
    ["the app", () => invoke("plugin:clipboard-manager|write_image", { bytes: Array.from(png) })],
  ];
  for (const [writer, put] of writers) {
    await put();
    assert.ok((await pagePng()).equals(png), `${writer}: the page's bytes`);
    const { stdout } = await run("xclip", ["-selection", "clipboard", "-t", "image/png", "-o"], {
      encoding: "buffer",
      maxBuffer: 64 * 1024 * 1024,
    });
    assert.ok(stdout.equals(png), `${writer}: what other programs read`);
  }
});

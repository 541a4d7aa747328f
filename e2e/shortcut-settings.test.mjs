// The link shortcut changed on the settings page, as a user records it: the
// new combination is grabbed from the X server and opens the link pill, the
// old one is let go, and the tray's item shows the new one. A combination
// another X client holds (key-holder, built with the app) is refused: the
// page says so, and the shortcut in use stays grabbed and shown.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { after, test } from "node:test";

import { BINARY, launchApp, waitFor } from "./lib/app.mjs";
import {
  appLog as appLogIn,
  invoke as invokeIn,
  press as pressIn,
  quickWindow as quickWindowIn,
} from "./lib/quickCapture.mjs";
import { trayMenu } from "./lib/shell.mjs";

const KEY_HOLDER = path.join(path.dirname(BINARY), "key-holder");
const LINK_INPUT = ".settings-shortcut-card--link .settings-capture-shortcut__input";
const WEBDRIVER_KEYS = { Ctrl: "\uE009", Alt: "\uE00A", Shift: "\uE008" };

let app;
let holder;
after(async () => {
  holder?.kill("SIGTERM");
  await app?.close();
});

const quickWindow = () => quickWindowIn(app);
const press = (keys) => pressIn(app, keys);
const invoke = (name, args) => invokeIn(app, name, args);
const appLog = () => appLogIn(app);
const linkLabels = async () =>
  (await trayMenu(app.home.env)).entries.map((e) => e.label).filter((label) => label?.startsWith("链接导入技能"));
const linkField = () => app.session.execute(`return document.querySelector(arguments[0]).value;`, [LINK_INPUT]);
const toast = (message) =>
  waitFor(
    () =>
      app.session.execute(
        `return [...document.querySelectorAll(".ui-toast__message")].some((t) => t.textContent === arguments[0]);`,
        [message],
      ),
    `the toast "${message}"`,
    { timeoutMs: 10_000 },
  );

// Clicks the link shortcut's field and presses `combination` ("Ctrl+Alt+U")
// while it records, through the driver's keyboard.
async function recordLinkShortcut(combination) {
  await app.session.execute(`document.querySelectorAll(".ui-toast").forEach((t) => t.remove());`);
  await app.session.click(await waitFor(() => app.session.find(LINK_INPUT), "the link shortcut's field"));
  await waitFor(() => app.session.execute(`return !!document.querySelector(".settings-capture-recorder");`), "recording");
  const parts = combination.split("+");
  const key = parts.pop().toLowerCase();
  const modifiers = parts.map((m) => WEBDRIVER_KEYS[m]);
  await app.session.send("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          ...modifiers.map((value) => ({ type: "keyDown", value })),
          { type: "keyDown", value: key },
          { type: "keyUp", value: key },
          ...modifiers.reverse().map((value) => ({ type: "keyUp", value })),
        ],
      },
    ],
  });
}

// The link pill's showings so far, as the app's log records them.
const pillsShown = async () => (await appLog()).match(/delivery quick-import:\/\/link-open#\d+ shown/g)?.length ?? 0;

// `keys` (xdotool's names) shows the link pill, which is then closed. (The
// pill closes by itself once it loses the focus, so its showing is read from
// the log rather than looked for on the screen.)
async function opensPill(keys) {
  const before = await pillsShown();
  await press(keys);
  await waitFor(async () => (await pillsShown()) > before, `the link pill after ${keys}`);
  await invoke("quick_import_close");
  await waitFor(async () => !(await quickWindow()), "the pill to hide");
}

// `keys` reaches the focused main window as an ordinary key press: no grab
// takes it any more, and no pill opens.
async function reachesPage(keys, code) {
  await app.session.execute(
    `window.__e2eKeys = [];
     if (!window.__e2eKeyWatch) {
       window.__e2eKeyWatch = true;
       window.addEventListener("keydown", (e) => window.__e2eKeys?.push(e.code), true);
     }`,
  );
  const before = await pillsShown();
  await press(keys);
  await waitFor(() => app.session.execute(`return window.__e2eKeys.includes(arguments[0]);`, [code]), `${keys} in the page`);
  assert.equal(await pillsShown(), before);
  assert.equal(await quickWindow(), undefined);
}

test("a link shortcut recorded on the settings page replaces the old one, in the X server and the tray", async () => {
  app = await launchApp("shortcut-settings");
  // The tray's event reaches the shell's listener only once the shell is up.
  await waitFor(() => app.session.execute(`return !!document.querySelector(".layout");`), "the shell");
  await app.settle(`await window.__TARNIX__.emit("tray://action", "preferences");`);
  await waitFor(() => app.session.execute(`return !!document.querySelector(arguments[0]);`, [LINK_INPUT]), "the settings page");
  await opensPill("alt+l");
  assert.deepEqual(await linkLabels(), ["链接导入技能  ⌥L"]);
  assert.equal(await linkField(), "Alt + L");
  await recordLinkShortcut("Ctrl+Alt+U");
  await toast("快捷键已更新。");
  assert.equal(await linkField(), "Ctrl + Alt + U");

  await opensPill("ctrl+alt+u");
  await reachesPage("alt+l", "KeyL");
  assert.deepEqual(await linkLabels(), ["链接导入技能  ⌃⌥U"]);
});

test("a combination another program holds is refused, and the shortcut in use stays", async () => {
  holder = spawn(KEY_HOLDER, ["Ctrl+Alt+K"], { stdio: ["ignore", "pipe", "inherit"] });
  let said = "";
  holder.stdout.on("data", (chunk) => (said += chunk));
  await waitFor(() => said.includes("ready"), "key-holder to hold Ctrl+Alt+K", { timeoutMs: 10_000 });

  await recordLinkShortcut("Ctrl+Alt+K");
  await toast("快捷键注册失败，可能已被其他应用占用，请换一个组合。");
  assert.equal(await linkField(), "Ctrl + Alt + U");
  const status = await invoke("link_shortcut_status");
  assert.equal(status.shortcut, "Ctrl+Alt+U");
  assert.match(status.error, /the key combination Ctrl\+Alt\+K is taken by another program/);

  await opensPill("ctrl+alt+u");
  assert.deepEqual(await linkLabels(), ["链接导入技能  ⌃⌥U"]);
});

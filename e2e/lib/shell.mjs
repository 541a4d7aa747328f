// Looking at the desktop shell from outside: X windows (xdotool), the tray
// menu on the session bus (gdbus), and a stand-in file manager.
import { execFile, spawn } from "node:child_process";
import { mkdir, readFile, writeFile, appendFile, chmod } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

// Visible top-level windows of process `pid` whose title matches the regular
// expression `title` (xdotool syntax).
export async function visibleWindows(pid, title) {
  try {
    const { stdout } = await run("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(pid), "--name", title]);
    return stdout.split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits non-zero when nothing matches
  }
}

// The window that has the keyboard focus.
export async function focusedWindow() {
  const { stdout } = await run("xdotool", ["getwindowfocus"]);
  return stdout.trim();
}

export async function windowSize(id) {
  const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", id]);
  return [Number(/^WIDTH=(\d+)$/m.exec(stdout)[1]), Number(/^HEIGHT=(\d+)$/m.exec(stdout)[1])];
}

// Types `keys` into window `id` after giving it the focus.
export async function pressKeys(id, ...keys) {
  await run("xdotool", ["windowfocus", "--sync", id]);
  await run("xdotool", ["key", ...keys]);
}

// Answers the app's folder dialog (a GTK file chooser whose title matches
// `title`) with the absolute path `folder`, entered into its location field
// and confirmed.
export async function answerFolderDialog(title, folder) {
  let dialog;
  for (const started = Date.now(); !dialog; ) {
    try {
      const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", title]);
      dialog = stdout.split("\n").find(Boolean);
    } catch {
      if (Date.now() - started > 20_000) throw new Error(`no dialog titled ${title}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  // A typed "/" opens the location field; the rest of the path is pasted
  // rather than typed, since the field completes names while they are typed.
  // Each step gets time to take effect on a slow machine.
  const pause = () => new Promise((resolve) => setTimeout(resolve, 500));
  await run("xdotool", ["windowfocus", "--sync", dialog]);
  await pause();
  // xclip stays behind to serve the clipboard until another owner takes it.
  const clip = spawn("xclip", ["-selection", "clipboard"], { stdio: ["pipe", "ignore", "ignore"] });
  clip.stdin.end(folder.slice(1));
  await new Promise((resolve, reject) => {
    clip.once("exit", resolve);
    clip.once("error", reject);
  });
  await run("xdotool", ["key", "slash"]);
  await pause();
  await run("xdotool", ["key", "ctrl+v"]);
  await pause();
  await run("xdotool", ["key", "Return"]);
}

async function gdbus(env, ...args) {
  const { stdout } = await run("gdbus", ["call", "--session", ...args], { env });
  return stdout;
}

// The unique bus name of the running instance (the owner of its application id).
export async function appBusName(env) {
  const out = await gdbus(
    env,
    "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
    "--method", "org.freedesktop.DBus.GetNameOwner", "com.tarnix.desktop",
  );
  return /'(:[0-9.]+)'/.exec(out)[1];
}

const TRAY_ITEM = "/org/ayatana/NotificationItem/brevandor";

// The object paths the instance exports under the tray's item path.
export async function trayObjects(env) {
  const { stdout } = await run(
    "gdbus",
    ["introspect", "--session", "--dest", await appBusName(env), "--object-path", "/", "--recurse"],
    { env },
  );
  return [...stdout.matchAll(/node (\S+) \{/g)].map((m) => m[1]).filter((p) => p.startsWith(TRAY_ITEM));
}

// The tray menu as its StatusNotifierItem exports it: one entry per item,
// { id (the menu's own number), label } or { id, separator: true }.
export async function trayMenu(env) {
  const owner = await appBusName(env);
  const props = await gdbus(
    env,
    "--dest", owner, "--object-path", TRAY_ITEM,
    "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu",
  );
  const menuPath = /objectpath '([^']+)'/.exec(props)[1];
  const layout = await gdbus(
    env,
    "--dest", owner, "--object-path", menuPath,
    "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]",
  );
  const entries = [];
  for (const match of layout.matchAll(/<\((\d+), \{([^}]*)\}/g)) {
    const [, id, props] = match;
    if (/'type': <'separator'>/.test(props)) entries.push({ id: Number(id), separator: true });
    else entries.push({ id: Number(id), label: /'label': <'([^']*)'>/.exec(props)?.[1] });
  }
  return { owner, menuPath, entries };
}

// A text property of the tray's StatusNotifierItem ("IconName", "Title" ...).
export async function trayProperty(env, name) {
  const out = await gdbus(
    env,
    "--dest", await appBusName(env), "--object-path", TRAY_ITEM,
    "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name,
  );
  return /<'([^']*)'>/.exec(out)?.[1];
}

// Chooses the tray item labelled `label`, as a click in the panel would.
export async function clickTray(env, label) {
  const { owner, menuPath, entries } = await trayMenu(env);
  const item = entries.find((e) => e.label === label);
  if (!item) throw new Error(`no tray item ${label}`);
  await gdbus(
    env,
    "--dest", owner, "--object-path", menuPath,
    "--method", "com.canonical.dbusmenu.Event", "--", String(item.id), "clicked", "<0>", "0",
  );
}

// Registers a stand-in file manager in `home` (from createHome()) as the
// default application for folders. Returns a function that resolves to the
// URIs it was asked to open so far.
export async function addFolderHandler(home) {
  const log = path.join(home.root, "folders.log");
  const script = path.join(home.root, "e2e-folders.sh");
  await writeFile(script, `#!/bin/sh\nfor uri in "$@"; do printf '%s\\n' "$uri" >> '${log}'; done\n`);
  await chmod(script, 0o755);
  const apps = path.join(home.dirs.XDG_DATA_HOME, "applications");
  await mkdir(apps, { recursive: true });
  await writeFile(
    path.join(apps, "e2e-folders.desktop"),
    ["[Desktop Entry]", "Type=Application", "Name=E2E Folders", `Exec=${script} %u`, "MimeType=inode/directory;", "NoDisplay=true", ""].join("\n"),
  );
  await appendFile(path.join(home.dirs.XDG_CONFIG_HOME, "mimeapps.list"), "inode/directory=e2e-folders.desktop\n");
  return async () => {
    try {
      return (await readFile(log, "utf8")).split("\n").filter(Boolean);
    } catch {
      return [];
    }
  };
}

// The app's log so far (empty when there is none yet).
export async function appLog(home) {
  try {
    return await readFile(path.join(home.dataDir, "logs", "brevandor.log"), "utf8");
  } catch {
    return "";
  }
}

// The time of the first log record matching `pattern`, or null.
export function recordTime(log, pattern) {
  for (const line of log.split("\n")) {
    if (pattern.test(line)) return Date.parse(/^\[([^\]]+)\]/.exec(line)[1]);
  }
  return null;
}

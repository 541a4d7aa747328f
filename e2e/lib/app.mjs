// Starts the real desktop app under WebKitWebDriver and tears it down.
//
// Each launch gets a fresh temporary home: HOME and the XDG directories point
// into it, so the app never touches the real home. It also holds a stand-in
// web browser, registered as the handler of http and https links, that only
// records the URIs it is asked to open (see App.openedUris()).
//
// The binary is $BREVANDOR_BINARY, else build/brevandor in the repository.
// The display and the session bus come from the environment (scripts/e2e.sh
// provides a private Xvfb and D-Bus session).

import { spawn } from "node:child_process";
import { chmod, copyFile, mkdir, mkdtemp, readFile, readdir, rm, writeFile } from "node:fs/promises";
import { existsSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { Session } from "./webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const E2E_DIR = path.resolve(here, "..");
export const ARTIFACTS_DIR = path.join(E2E_DIR, "artifacts");
export const BINARY = path.resolve(process.env.BREVANDOR_BINARY ?? path.join(E2E_DIR, "../build/brevandor"));
export const APP_ORIGIN = "tarnix://localhost";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A timer that does not keep the process alive, for races against events.
const grace = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());

// Polls `probe` until it returns a truthy value; rejects with `what` after `timeoutMs`.
export async function waitFor(probe, what, { timeoutMs = 20_000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ""}`);
    }
    await sleep(intervalMs);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

// Child processes of `pid` (all its threads), read from /proc.
async function childrenOf(pid) {
  const out = [];
  let tasks = [];
  try {
    tasks = await readdir(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const task of tasks) {
    try {
      const text = await readFile(`/proc/${pid}/task/${task}/children`, "utf8");
      for (const item of text.split(/\s+/)) if (item) out.push(Number(item));
    } catch {
      // the thread ended meanwhile
    }
  }
  return out;
}

async function commandLine(pid) {
  try {
    return await readFile(`/proc/${pid}/cmdline`, "utf8");
  } catch {
    return null;
  }
}

async function isBinaryProcess(pid) {
  return (await commandLine(pid))?.split("\0")[0] === BINARY;
}

// `pids` and all their descendants, each with its command line (so that a
// recycled pid is never mistaken for one of ours later).
export async function processTree(pids) {
  const found = [];
  const queue = [...pids];
  while (queue.length > 0) {
    const pid = queue.shift();
    if (found.some((p) => p.pid === pid)) continue;
    const cmdline = await commandLine(pid);
    if (cmdline === null) continue;
    found.push({ pid, cmdline });
    queue.push(...(await childrenOf(pid)));
  }
  return found;
}

async function running(proc) {
  const cmdline = await commandLine(proc.pid);
  if (cmdline === null || cmdline !== proc.cmdline) return false;
  try {
    const stat = await readFile(`/proc/${proc.pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z"; // a zombie has ended
  } catch {
    return false;
  }
}

// Waits up to `graceMs` for the processes to end by themselves, then sends
// SIGTERM, and SIGKILL 3 s later to any still running.
export async function endProcesses(procs, { graceMs }) {
  const settle = async (ms) => {
    const deadline = Date.now() + ms;
    for (;;) {
      const left = [];
      for (const proc of procs) if (await running(proc)) left.push(proc);
      if (left.length === 0 || Date.now() >= deadline) return left;
      await sleep(50);
    }
  };
  const signal = (proc, name) => {
    try {
      process.kill(proc.pid, name);
    } catch {
      // it ended meanwhile
    }
  };
  for (const proc of await settle(graceMs)) signal(proc, "SIGTERM");
  for (const proc of await settle(3_000)) signal(proc, "SIGKILL");
  await settle(2_000);
}

// A fresh temporary home: HOME and the XDG directories inside it, with the
// stand-in browser registered for http and https. `env` is the process
// environment pointed at it; remove() deletes it all.
export async function createHome() {
  const root = await mkdtemp(path.join(os.tmpdir(), "brevandor-e2e-"));
  const home = path.join(root, "home");
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local", "state"),
    XDG_RUNTIME_DIR: path.join(root, "runtime"),
  };
  for (const dir of Object.values(dirs)) await mkdir(dir, { recursive: true });
  await chmod(dirs.XDG_RUNTIME_DIR, 0o700);

  const browserLog = path.join(root, "browser.log");
  const browser = path.join(root, "e2e-browser.sh");
  await writeFile(browser, `#!/bin/sh\nfor uri in "$@"; do printf '%s\\n' "$uri" >> '${browserLog}'; done\n`);
  await chmod(browser, 0o755);
  await mkdir(path.join(dirs.XDG_DATA_HOME, "applications"), { recursive: true });
  await writeFile(
    path.join(dirs.XDG_DATA_HOME, "applications", "e2e-browser.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=E2E Browser",
      `Exec=${browser} %u`,
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;",
      "NoDisplay=true",
      "",
    ].join("\n"),
  );
  await writeFile(
    path.join(dirs.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n",
  );
  return {
    root,
    dirs,
    env: { ...process.env, ...dirs },
    browserLog,
    // The app's data directory (per-application, under XDG_DATA_HOME).
    dataDir: path.join(dirs.XDG_DATA_HOME, "com.tarnix.desktop"),
    // URIs handed to the stand-in browser so far, in order.
    async openedUris() {
      try {
        return (await readFile(browserLog, "utf8")).split("\n").filter(Boolean);
      } catch {
        return [];
      }
    },
    // Keeps the app's log as e2e/artifacts/<name>.app.log.
    async keepLog(name) {
      const log = path.join(this.dataDir, "logs", "brevandor.log");
      if (existsSync(log)) {
        await mkdir(ARTIFACTS_DIR, { recursive: true });
        await copyFile(log, path.join(ARTIFACTS_DIR, `${name}.app.log`));
      }
    },
    remove() {
      return rm(root, { recursive: true, force: true });
    },
  };
}

export class App {
  constructor({ name, home, driver, session, appPids, removeHome }) {
    Object.assign(this, { name, home, driver, session, appPids, removeHome });
  }

  get dataDir() {
    return this.home.dataDir;
  }

  openedUris() {
    return this.home.openedUris();
  }

  // Runs `body` (the body of an async function, given `args`) in the page and
  // reports how it settled, in the shape of Promise.allSettled():
  // { status: "fulfilled", value } or { status: "rejected", reason, type }:
  // a backend failure (a BackendError) as its message with type "backend",
  // any other reason as its text with type typeof reason.
  settle(body, args = []) {
    return this.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const args = Array.prototype.slice.call(arguments, 0, -1);
       Promise.resolve()
         .then(() => (async (...args) => { ${body} })(...args))
         .then((value) => done({ status: "fulfilled", value: value === undefined ? null : value }),
               (reason) => done(reason && reason.name === "BackendError"
                 ? { status: "rejected", reason: reason.message, type: "backend" }
                 : { status: "rejected", reason: String(reason), type: typeof reason }));`,
      args,
    );
  }

  async saveScreenshot(file) {
    await mkdir(ARTIFACTS_DIR, { recursive: true });
    const target = path.join(ARTIFACTS_DIR, file);
    await writeFile(target, await this.session.screenshot());
    return target;
  }

  async close() {
    const procs = await appProcesses(this.driver, this.appPids);
    let ended = false;
    try {
      await this.session.delete();
      ended = true;
    } catch {
      // the app may already be gone; the processes are ended below
    }
    await stopDriver(this.driver, procs, { graceMs: ended ? 5_000 : 0 });
    await this.home.keepLog(this.name);
    await this.removeHome();
  }
}

// The app instances a driver started, with all their processes.
async function appProcesses(driver, appPids) {
  const pids = [...appPids];
  for (const pid of await childrenOf(driver.pid)) {
    if (!pids.includes(pid) && (await isBinaryProcess(pid))) pids.push(pid);
  }
  return processTree(pids);
}

// Ends the driver and the app processes. An app whose session ended closes
// by itself within `graceMs`; what is left then is terminated.
async function stopDriver(driver, procs, { graceMs }) {
  await endProcesses(procs, { graceMs });
  if (!exited(driver)) {
    const gone = new Promise((resolve) => driver.once("exit", resolve));
    driver.kill("SIGTERM");
    await Promise.race([gone, grace(5_000)]);
    if (!exited(driver)) driver.kill("SIGKILL");
  }
}

// Starts WebKitWebDriver on a free port; resolves once it answers /status.
async function startDriver(env, logFile, extraArgs = []) {
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    const baseUrl = `http://127.0.0.1:${port}`;
    const driver = spawn("WebKitWebDriver", [`--port=${port}`, ...extraArgs], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    const output = [];
    driver.stdout.on("data", (chunk) => output.push(chunk));
    driver.stderr.on("data", (chunk) => output.push(chunk));
    driver.on("exit", () => writeFileSync(logFile, Buffer.concat(output)));
    try {
      await waitFor(
        async () => {
          if (exited(driver)) throw new Error("WebKitWebDriver exited");
          const response = await fetch(`${baseUrl}/status`, { signal: AbortSignal.timeout(1_000) });
          return response.ok;
        },
        "WebKitWebDriver to listen",
        { timeoutMs: 10_000 },
      );
      return { driver, baseUrl };
    } catch (error) {
      driver.kill("SIGKILL");
      if (attempt >= 2) throw error; // the port was taken each time, or the driver cannot run
    }
  }
}

// Launches the app through a new WebKitWebDriver session and waits until the
// interface page has loaded. `name` names the files left in e2e/artifacts.
// `args` are the app's command-line arguments; a session needs --automation.
// `sessionTimeoutMs` bounds the wait for the session. `home` (from
// createHome()) runs the app in an existing home, which then outlives the
// app; by default each launch gets a fresh home removed on close().
// `announcements` leaves the feature campaigns unseen (see below).
export async function launchApp(
  name,
  { args = ["--automation"], sessionTimeoutMs = 60_000, home: sharedHome, announcements = false } = {},
) {
  if (!existsSync(BINARY)) throw new Error(`no app binary at ${BINARY}`);
  await mkdir(ARTIFACTS_DIR, { recursive: true });
  const home = sharedHome ?? (await createHome());
  const removeHome = () => (sharedHome ? Promise.resolve() : home.remove());
  let driver;
  let baseUrl;
  try {
    ({ driver, baseUrl } = await startDriver(home.env, path.join(ARTIFACTS_DIR, `${name}.driver.log`)));
  } catch (error) {
    await removeHome();
    throw error;
  }

  let session;
  try {
    session = await Session.create(
      baseUrl,
      { "webkitgtk:browserOptions": { binary: BINARY, args } },
      { timeoutMs: sessionTimeoutMs },
    );
  } catch (error) {
    await stopDriver(driver, await appProcesses(driver, []), { graceMs: 0 });
    await home.keepLog(name);
    await removeHome();
    throw error;
  }

  const appPids = [];
  for (const pid of await childrenOf(driver.pid)) if (await isBinaryProcess(pid)) appPids.push(pid);
  const app = new App({ name, home, driver, session, appPids, removeHome });
  try {
    await pageLoaded(session);
    if (!announcements) await dismissAnnouncements(session);
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}

// The feature campaigns a new installation is shown one second after start,
// in a modal dialog. A test that is not about them starts with them seen: the
// ids go into the settings record and the page reloads (nothing is done when
// they are there already). The old page may write its settings between the
// seeding and the reload, hence the loop.
const CAMPAIGN_IDS = ["capture-shortcut", "skill-cover-styles"];
export async function dismissAnnouncements(session) {
  const seed = `const record = JSON.parse(localStorage.getItem("tarnix-settings") || '{"state":{},"version":0}');
     const seen = Array.isArray(record.state.seenAnnouncementIds) ? record.state.seenAnnouncementIds : [];
     if (arguments[0].every((id) => seen.includes(id))) return true;
     record.state.seenAnnouncementIds = [...seen, ...arguments[0].filter((id) => !seen.includes(id))];
     localStorage.setItem("tarnix-settings", JSON.stringify(record));
     return false;`;
  // A page still starting writes its settings record when its store is
  // ready, over a record seeded before that: seed once the shell is shown.
  const shellShown = () =>
    waitFor(() => session.execute(`return !!document.querySelector(".layout");`), "the shell").catch(() => undefined);
  let reloads = 0;
  await shellShown();
  while (!(await session.execute(seed, [CAMPAIGN_IDS]))) {
    if (reloads++ > 5) throw new Error("the campaigns could not be marked seen");
    await session.refresh();
    await pageLoaded(session);
    await shellShown();
  }
}

async function pageLoaded(session) {
  await session.setTimeouts({ script: 20_000 });
  await waitFor(
    () =>
      session.execute(
        `return document.readyState === "complete" && location.origin === ${JSON.stringify(APP_ORIGIN)};`,
      ),
    "the interface page to load",
  );
}

// Opens a WebDriver session on an app process that is already running with
// automation on (--automation) and an inspector server
// (WEBKIT_INSPECTOR_SERVER=127.0.0.1:PORT in its environment, which a restart
// keeps): a driver of its own attaches there. Resolves, once the page has
// loaded, to { session, close() }; close() ends that driver only.
export async function attachSession(name, pid, env) {
  // Right after an exec the kernel shows the new executable before the new
  // environment is in place (the file reads empty for that moment).
  const inspectorTarget = async () => {
    const environ = await readFile(`/proc/${pid}/environ`, "utf8");
    return /(?:^|\0)WEBKIT_INSPECTOR_SERVER=([^\0]+)/.exec(environ)?.[1] ?? null;
  };
  let target = null;
  try {
    target = await waitFor(inspectorTarget, "the app's inspector server address", {
      timeoutMs: 10_000,
      intervalMs: 100,
    });
  } catch {
    throw new Error(`process ${pid} has no inspector server`);
  }
  await mkdir(ARTIFACTS_DIR, { recursive: true });
  const { driver, baseUrl } = await startDriver(env, path.join(ARTIFACTS_DIR, `${name}.driver.log`), [
    `--target=${target}`,
  ]);
  const close = () => stopDriver(driver, [], { graceMs: 0 });
  try {
    // The app may still be starting its inspector server.
    const session = await waitFor(() => Session.create(baseUrl, {}, { timeoutMs: 20_000 }), "a session on the app", {
      timeoutMs: 60_000,
      intervalMs: 500,
    });
    await pageLoaded(session);
    return { session, close };
  } catch (error) {
    await close();
    throw error;
  }
}

// Starts the app directly (no driver) with `args` in a fresh home. Resolves to
// { child, home, output(), stop() }; stop() ends it with SIGTERM (SIGKILL
// after 5 s) and resolves to its exit code and signal. `prepare(home)`, when
// given, runs on the fresh home before the app starts.
export async function spawnApp(name, args = [], { prepare } = {}) {
  if (!existsSync(BINARY)) throw new Error(`no app binary at ${BINARY}`);
  const home = await createHome();
  if (prepare) await prepare(home);
  const child = spawn(BINARY, args, { env: home.env, stdio: ["ignore", "pipe", "pipe"] });
  const chunks = [];
  child.stdout.on("data", (chunk) => chunks.push(chunk));
  child.stderr.on("data", (chunk) => chunks.push(chunk));
  const ended = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  return {
    child,
    home,
    output: () => Buffer.concat(chunks).toString("utf8"),
    ended,
    async stop() {
      const helpers = (await processTree([child.pid])).filter((p) => p.pid !== child.pid);
      if (!exited(child)) {
        child.kill("SIGTERM");
        await Promise.race([ended, grace(5_000)]);
        if (!exited(child)) child.kill("SIGKILL");
      }
      const result = await ended;
      // WebKit's helper processes end once the app has gone.
      await endProcesses(helpers, { graceMs: 5_000 });
      await mkdir(ARTIFACTS_DIR, { recursive: true });
      await writeFile(path.join(ARTIFACTS_DIR, `${name}.output.log`), Buffer.concat(chunks));
      await home.remove();
      return result;
    },
  };
}

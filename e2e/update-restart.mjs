// A whole update of the real app. scripts/make-release.sh makes a release of
// this build, signed with a key made here, and a loopback HTTPS server
// publishes it. An older copy of the app (brevandor-older, the same program
// with an older version text), installed below a temporary prefix and
// pointed at that server and key through the updater's test configuration,
// checks, downloads (reporting progress), installs the release over itself,
// restarts into it, and the restarted process reports the new version.
// `restart_app` restarts it once more.
//
// Needs a build with the updater's test source (CMake
// TARNIX_UPDATER_TEST_SOURCE), minisign and openssl:
//   scripts/e2e.sh build update-restart.mjs
import assert from "node:assert/strict";
import { mkdtemp, readFile, readdir, rm, stat } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, attachSession, endProcesses, processTree, waitFor } from "./lib/app.mjs";
import { BUILD_DIR, MAKE_RELEASE, makeKeys, run, serveFile, serveTls, startOlderApp } from "./lib/release.mjs";
import { appLog } from "./lib/shell.mjs";


let dir;
let server;
let home;
let app; // the app's process, which keeps its pid through restarts
let attached = [];
let prefix;
let endpoint;
let manifest;

async function invokeIn(session, name, args = {}) {
  const answer = await App.prototype.settle.call(
    { session },
    `return await window.__TARNIX__.invoke(args[0], args[1]);`,
    [name, args],
  );
  assert.equal(answer.status, "fulfilled", `${name}: ${JSON.stringify(answer)}`);
  return answer.value;
}

// Starts a command in the page without waiting for its answer, which never
// comes when the app restarts (the app may even leave before the script's
// own answer arrives: what follows judges the outcome).
async function start(session, name, args) {
  try {
    await session.execute(
      `window.__TARNIX__.invoke(arguments[0], arguments[1]).catch((e) => { window.__e2eFailure = String(e); });
       return null;`,
      [name, args],
    );
  } catch {
    // the page went away with the restart
  }
}

// Resolves once `session` no longer reaches a page (its process has gone or
// has been replaced).
function sessionGone(session) {
  return waitFor(
    async () => {
      try {
        await session.execute("return 1;");
        return false;
      } catch {
        return true;
      }
    },
    "the app to leave",
    { timeoutMs: 60_000, intervalMs: 250 },
  );
}

async function inode(file) {
  return (await stat(file)).ino;
}

before(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), "brevandor-update-"));
  const file = (name) => path.join(dir, name);
  await makeKeys(dir, ["release"]);

  // The release server: the files of the release directory under /releases/.
  let origin;
  ({ server, origin } = await serveTls(dir, (request, response) => serveFile(dir, ["releases"], request, response)));
  const base = `${origin}/releases`;
  endpoint = `${base}/latest.json`;

  await run(MAKE_RELEASE, [
    "--test-build", "--notes", "端到端测试版本", BUILD_DIR, file("release.key"), file("release.pub"), base, file("releases"),
  ]);
  manifest = JSON.parse(await readFile(file("releases/latest.json"), "utf8"));

  ({ prefix, home, app } = await startOlderApp(dir));
});

after(async () => {
  for (const session of attached) await session.close();
  if (app) await endProcesses(await processTree([app.pid]), { graceMs: 0 });
  await home?.keepLog("update-restart");
  await home?.remove();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (dir) await rm(dir, { recursive: true, force: true });
});

// "2025-05-01T08:30:00Z" as the update check writes it: "2025-05-01 8:30:00.0 +00:00:00".
function checkDate(rfc3339) {
  const [, day, hour, rest] = /^(\d{4}-\d\d-\d\d)T(\d\d):(\d\d:\d\d)Z$/.exec(rfc3339);
  return `${day} ${Number(hour)}:${rest}.0 +00:00:00`;
}

test("the older app updates itself to this build and restarts into it", async () => {
  const first = await attachSession("update-restart-1", app.pid, home.env);
  attached.push(first);
  const version = manifest.version;
  const older = await invokeIn(first.session, "plugin:app|version");
  assert.equal(older, `${version}-older`);

  assert.deepEqual(await invokeIn(first.session, "check_signed_app_update", { endpoint }), {
    currentVersion: older,
    version,
    date: checkDate(manifest.pub_date),
    body: "端到端测试版本",
  });

  const size = manifest.platforms["linux-x86_64"].size;
  const download = await App.prototype.settle.call(
    first,
    `const events = [];
     const id = await window.__TARNIX__.listen("app-update-download-progress", (p) => events.push(p));
     const downloaded = await window.__TARNIX__.invoke("download_signed_app_update", args[0]);
     await new Promise((resolve) => setTimeout(resolve, 200));
     await window.__TARNIX__.unlisten("app-update-download-progress", id);
     return { downloaded, events };`,
    [{ endpoint, expectedVersion: version }],
  );
  assert.equal(download.status, "fulfilled", JSON.stringify(download));
  const { downloaded, events } = download.value;
  assert.deepEqual(downloaded, {
    version,
    filePath: path.join(home.dirs.XDG_CACHE_HOME, "com.tarnix.desktop", "app-updates", version, "package.bin"),
    size,
  });
  // One event per whole percent reached, the last at 100 %.
  assert.ok(events.length >= 1 && events.length <= 100, `${events.length} events`);
  assert.deepEqual(events.at(-1), { downloaded: size, total: size });
  for (let i = 1; i < events.length; i++) assert.ok(events[i].downloaded > events[i - 1].downloaded);

  // Installing replaces the executable below the prefix and restarts: the
  // same process runs the new file.
  const pid = app.pid;
  const executable = path.join(prefix, "bin", "brevandor");
  const before = await inode(executable);
  await start(first.session, "install_signed_app_update", { endpoint, expectedVersion: version });
  await waitFor(
    async () => {
      const failure = await first.session.execute("return window.__e2eFailure ?? null;").catch(() => null);
      if (failure) throw new assert.AssertionError({ message: `the installation failed: ${failure}` });
      const now = await inode(executable);
      return now !== before && (await inode(`/proc/${pid}/exe`)) === now;
    },
    "the app to restart into the installed release",
    { timeoutMs: 60_000 },
  );
  const restarted = await attachSession("update-restart-2", pid, home.env);
  attached.push(restarted);
  assert.equal(await invokeIn(restarted.session, "plugin:app|version"), version);
  // The installation worked in a directory of its own inside the prefix and
  // left nothing there.
  assert.deepEqual((await readdir(prefix)).sort(), ["bin", "share"]);

  // restart_app starts the installed app again.
  await restarted.session.execute("window.__e2eMarker = true; return null;");
  await start(restarted.session, "restart_app", {});
  await sessionGone(restarted.session);
  const again = await attachSession("update-restart-3", pid, home.env);
  attached.push(again);
  assert.equal(await again.session.execute("return window.__e2eMarker === undefined;"), true);
  assert.equal(await invokeIn(again.session, "plugin:app|version"), version);
  assert.match(await appLog(home), /restarting .*bin\/brevandor/);
});

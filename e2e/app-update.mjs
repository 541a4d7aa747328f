// The update flow of the interface in the real app. An older copy of the app
// (brevandor-older, installed below a temporary prefix) is pointed, through
// the updater's test configuration, at a loopback HTTPS server publishing a
// release of this build signed with a key made here. Its first automatic
// check (brought forward on the page's clock seam) finds the release, the
// sidebar shows the download's progress ring, then the update pill and its
// card; a click installs the release and the app restarts into it. The
// restarted app then meets a release whose signature fails: the settings
// page shows the failure and the installed app stays as it is.
//
// Needs a build with the updater's test source (CMake
// TARNIX_UPDATER_TEST_SOURCE), minisign and openssl:
//   scripts/e2e.sh build app-update.mjs
import assert from "node:assert/strict";
import { copyFile, mkdir, mkdtemp, readFile, readdir, rm, stat, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { App, attachSession, dismissAnnouncements, endProcesses, processTree, waitFor } from "./lib/app.mjs";
import { BUILD_DIR, MAKE_RELEASE, makeKeys, run, serveFile, serveTls, startOlderApp } from "./lib/release.mjs";

const NOTES = "界面更新测试版本\n第二行说明";

let dir;
let server;
let home;
let app;
let attached = [];
let prefix;
let base;
let manifest;
// What the release document announces: "good" (this build) or "bad" (a
// newer version whose signature is not the release key's).
let phase = "good";

const file = (name) => path.join(dir, name);

function releaseDocument() {
  const version = phase === "good" ? manifest.version : "99.0.0";
  const folder = phase === "good" ? "releases" : "bad";
  return {
    tag_name: `v${version}`,
    body: phase === "good" ? NOTES : "坏签名",
    html_url: `${base}/releases/page`,
    published_at: "2026-05-01T08:30:00Z",
    assets: [{ name: "latest.json", browser_download_url: `${base}/${folder}/latest.json` }],
  };
}

function settle(session, body, args = []) {
  return App.prototype.settle.call({ session }, body, args);
}

async function inode(name) {
  return (await stat(name)).ino;
}

before(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), "brevandor-app-update-"));
  await makeKeys(dir, ["release", "stranger"]);

  // /releases/release.json is the release document of the current phase;
  // every other file comes from the directory of its folder.
  ({ server, origin: base } = await serveTls(dir, (request, response) => {
    if (request.url !== "/releases/release.json") return serveFile(dir, ["releases", "bad"], request, response);
    const body = Buffer.from(JSON.stringify(releaseDocument()));
    response.writeHead(200, { "content-type": "application/json", "content-length": body.length });
    response.end(body);
  }));

  await run(MAKE_RELEASE, [
    "--test-build", "--notes", NOTES, BUILD_DIR, file("release.key"), file("release.pub"), `${base}/releases`, file("releases"),
  ]);
  manifest = JSON.parse(await readFile(file("releases/latest.json"), "utf8"));

  // The bad release: this build's package as version 99.0.0, signed by a
  // key the updater does not trust.
  const good = manifest.platforms["linux-x86_64"];
  const packageName = path.basename(new URL(good.url).pathname);
  await mkdir(file("bad"));
  await copyFile(file(`releases/${packageName}`), file(`bad/${packageName}`));
  await run("minisign", [
    "-S", "-s", file("stranger.key"), "-m", file(`bad/${packageName}`),
    "-t", "version:99.0.0 platform:linux-x86_64",
  ]);
  const signature = (await readFile(file(`bad/${packageName}.minisig`))).toString("base64");
  await writeFile(
    file("bad/latest.json"),
    JSON.stringify({
      version: "99.0.0",
      pub_date: "2026-05-01T08:30:00Z",
      platforms: { "linux-x86_64": { url: `${base}/bad/${packageName}`, signature, size: good.size } },
    }),
  );

  ({ prefix, home, app } = await startOlderApp(dir, { releaseEndpoint: `${base}/releases/release.json` }));
});

after(async () => {
  for (const session of attached) await session.close();
  if (app) await endProcesses(await processTree([app.pid]), { graceMs: 0 });
  await home?.keepLog("app-update");
  await home?.remove();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (dir) await rm(dir, { recursive: true, force: true });
});

const shellReady = (session) =>
  waitFor(() => session.execute(`return !!document.querySelector(".layout .sidebar");`), "the shell", { timeoutMs: 60_000 });

test("the first automatic check finds the release, downloads it with progress, installs it and restarts into it", async () => {
  const first = await attachSession("app-update-1", app.pid, home.env);
  attached.push(first);
  const { session } = first;
  const version = manifest.version;
  assert.equal((await settle(session, `return await window.__TARNIX__.invoke("plugin:app|version");`)).value, `${version}-older`);

  // The feature campaigns would cover the page: they start seen. The clock
  // seam is read when the page loads.
  await dismissAnnouncements(session);
  await session.execute(`localStorage.setItem("tarnix.e2e-hooks", "1");`);
  await session.refresh();
  await shellReady(session);
  assert.equal(await session.execute(`return localStorage.getItem("tarnix-last-successful-update-check");`), null);

  // Every state of the update button, as the page shows it.
  await session.execute(
    `window.__e2eUpdateStates = [];
     const record = () => {
       const ring = document.querySelector(".app-update-button--ring");
       const pill = document.querySelector(".app-update-button--pill");
       const state = ring ? "ring:" + ring.getAttribute("aria-label") : pill ? "pill:" + pill.textContent : null;
       if (state && window.__e2eUpdateStates.at(-1) !== state) window.__e2eUpdateStates.push(state);
     };
     new MutationObserver(record).observe(document.body, { subtree: true, childList: true, attributes: true });
     return null;`,
  );
  await session.execute(`window.__tarnixHooks.runUpdateCheckNow(); return null;`);
  await waitFor(() => session.execute(`return !!document.querySelector(".app-update-button--pill");`), "the update pill", {
    timeoutMs: 120_000,
    intervalMs: 250,
  });
  const states = await session.execute(`return window.__e2eUpdateStates;`);
  const rings = states.filter((s) => s.startsWith("ring:"));
  assert.ok(rings.length >= 1, JSON.stringify(states));
  assert.ok(
    rings.every((s) => s === `ring:正在下载 v${version}…` || new RegExp(`^ring:正在下载 v${version.replaceAll(".", "\\.")}（\\d+%）$`).test(s)),
    JSON.stringify(states),
  );
  assert.ok(rings.some((s) => s.endsWith("%）")), `a percent was shown: ${JSON.stringify(states)}`);
  assert.equal(states.at(-1), "pill:更新");
  const stored = JSON.parse(await session.execute(`return localStorage.getItem("tarnix-pending-app-update");`));
  assert.equal(stored.schema, 2);
  assert.equal(stored.version, version);
  assert.equal(stored.manifestUrl, `${base}/releases/latest.json`);

  // The card opens when the pointer reaches the pill.
  const pill = await session.find(".app-update-button--pill");
  const point = await session.execute(
    `const r = document.querySelector(".app-update-button--pill").getBoundingClientRect();
     return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
  );
  await session.send("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", duration: 0, origin: "viewport", ...point }],
      },
    ],
  });
  const card = await waitFor(
    () =>
      session.execute(
        `const card = document.querySelector("body > .app-update-card");
         return card && { title: card.querySelector(".app-update-card__title").textContent,
                          notes: card.querySelector(".app-update-card__notes").textContent,
                          date: !!card.querySelector(".app-update-card__date") };`,
      ),
    "the update card",
  );
  assert.deepEqual(card, { title: `v${version} 更新日志`, notes: NOTES, date: true });

  // A click installs the release over the older app, which restarts into it.
  const executable = path.join(prefix, "bin", "brevandor");
  const older = await inode(executable);
  const pid = app.pid;
  try {
    await session.click(pill);
  } catch {
    // the page may go away with the restart
  }
  await waitFor(
    async () => {
      const now = await inode(executable);
      return now !== older && (await inode(`/proc/${pid}/exe`)) === now;
    },
    "the app to restart into the installed release",
    { timeoutMs: 90_000 },
  );
  const restarted = await attachSession("app-update-2", pid, home.env);
  attached.push(restarted);
  await shellReady(restarted.session);
  assert.equal((await settle(restarted.session, `return await window.__TARNIX__.invoke("plugin:app|version");`)).value, version);
  // The update that is now running is forgotten, and no button is left.
  await waitFor(
    () => restarted.session.execute(`return localStorage.getItem("tarnix-pending-app-update") === null;`),
    "the installed update to be forgotten",
  );
  assert.equal(await restarted.session.execute(`return document.querySelector(".app-update-button");`), null);
  assert.deepEqual((await readdir(prefix)).sort(), ["bin", "share"]);
});

test("a release whose signature fails is refused on the settings page and changes nothing", async () => {
  const { session } = attached.at(-1);
  phase = "bad";
  const executable = path.join(prefix, "bin", "brevandor");
  const before = { inode: await inode(executable), bytes: await readFile(executable) };

  // Signed out, the sidebar's menu button leads to the settings page.
  await session.click(await session.find('.sidebar button[aria-label="更多"]'));
  await waitFor(
    () =>
      session.execute(
        `const item = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((e) => e.textContent.trim() === "设置");
         item?.click();
         return !!document.querySelector(".settings-update-card");`,
      ),
    "the settings page",
  );
  await session.execute(
    `[...document.querySelectorAll(".settings-update-card button")].find((b) => b.textContent === "检查更新").click(); return null;`,
  );
  const banner = await waitFor(
    () => session.execute(`return document.querySelector(".settings-update-failure")?.textContent ?? null;`),
    "the update failure banner",
    { timeoutMs: 60_000, intervalMs: 250 },
  );
  assert.equal(banner, "更新操作未完成更新检查失败，请稍后重试。");
  assert.equal(await session.execute(`return localStorage.getItem("tarnix-pending-app-update");`), null);
  assert.equal(await session.execute(`return document.querySelector(".app-update-button");`), null);
  assert.equal(await inode(executable), before.inode);
  assert.ok((await readFile(executable)).equals(before.bytes), "the installed app is unchanged");
  const cached = path.join(home.dirs.XDG_CACHE_HOME, "com.tarnix.desktop", "app-updates", "99.0.0");
  await assert.rejects(stat(cached), { code: "ENOENT" }, "the refused package is not kept");
  assert.equal((await settle(session, `return await window.__TARNIX__.invoke("plugin:app|version");`)).value, manifest.version);
});

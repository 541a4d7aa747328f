// The app's cloud requests against a broken or hostile service: the loopback
// service behind a proxy (lib/hostileProxy.mjs) that redirects, sends
// answers without end, stalls or trickles, or echoes a request's
// credentials in its error message. A redirect is refused and never kept
// (a retry and a restart reach the service again), an answer over its size
// limit is dropped with a clear text while the web process stays small, a
// body that stalls or trickles ends in an error with a working retry, and
// a service's text that holds credentials is not shown. Installs fetch
// their blobs in the backend: a blob far larger than its manifest declares
// is stopped at the declared size with a text that says so and no memory to
// speak of, a blob that stalls ends in an error after the stall limit, the
// install dialog's cancel and Escape stop a download under way, and a
// manifest of 50,000 files is refused before any blob is asked for; nothing
// reaches the library or a tool's directory. The service hands the app short
// limits through its runtime configuration. One service and one proxy; the
// app starts once more for the restart.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { lstat, mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { createGzip } from "node:zlib";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, processTree, waitFor } from "./lib/app.mjs";
import {
  cardNames,
  chooseCardMenuItem,
  clickFound,
  clickInDialog,
  clickSidebarEntry,
  exec,
  installProbes,
  probes,
  waitForCards,
  waitForDialog,
  waitForDialogClosed,
} from "./lib/devicePage.mjs";
import { agentSkillsDir, ipcCall, seedStorage, skillMarkdown } from "./lib/deviceWorld.mjs";
import { startHostileProxy } from "./lib/hostileProxy.mjs";
import { clickSidebar, signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "hostile-e2e@example.com";
const ACCOUNT = "Hana";
const PAGE = "个人空间";
const RETRY = "重试";
const STALL_MS = 1_500;
const TOTAL_MS = 4_000;
const MIB = 1_048_576;
const CARDS = ["Alpha", "Bloat", "Sluggish"];
const BIG = "team-big";
const SMALL = "sixteen bytes!!\n";
const SLOW = "s".repeat(4096);
const CROWD_FILES = 50_000;
const DOWNLOAD_STALL_MS = 1000;
const skillMd = (name) => `---\nname: ${name}\ndescription: ${name} from a hostile store\n---\n\n# ${name}\n`;
const sha = (text) => createHash("sha256").update(text).digest("hex");
// A JSON-looking answer of `size` bytes, gzip-compressed (about a
// thousandth of its size).
const gzipOfSpaces = async (size) => {
  const gzip = createGzip({ level: 9 });
  const chunks = [];
  gzip.on("data", (chunk) => chunks.push(chunk));
  const ended = new Promise((resolve, reject) => gzip.on("end", resolve).on("error", reject));
  const piece = Buffer.alloc(MIB, 0x20);
  gzip.write('{"items":[');
  for (let sent = 0; sent < size; sent += piece.length) {
    if (!gzip.write(piece)) await new Promise((resolve) => gzip.once("drain", resolve));
  }
  gzip.end();
  await ended;
  return Buffer.concat(chunks);
};
const exists = (p) => lstat(p).then(() => true, () => false);
// Sixteen times the limit the service sets below. WebKit's network process
// goes on taking in the rest of an answer the page stopped reading, and
// holds back other requests to the service until it has (a 128 MiB one
// holds them for longer than a try may take), so the rest stays small.
const OVERSIZED = 16 * MIB;

describe("cloud requests against a hostile service", () => {
  let cloud;
  let proxy;
  let home;
  let app;
  let catalogue;
  let workspaceId;
  let owner;
  before(async () => {
    cloud = await startCloud();
    const personal = `personal:${EMAIL}`;
    const answer = await cloud.admin("POST", "/seed", {
      config: { maxManifestFiles: CROWD_FILES },
      users: [{ email: EMAIL, username: ACCOUNT }],
      workspaces: [{ id: BIG, name: "Big", workspaceType: "team", owner: EMAIL }],
      skills: [
        {
          workspace: personal,
          name: "Alpha",
          slug: "alpha",
          versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMarkdown({ name: "Alpha", description: "First", body: "# Alpha" }) }] }],
        },
        { workspace: personal, name: "Bloat", slug: "bloat", versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMd("Bloat") }, { path: "data/small.bin", text: SMALL }] }] },
        { workspace: personal, name: "Sluggish", slug: "sluggish", versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMd("Sluggish") }, { path: "data/slow.bin", text: SLOW }] }] },
        // In a space of its own: its catalogue holds more than the first
        // cases' answer limit.
        {
          workspace: BIG,
          name: "Crowd",
          slug: "crowd",
          versions: [
            {
              versionNo: "1.0.0",
              files: Array.from({ length: CROWD_FILES }, (_, i) => (i === 0 ? { path: "SKILL.md", text: skillMd("Crowd") } : { path: `f/${i}.txt`, text: "x\n" })),
            },
          ],
        },
      ],
    });
    workspaceId = answer.users[0].personalWorkspaceId;
    owner = answer.users[0].id;
    catalogue = `/v1/workspaces/${workspaceId}/skill-catalog`;
    await cloud.admin("POST", "/config", {
      runtimeConfig: {
        active: true,
        version: 7,
        config: { maxJsonAnswerBytes: MIB, answerStallTimeoutMs: STALL_MS, answerTotalTimeoutMs: TOTAL_MS, downloadStallTimeoutMs: DOWNLOAD_STALL_MS },
      },
    });
    proxy = await startHostileProxy(cloud.base);
    home = await createHome();
    await mkdir(agentSkillsDir(home, "claude-code"), { recursive: true });
    home.env.TARNIX_CLOUD_BASE_URLS = proxy.base;
    app = await launchApp("cloud-hostile", { home });
    // The install cases drive the page's install engine through its test hook.
    await seedStorage(app, {});
    await waitFor(
      () => exec(app, `return JSON.parse(localStorage.getItem("tarnix-client-runtime-config") || "{}").version === 7;`),
      "the service's runtime configuration",
    );
    await signInByEmail(app, EMAIL, ACCOUNT);
    await clickSidebarEntry(app, PAGE);
    await waitForCards(app, CARDS);
  });
  after(async () => {
    await app?.close();
    await proxy?.close();
    await cloud?.stop();
    await home?.remove();
  });

  const reload = async () => {
    await app.session.refresh();
    await waitFor(() => exec(app, `return !!document.querySelector(".layout .sidebar");`), "the shell after reload");
  };
  // The failure the page tells, in place of the cards or (with cards held
  // from before) above them: its text.
  const FAILURE = ".space-load-failure, .personal-skills__notice";
  const failureShown = () =>
    exec(
      app,
      `const box = document.querySelector(arguments[0]);
       return box && window.__e2e.norm(box.textContent);`,
      [FAILURE],
    );
  // Retries, and waits for the failure to go and the cards to show.
  const retry = async () => {
    await clickFound(
      app,
      `return [...document.querySelectorAll(arguments[0])].flatMap((box) => [...box.querySelectorAll("button")]).find((b) => b.textContent.trim() === arguments[1]) || null;`,
      [FAILURE, RETRY],
      "the retry button",
    );
    await waitFor(async () => (await failureShown()) === null, "the failure gone after the retry");
    await waitForCards(app, CARDS);
  };
  const pageText = () => exec(app, `return document.body.innerText;`);

  describe("answers the app refuses", () => {
    test("a redirect is refused with its own text, and once the service stops redirecting a retry and a restart reach it", async () => {
      // A permanent redirect the HTTP cache would keep for a year, to an
      // empty list.
      proxy.rule({ method: "GET", path: "/v1/elsewhere" }, { json: [] });
      const redirect = proxy.rule(
        { method: "GET", path: "/v1/workspaces" },
        { redirect: "/v1/elsewhere", headers: { "Cache-Control": "public, max-age=31536000" } },
      );
      await reload();
      const shown = await waitFor(failureShown, "the failure of the redirected list");
      assert.match(shown, /云端服务把请求转到了别的地址，应用没有跟随。/);
      assert.ok(redirect.hits >= 1);
      assert.equal(proxy.count("/v1/elsewhere"), 0, "the redirect was not followed");

      redirect.remove();
      const before = proxy.count("/v1/workspaces", "GET");
      await retry();
      assert.ok(proxy.count("/v1/workspaces", "GET") > before, "the retry reached the service");

      // A restart in the same home: the answer is asked for again.
      const beforeRestart = proxy.count("/v1/workspaces", "GET");
      await app.close();
      app = await launchApp("cloud-hostile-restart", { home });
      await clickSidebarEntry(app, PAGE);
      await waitForCards(app, CARDS);
      assert.ok(proxy.count("/v1/workspaces", "GET") > beforeRestart, "the restarted app reached the service");
      assert.equal(proxy.count("/v1/elsewhere"), 0);
    });

    test("a catalogue over the size limit is dropped with a clear text, declared or not, and the web process stays small", async () => {
      const webProcesses = async () =>
        (await processTree(app.appPids)).filter((p) => /WebKitWebProcess/.test(p.cmdline.split("\0")[0]));
      const peakKiB = async () => {
        let total = 0;
        for (const proc of await webProcesses()) {
          const status = await readFile(`/proc/${proc.pid}/status`, "utf8").catch(() => "");
          total += Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0);
        }
        return total;
      };
      assert.ok((await webProcesses()).length >= 1, "the app's web processes");
      for (const declare of [true, false]) {
        const peakBefore = await peakKiB();
        const big = proxy.rule({ method: "GET", path: catalogue }, { oversized: OVERSIZED, declare });
        try {
          await reload();
          await clickSidebarEntry(app, PAGE);
          const shown = await waitFor(failureShown, `the failure of the oversized catalogue (declared: ${declare})`);
          assert.match(shown, /云端服务返回的数据超过 1 MiB 上限，已停止读取。请稍后重试。/);
        } finally {
          big.remove();
        }
        const grown = (await peakKiB()) - peakBefore;
        assert.ok(grown < 96 * 1024, `the web processes' peak grew by ${grown} KiB`);
        await retry();
      }
    });

    test("a compressed catalogue that inflates to 1 GiB ends in the size text within the total limit, the app and its network process small", async () => {
      // About 1 MB on the wire.
      const bomb = await gzipOfSpaces(1024 * MIB);
      assert.ok(bomb.length < MIB, "the compressed answer within the limit as sent");
      const tracked = async () =>
        (await processTree(app.appPids)).filter((p) => /brevandor|WebKitNetworkProcess/.test(p.cmdline.split("\0")[0]));
      // The peak resident size of each process so far, in KiB, by its name.
      const peaks = async () => {
        const out = {};
        for (const proc of await tracked()) {
          const name = /WebKitNetworkProcess/.test(proc.cmdline) ? "network" : "app";
          const status = await readFile(`/proc/${proc.pid}/status`, "utf8").catch(() => "");
          out[name] = (out[name] ?? 0) + Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0);
        }
        return out;
      };
      const before = await peaks();
      assert.ok(before.app > 0, "the app process");
      const rule = proxy.rule(
        { method: "GET", path: catalogue },
        { body: bomb, contentType: "application/json", headers: { "Content-Encoding": "gzip" } },
      );
      let askedAt = 0;
      try {
        await reload();
        await clickSidebarEntry(app, PAGE);
        await waitFor(() => (rule.hits >= 1 ? (askedAt = Date.now()) : null), "the compressed catalogue asked for");
        const shown = await waitFor(failureShown, "the failure of the compressed catalogue");
        const tookMs = Date.now() - askedAt;
        assert.match(shown, /云端服务返回的数据超过 1 MiB 上限，已停止读取。请稍后重试。/);
        assert.ok(tookMs < TOTAL_MS, `the size text after ${tookMs} ms`);
      } finally {
        rule.remove();
      }
      const after = await peaks();
      for (const name of ["app", "network"]) {
        const grown = (after[name] ?? 0) - (before[name] ?? 0);
        assert.ok(grown < 64 * 1024, `the ${name} process's peak grew by ${grown} KiB`);
      }
      // The next requests are not held: the retry loads the catalogue.
      await retry();
    });

    test("a catalogue whose body stalls or trickles ends in an error, and the retry loads it", async () => {
      for (const answer of [{ stall: "[" }, { trickle: " ", everyMs: STALL_MS / 3 }]) {
        const slow = proxy.rule({ method: "GET", path: catalogue }, answer);
        try {
          await reload();
          await clickSidebarEntry(app, PAGE);
          const shown = await waitFor(failureShown, `the failure of the ${Object.keys(answer)[0]} catalogue`);
          assert.match(shown, /^无法连接云端服务/);
          await waitFor(() => slow.closed >= 1, "the slow answer given up");
        } finally {
          slow.remove();
        }
        await retry();
        assert.deepEqual((await cardNames(app)).sort(), CARDS);
      }
    });

    test("a service's error text that echoes the request's credentials is not shown", async () => {
      const secrets = ["at-7f3c9e1d", "rt-b52a0c44"];
      const echo = proxy.rule(
        { method: "GET", path: catalogue },
        {
          status: 500,
          json: {
            code: "UPSTREAM_FAILED",
            message: `上游拒绝了请求 GET ${catalogue}?access_token=${secrets[0]} Authorization: Bearer ${secrets[0]} {"refreshToken":"${secrets[1]}"}`,
          },
        },
      );
      try {
        await reload();
        await clickSidebarEntry(app, PAGE);
        const shown = await waitFor(failureShown, "the failure of the echoing service");
        assert.match(shown, /云端服务暂时无法完成请求，请稍后重试。/);
        const text = await pageText();
        for (const secret of [...secrets, "access_token", "Bearer"]) assert.ok(!text.includes(secret), `${secret} shown`);
      } finally {
        echo.remove();
      }
      await retry();
    });
  });

  describe("installs whose blobs the service answers badly", () => {
    before(async () => {
      // Answers as large as a 50,000-file manifest are taken from here on.
      await cloud.admin("POST", "/config", {
        runtimeConfig: { active: true, version: 8, config: { answerStallTimeoutMs: STALL_MS, downloadStallTimeoutMs: DOWNLOAD_STALL_MS } },
      });
      await reload();
      await waitFor(
        () => exec(app, `return JSON.parse(localStorage.getItem("tarnix-client-runtime-config") || "{}").version === 8;`),
        "the service's new runtime configuration",
      );
      await installProbes(app);
      await clickSidebarEntry(app, "Claude Code");
      await waitFor(() => exec(app, `return !!window.__tarnixHooks?.cloudInstall;`), "the install hook");
    });

    // Installs the space's skill `slug` into Claude Code through the page's
    // install engine; answers the failure's text (null when it installed).
    const installFailure = async (slug, space = { workspaceId, workspaceType: "personal" }) => {
      await exec(
        app,
        `const run = (window.__e2eHostile = { done: false });
         window.__tarnixHooks.cloudInstall.install(arguments[0]).then(
           (outcomes) => Object.assign(run, { done: true, error: outcomes.find((o) => !o.success)?.error ?? null }),
           (error) => Object.assign(run, { done: true, error: String(error?.message ?? error) }),
         );`,
        [{ ...space, slug, toolTypes: ["claude-code"] }],
      );
      const run = await waitFor(() => exec(app, `return window.__e2eHostile.done ? window.__e2eHostile : null;`), `the install of ${slug}`, { timeoutMs: 60_000 });
      return run.error;
    };
    const assertNothingWritten = async (slug) => {
      assert.equal(await exists(path.join(agentSkillsDir(home, "claude-code"), slug)), false, `${slug}: nothing in the tool's directory`);
      const library = await ipcCall(home, "list_library_skills", { refreshStatus: false, ownerUserId: owner, visibleWorkspaceIds: null });
      assert.equal(library.some((view) => view.slug === slug), false, `${slug}: nothing in the library`);
    };
    // The app process's peak resident size so far, in MiB.
    const appPeakMb = async () => {
      const [main] = await processTree(app.appPids);
      const status = await readFile(`/proc/${main.pid}/status`, "utf8");
      return Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
    };
    const blobGets = () => proxy.count((p) => p.startsWith("/v1/blobs/"), "GET");

    for (const declare of [true, false]) {
      test(`a 16-byte blob answered with 1 GiB (${declare ? "announced" : "not announced"}) is stopped at its declared size with a clear text`, async () => {
        const rule = proxy.rule({ method: "GET", path: `/v1/blobs/${sha(SMALL)}` }, { oversized: 1024 ** 3, declare });
        const peakBefore = await appPeakMb();
        try {
          assert.equal(await installFailure("bloat"), "云端发来的文件 data/small.bin 超过清单声明的 16 字节，已停止下载，没有写入任何内容。");
        } finally {
          rule.remove();
        }
        assert.equal(rule.hits, 1);
        assert.ok(rule.sent < 32 * 1024 ** 2, `the proxy wrote ${rule.sent} bytes before the app hung up`);
        const growth = (await appPeakMb()) - peakBefore;
        assert.ok(growth < 64, `the app's peak memory grew by ${growth.toFixed(0)} MiB`);
        await assertNothingWritten("bloat");
      });
    }

    test("a stalled blob ends the install in an error after the stall limit", async () => {
      const rule = proxy.rule({ method: "GET", path: `/v1/blobs/${sha(SLOW)}` }, { stall: "ss", headers: { "Content-Type": "application/octet-stream" } });
      try {
        assert.equal(await installFailure("sluggish"), "云端发送文件 data/slow.bin 时 1 秒没有任何数据，已停止下载，没有写入任何内容。");
      } finally {
        rule.remove();
      }
      await waitFor(() => rule.closed === 1, "the app to hang up on the stalled body");
      await assertNothingWritten("sluggish");
    });

    test("the install dialog's cancel and Escape stop a trickling download and write nothing", async () => {
      // A byte every 200 ms: never a stall, and 800 s to the end.
      const rule = proxy.rule({ method: "GET", path: `/v1/blobs/${sha(SLOW)}` }, { trickle: "s", everyMs: 200, bytes: SLOW.length });
      const title = "安装 Sluggish";
      const busy = () =>
        exec(
          app,
          `const dialog = [...document.querySelectorAll(".ui-dialog")].find((d) => window.__e2e.norm(d.querySelector(".ui-dialog__title")?.textContent) === arguments[0]);
           return dialog ? [...dialog.querySelectorAll("button")].some((b) => b.getAttribute("aria-busy") === "true") : null;`,
          [title],
        );
      try {
        await clickSidebar(app, "个人空间");
        await waitForCards(app, CARDS, "the personal space's skills");
        for (const [round, how] of [
          [1, "the cancel button"],
          [2, "Escape"],
        ]) {
          await chooseCardMenuItem(app, "Sluggish", "安装技能");
          await waitForDialog(app, title);
          await clickInDialog(app, title, "Claude Code");
          const toasts = (await probes(app)).toasts.length;
          await clickInDialog(app, title, "确认安装");
          await waitFor(async () => (await busy()) === true && rule.hits === round, `${how}: the download under way`);
          if (how === "Escape") {
            await exec(app, `document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
          } else {
            await clickInDialog(app, title, "取消");
          }
          await waitFor(() => rule.closed === round, `${how}: the app to hang up on the trickling body`);
          await waitFor(async () => (await busy()) === false, `${how}: the dialog no longer busy`);
          assert.ok((await probes(app)).toasts.length <= toasts, `${how}: no failure shown`);
          await clickInDialog(app, title, "取消");
          await waitForDialogClosed(app, title);
          await assertNothingWritten("sluggish");
        }
      } finally {
        rule.remove();
      }
    });

    test("a manifest of 50,000 files is refused before any blob is asked for", async () => {
      const before = blobGets();
      assert.equal(await installFailure("crowd", { workspaceId: BIG, workspaceType: "team" }), "下载技能超过文件数量或总容量限制");
      assert.equal(blobGets(), before, "no blob requested");
      await assertNothingWritten("crowd");
    });
  });
});

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { lstat, mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, processTree, waitFor } from "./lib/app.mjs";
import { chooseCardMenuItem, clickFound, clickInDialog, clickSidebarEntry, exec, installProbes, probes, waitForCards, waitForDialog, waitForDialogClosed } from "./lib/devicePage.mjs";
import { agentSkillsDir, ipcCall, seedStorage } from "./lib/deviceWorld.mjs";
import { startHostileProxy } from "./lib/hostileProxy.mjs";
import { clickSidebar, signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

// Cloud installs whose blobs come from a hostile or broken service, in the
// real app behind the hostile proxy (one service, one proxy and one app
// start for the block): the backend fetches the blobs itself, so a body far
// larger than its manifest declares is stopped at the declared size with a
// text that says so and no memory to speak of; a body that stalls ends in
// an error after the stall limit (the service's runtime configuration
// lowers it to one second here), and the install dialog's cancel and Escape
// stop a download under way; a manifest of 50,000 files is refused before
// any blob is asked for. Nothing reaches the library or a tool's directory.
describe("cloud installs against a hostile blob store", () => {
  const EMAIL = "hostile-install@example.com";
  const SMALL = "sixteen bytes!!\n";
  const SLOW = "s".repeat(4096);
  const CROWD_FILES = 50_000;
  const STALL_MS = 1000;
  const skillMd = (name) => `---\nname: ${name}\ndescription: ${name} from a hostile store\n---\n\n# ${name}\n`;
  const sha = (text) => createHash("sha256").update(text).digest("hex");
  const exists = (p) => lstat(p).then(() => true, () => false);
  let cloud;
  let proxy;
  let home;
  let app;
  let workspaceId;
  let owner;

  before(async () => {
    cloud = await startCloud();
    const seeded = await cloud.admin("POST", "/seed", {
      config: { maxManifestFiles: CROWD_FILES },
      users: [{ email: EMAIL, username: "Hostile" }],
      skills: [
        { workspace: `personal:${EMAIL}`, name: "Bloat", slug: "bloat", versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMd("Bloat") }, { path: "data/small.bin", text: SMALL }] }] },
        { workspace: `personal:${EMAIL}`, name: "Sluggish", slug: "sluggish", versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMd("Sluggish") }, { path: "data/slow.bin", text: SLOW }] }] },
        {
          workspace: `personal:${EMAIL}`,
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
    workspaceId = seeded.users[0].personalWorkspaceId;
    owner = seeded.users[0].id;
    proxy = await startHostileProxy(cloud.base);
    // A short stall limit from the service's runtime configuration.
    proxy.rule({ method: "GET", path: "/v1/client/runtime-config" }, { json: { active: true, version: 1, config: { downloadStallTimeoutMs: STALL_MS } } });
    home = await createHome();
    await mkdir(agentSkillsDir(home, "claude-code"), { recursive: true });
    home.env.TARNIX_CLOUD_BASE_URLS = proxy.base;
    app = await launchApp("cloud-hostile-install", { home });
    await seedStorage(app, {});
    await installProbes(app);
    await signInByEmail(app, EMAIL, "Hostile");
    await clickSidebarEntry(app, "Claude Code");
    await waitFor(() => exec(app, `return !!window.__tarnixHooks?.cloudInstall;`), "the install hook");
  });
  after(async () => {
    await app?.close();
    await proxy?.close();
    await cloud?.stop();
    await home?.remove();
  });

  // Installs the space's skill `slug` into Claude Code through the page's
  // install engine; answers the failure's text (null when it installed).
  const installFailure = async (slug) => {
    await exec(
      app,
      `const run = (window.__e2eHostile = { done: false });
       window.__tarnixHooks.cloudInstall.install(arguments[0]).then(
         (outcomes) => Object.assign(run, { done: true, error: outcomes.find((o) => !o.success)?.error ?? null }),
         (error) => Object.assign(run, { done: true, error: String(error?.message ?? error) }),
       );`,
      [{ workspaceId, workspaceType: "personal", slug, toolTypes: ["claude-code"] }],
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
      await waitForCards(app, ["Bloat", "Crowd", "Sluggish"], "the personal space's skills");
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
    assert.equal(await installFailure("crowd"), "下载技能超过文件数量或总容量限制");
    assert.equal(blobGets(), before, "no blob requested");
    await assertNothingWritten("crowd");
  });
});

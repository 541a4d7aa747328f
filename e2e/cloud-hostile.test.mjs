// The app's cloud requests against a broken or hostile service: the loopback
// service behind a proxy (lib/hostileProxy.mjs) that redirects, sends
// answers without end, stalls or trickles, or echoes a request's
// credentials in its error message. A redirect is refused and never kept
// (a retry and a restart reach the service again), an answer over its size
// limit is dropped with a clear text while the web process stays small, a
// body that stalls or trickles ends in an error with a working retry, and
// a service's text that holds credentials is not shown. The service hands
// the app short body time limits through its runtime configuration.
// One service; the app starts once more for the restart.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, processTree, waitFor } from "./lib/app.mjs";
import { cardNames, clickFound, clickSidebarEntry, exec, waitForCards } from "./lib/devicePage.mjs";
import { startHostileProxy } from "./lib/hostileProxy.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { skillMarkdown } from "./lib/deviceWorld.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "hostile-e2e@example.com";
const ACCOUNT = "Hana";
const PAGE = "个人空间";
const RETRY = "重试";
const STALL_MS = 1_500;
const TOTAL_MS = 4_000;
const MIB = 1_048_576;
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
  before(async () => {
    cloud = await startCloud();
    const answer = await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL, username: ACCOUNT }],
      skills: [
        {
          workspace: `personal:${EMAIL}`,
          name: "Alpha",
          slug: "alpha",
          versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMarkdown({ name: "Alpha", description: "First", body: "# Alpha" }) }] }],
        },
      ],
    });
    catalogue = `/v1/workspaces/${answer.users[0].personalWorkspaceId}/skill-catalog`;
    await cloud.admin("POST", "/config", {
      runtimeConfig: { active: true, version: 7, config: { maxJsonAnswerBytes: MIB, answerStallTimeoutMs: STALL_MS, answerTotalTimeoutMs: TOTAL_MS } },
    });
    proxy = await startHostileProxy(cloud.base);
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = proxy.base;
    app = await launchApp("cloud-hostile", { home });
    await waitFor(
      () => exec(app, `return JSON.parse(localStorage.getItem("tarnix-client-runtime-config") || "{}").version === 7;`),
      "the service's runtime configuration",
    );
    await signInByEmail(app, EMAIL, ACCOUNT);
    await clickSidebarEntry(app, PAGE);
    await waitForCards(app, ["Alpha"]);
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
    await waitForCards(app, ["Alpha"]);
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
      await waitForCards(app, ["Alpha"]);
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
        assert.deepEqual(await cardNames(app), ["Alpha"]);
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
});

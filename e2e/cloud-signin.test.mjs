// Signing in against the project's loopback cloud service, in the real app:
// the form fits its dialog at the default and the minimum window size; by
// e-mail code, again after a restart without a code (and without a token
// in the page's storage), out again (revoked, token file gone), and through
// GitHub's device flow approved on the service. A verification address that
// is not a web page is not opened. One service for the file; the restart is
// the file's second app start.
import assert from "node:assert/strict";
import { stat } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { waitForAccount } from "./lib/cloudAccount.mjs";
import { clickSidebar, SIGN_IN_DIALOG, setInput } from "./lib/signIn.mjs";
import { clickFound, clickInDialog, exec, waitForDialog, waitForDialogClosed } from "./lib/devicePage.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "signin-e2e@example.com";
const DIALOG_TITLE = SIGN_IN_DIALOG;

describe("cloud sign-in", () => {
  let cloud;
  let home;
  let app;
  before(async () => {
    cloud = await startCloud();
    await cloud.admin("POST", "/config", { deviceFlowIntervalSeconds: 1 });
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    app = await launchApp("cloud-signin", { home });
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
    await home?.remove();
  });

  const requests = async () => (await cloud.admin("GET", "/requests")).requests;
  const tokenFile = () => path.join(home.dataDir, "refresh-token");
  const fileMode = async () => {
    try {
      return (await stat(tokenFile())).mode & 0o777;
    } catch {
      return null;
    }
  };
  // Every token the service handed out, as the requests it received carry them.
  const tokensSeen = async () => {
    const tokens = new Set();
    for (const r of await requests()) {
      const auth = r.headers.authorization;
      if (auth?.startsWith("Bearer ")) tokens.add(auth.slice(7));
      if (r.body && typeof r.body.refreshToken === "string") tokens.add(r.body.refreshToken);
    }
    return [...tokens];
  };
  const pageStorage = () =>
    exec(
      app,
      `const dump = (s) => Object.fromEntries([...Array(s.length).keys()].map((i) => [s.key(i), s.getItem(s.key(i))]));
       return JSON.stringify({ local: dump(localStorage), session: dump(sessionStorage) });`,
    );
  // What of the sign-in form lies outside its dialog's panel, and whether
  // the panel or the page scrolls sideways (empty when the form fits).
  const formOverflow = () =>
    exec(
      app,
      `const panel = document.querySelector(".auth-dialog .ui-dialog__panel");
       const box = panel.getBoundingClientRect();
       const out = [];
       for (const node of [panel.querySelector(".auth-form"), ...panel.querySelectorAll(".auth-form *")]) {
         const r = node.getBoundingClientRect();
         if (r.width > 0 && (r.right > box.right + 0.5 || r.left < box.left - 0.5))
           out.push(node.className || node.tagName + ":" + window.__e2e.norm(node.textContent).slice(0, 20));
       }
       if (panel.scrollWidth > panel.clientWidth) out.push("panel scrolls " + panel.scrollWidth + ">" + panel.clientWidth);
       const page = document.scrollingElement;
       if (page.scrollWidth > page.clientWidth) out.push("page scrolls");
       return out;`,
    );
  const setWindowSize = async (width, height) => {
    const resized = await app.settle(`return await window.__TARNIX__.invoke("plugin:window|set_size", { width: args[0], height: args[1] });`, [width, height]);
    assert.equal(resized.status, "fulfilled");
    await waitFor(() => exec(app, `return window.innerWidth === arguments[0];`, [width]), `the window ${width} px wide`);
  };

  test("the sign-in form fits its dialog at the default and the minimum window size", async () => {
    await clickSidebar(app, "点击登录");
    await waitForDialog(app, DIALOG_TITLE);
    for (const [width, height] of [[1160, 760], [756, 500]]) {
      await setWindowSize(width, height);
      for (const channel of ["短信登录", "邮箱登录"]) {
        await clickInDialog(app, DIALOG_TITLE, channel);
        assert.deepEqual(await formOverflow(), [], `${channel} at ${width} x ${height}`);
      }
      await clickInDialog(app, DIALOG_TITLE, "短信登录");
    }
    await setWindowSize(1160, 760);
  });

  test("signs in by e-mail code: the sidebar shows the account and the personal space", async () => {
    await waitForDialog(app, DIALOG_TITLE);
    await clickInDialog(app, DIALOG_TITLE, "邮箱登录");
    await waitFor(() => setInput(app, ".auth-form input[type=email]", EMAIL), "the e-mail field");
    await clickInDialog(app, DIALOG_TITLE, "发送验证码");
    // The service's development code lands in the code field.
    await waitFor(
      () => exec(app, `return /^\\d{6}$/.test(document.querySelector(".auth-form input[autocomplete=one-time-code]")?.value ?? "");`),
      "the development code filled in",
    );
    const sent = (await requests()).filter((r) => r.path === "/v1/auth/verification-code" && r.method === "POST");
    assert.deepEqual(sent.map((r) => r.body), [{ channel: "email", target: EMAIL }]);
    // When the sidebar first paints the account, in page time.
    await exec(
      app,
      `window.__accountShown = null;
       const seen = () => document.querySelector(".sidebar__account-name")?.textContent.trim() === "signin-e2e";
       const observer = new MutationObserver(() => {
         if (!seen()) return;
         observer.disconnect();
         requestAnimationFrame(() => { window.__accountShown = performance.now(); });
       });
       observer.observe(document.querySelector(".sidebar"), { subtree: true, childList: true, characterData: true });`,
    );
    await clickInDialog(app, DIALOG_TITLE, "立即登录");
    await waitForDialogClosed(app, DIALOG_TITLE);
    // A new account gets its default name from the e-mail address.
    await waitForAccount(app, "signin-e2e");
    const timing = await waitFor(
      () =>
        exec(
          app,
          `const answer = performance.getEntriesByType("measure").find((e) => e.name.endsWith("/v1/auth/verification-session"));
           return window.__accountShown && answer ? { answer: (answer.startTime + answer.duration), shown: window.__accountShown } : null;`,
        ),
      "the sign-in timing",
    );
    console.log(`session answer to the account in the sidebar: ${(timing.shown - timing.answer).toFixed(1)} ms`);
    const personal = await exec(app, `return document.querySelector(".sidebar__space--personal")?.textContent.trim();`);
    assert.equal(personal, "个人空间");
    assert.equal(await exec(app, `return document.querySelector(".main__content")?.dataset.page;`), "personal-skills");
    assert.equal(await fileMode(), 0o600);
    const storage = await pageStorage();
    for (const token of await tokensSeen()) assert.ok(!storage.includes(token), "no token in the page's storage");
    assert.doesNotMatch(storage, /accessToken|refreshToken/);
  });

  test("after a restart the app is signed in again without a code, with no token in the page's storage", async () => {
    await app.close();
    await cloud.admin("DELETE", "/requests");
    app = await launchApp("cloud-signin-restart", { home });
    await waitForAccount(app, "signin-e2e");
    await waitFor(
      async () => (await requests()).some((r) => r.path === "/v1/auth/refresh" && r.method === "POST"),
      "the start-up refresh",
    );
    const paths = (await requests()).map((r) => r.path);
    assert.ok(!paths.includes("/v1/auth/verification-session"));
    assert.ok(!paths.includes("/v1/auth/verification-code"));
    const storage = await pageStorage();
    const tokens = await tokensSeen();
    assert.ok(tokens.length > 0);
    for (const token of tokens) assert.ok(!storage.includes(token), "no token in the page's storage");
  });

  test("sign-out revokes the refresh token and removes the token file", async () => {
    const before = (await requests()).length;
    await clickSidebar(app, "signin-e2e");
    await clickFound(
      app,
      `return [...document.querySelectorAll(".sidebar-account-menu [role=menuitem]")].find((b) => b.textContent.trim() === "退出登录") || null;`,
      [],
      "退出登录 in the account menu",
    );
    await waitForDialog(app, "退出当前账户");
    await clickInDialog(app, "退出当前账户", "退出登录");
    await waitForAccount(app, "点击登录");
    const revokes = await waitFor(async () => {
      const list = (await requests()).slice(before).filter((r) => r.path === "/v1/auth/revoke" && r.method === "POST");
      return list.length > 0 ? list : null;
    }, "the revoke request");
    assert.equal(revokes.length, 1);
    assert.equal(typeof revokes[0].body.refreshToken, "string");
    await waitFor(async () => (await fileMode()) === null, "the token file to go");
    // The revoked token no longer refreshes.
    const again = await cloud.request("POST", "/v1/auth/refresh", { json: { refreshToken: revokes[0].body.refreshToken } });
    assert.equal(again.status, 401);
  });

  test("a verification address that is not a web page is not opened", async () => {
    await cloud.admin("POST", "/config", { githubVerificationUri: "http://github.example/login/device" });
    const opened = (await app.openedUris()).length;
    await clickSidebar(app, "点击登录");
    await waitForDialog(app, DIALOG_TITLE);
    await clickInDialog(app, DIALOG_TITLE, "使用 GitHub 登录");
    await waitFor(
      () => exec(app, `return document.querySelector(".auth-form .ui-alert--error")?.textContent.includes("GitHub 登录未完成");`),
      "the GitHub failure in the form",
    );
    assert.equal((await app.openedUris()).length, opened);
    await cloud.admin("POST", "/config", { githubVerificationUri: null });
  });

  test("signs in through GitHub's device flow approved on the service", async () => {
    const opened = (await app.openedUris()).length;
    await clickInDialog(app, DIALOG_TITLE, "使用 GitHub 登录");
    const uri = await waitFor(async () => (await app.openedUris())[opened], "the verification address in the browser");
    assert.equal(uri, `${cloud.base}/__dev/device`);
    await waitForDialog(app, "等待 GitHub 授权");
    const userCode = await exec(app, `return document.querySelector(".auth-github-dialog__code")?.textContent.trim();`);
    assert.ok(userCode);
    // The wait shows the time left, and opens the page again on request.
    assert.match(await exec(app, `return window.__e2e.norm(document.querySelector(".auth-github-dialog__progress")?.textContent);`), /^正在等待授权，剩余 1[45]:\d{2}$/);
    await clickInDialog(app, "等待 GitHub 授权", "重新打开浏览器");
    await waitFor(async () => (await app.openedUris())[opened + 1] === uri, "the verification address opened again");
    await cloud.admin("POST", "/device-flow/approve", { userCode, githubLogin: "e2e-octocat" });
    await waitForAccount(app, "e2e-octocat");
    await waitForDialogClosed(app, DIALOG_TITLE);
    assert.equal(await fileMode(), 0o600);
  });
});

// The cloud half when things change outside the window, in the real app in
// English against the project's loopback cloud service: the sign-in dialog
// and the pages visited show no Chinese text of ours, and every request the
// service receives names the interface language; a stored sign-in refreshes
// before its first requests; started while the service cannot be reached,
// the Personal Skills page says so over the cards it held from the last
// start and offers a retry, which loads them again once the service is back; a team page shows a colleague's new skill
// through its refresh button, and keeps its cards under a notice when the
// service is out of reach again; a sign-in the service no longer renews is
// told, with a way to sign in again. One service (two ports: the app uses
// the second, the admin calls the first, so that the app's can be taken
// down); a page reload stands for the next start, but for the start
// without the service, which is one.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { ARTIFACTS_DIR, createHome, launchApp, waitFor } from "./lib/app.mjs";
import { lastSeq, recordedRequests, waitForAccount } from "./lib/cloudAccount.mjs";
import { clickFound, clickInDialog, exec, waitForCards, waitForDialog, waitForDialogClosed } from "./lib/devicePage.mjs";
import { seedStorage } from "./lib/deviceWorld.mjs";
import { clickSidebar, setInput } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const GITHUB = "ann-e2e";
const ACCOUNT = "Ann";
const COLLEAGUE = "bo-e2e@example.com";
const SIGN_IN = "Sign in to Brevandor";
const GITHUB_WAIT = "Waiting for GitHub authorization";
const EXPIRED = "Your sign-in has expired";
const HAN = /[\u3400-\u9fff]/;

const skill = (workspace, name, createdBy) => ({
  workspace,
  name,
  slug: name.toLowerCase(),
  createdBy,
  versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: `---\nname: ${name}\n---\n# ${name}\n` }] }],
});

// The team page's refresh button once it can be pressed: it is disabled
// while the page's own load runs, and a click then does nothing.
const REFRESH_BUTTON = `const button = document.querySelector('.team-space-page .page-header button[aria-label="Refresh space skills"]');
  return button && !button.disabled ? button : null;`;

describe("the cloud when things change elsewhere", () => {
  let cloud;
  let home;
  let app;
  before(async () => {
    cloud = await startCloud({ ports: [0, 0] });
    await cloud.admin("POST", "/config", { deviceFlowIntervalSeconds: 1 });
    await cloud.admin("POST", "/seed", {
      users: [{ githubLogin: GITHUB, username: ACCOUNT }, { email: COLLEAGUE, username: "Bo" }],
      workspaces: [{ id: "harbor", name: "Harbor", workspaceType: "team", owner: COLLEAGUE, members: [{ user: GITHUB, role: "member" }] }],
      skills: [skill(`personal:${GITHUB}`, "Atlas", GITHUB), skill("harbor", "Beacon", COLLEAGUE)],
    });
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.bases[1];
    app = await launchApp("cloud-elsewhere", { home });
    await seedStorage(app, { settings: { locale: "en-US" }, hooks: false });
  });
  after(async () => {
    if (app) await app.saveScreenshot("cloud-elsewhere-end.png").catch(() => undefined);
    if (cloud) {
      await mkdir(ARTIFACTS_DIR, { recursive: true });
      await writeFile(path.join(ARTIFACTS_DIR, "cloud-elsewhere.requests.json"), JSON.stringify(await recordedRequests(cloud), null, 1)).catch(() => undefined);
    }
    await app?.close();
    await cloud?.stop();
    await home?.remove();
  });

  // The Chinese of the page (or of the element the selector names): its
  // text, labels, titles and placeholders, one entry per piece found.
  const chinese = (selector = "body") =>
    exec(
      app,
      `const root = document.querySelector(arguments[0]);
       if (!root) return ["(nothing at " + arguments[0] + ")"];
       const han = new RegExp(arguments[1]);
       const found = [];
       const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
       for (let node = walk.nextNode(); node; node = walk.nextNode()) if (han.test(node.data)) found.push(node.data.trim());
       for (const el of [root, ...root.querySelectorAll("*")])
         for (const name of ["aria-label", "title", "placeholder", "alt"]) {
           const value = el.getAttribute(name);
           if (value && han.test(value)) found.push(name + "=" + value);
         }
       return found;`,
      [selector, HAN.source],
    );
  const dialogText = (title) =>
    exec(
      app,
      `const dialog = [...document.querySelectorAll(".ui-dialog")].find((d) => window.__e2e.norm(d.querySelector(".ui-dialog__title")?.textContent) === arguments[0]);
       return dialog ? window.__e2e.norm(dialog.textContent) : null;`,
      [title],
    );
  const openPersonal = () => clickFound(app, `return window.__e2e.clickableByText(document.querySelector(".sidebar"), (text) => text.startsWith("Personal space"));`, [], "Personal space in the sidebar");
  const openSpace = (id) => clickFound(app, `return document.querySelector('.sidebar [data-space-id="' + arguments[0] + '"]');`, [id], `the space ${id} in the sidebar`);
  const offlineMark = () => exec(app, `return window.__e2e.norm(document.querySelector(".sidebar .sidebar__offline")?.textContent ?? "") || null;`);
  const pageAlert = () => exec(app, `const alert = document.querySelector("[role=alert]"); return alert ? window.__e2e.norm(alert.textContent) : null;`);
  // The app's own requests (the admin surface is not recorded; preflights
  // are the web view's own).
  const appRequests = async (since) => (await recordedRequests(cloud, since)).filter((r) => r.port === cloud.ports[1] && r.method !== "OPTIONS");
  const notInEnglish = (sent) => sent.filter((r) => r.headers["accept-language"] !== "en-US").map((r) => `${r.method} ${r.path}: ${r.headers["accept-language"]}`);

  test("in English: the sign-in dialog, a service error, the GitHub wait and the pages visited hold no Chinese of ours, and every request names the language", async () => {
    const since = await lastSeq(cloud);
    await clickSidebar(app, "Sign in");
    await waitForDialog(app, SIGN_IN);
    // The agreement line reads as a sentence.
    assert.equal(
      await exec(app, `return window.__e2e.norm(document.querySelector(".auth-form__agreement").textContent);`),
      "By signing in or signing up you agree to the Brevandor Terms of Service and the Privacy Policy",
    );
    // The countries of the phone sign-in.
    await clickInDialog(app, SIGN_IN, "SMS sign-in");
    await clickFound(app, `return document.querySelector(".auth-form__dial [role=combobox]");`, [], "the country selector");
    const countries = await waitFor(
      () => exec(app, `const items = [...document.querySelectorAll("[role=listbox] [role=option]")].map((o) => window.__e2e.norm(o.textContent)); return items.length > 0 && items;`),
      "the country list",
    );
    assert.ok(countries.includes("Chinese Mainland +86"), countries.join(", "));
    assert.deepEqual(await chinese(".auth-dialog"), []);
    await clickFound(app, `return document.querySelector(".auth-form__dial [role=combobox]");`, [], "the country selector");
    await waitFor(() => exec(app, `return !document.querySelector("[role=listbox]");`), "the country list closed");

    // A code the service refuses is told in English.
    await clickInDialog(app, SIGN_IN, "Email sign-in");
    await waitFor(() => setInput(app, ".auth-form input[type=email]", "nobody-e2e@example.com"), "the e-mail field");
    await clickInDialog(app, SIGN_IN, "Send code");
    await waitFor(
      () => exec(app, `return /^\\d{6}$/.test(document.querySelector(".auth-form input[autocomplete=one-time-code]")?.value ?? "");`),
      "the development code filled in",
    );
    const code = await exec(app, `return document.querySelector(".auth-form input[autocomplete=one-time-code]").value;`);
    await setInput(app, ".auth-form input[autocomplete=one-time-code]", code === "000000" ? "111111" : "000000");
    await clickInDialog(app, SIGN_IN, "Sign in now");
    await waitFor(async () => (await dialogText(SIGN_IN))?.includes("The verification code is wrong or has expired."), "the refusal in English");
    assert.deepEqual(await chinese(".auth-dialog"), []);

    // GitHub: the wait dialog, then the service approves.
    await clickInDialog(app, SIGN_IN, "Sign in with GitHub");
    await waitForDialog(app, GITHUB_WAIT);
    assert.deepEqual(await chinese("body"), []);
    await cloud.admin("POST", "/device-flow/approve", { githubLogin: GITHUB });
    await waitForDialogClosed(app, GITHUB_WAIT);
    await waitForAccount(app, ACCOUNT);

    await openPersonal();
    await waitForCards(app, ["Atlas"], "the personal space's cards");
    assert.deepEqual(await chinese(), []);
    await openSpace("harbor");
    await waitForCards(app, ["Beacon"], "the team space's cards");
    assert.deepEqual(await chinese(), []);

    const sent = await appRequests(since);
    assert.ok(sent.some((r) => r.path === "/v1/workspaces"), "the app's requests were recorded");
    assert.deepEqual(notInEnglish(sent), []);
  });

  test("a stored sign-in refreshes before its first requests: none goes out without its token", async () => {
    const since = await lastSeq(cloud);
    await app.session.refresh();
    await waitForAccount(app, ACCOUNT);
    await openPersonal();
    await waitForCards(app, ["Atlas"], "the personal space's cards after the restart");
    const sent = await appRequests(since);
    const refresh = sent.findIndex((r) => r.path === "/v1/auth/refresh");
    assert.ok(refresh >= 0, "the start refreshed the session");
    // Before the refresh only what needs no account went out; after it
    // everything carried the new token.
    const open = ["/v1/client/runtime-config", "/v1/system/phase", "/v1/client-telemetry", "/v1/client-error-reports"];
    assert.deepEqual(sent.slice(0, refresh).filter((r) => !open.some((p) => r.path.startsWith(p))).map((r) => r.path), []);
    assert.deepEqual(sent.filter((r) => r.path.startsWith("/v1/workspaces") && !r.headers.authorization).map((r) => r.path), []);
    // The start's first requests name the language too.
    assert.deepEqual(notInEnglish(sent), []);
  });

  test("started while the service cannot be reached, the personal space says so over the cards it held and its retry loads them again once it is back", async () => {
    await cloud.admin("POST", "/faults", { portDown: cloud.ports[1] });
    try {
      // A start of the app, not a reload: what it holds comes from disk.
      await app.close();
      app = await launchApp("cloud-elsewhere-offline", { home });
      await waitForAccount(app, ACCOUNT);
      await openPersonal();
      await waitFor(async () => (await pageAlert())?.includes("Cannot reach the cloud service"), "the unreachable message");
      assert.match(await pageAlert(), /The skills below are from the last load\.\s*Retry$/);
      await waitForCards(app, ["Atlas"], "the cards held from the last start");
      const body = await exec(app, `return window.__e2e.norm(document.querySelector(".personal-skills-page").textContent);`);
      assert.ok(!body.includes("Your personal space is empty"), body);
      assert.deepEqual(await chinese(), []);
      // The sidebar keeps the team space it last listed, marked offline; its
      // page shows the cards held for it under the same notice.
      assert.equal(await offlineMark(), "Offline");
      await openSpace("harbor");
      await waitForCards(app, ["Beacon"], "the team space's cards held from the last start");
      await waitFor(async () => /^Cannot reach the cloud service\. The skills below are from the last load\.\s*Retry$/.test((await pageAlert()) ?? ""), "the team page's notice");
      assert.deepEqual(await chinese(), []);
    } finally {
      await cloud.admin("POST", "/faults", { portUp: cloud.ports[1] });
    }
    // The app may have found the service back by itself already.
    await exec(app, `[...document.querySelectorAll("[role=alert] button")].find((b) => window.__e2e.norm(b.textContent) === "Retry")?.click(); return true;`);
    await waitFor(async () => (await pageAlert()) === null, "the notice gone once the service is back");
    await waitFor(async () => (await offlineMark()) === null, "the offline mark gone once the list is loaded");
    await openPersonal();
    await waitForCards(app, ["Atlas"], "the personal space's cards once the service is back");
    assert.equal(await pageAlert(), null);
  });

  test("a team page shows a colleague's new skill through its refresh button", async () => {
    await openSpace("harbor");
    await waitForCards(app, ["Beacon"], "the team space's cards");
    await cloud.admin("POST", "/seed", { skills: [skill("harbor", "Compass", COLLEAGUE)] });
    await clickFound(app, REFRESH_BUTTON, [], "the refresh button, enabled");
    await waitForCards(app, ["Beacon", "Compass"], "the colleague's new skill");
  });

  test("out of reach again, the team page keeps the cards it holds under a notice with a retry", async () => {
    await cloud.admin("POST", "/faults", { portDown: cloud.ports[1] });
    try {
      await clickFound(app, REFRESH_BUTTON, [], "the refresh button, enabled");
      await waitFor(async () => (await pageAlert())?.includes("The skills below are from the last load."), "the notice above the held cards");
      assert.match(await pageAlert(), /Retry$/);
      await waitForCards(app, ["Beacon", "Compass"], "the held cards");
      assert.deepEqual(await chinese(), []);
    } finally {
      await cloud.admin("POST", "/faults", { portUp: cloud.ports[1] });
    }
    await clickFound(app, `return [...document.querySelectorAll("[role=alert] button")].find((b) => window.__e2e.norm(b.textContent) === "Retry");`, [], "Retry");
    await waitFor(async () => (await pageAlert()) === null, "the notice gone once the service is back");
  });

  test("a sign-in the service no longer renews is told, with a way to sign in again", async () => {
    // Past the refresh token's thirty days on the service's clock.
    await cloud.admin("POST", "/clock", { advanceSeconds: 31 * 24 * 3600 });
    // The page's refresh asks the service; a background request of the app
    // may meet the refusal first, and then the page is gone already.
    await waitFor(async () => {
      if ((await dialogText(EXPIRED)) !== null) return true;
      await exec(app, `document.querySelector('.team-space-page .page-header button[aria-label="Refresh space skills"]')?.click(); return true;`);
      return false;
    }, "the expiry told");
    assert.deepEqual(await chinese(".ui-dialog"), []);
    await clickInDialog(app, EXPIRED, "Sign in again");
    await waitForDialog(app, SIGN_IN);
    await waitForDialogClosed(app, EXPIRED);
  });
});

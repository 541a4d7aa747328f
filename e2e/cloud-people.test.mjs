// Two people in one team space, in the real app against the project's
// loopback cloud service (test hooks off): the signed-in owner's invitation
// stays the same code across reopening the member dialog, someone else joins
// with it through the service, and replacing it is asked first and ends the
// old code; then, as a member of another person's space, the account is
// removed by that person while looking at the space and the page says so,
// once; leaving a space oneself is confirmed. A member's picture on another
// host is never asked for: a loopback canary counts the connections made to
// it. One service and one app start for the file.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickFound, clickInDialog, exec, installProbes, probes, waitForDialog, waitForDialogClosed, waitForToast } from "./lib/devicePage.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "people-e2e@example.com";
const OLGA = "olga@example.com";
const MANAGE = "成员管理";
const NO_INVITE = "获得链接的人点击即可加入，链接 7 天内有效。";

describe("cloud people", () => {
  let cloud;
  let home;
  let app;
  let users;
  // A host of someone else's choosing: it counts every connection made to it.
  let canary;
  let canaryConnections = 0;
  before(async () => {
    canary = createServer((socket) => {
      canaryConnections += 1;
      socket.destroy();
    });
    await new Promise((resolve) => canary.listen(0, "127.0.0.1", resolve));
    cloud = await startCloud();
    await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL, username: "Me" }, { email: OLGA, username: "Olga" }, { email: "pat@example.com" }, { email: "quinn@example.com" }],
      workspaces: [
        { id: "team-own", name: "Own Team", workspaceType: "team", owner: EMAIL },
        { id: "team-theirs", name: "Their Team", workspaceType: "team", owner: OLGA, members: [{ user: EMAIL, role: "member" }] },
        { id: "team-left", name: "Left Team", workspaceType: "team", owner: OLGA, members: [{ user: EMAIL, role: "member" }] },
      ],
      skills: [
        {
          workspace: "team-theirs",
          name: "Shared Tool",
          slug: "shared-tool",
          createdBy: OLGA,
          versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "---\nname: shared-tool\n---\n# Shared Tool\n" }] }],
        },
      ],
    });
    users = Object.fromEntries(Object.values((await cloud.admin("GET", "/state")).users).map((u) => [u.email, u.id]));
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    app = await launchApp("cloud-people", { home });
    await installProbes(app);
    await signInByEmail(app, EMAIL, "Me");
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
    await home?.remove();
    await new Promise((resolve) => (canary ? canary.close(resolve) : resolve()));
  });

  const requests = async (since = 0) => (await cloud.admin("GET", `/requests?since=${since}`)).requests;
  const lastSeq = async () => (await requests()).at(-1)?.seq ?? 0;
  const invitationsOf = async (id) => Object.values((await cloud.admin("GET", "/state")).invitations).filter((i) => i.workspaceId === id && !i.endedAt);
  // Another person, acting through the service's API.
  const tokenOf = async (email) => (await cloud.admin("POST", "/session", { user: email })).accessToken;
  const joinAs = async (email, code) => cloud.request("POST", "/v1/invite-code/join", { token: await tokenOf(email), json: { code } });
  const sidebarSpaces = () => exec(app, `return [...document.querySelectorAll(".sidebar .sidebar__space-name")].map((e) => window.__e2e.norm(e.textContent));`);

  const openSpace = async (name) => {
    await clickFound(
      app,
      `return [...document.querySelectorAll(".sidebar .sidebar__space-name")].find((e) => window.__e2e.norm(e.textContent) === arguments[0])?.closest("button") || null;`,
      [name],
      `the sidebar entry ${name}`,
    );
    await waitFor(() => exec(app, `return window.__e2e.norm(document.querySelector(".team-space-page .page-header__title")?.textContent) === arguments[0];`, [name]), `the page of ${name}`);
  };
  const clickHeader = (label) =>
    clickFound(app, `return [...document.querySelectorAll(".team-space-page .page-header__actions button")].find((b) => window.__e2e.norm(b.textContent) === arguments[0]) || null;`, [label], label);
  const clickInvite = (label) =>
    clickFound(app, `return [...document.querySelectorAll(".team-manage-dialog__invite button")].find((b) => window.__e2e.norm(b.textContent) === arguments[0]) || null;`, [label], label);
  const inviteNote = () => exec(app, `return window.__e2e.norm(document.querySelector(".team-manage-dialog__invite-note")?.textContent);`);
  const posterCode = () => exec(app, `return window.__e2e.norm(document.querySelector(".workspace-qr-dialog .workspace-qr-dialog__code")?.textContent) || null;`);
  const shown = (code) => `${code.slice(0, 3)}-${code.slice(3)}`;
  const openMembers = async () => {
    await clickHeader(MANAGE);
    await waitFor(() => exec(app, `return !!document.querySelector(".team-manage-dialog");`), "the member dialog");
  };
  const closeMembers = async () => {
    await exec(app, `document.querySelector(".team-manage-dialog .ui-dialog__close").click();`);
    await waitFor(() => exec(app, `return !document.querySelector(".team-manage-dialog");`), "the member dialog closed");
  };
  const closePoster = async () => {
    await exec(app, `document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
    await waitForDialogClosed(app, "邀请海报");
  };

  test("an invitation stays valid across reopening the dialog; replacing it is asked and ends the old code", async () => {
    await openSpace("Own Team");
    await openMembers();
    await waitFor(async () => (await inviteNote()) === NO_INVITE, "no invitation yet");
    await clickInvite("邀请新人");
    await waitForDialog(app, "邀请海报");
    const [made] = await invitationsOf("team-own");
    await waitFor(async () => (await posterCode()) === shown(made.code), "the new code on the poster");
    await closePoster();
    await closeMembers();

    // Opened again: the same invitation is shown, and inviting shows it again without making another.
    const since = await lastSeq();
    await openMembers();
    const current = await waitFor(async () => {
      const note = await inviteNote();
      return note?.startsWith("邀请码：") && note;
    }, "the current invitation");
    assert.match(current, new RegExp(`^邀请码：${shown(made.code)}当前邀请有效期至：\\d{4}-\\d{2}-\\d{2}换新邀请码结束有效期$`));
    await clickInvite("邀请新人");
    await waitForDialog(app, "邀请海报");
    await waitFor(async () => (await posterCode()) === shown(made.code), "the same code on the poster");
    await closePoster();
    assert.deepEqual((await requests(since)).filter((r) => r.method === "POST" && r.path.includes("/invite-code")), []);
    assert.deepEqual((await invitationsOf("team-own")).map((i) => i.code), [made.code]);

    // Someone holding the code joins with it.
    const joined = await joinAs("pat@example.com", made.code);
    assert.equal(joined.status, 200);
    assert.equal(joined.body.joined, true);

    // A new role would replace the code: asked first; cancelling keeps the code and the role.
    await clickFound(app, `return document.querySelector(".team-manage-dialog__invite [role=combobox]");`, [], "the invitation role");
    await clickFound(
      app,
      `return [...document.querySelectorAll(".ui-dropdown-select__menu [role=option]")].find((o) => window.__e2e.norm(o.querySelector(".ui-dropdown-select__option-label").textContent) === "只读成员") || null;`,
      [],
      "只读成员",
    );
    await waitForDialog(app, "换新邀请码");
    assert.equal(
      await exec(app, `return window.__e2e.norm([...document.querySelectorAll(".ui-dialog__description")].map((d) => d.textContent).find((t) => t.includes("立即失效")));`),
      `换新后，当前邀请码 ${shown(made.code)} 立即失效，持有它的人将无法再用它加入。`,
    );
    await clickInDialog(app, "换新邀请码", "取消");
    await waitForDialogClosed(app, "换新邀请码");
    assert.equal(await exec(app, `return window.__e2e.norm(document.querySelector(".team-manage-dialog__invite [role=combobox]").textContent);`), "成员");
    assert.deepEqual((await invitationsOf("team-own")).map((i) => i.code), [made.code]);

    // Replacing, confirmed: a new code, and the old one no longer lets anyone in.
    await clickInvite("换新邀请码");
    await waitForDialog(app, "换新邀请码");
    await clickInDialog(app, "换新邀请码", "确认换新");
    await waitForToast(app, "已生成新的邀请码，旧邀请码已失效。");
    const [replaced] = await invitationsOf("team-own");
    assert.notEqual(replaced.code, made.code);
    await waitFor(async () => (await posterCode()) === shown(replaced.code), "the new code on the poster");
    await closePoster();
    assert.equal((await joinAs("quinn@example.com", made.code)).status, 400);
    await closeMembers();
  });

  test("a member's picture on another host is never asked for, whatever the page is given", async () => {
    const picture = `https://127.0.0.1:${canary.address().port}/pat.png`;
    const set = await cloud.request("PATCH", "/v1/auth/me/avatar", { token: await tokenOf("pat@example.com"), json: { avatarUrl: picture } });
    assert.equal(set.status, 200);
    await openSpace("Own Team");
    await openMembers();
    const shownSrc = await waitFor(
      () => exec(app, `return document.querySelector(".team-manage-dialog__member-row[data-user-id=" + JSON.stringify(arguments[0]) + "] img")?.getAttribute("src") || null;`, [users["pat@example.com"]]),
      "pat among the members",
    );
    // The placeholder stands in for it.
    assert.match(shownSrc, /^data:image\/svg\+xml,/);
    // Not even a picture put on the page by hand is loaded from there.
    const outcome = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const img = document.createElement("img");
       img.onload = () => done("loaded");
       img.onerror = () => done("refused");
       img.src = arguments[0];
       document.body.append(img);`,
      [picture],
    );
    assert.equal(outcome, "refused");
    await closeMembers();
    assert.equal(canaryConnections, 0);
  });

  test("removed from a space while viewing it, the page says so once and shows no error", async () => {
    await openSpace("Their Team");
    await waitFor(() => exec(app, `return [...document.querySelectorAll(".skill-card .skill-card__name")].some((e) => e.textContent.trim() === "Shared Tool");`), "the space's card");
    const toastsBefore = (await probes(app)).toasts.length;
    const removed = await cloud.request("DELETE", `/v1/workspaces/team-theirs/members/${users[EMAIL]}`, { token: await tokenOf(OLGA) });
    assert.equal(removed.status, 204);

    // Opening the card is where the service's refusal meets the user.
    await clickFound(app, `return [...document.querySelectorAll(".skill-card")].find((c) => c.querySelector(".skill-card__name")?.textContent.trim() === "Shared Tool") || null;`, [], "the card");
    await waitFor(
      () => exec(app, `return window.__e2e.norm(document.querySelector(".team-space-page .ui-empty-state")?.textContent);`).then((t) => t?.includes("你已无法访问「Their Team」") && t),
      "the page telling the loss",
    );
    assert.ok((await exec(app, `return document.querySelector(".team-space-page").textContent;`)).includes("你可能已被移出该空间，或该空间已被解散。"));
    assert.equal(await exec(app, `return document.querySelectorAll(".team-space-page .skill-card").length;`), 0);
    assert.equal(await exec(app, `return !!document.querySelector(".skill-detail-page");`), false);
    assert.ok(!(await sidebarSpaces()).includes("Their Team"));
    // Told by the page alone: no error toast.
    assert.deepEqual((await probes(app)).toasts.slice(toastsBefore).filter((t) => t.variant === "error"), []);

    await clickFound(app, `return [...document.querySelectorAll(".team-space-page button")].find((b) => window.__e2e.norm(b.textContent) === "知道了") || null;`, [], "知道了");
    await waitFor(
      () => exec(app, `return ["Own Team", "Left Team"].includes(window.__e2e.norm(document.querySelector(".team-space-page .page-header__title")?.textContent));`),
      "another space on the page",
    );
    assert.equal(await exec(app, `return document.querySelector(".team-space-page").textContent.includes("你已无法访问");`), false);
  });

  test("leaving a space is confirmed, and is not told as a loss", async () => {
    await openSpace("Left Team");
    await clickHeader("退出空间");
    await waitForDialog(app, "退出 Left Team");
    await clickInDialog(app, "退出 Left Team", "确认退出");
    await waitForToast(app, "已退出「Left Team」。");
    await waitFor(async () => !(await sidebarSpaces()).includes("Left Team"), "Left Team gone from the sidebar");
    assert.equal(await exec(app, `return document.querySelector(".team-space-page")?.textContent.includes("你已无法访问") ?? false;`), false);
  });
});

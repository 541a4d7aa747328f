// The people of a team space in the real app, against the project's loopback
// cloud service: what the page and the member dialog offer to each role (a
// table of roles and controls, read in the page), then as owner an invitation
// made with a role, replaced (once confirmed) and ended, a member's role changed, a member
// removed, ownership handed over and the space left. The service puts its own
// address in invitations: the link shown is on the product's site. One
// service and one app start for the file.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickFound, clickInDialog, exec, installProbes, waitForDialog, waitForDialogClosed, waitForToast } from "./lib/devicePage.mjs";
import { setInput, signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "members-e2e@example.com";
const PEOPLE = ["olga", "adam", "mia", "vic"].map((name) => ({ email: `${name}@example.com`, username: name[0].toUpperCase() + name.slice(1) }));
const MANAGE = "成员管理";
const LEAVE = "退出空间";
const IMPORT = "导入技能";

describe("cloud members", () => {
  let cloud;
  let home;
  let app;
  let users;
  before(async () => {
    cloud = await startCloud();
    await cloud.admin("POST", "/config", { publicUrl: "https://join.example.test" });
    const team = (id, name, selfRole) => ({
      id,
      name,
      workspaceType: "team",
      owner: "olga@example.com",
      members: [
        { user: EMAIL, role: selfRole },
        { user: "adam@example.com", role: selfRole === "admin" ? "admin" : "member" },
        { user: "mia@example.com", role: "member" },
        { user: "vic@example.com", role: "viewer" },
      ],
    });
    await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL, username: "Me" }, ...PEOPLE],
      workspaces: [
        {
          id: "team-own",
          name: "Own Team",
          workspaceType: "team",
          owner: EMAIL,
          members: [
            { user: "adam@example.com", role: "admin" },
            { user: "mia@example.com", role: "member" },
            { user: "vic@example.com", role: "viewer" },
          ],
        },
        { id: "team-set", name: "Settings Team", workspaceType: "team", owner: EMAIL, description: "Old words" },
        team("team-admin", "Admin Team", "admin"),
        team("team-member", "Member Team", "member"),
        team("team-viewer", "Viewer Team", "viewer"),
      ],
    });
    users = Object.fromEntries(Object.values((await cloud.admin("GET", "/state")).users).map((u) => [u.email, u.id]));
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    app = await launchApp("cloud-members", { home });
    await installProbes(app);
    await signInByEmail(app, EMAIL, "Me");
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
    await home?.remove();
  });

  const requests = async (since = 0) => (await cloud.admin("GET", `/requests?since=${since}`)).requests;
  const lastSeq = async () => (await requests()).at(-1)?.seq ?? 0;
  const space = async (id) => (await cloud.admin("GET", "/state")).workspaces[id] ?? null;
  const roleOf = async (id, email) => (await space(id))?.members?.[users[email]]?.role ?? null;
  const invitationsOf = async (id) => Object.values((await cloud.admin("GET", "/state")).invitations).filter((i) => i.workspaceId === id && !i.endedAt);

  // Opens the space `name` on the team page.
  const openSpace = async (name) => {
    await clickFound(
      app,
      `return [...document.querySelectorAll(".sidebar .sidebar__space-name")].find((e) => window.__e2e.norm(e.textContent) === arguments[0])?.closest("button") || null;`,
      [name],
      `the sidebar entry ${name}`,
    );
    await waitFor(() => exec(app, `return window.__e2e.norm(document.querySelector(".team-space-page .page-header__title")?.textContent) === arguments[0];`, [name]), `the page of ${name}`);
  };
  // The header's labelled buttons (the refresh, an icon every role has, left out).
  const headerButtons = () => exec(app, `return [...document.querySelectorAll(".team-space-page .page-header__actions button")].map((b) => window.__e2e.norm(b.textContent)).filter((text) => text !== "");`);
  const clickHeader = (label) =>
    clickFound(app, `return [...document.querySelectorAll(".team-space-page .page-header__actions button")].find((b) => window.__e2e.norm(b.textContent) === arguments[0]) || null;`, [label], label);
  // The member rows: name, the role shown and whether it is a menu.
  const rows = () =>
    exec(
      app,
      `return [...document.querySelectorAll(".team-manage-dialog__member-row")].map((row) => ({
         name: window.__e2e.norm(row.querySelector(".team-manage-dialog__member-name").textContent),
         role: window.__e2e.norm(row.querySelector(".team-manage-dialog__role-text, .team-manage-dialog__role-button").textContent),
         menu: !!row.querySelector(".team-manage-dialog__role-button"),
       }));`,
    );
  const waitForRows = async (check, what) => {
    let last;
    try {
      return await waitFor(async () => {
        last = await rows();
        return check(last) && last;
      }, what);
    } catch (error) {
      throw new Error(`${error.message}; rows: ${JSON.stringify(last)}`);
    }
  };
  // Opens the role menu of `name` and answers its items (text, checked).
  const openMenu = async (name) => {
    await clickFound(
      app,
      `return [...document.querySelectorAll(".team-manage-dialog__member-row")].find((r) => window.__e2e.norm(r.querySelector(".team-manage-dialog__member-name").textContent) === arguments[0])?.querySelector(".team-manage-dialog__role-button") || null;`,
      [name],
      `the role menu of ${name}`,
    );
    return waitFor(
      () =>
        exec(
          app,
          `const menu = document.querySelector(".team-manage-dialog__role-menu");
           return menu && menu.style.visibility !== "hidden" && [...menu.querySelectorAll("button")].map((b) => window.__e2e.norm(b.textContent) + (b.getAttribute("aria-checked") === "true" ? " ✓" : ""));`,
        ),
      `the role menu of ${name} open`,
    );
  };
  const chooseInMenu = (item) =>
    clickFound(app, `return [...document.querySelectorAll(".team-manage-dialog__role-menu button")].find((b) => window.__e2e.norm(b.textContent) === arguments[0]) || null;`, [item], item);
  const closeMenu = async () => {
    await exec(app, `document.querySelector(".team-manage-dialog__role-menu button")?.focus(); document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
    await waitFor(() => exec(app, `return !document.querySelector(".team-manage-dialog__role-menu");`), "the role menu closed");
    assert.equal(await exec(app, `return !!document.querySelector(".team-manage-dialog");`), true, "Escape closes the menu only");
  };
  const inviteRoleOptions = async () => {
    await clickFound(app, `return document.querySelector(".team-manage-dialog__invite [role=combobox]");`, [], "the invitation role");
    const options = await waitFor(
      () => exec(app, `const list = document.querySelector(".ui-dropdown-select__menu"); return list && [...list.querySelectorAll("[role=option] .ui-dropdown-select__option-label")].map((l) => window.__e2e.norm(l.textContent));`),
      "the invitation roles",
    );
    return options;
  };
  const chooseInviteRole = async (label) => {
    const options = await inviteRoleOptions();
    assert.ok(options.includes(label), `${label} among ${options}`);
    await clickFound(app, `return [...document.querySelectorAll(".ui-dropdown-select__menu [role=option]")].find((o) => window.__e2e.norm(o.querySelector(".ui-dropdown-select__option-label").textContent) === arguments[0]) || null;`, [label], label);
  };
  const inviteNote = () => exec(app, `return window.__e2e.norm(document.querySelector(".team-manage-dialog__invite-note")?.textContent);`);
  const closeDialog = async () => {
    await exec(app, `document.querySelector(".team-manage-dialog .ui-dialog__close").click();`);
    await waitFor(() => exec(app, `return !document.querySelector(".team-manage-dialog");`), "the member dialog closed");
  };

  test("each role is offered only what it may do", async () => {
    // role in the space -> header buttons; for managers, the menus of the rows and the invitation roles
    const table = [
      { space: "Settings Team", role: "owner", header: [IMPORT, MANAGE] },
      { space: "Member Team", role: "member", header: [IMPORT, LEAVE] },
      { space: "Viewer Team", role: "viewer", header: [LEAVE] },
      {
        space: "Admin Team",
        role: "admin",
        header: [IMPORT, MANAGE, LEAVE],
        rows: [
          { name: "Olga", role: "所有者", menu: false },
          { name: "Me", role: "管理员", menu: true },
          { name: "Adam", role: "管理员", menu: false },
          { name: "Mia", role: "成员", menu: true },
          { name: "Vic", role: "只读成员", menu: true },
        ],
        menus: { Me: [LEAVE], Mia: ["成员 ✓", "只读成员", "移除"], Vic: ["成员", "只读成员 ✓", "移除"] },
        inviteRoles: ["成员", "只读成员"],
      },
      {
        space: "Own Team",
        role: "owner",
        header: [IMPORT, MANAGE],
        rows: [
          { name: "Me", role: "所有者", menu: false },
          { name: "Adam", role: "管理员", menu: true },
          { name: "Mia", role: "成员", menu: true },
          { name: "Vic", role: "只读成员", menu: true },
        ],
        menus: { Adam: ["管理员 ✓", "成员", "只读成员", "转让所有权", "移除"], Vic: ["管理员", "成员", "只读成员 ✓", "转让所有权", "移除"] },
        inviteRoles: ["管理员", "成员", "只读成员"],
      },
    ];
    for (const row of table) {
      await openSpace(row.space);
      assert.deepEqual(await headerButtons(), row.header, `${row.role}: the page's buttons`);
      if (!row.rows) continue;
      await clickHeader(MANAGE);
      await waitFor(() => exec(app, `return !!document.querySelector(".team-manage-dialog");`), "the member dialog");
      assert.equal(await exec(app, `return window.__e2e.norm(document.querySelector(".team-manage-dialog__members-title").textContent);`), `成员(${row.rows.length})`);
      const shown = await waitForRows((list) => list.length === row.rows.length, `${row.role}: the rows`);
      assert.deepEqual(shown.sort((a, b) => a.name.localeCompare(b.name)), [...row.rows].sort((a, b) => a.name.localeCompare(b.name)), `${row.role}: the rows`);
      for (const [name, items] of Object.entries(row.menus)) {
        assert.deepEqual(await openMenu(name), items, `${row.role}: the menu of ${name}`);
        await closeMenu();
      }
      assert.deepEqual(await inviteRoleOptions(), row.inviteRoles, `${row.role}: the invitation roles`);
      await exec(app, `document.querySelector(".team-manage-dialog__invite [role=combobox]").click();`);
      await closeDialog();
    }
  });

  let code;
  test("as owner: invites with a role, replaces and ends the invitation", async () => {
    await openSpace("Own Team");
    await clickHeader(MANAGE);
    await waitFor(async () => (await inviteNote()) === "获得链接的人点击即可加入，链接 7 天内有效。", "no invitation yet");
    const since = await lastSeq();
    await chooseInviteRole("管理员");
    // With no invitation, changing the role sends nothing.
    assert.equal((await requests(since)).filter((r) => r.path.includes("/invite-code")).length, 0);
    await clickFound(app, `return [...document.querySelectorAll(".team-manage-dialog__invite button")].find((b) => window.__e2e.norm(b.textContent) === "邀请新人") || null;`, [], "邀请新人");
    await waitForDialog(app, "邀请海报");
    const [made] = await invitationsOf("team-own");
    assert.equal(made.role, "admin");
    code = made.code;
    const card = await exec(
      app,
      `const card = document.querySelector(".workspace-qr-dialog");
       return { code: window.__e2e.norm(card.querySelector(".workspace-qr-dialog__code").textContent), link: window.__e2e.norm(card.querySelector(".workspace-qr-dialog__link").textContent),
                anchors: card.querySelectorAll("a").length, text: card.textContent };`,
    );
    // The link leads to the join page on the service's own invitation address.
    const shownCode = code.length === 6 ? `${code.slice(0, 3)}-${code.slice(3)}` : code;
    assert.deepEqual({ code: card.code, link: card.link, anchors: card.anchors }, { code: shownCode, link: `join.example.test/j/${code}`, anchors: 0 });
    // Escape closes the poster only.
    await exec(app, `document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
    await waitForDialogClosed(app, "邀请海报");
    assert.equal(await exec(app, `return !!document.querySelector(".team-manage-dialog");`), true);
    assert.match(await inviteNote(), new RegExp(`^邀请码：${shownCode}当前邀请有效期至：\\d{4}-\\d{2}-\\d{2}换新邀请码结束有效期$`));

    // A new role replaces the invitation, once confirmed.
    await chooseInviteRole("只读成员");
    await waitForDialog(app, "换新邀请码");
    await clickInDialog(app, "换新邀请码", "确认换新");
    await waitFor(async () => (await invitationsOf("team-own")).some((i) => i.role === "viewer"), "the replaced invitation");
    const current = await invitationsOf("team-own");
    assert.deepEqual(current.map((i) => i.role), ["viewer"]);
    assert.notEqual(current[0].code, code);
    await waitForDialog(app, "邀请海报");
    await exec(app, `document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
    await waitForDialogClosed(app, "邀请海报");

    await clickFound(app, `return [...document.querySelectorAll(".team-manage-dialog__invite-note button")].find((b) => window.__e2e.norm(b.textContent) === "结束有效期") || null;`, [], "结束有效期");
    await waitForToast(app, "邀请链接已结束。");
    assert.deepEqual(await invitationsOf("team-own"), []);
    await waitFor(async () => (await inviteNote()) === "获得链接的人点击即可加入，链接 7 天内有效。", "no invitation after ending it");
    assert.equal(await exec(app, `return window.__e2e.norm(document.querySelector(".team-manage-dialog__invite [role=combobox]").textContent);`), "成员");
  });

  test("as owner: changes a role, removes a member, hands over ownership and leaves", async () => {
    await openMenu("Mia");
    await chooseInMenu("只读成员");
    await waitFor(async () => (await roleOf("team-own", "mia@example.com")) === "viewer", "Mia a viewer on the service");
    await waitForRows((list) => list.some((r) => r.name === "Mia" && r.role === "只读成员"), "Mia shown as a viewer");

    await openMenu("Vic");
    await chooseInMenu("移除");
    await waitForDialog(app, "移除团队成员");
    assert.equal(
      await exec(app, `return window.__e2e.norm([...document.querySelectorAll(".ui-dialog__description")].map((d) => d.textContent).find((t) => t.includes("移出团队")));`),
      "将 Vic 移出团队。对方需要重新接受邀请才能再次访问团队技能。",
    );
    await clickInDialog(app, "移除团队成员", "确认移除");
    await waitForDialogClosed(app, "移除团队成员");
    assert.equal(await roleOf("team-own", "vic@example.com"), null);
    await waitForRows((list) => list.length === 3 && !list.some((r) => r.name === "Vic"), "Vic gone");

    await openMenu("Adam");
    await chooseInMenu("转让所有权");
    await waitForDialog(app, "转让团队所有权");
    await clickInDialog(app, "转让团队所有权", "确认转让");
    await waitForDialogClosed(app, "转让团队所有权");
    assert.equal(await roleOf("team-own", "adam@example.com"), "owner");
    assert.equal(await roleOf("team-own", EMAIL), "admin");
    // Now an admin: the own row offers leaving; the new owner's row is text.
    await waitForRows((list) => list.some((r) => r.name === "Me" && r.menu) && list.some((r) => r.name === "Adam" && r.role === "所有者" && !r.menu), "the rows after the handover");
    await closeDialog();
    await waitFor(async () => (await headerButtons()).includes(LEAVE), "the leave button for an admin");

    await clickHeader(LEAVE);
    await waitForDialog(app, "退出 Own Team");
    await clickInDialog(app, "退出 Own Team", "确认退出");
    await waitForDialogClosed(app, "退出 Own Team");
    assert.equal(await roleOf("team-own", EMAIL), null);
    await waitFor(() => exec(app, `return ![...document.querySelectorAll(".sidebar__space-name")].some((e) => e.textContent.trim() === "Own Team");`), "Own Team gone from the sidebar");
  });

  test("as owner: the settings tab saves the name and description on leaving them and disbands the space", async () => {
    await openSpace("Settings Team");
    await clickHeader(MANAGE);
    await clickFound(app, `return [...document.querySelectorAll(".team-manage-dialog [role=tab]")].find((b) => b.textContent.trim() === "空间设置") || null;`, [], "空间设置");
    await waitFor(() => exec(app, `return !!document.querySelector(".team-manage-dialog__settings input.ui-input");`), "the settings tab");
    assert.deepEqual(
      await exec(app, `const f = document.querySelector(".team-manage-dialog__settings"); return [f.querySelector("input.ui-input").value, f.querySelector("textarea").value];`),
      ["Settings Team", "Old words"],
    );
    const since = await lastSeq();
    const field = (selector) => app.session.find(`.team-manage-dialog__settings ${selector}`);
    assert.ok(await setInput(app, ".team-manage-dialog__settings input.ui-input", "  Tuned Team "));
    await app.session.click(await field("textarea"));
    assert.ok(await setInput(app, ".team-manage-dialog__settings textarea", " New words "));
    // Leaving the description saves both, trimmed.
    await app.session.click(await field("input.ui-input"));
    try {
      await waitFor(async () => (await space("team-set"))?.description === "New words", "the description saved");
    } catch (error) {
      const sent = (await requests(since)).filter((r) => r.method === "PATCH").map((r) => r.body);
      const focus = await exec(app, `return [document.hasFocus(), document.activeElement?.tagName];`);
      throw new Error(`${error.message}; sent ${JSON.stringify(sent)}; focus ${JSON.stringify(focus)}`);
    }
    assert.equal((await space("team-set")).name, "Tuned Team");
    const patches = (await requests(since)).filter((r) => r.method === "PATCH" && r.path === "/v1/workspaces/team-set");
    assert.deepEqual(patches.at(-1).body, { name: "Tuned Team", description: "New words" });

    await clickFound(app, `return [...document.querySelectorAll(".team-manage-dialog__settings button")].find((b) => b.textContent.trim() === "解散团队") || null;`, [], "解散团队");
    await waitForDialog(app, "解散 Tuned Team");
    await clickInDialog(app, "解散 Tuned Team", "确认解散");
    await waitForToast(app, "团队已解散。");
    await waitFor(() => exec(app, `return !document.querySelector(".team-manage-dialog");`), "the member dialog closed");
    assert.equal(await space("team-set"), null);
  });
});

// The account's cloud spaces in the real app, against the project's loopback
// cloud service: a team created through the two-step dialog (with an avatar
// picture), a space joined by its invite code, the current space renamed and
// disbanded, a space the service no longer shows answering with the
// not-visible text, and the list refreshed when the window gains focus (the
// page then says the space is gone). One
// service and one app start for the file; the test hooks are on, for the
// team actions that have no control yet and for the page's upkeep clock.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { deflateSync } from "node:zlib";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickFound, clickInDialog, exec, installProbes, waitForDialog, waitForDialogClosed, waitForToast } from "./lib/devicePage.mjs";
import { clickSidebar, setInput, signInByEmail } from "./lib/signIn.mjs";
import { sha256, startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "spaces-e2e@example.com";
const OWNER = "owner@example.com";
const INVITE_CODE = "AB12CD";

// A 96 x 64 RGB PNG with a gradient.
function pngPicture(width = 96, height = 64) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) rows.set([x * 2, y * 3, 200], y * (width * 3 + 1) + 1 + x * 3);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

describe("cloud workspaces", () => {
  let cloud;
  let home;
  let app;
  let ownerToken;
  before(async () => {
    cloud = await startCloud();
    await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL }, { email: OWNER, username: "Owner" }],
      workspaces: [
        { id: "team-gone", name: "Gone Team", workspaceType: "team", owner: OWNER, members: [{ user: EMAIL, role: "admin" }] },
        {
          id: "team-join",
          name: "Join Team",
          workspaceType: "team",
          owner: OWNER,
          invitation: { code: INVITE_CODE, role: "member", createdBy: OWNER },
        },
      ],
    });
    ownerToken = (await cloud.admin("POST", "/session", { user: OWNER })).accessToken;
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    app = await launchApp("cloud-workspaces", { home });
    // The test hooks are read when the page loads.
    await app.session.execute(`localStorage.setItem("tarnix.e2e-hooks", "1");`);
    await app.session.refresh();
    await waitFor(() => app.session.execute(`return !!document.querySelector(".layout .sidebar");`), "the shell after reload");
    await installProbes(app);
    await signInByEmail(app, EMAIL, "spaces-e2e");
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
    await home?.remove();
  });

  const requests = async (since = 0) => (await cloud.admin("GET", `/requests?since=${since}`)).requests;
  const lastSeq = async () => (await requests()).at(-1)?.seq ?? 0;
  const serviceSpace = async (match) => Object.values((await cloud.admin("GET", "/state")).workspaces).find(match) ?? null;
  // The team-like spaces of the sidebar in order: name, id and whether it is the current page.
  const sidebarSpaces = () =>
    exec(
      app,
      `return [...document.querySelectorAll(".sidebar__spaces .sidebar__space, .sidebar__assets > .sidebar__space:not(.sidebar__space--personal)")].map((b) => ({
         name: window.__e2e.norm(b.querySelector(".sidebar__space-name")?.textContent),
         id: b.dataset.spaceId,
         current: b.getAttribute("aria-current") === "page",
       }));`,
    );
  const waitForSidebar = async (check, what) => {
    let last;
    try {
      return await waitFor(async () => {
        last = await sidebarSpaces();
        return check(last) && last;
      }, what);
    } catch (error) {
      throw new Error(`${error.message}; sidebar: ${JSON.stringify(last)}`);
    }
  };
  const currentPage = () => exec(app, `return document.querySelector(".main__content")?.dataset.page;`);
  // Runs one of the sidebar's team actions on the space `spaceId`, which must be the current one.
  const teamAction = async (spaceId, name, args = []) => {
    const result = await app.settle(
      `const [spaceId, name, callArgs] = args;
       const actions = window.__tarnixHooks?.teamActions;
       if (actions?.currentId !== spaceId) throw new Error("current space: " + actions?.currentId);
       return await actions[name](...callArgs);`,
      [spaceId, name, args],
    );
    assert.equal(result.status, "fulfilled", result.reason);
    return result.value;
  };

  test("the sidebar lists the account's team spaces", async () => {
    await waitForSidebar((spaces) => spaces.some((s) => s.id === "team-gone"), "the seeded team space");
    assert.deepEqual((await sidebarSpaces()).map((s) => s.name), ["Gone Team"]);
  });

  let created;
  test("creates a team through the two-step dialog, with an avatar picture", async () => {
    const since = await lastSeq();
    await clickSidebar(app, "新建空间");
    await waitForDialog(app, "空间类型");
    assert.equal(
      await exec(app, `return window.__e2e.norm(document.querySelector('.team-create-dialog [role="radio"][aria-checked="true"] .team-create-dialog__audience-title')?.textContent);`),
      "团队空间",
    );
    await clickInDialog(app, "空间类型", "下一步");
    await waitForDialog(app, "空间信息");
    // The name has the focus; creating waits for one.
    assert.deepEqual(
      await exec(
        app,
        `const dialog = document.querySelector(".team-create-dialog");
         const create = [...dialog.querySelectorAll("button")].find((b) => window.__e2e.norm(b.textContent) === "立即创建");
         return { focused: document.activeElement?.getAttribute("placeholder"), disabled: create?.disabled };`,
      ),
      { focused: "输入团队名称", disabled: true },
    );
    // The picture goes in through the file input, as a file chooser hands it over.
    const picture = path.join(home.root, "avatar.png");
    await writeFile(picture, pngPicture());
    const input = await app.session.find(".team-create-dialog input[type=file]");
    await app.session.send("POST", `/element/${input}/value`, { text: picture });
    await waitFor(
      () =>
        exec(
          app,
          `const button = document.querySelector(".team-create-dialog .space-avatar-button");
           return !!button && !button.disabled && button.getAttribute("aria-label") === "修改头像" && !!button.querySelector("img");`,
        ),
      "the avatar picture processed and uploaded",
    );
    assert.ok(await setInput(app, '.team-create-dialog input[placeholder="输入团队名称"]', "  Orbit Team  "));
    assert.ok(await setInput(app, ".team-create-dialog textarea", "Launch crew"));
    await clickInDialog(app, "空间信息", "立即创建");
    await waitForDialogClosed(app, "空间信息");

    const sent = await requests(since);
    const put = sent.find((r) => r.method === "PUT" && r.path.startsWith("/v1/blobs/"));
    assert.ok(put, "the avatar blob was uploaded");
    const hash = put.path.slice("/v1/blobs/".length);
    // A WebP picture named by its SHA-256.
    const bytes = Buffer.from(put.body.base64, "base64");
    assert.equal(bytes.subarray(0, 4).toString("ascii"), "RIFF");
    assert.equal(bytes.subarray(8, 12).toString("ascii"), "WEBP");
    assert.equal(sha256(bytes), hash);
    // The team quota was asked before the dialog opened.
    assert.ok(sent.some((r) => r.method === "GET" && r.path === "/v1/workspaces/team-quota"));
    const post = sent.find((r) => r.method === "POST" && r.path === "/v1/workspaces");
    assert.deepEqual(post.body, { name: "Orbit Team", workspaceType: "team", description: "Launch crew", avatarBlobHash: hash });
    created = await serviceSpace((w) => w.name === "Orbit Team");
    assert.ok(created, "the service holds the new space");
    assert.equal(created.avatarBlobHash, hash);
    assert.equal(created.workspaceType, "team");

    const spaces = await waitForSidebar((list) => list.some((s) => s.id === created.id && s.current), "the new space, current");
    assert.deepEqual(spaces.map((s) => s.name), ["Gone Team", "Orbit Team"]);
    assert.equal(await currentPage(), "team-skills");
    // The sidebar shows the space's own picture, fetched from the service.
    await waitFor(
      () => exec(app, `return !!document.querySelector('.sidebar [data-space-id="' + arguments[0] + '"] img')?.complete;`, [created.id]),
      "the space's avatar in the sidebar",
    );
  });

  test("joins a space by its invite code", async () => {
    const since = await lastSeq();
    await clickSidebar(app, "spaces-e2e");
    await clickFound(
      app,
      `return [...document.querySelectorAll(".sidebar-account-menu [role=menuitem]")].find((b) => b.querySelector(".sidebar-account-menu__label")?.textContent.trim() === "加入团队") || null;`,
      [],
      "加入团队 in the account menu",
    );
    await waitForDialog(app, "加入团队");
    assert.equal(
      await exec(app, `return document.activeElement === document.querySelector(".join-by-code__cell") && document.activeElement.value === "";`),
      true,
      "the first cell, empty, has the focus",
    );
    const type = async (nth, text) =>
      app.session.send("POST", `/element/${await app.session.find(`.join-by-code__cells input:nth-of-type(${nth})`)}/value`, { text });
    const typed = () => exec(app, `return [...document.querySelectorAll(".join-by-code__cell")].map((c) => c.value).join("");`);
    const shownError = () => exec(app, `return window.__e2e.norm(document.querySelector(".join-by-code__error")?.textContent) || null;`);
    // Enter with two characters: the format error.
    await type(1, "ab\uE007");
    await waitFor(async () => (await shownError()) === "请输入 6 位邀请码。", "the format error");
    // Typing on clears it; a code the service does not know shows its message.
    await type(3, "zzzz");
    assert.equal(await typed(), "ABZZZZ");
    assert.equal(await shownError(), null);
    await clickInDialog(app, "加入团队", "立即加入");
    await waitFor(async () => (await shownError()) === "邀请码无效或已过期", "the service's message");
    // Typed over from the first cell in lower case with a hyphen: read as the code.
    await type(1, "ab1-2cd");
    assert.equal(await typed(), INVITE_CODE);
    assert.equal(await shownError(), null);
    await clickInDialog(app, "加入团队", "立即加入");
    await waitForToast(app, "已加入「Join Team」。");
    await waitForDialogClosed(app, "加入团队");
    const joins = (await requests(since)).filter((r) => r.method === "POST" && r.path === "/v1/invite-code/join");
    assert.deepEqual(joins.map((r) => r.body), [{ code: "ABZZZZ" }, { code: INVITE_CODE }]);
    const spaces = await waitForSidebar((list) => list.some((s) => s.id === "team-join" && s.current), "the joined space, current");
    assert.deepEqual(spaces.map((s) => s.name), ["Gone Team", "Orbit Team", "Join Team"]);
    assert.equal(await currentPage(), "team-skills");
    const joined = await serviceSpace((w) => w.id === "team-join");
    assert.deepEqual(Object.values(joined.members).map((m) => m.role).sort(), ["member", "owner"]);
  });

  test("renames the current space and disbands it: the next team space is selected", async () => {
    await clickSidebar(app, "Orbit Team");
    await waitForSidebar((list) => list.some((s) => s.id === created.id && s.current), "Orbit Team, current");
    const since = await lastSeq();
    assert.equal(await teamAction(created.id, "saveSettings", [{ name: "Orbit Crew" }]), true);
    await waitForSidebar((list) => list.some((s) => s.id === created.id && s.name === "Orbit Crew" && s.current), "the new name");
    const patch = (await requests(since)).find((r) => r.method === "PATCH");
    assert.equal(patch.path, `/v1/workspaces/${created.id}`);
    assert.deepEqual(patch.body, { name: "Orbit Crew" });
    assert.equal((await serviceSpace((w) => w.id === created.id)).name, "Orbit Crew");
    // The reloaded list keeps the avatar's path: the picture is not fetched again.
    const avatarGets = (await requests()).filter((r) => r.method === "GET" && r.path.startsWith(`/v1/workspaces/${created.id}/avatar`));
    assert.equal(avatarGets.length, 1);

    assert.equal(await teamAction(created.id, "confirmDisband"), true);
    const spaces = await waitForSidebar((list) => !list.some((s) => s.id === created.id), "the disbanded space gone");
    // The first remaining team space is the current one.
    assert.deepEqual(spaces, [
      { name: "Gone Team", id: "team-gone", current: true },
      { name: "Join Team", id: "team-join", current: false },
    ]);
    assert.equal(await serviceSpace((w) => w.id === created.id), null);
  });

  test("a space the service no longer shows answers with the not-visible text; a focus refreshes the list", async () => {
    await waitForSidebar((list) => list.some((s) => s.id === "team-gone" && s.current), "Gone Team, current");
    // Its owner disbands it on the service.
    const gone = await cloud.request("DELETE", "/v1/workspaces/team-gone", { token: ownerToken });
    assert.equal(gone.status, 204);
    assert.equal(await teamAction("team-gone", "saveSettings", [{ name: "Still here?" }]), false);
    const toast = await waitForToast(app, "该空间你已没有权限，或已被删除");
    assert.equal(toast.variant, "error");

    // The window gains focus more than 5 s (on the page's upkeep clock) after the last refresh.
    const since = await lastSeq();
    await exec(app, `window.__tarnixClockOffsetMs = (window.__tarnixClockOffsetMs ?? 0) + 6000; window.dispatchEvent(new Event("focus"));`);
    const spaces = await waitForSidebar((list) => !list.some((s) => s.id === "team-gone"), "the space gone after the focus");
    assert.ok((await requests(since)).some((r) => r.method === "GET" && r.path === "/v1/workspaces"));
    // The page says what happened instead of showing another space; once told, the next team space is current.
    assert.deepEqual(spaces, [{ name: "Join Team", id: "team-join", current: false }]);
    await waitFor(
      () => exec(app, `return !!document.querySelector(".team-space-page .ui-empty-state")?.textContent.includes("你已无法访问「Gone Team」");`),
      "the page telling the loss",
    );
    await clickFound(app, `return [...document.querySelectorAll(".team-space-page button")].find((b) => window.__e2e.norm(b.textContent) === "知道了") || null;`, [], "知道了");
    await waitForSidebar((list) => list.some((s) => s.id === "team-join" && s.current), "Join Team, current");
  });
});

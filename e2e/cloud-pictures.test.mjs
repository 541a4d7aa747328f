// Skill pictures between the device and the loopback cloud service, in the
// real app: the edit-info dialog of a cloud skill that a library skill is
// attributed to, opened from the skill's detail on the Personal Skills page,
// takes a picked icon through the file field, uploads it as a
// blob, writes the listing and the icon to the service and only then the
// library; a version's icon file the service has not got is listed as
// missing and read again once the entry lapsed, one the service fails on is
// read again on the next view. A trial from a skill's card puts its
// instruction on the clipboard, also after a refused attempt. A cover picked in the dialog
// goes to the service first and then to the library; with the test hooks
// off, the covers of the service show as pictures on the Personal Skills,
// team space and Device Skills pages, and are kept in the media cache. One
// app start and one service for the file.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { recordedRequests, lastSeq } from "./lib/cloudAccount.mjs";
import { chooseCardMenuItem, clickFound, clickSidebarEntry, exec, installProbes, probes, waitForToast } from "./lib/devicePage.mjs";
import { clickInDetail, waitForDetail, waitForDetailClosed } from "./lib/skillDetail.mjs";
import { agentInstanceId, agentSkillsDir } from "./lib/deviceWorld.mjs";
import { setInput, signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "pictures-e2e@example.com";
const SPACE = "ws-pictures";
const DAY_MS = 24 * 60 * 60 * 1000;
const sha256 = (text) => createHash("sha256").update(text).digest("hex");
const MISSING_ICON = "icon bytes the service lost";
const FLAKY_ICON = "icon bytes behind a failing server";
// An 8 x 4 PNG: the team skill's cover.
const TEAM_COVER = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAgAAAAECAIAAAA8r+mnAAAAFUlEQVR4nGM4YaMBRxpRJ+CIgXoSAKZNJ2HCZMH1AAAAAElFTkSuQmCC", "base64");
const TEAM = "ws-pictures-team";
const skillMd = (name, icon) => `---\nname: ${name}\ndescription: ${name} for pictures\n${icon ? `icon: ${icon}\n` : ""}---\n\n# ${name}\n`;

// A PNG drawn in the page, put into the dialog's picture field the way a
// chosen file arrives (the field's button is pressed first, as a user does:
// the icon's, or the one the third argument selects).
const PICK_PNG = `
  // (the page's callback follows the arguments given)
  const [width, height, button, name] = [...arguments].map((a) => (typeof a === "function" ? undefined : a));
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  context.fillStyle = "#2f7d32";
  context.fillRect(0, 0, width, height);
  context.fillStyle = "#ffd600";
  context.fillRect(width / 4, height / 4, width / 2, height / 2);
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
  const dialog = document.querySelector(".skill-ingest-dialog");
  dialog.querySelector(button ?? ".skill-cover-field__icon").click();
  const input = dialog.querySelector("input[type=file]");
  const transfer = new DataTransfer();
  transfer.items.add(new File([blob], name ?? "icon.png", { type: "image/png" }));
  input.files = transfer.files;
  input.dispatchEvent(new Event("change", { bubbles: true }));
  return blob.size;`;

// The service's writes (PUT and PATCH) since `since`, exactly `count` of
// them, with the hash of the blob the second one put.
async function writesSince(cloud, since, count) {
  const writes = (await recordedRequests(cloud, since)).filter((r) => r.method === "PUT" || r.method === "PATCH");
  assert.equal(writes.length, count, JSON.stringify(writes.map((w) => `${w.method} ${w.path}`)));
  const hash = writes[1].path.slice("/v1/blobs/".length);
  assert.match(hash, /^[0-9a-f]{64}$/);
  return { writes, hash };
}

describe("cloud pictures", () => {
  let cloud;
  let home;
  let app;
  let userId;
  let token;
  before(async () => {
    cloud = await startCloud();
    await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL, personalWorkspaceId: SPACE }],
      skills: [
        { id: "sk-pic", workspace: SPACE, name: "Picture Me", slug: "picture-me", versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMd("picture-me") }] }] },
      ],
    });
    const session = await cloud.admin("POST", "/session", { user: EMAIL });
    userId = session.user.id;
    token = session.accessToken;
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    app = await launchApp("cloud-pictures", { home });
    // The test hooks are read when the page loads.
    await app.session.execute(`localStorage.setItem("tarnix.e2e-hooks", "1");`);
    await app.session.refresh();
    await waitFor(() => app.session.execute(`return !!document.querySelector(".layout .sidebar");`), "the shell after reload");
    await installProbes(app);
    await signInByEmail(app, EMAIL, "pictures-e2e");
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
    await home?.remove();
  });

  // Runs an async script in the page; its value, or its failure thrown here.
  const run = async (body, args = []) => {
    const outcome = await app.settle(body, args);
    if (outcome.status !== "fulfilled") throw new Error(`in the page: ${outcome.reason}`);
    return outcome.value;
  };
  const invoke = (name, args) => run(`return window.__TARNIX__.invoke(arguments[0], arguments[1]);`, [name, args]);
  const catalogue = () => cloud.ok("GET", `/v1/workspaces/${SPACE}/skill-catalog`, { token });
  // The Personal Skills page, from the sidebar unless it is shown.
  const showPersonalPage = async () => {
    if (!(await exec(app, `return !!document.querySelector(".personal-skills-page");`))) await clickSidebarEntry(app, "个人空间");
  };
  // The edit-info dialog of the skill `name`, the way a user opens it: its
  // card's detail on the Personal Skills page, then the detail's edit action.
  const openEditor = async (name) => {
    await showPersonalPage();
    await chooseCardMenuItem(app, name, "查看详情");
    await waitForDetail(app, name, () => true, "the detail");
    await clickInDetail(app, "编辑信息");
    await waitFor(() => exec(app, `return !!document.querySelector(".skill-ingest-dialog [role=dialog]");`), "the edit-info dialog");
  };
  const closeDetail = async () => {
    await clickInDetail(app, "返回", ".skill-detail-page__nav");
    await waitForDetailClosed(app);
  };
  const closeEditor = async () => {
    await clickFound(
      app,
      `const dialog = document.querySelector(".skill-ingest-dialog");
       return dialog && window.__e2e.clickableByText(dialog, (text) => text === "取消");`,
      [],
      "the dialog's cancel button",
    );
    await waitFor(() => exec(app, `return !document.querySelector(".skill-ingest-dialog");`), "the dialog closed");
    await closeDetail();
  };
  const blobReads = async (since, hash) => (await recordedRequests(cloud, since)).filter((r) => r.method === "GET" && r.path === `/v1/blobs/${hash}`).length;
  const missList = () => exec(app, `return JSON.parse(localStorage.getItem("tarnix-failed-icon-blobs") || "[]").map((e) => e.hash);`);

  test("the edit-info dialog saves the listing and a picked icon to the service first, then to the library", async () => {
    // The library skill the cloud skill is attributed to, installed by the
    // app's own command from the service's version.
    const item = (await catalogue()).find((i) => i.skill.id === "sk-pic");
    const manifest = { ...item.latestVersion.manifest, rootPath: item.latestVersion.manifest.rootPath ?? "" };
    await invoke("install_cloud_skill_to_library", {
      ownerUserId: userId,
      directoryName: "picture-me",
      manifest,
      files: [{ path: "SKILL.md", content: [...Buffer.from(skillMd("picture-me"))] }],
      cloudSkillId: "sk-pic",
      cloudVersionId: item.latestVersion.id,
      workspaceId: SPACE,
      workspaceType: "personal",
      targetInstanceIds: [],
      targetProjectRoots: [],
      confirmOverwrite: false,
      listing: { name: "Picture Me" },
    });
    const librarySkill = async () => (await invoke("list_library_skills", { refreshStatus: false, ownerUserId: userId })).find((s) => s.attribution?.cloudSkillId === "sk-pic");
    assert.equal((await librarySkill()).icon, null);

    await openEditor("Picture Me");
    assert.equal(await exec(app, `return document.querySelector(".skill-ingest-dialog .ui-dialog__title").textContent;`), "编辑技能信息");
    assert.equal(await exec(app, `return document.querySelector("input.skill-ingest-dialog__name").value;`), "Picture Me");
    await setInput(app, "input.skill-ingest-dialog__name", "  Framed Picture  ");
    await setInput(app, "textarea.skill-ingest-dialog__description", "Now with a picture");
    await clickFound(app, `return document.querySelector(".skill-ingest-dialog .skill-tag-picker__trigger");`, [], "the tag picker");
    await clickFound(app, `return [...document.querySelectorAll(".skill-tag-picker__pill")].find((p) => p.textContent.trim() === "设计多媒体") || null;`, [], "a primary tag");
    await clickFound(app, `return [...document.querySelectorAll(".skill-tag-picker__option")].find((o) => o.textContent.trim() === "图片编辑")?.querySelector("input") || null;`, [], "a secondary tag");
    await exec(app, `document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return true;`);

    await run(PICK_PNG, [900, 600]);
    await waitFor(() => exec(app, `return !!document.querySelector(".skill-ingest-dialog .skill-cover-field__icon[aria-label='替换图标'] img");`), "the picked icon shown");
    const staged = (await probes(app)).calls.find((c) => c.name === "save_staged_skill_icon" && c.ok);
    assert.ok(staged, "the picture was staged by the backend");
    assert.deepEqual(await missList(), []);

    const since = await lastSeq(cloud);
    await clickFound(app, `return document.querySelector(".skill-ingest-dialog__save:not(:disabled)");`, [], "the save button");
    await waitForToast(app, "「Framed Picture」的信息已更新。");
    await waitFor(() => exec(app, `return !document.querySelector(".skill-ingest-dialog");`), "the dialog closed");
    await closeDetail();

    const { writes, hash } = await writesSince(cloud, since, 4);
    assert.deepEqual(
      writes.map((w) => [w.method, w.path, w.method === "PATCH" ? w.body : null]),
      [
        ["PATCH", `/v1/workspaces/${SPACE}/skills/sk-pic`, { name: "Framed Picture", description: "Now with a picture", tags: ["design-media", "image-editing"] }],
        ["PUT", `/v1/blobs/${hash}`, null],
        ["PATCH", `/v1/workspaces/${SPACE}/skills/sk-pic`, { icon: `blob:${hash}` }],
        ["PATCH", `/v1/workspaces/${SPACE}/skills/sk-pic`, { cover: null, displayStyle: "icon" }],
      ],
    );
    // The service holds the picked picture as a WebP under its own hash.
    const stored = await cloud.ok("GET", `/v1/blobs/${hash}`, { token });
    assert.equal(createHash("sha256").update(stored).digest("hex"), hash);
    assert.equal(stored.subarray(0, 4).toString("latin1") + stored.subarray(8, 12).toString("latin1"), "RIFFWEBP");

    // The library heard of the icon after the service held it, by the blob reference.
    const calls = (await probes(app)).calls;
    const promoted = calls.find((c) => c.name === "read_staged_skill_icon" && c.args?.reference === `local:${hash}`);
    const applied = calls.find((c) => c.name === "apply_cloud_skill_icon_to_library");
    assert.ok(promoted, "the staged picture was read for the upload");
    assert.deepEqual(applied.args, { ownerUserId: userId, cloudSkillId: "sk-pic", icon: `blob:${hash}` });
    const origin = await exec(app, `return performance.timeOrigin;`);
    assert.ok(origin + applied.startedAt >= Date.parse(writes[2].at), "the library was told after the service took the icon");
    assert.ok(promoted.startedAt < applied.startedAt);
    assert.equal((await librarySkill()).icon, `blob:${hash}`);

    const skill = (await catalogue()).find((i) => i.skill.id === "sk-pic").skill;
    assert.deepEqual(
      { name: skill.name, description: skill.description, tags: skill.tags, icon: skill.icon },
      { name: "Framed Picture", description: "Now with a picture", tags: ["design-media", "image-editing"], icon: `blob:${hash}` },
    );
  });

  test("an icon file the service has not got is listed and read again a day later; a server failure is read again on the next view", async () => {
    // Skills the Personal Skills page has not shown yet: the page is left
    // first, and shows them, their cards' pictures read, when it comes back.
    await clickSidebarEntry(app, "全局");
    await waitFor(() => exec(app, `return !document.querySelector(".personal-skills-page");`), "another page");
    await cloud.admin("POST", "/seed", {
      skills: [
        {
          id: "sk-missing",
          workspace: SPACE,
          name: "Lost Icon",
          slug: "lost-icon",
          versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMd("lost-icon", "assets/icon.png") }, { path: "assets/icon.png", text: MISSING_ICON }] }],
        },
        {
          id: "sk-flaky",
          workspace: SPACE,
          name: "Flaky Icon",
          slug: "flaky-icon",
          versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMd("flaky-icon", "assets/icon.png") }, { path: "assets/icon.png", text: FLAKY_ICON }] }],
        },
      ],
    });
    const missing = sha256(MISSING_ICON);
    const flaky = sha256(FLAKY_ICON);
    await cloud.admin("POST", "/faults", {
      faults: [
        { method: "GET", path: `/v1/blobs/${missing}`, status: 404, code: "BLOB_NOT_FOUND", message: "文件不存在" },
        { method: "GET", path: `/v1/blobs/${flaky}`, status: 500, code: "INTERNAL_ERROR", message: "服务器错误", always: true },
      ],
    });
    const since = await lastSeq(cloud);

    await openEditor("Lost Icon");
    await waitFor(async () => (await missList()).includes(missing), "the missing file listed");
    assert.equal(await blobReads(since, missing), 1);
    await closeEditor();

    await openEditor("Flaky Icon");
    await waitFor(async () => (await blobReads(since, flaky)) >= 1, "the failing file read");
    await closeEditor();
    const flakyReads = await blobReads(since, flaky);
    assert.deepEqual(await missList(), [missing], "a server failure is not listed");

    // The next views: the listed file is not asked for, the failed one is.
    // The second skill's read is the mark that the first view's work is done.
    await openEditor("Lost Icon");
    await closeEditor();
    await openEditor("Flaky Icon");
    await waitFor(async () => (await blobReads(since, flaky)) > flakyReads, "the failing file read again");
    await closeEditor();
    assert.equal(await blobReads(since, missing), 1, "the listed file was not asked for again");

    // A day later the entry has lapsed: the file is read again and shown.
    await exec(app, `window.__tarnixClockOffsetMs = arguments[0]; return true;`, [DAY_MS + 60_000]);
    await openEditor("Lost Icon");
    await waitFor(async () => (await blobReads(since, missing)) === 2, "the lapsed file read again");
    await waitFor(() => exec(app, `return !!document.querySelector(".skill-ingest-dialog .skill-cover-field__icon img");`), "the icon shown");
    await closeEditor();
    await exec(app, `window.__tarnixClockOffsetMs = 0; return true;`);
  });

  test("a trial copies the instruction with the service's link, and a refused one can be tried again", async () => {
    const clipboard = async () => {
      try {
        return (await promisify(execFile)("xclip", ["-selection", "clipboard", "-o"])).stdout;
      } catch {
        return "";
      }
    };
    // The trial button of the skill's card on the Personal Skills page.
    const TRIAL = `const button = window.__e2e.cardNamed(arguments[0])?.querySelector(".skill-trial-button");`;
    const ready = `return !!button && !button.disabled && !button.hasAttribute("aria-busy")`;
    await showPersonalPage();
    const runTrial = () => clickFound(app, `${TRIAL} ${ready} ? button : null;`, ["Framed Picture"], "the trial button");
    const since = await lastSeq(cloud);

    await cloud.admin("POST", "/faults", { method: "POST", path: "/v1/skill-trials", status: 403, code: "FORBIDDEN", message: "该技能暂不可试用" });
    await runTrial();
    await waitForToast(app, "该技能暂不可试用");
    // The refused trial leaves the button ready for another.
    await waitFor(() => exec(app, `${TRIAL} ${ready};`, ["Framed Picture"]), "the trial button ready again");

    await runTrial();
    await waitForToast(app, "试用指令已复制，粘贴到智能体对话框即可试用。");
    const sent = (await recordedRequests(cloud, since)).filter((r) => r.method === "POST" && r.path === "/v1/skill-trials");
    assert.deepEqual(sent.map((r) => r.body), [
      { workspaceId: SPACE, skillIds: ["sk-pic"] },
      { workspaceId: SPACE, skillIds: ["sk-pic"] },
    ]);
    await waitFor(async () => (await clipboard()).startsWith("使用下方链接技能"), "the instruction on the clipboard");
    assert.match(await clipboard(), new RegExp(`^使用下方链接技能\\[Framed Picture\\]\\n${cloud.base.replace(/\./g, "\\.")}/v1/use/\\S+$`));
  });

  test("the edit-info dialog saves a picked cover to the service first, then to the library", async () => {
    const librarySkill = async () => (await invoke("list_library_skills", { refreshStatus: false, ownerUserId: userId })).find((s) => s.attribution?.cloudSkillId === "sk-pic");
    const iconBefore = (await librarySkill()).icon;
    await openEditor("Framed Picture");
    await clickFound(
      app,
      `const field = document.querySelector(".skill-ingest-dialog .skill-cover-field");
       return field && window.__e2e.clickableByText(field, (text) => text === "大图");`,
      [],
      "the cover style",
    );
    await waitFor(() => exec(app, `return !!document.querySelector(".skill-ingest-dialog .skill-cover-field__cover");`), "the cover field");
    await run(PICK_PNG, [1280, 720, ".skill-cover-field__cover", "cover.png"]);
    // The cover style saves only with a cover.
    await waitFor(() => exec(app, `return !!document.querySelector(".skill-ingest-dialog__save:not(:disabled)");`), "the save offered with the cover");
    assert.ok((await probes(app)).calls.find((c) => c.name === "save_staged_skill_cover" && c.ok), "the cover was staged by the backend");

    const since = await lastSeq(cloud);
    const saved = "「Framed Picture」的信息已更新。";
    const shown = (await probes(app)).toasts.filter((toast) => toast.text === saved).length;
    await clickFound(app, `return document.querySelector(".skill-ingest-dialog__save:not(:disabled)");`, [], "the save button");
    await waitFor(async () => (await probes(app)).toasts.filter((toast) => toast.text === saved).length > shown, "the saved toast");
    await waitFor(() => exec(app, `return !document.querySelector(".skill-ingest-dialog");`), "the dialog closed");
    await closeDetail();

    // The listing, then the cover's blob before the cover itself; the icon was not touched.
    const { writes, hash } = await writesSince(cloud, since, 3);
    assert.deepEqual(
      writes.map((w) => [w.method, w.path, w.method === "PATCH" ? w.body : null]),
      [
        ["PATCH", `/v1/workspaces/${SPACE}/skills/sk-pic`, { name: "Framed Picture", description: "Now with a picture", tags: ["design-media", "image-editing"] }],
        ["PUT", `/v1/blobs/${hash}`, null],
        ["PATCH", `/v1/workspaces/${SPACE}/skills/sk-pic`, { cover: `blob:${hash}`, displayStyle: "cover" }],
      ],
    );
    const stored = await cloud.ok("GET", `/v1/blobs/${hash}`, { token });
    assert.equal(createHash("sha256").update(stored).digest("hex"), hash);

    // The library heard of the cover after the service held it.
    const applied = (await probes(app)).calls.findLast((c) => c.name === "apply_cloud_skill_cover_to_library");
    assert.deepEqual(applied?.args, { ownerUserId: userId, cloudSkillId: "sk-pic", coverBlobRef: `blob:${hash}`, displayStyle: "cover" });
    const origin = await exec(app, `return performance.timeOrigin;`);
    assert.ok(origin + applied.startedAt >= Date.parse(writes[2].at), "the library was told after the service took the cover");
    const record = await librarySkill();
    assert.deepEqual([record.coverBlobRef, record.displayStyle, record.icon], [`blob:${hash}`, "cover", iconBefore]);
    const skill = (await catalogue()).find((i) => i.skill.id === "sk-pic").skill;
    assert.deepEqual([skill.cover, skill.displayStyle], [`blob:${hash}`, "cover"]);
  });

  test("covers on the service show as pictures on the Personal Skills, team space and Device Skills pages, with the test hooks off", async () => {
    // The personal skill's cover is the one the edit-info dialog saved; the
    // team skill's is set on the service.
    const personalCover = (await catalogue()).find((i) => i.skill.id === "sk-pic").skill.cover;
    assert.match(personalCover, /^blob:[0-9a-f]{64}$/);
    const version = [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMd("team") }] }];
    await cloud.admin("POST", "/seed", {
      workspaces: [{ id: TEAM, name: "Picture Team", owner: EMAIL }],
      skills: [
        { id: "sk-team-cover", workspace: TEAM, name: "Team Cover", slug: "team-cover", cover: { base64: TEAM_COVER.toString("base64") }, displayStyle: "cover", versions: version },
        { id: "sk-team-plain", workspace: TEAM, name: "Team Plain", slug: "team-plain", versions: version },
      ],
    });
    const teamCover = (await cloud.ok("GET", `/v1/workspaces/${TEAM}/skill-catalog`, { token })).find((i) => i.skill.id === "sk-team-cover").skill.cover;
    assert.equal(teamCover, `blob:${createHash("sha256").update(TEAM_COVER).digest("hex")}`);
    // The personal skill's library entity goes into Claude Code, where the
    // Device Skills page shows it.
    await mkdir(agentSkillsDir(home, "claude-code"), { recursive: true });
    // A skill of Claude Code's own whose SKILL.md declares a picture inside it.
    const drawn = path.join(agentSkillsDir(home, "claude-code"), "drawn-icon");
    await mkdir(path.join(drawn, "assets"), { recursive: true });
    await writeFile(path.join(drawn, "SKILL.md"), skillMd("drawn-icon", "assets/icon.png"));
    await writeFile(path.join(drawn, "assets", "icon.png"), TEAM_COVER);
    await invoke("scan_agents", { sources: [] });
    const entity = (await invoke("list_library_skills", { refreshStatus: false, ownerUserId: userId })).find((s) => s.attribution?.cloudSkillId === "sk-pic");
    const deployed = await invoke("add_library_skill_deployment", {
      librarySkillId: entity.id,
      targetInstanceIds: [agentInstanceId(home, "claude-code")],
      targetProjectRoots: [],
      replaceConflicts: false,
      ownerUserId: userId,
    });
    assert.ok(deployed.length === 1 && deployed[0].success, JSON.stringify(deployed));

    await exec(app, `localStorage.removeItem("tarnix.e2e-hooks"); return true;`);
    await app.session.refresh();
    await waitFor(() => exec(app, `return !!document.querySelector(".layout .sidebar");`), "the shell after reload");
    assert.equal(await exec(app, `return window.__tarnixHooks === undefined && !window.__tarnixBridgeCalls;`), true, "the test hooks are off");

    // The card's cover as a decoded picture, with the height of its masonry
    // slot and that of a card without a cover on the page.
    const coverOf = (page, name, plain) =>
      waitFor(
        () =>
          exec(
            app,
            `const [selector, name, plain] = arguments;
             const page = document.querySelector(selector);
             const card = (n) => page && [...page.querySelectorAll(".skill-card")].find((c) => window.__e2e.nameOf(c) === n);
             const image = card(name)?.querySelector(".skill-card__cover img");
             if (!image || !image.complete || image.naturalWidth === 0) return false;
             const slot = (n) => parseFloat(card(n)?.closest("[data-card-key]")?.style.height);
             return { width: image.naturalWidth, slot: slot(name), plain: plain ? slot(plain) : null };`,
            [page, name, plain],
          ),
        `the cover of ${name} on ${page}`,
      );

    await clickSidebarEntry(app, "个人空间");
    const personal = await coverOf(".personal-skills-page", "Framed Picture", "Lost Icon");
    // The picked 1280 x 720 picture was scaled to a longer side of 1024; a cover card weighs two.
    assert.deepEqual(personal, { width: 1024, slot: 2 * personal.plain + 8, plain: personal.plain });

    await clickFound(app, `return document.querySelector('.sidebar [data-space-id="' + arguments[0] + '"]');`, [TEAM], "the team space in the sidebar");
    const team = await coverOf(".team-space-page", "Team Cover", "Team Plain");
    assert.deepEqual(team, { width: 8, slot: 2 * team.plain + 8, plain: team.plain });

    await clickSidebarEntry(app, "Claude Code");
    const device = await coverOf(".device-skills-page", "Picture Me");
    assert.equal(device.width, 1024);
    // The declared picture as the card's icon, read from the skill's folder.
    const iconWidth = await waitFor(
      () =>
        exec(
          app,
          `const card = [...document.querySelectorAll(".device-skills-page .skill-card")].find((c) => window.__e2e.nameOf(c) === "drawn-icon");
           const image = card?.querySelector(".skill-icon__image");
           return image && image.complete && image.naturalWidth > 0 ? image.naturalWidth : false;`,
        ),
      "the declared icon of drawn-icon on its card",
    );
    assert.equal(iconWidth, 8);

    // The app kept both covers in its media cache, under their hashes.
    for (const [reference, bytes] of [
      [personalCover, await cloud.ok("GET", `/v1/blobs/${personalCover.slice(5)}`, { token })],
      [teamCover, TEAM_COVER],
    ]) {
      const cached = await waitFor(() => readFile(path.join(home.dataDir, "media-cache", reference.slice(5))).catch(() => null), `${reference} in the media cache`);
      assert.ok(cached.equals(bytes));
    }
  });
});

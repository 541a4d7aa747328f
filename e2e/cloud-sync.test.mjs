// The cloud sync passes in the real app against the project's loopback
// service: library skills tied to cloud skills of the personal space learn
// of a newer cloud version on the next pass (started by a window focus once
// the page's upkeep clock is moved past the spacing) and offer the update;
// a space whose sync index fails holds back none of the others, and the
// next pass fetches it again; an uninstall report the service refused is
// sent again by a later pass. An install link puts its share text on the
// clipboard. A version this device sent on a base another device had
// already moved past is a conflict on the service, which the card's conflict
// dialog shows and settles either way; an edit submitted from its card
// after another device published a newer version, which the page had not
// learned yet, opens that dialog too and leaves the newer version newest. A
// skill another device deleted from the service is marked lost, offers only
// what still works, and unbinding keeps its files as a local skill; an
// edited skill of a team space disbanded elsewhere is marked lost too, with
// no submission that must fail and unbinding in its detail, and stays so
// once the space is gone from the list. The versions tab says what failed
// when the versions cannot be read and reads them again on 重试. One
// service and one app start for the file.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, readdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { ARTIFACTS_DIR, createHome, launchApp, waitFor } from "./lib/app.mjs";
import { lastSeq, recordedRequests } from "./lib/cloudAccount.mjs";
import { cardNames, cardText, chooseCardMenuItem, clickCardButton, clickFound, clickInDialog, clickPageButton, clickSidebarEntry, exec, installProbes, probes, waitForCards, waitForDialog, waitForDialogClosed, waitForToast } from "./lib/devicePage.mjs";
import { clickInDetail, waitForDetail, waitForDetailClosed } from "./lib/skillDetail.mjs";
import { agentInstanceId, agentSkillsDir, ipcCall, libraryRoot, registerLibrary, seedStorage, skillMarkdown, writeSkill } from "./lib/deviceWorld.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { manifestOf, pushVersion, startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "sync-e2e@example.com";
const ACCOUNT = "sync-e2e";
const TEAM = "team-sync";
const SKILLS = ["atlas", "beacon"];
const FOCUS_SPACING_MS = 5 * 60_000;

const skillOf = (slug) => ({ name: slug, description: `${slug} skill` });

describe("cloud sync passes", () => {
  let cloud;
  let home;
  let app;
  let owner;
  let personal;
  let token;
  const seeded = {};

  before(async () => {
    cloud = await startCloud();
    const answer = await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL }],
      workspaces: [{ id: TEAM, name: "Sync team", workspaceType: "team", owner: EMAIL }],
      skills: [
        ...SKILLS.map((slug) => ({
          workspace: `personal:${EMAIL}`,
          name: slug,
          slug,
          versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMarkdown(skillOf(slug)) }] }],
        })),
        { workspace: TEAM, name: "team tool", slug: "team-tool", versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "---\nname: team-tool\n---\n" }] }] },
      ],
    });
    owner = answer.users[0].id;
    for (const skill of answer.skills) seeded[skill.slug] = skill;
    personal = seeded.atlas.workspaceId;
    token = (await cloud.signIn(EMAIL)).accessToken;

    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    // The library holds the first version of both skills, tied to them and
    // deployed to Claude Code.
    await mkdir(agentSkillsDir(home, "claude-code"), { recursive: true });
    for (const slug of SKILLS) await writeSkill(path.join(libraryRoot(home), slug), skillOf(slug));
    const views = await registerLibrary(home, { expected: SKILLS.length });
    for (const slug of SKILLS) {
      const view = views.find((v) => v.slug === slug);
      await ipcCall(home, "complete_library_skill_claim", {
        ownerUserId: owner,
        librarySkillId: view.id,
        cloudSkillId: seeded[slug].id,
        cloudVersionId: seeded[slug].latestVersionId,
        manifestContentHash: view.contentHash,
        workspaceId: personal,
        workspaceType: "personal",
      });
      await ipcCall(home, "add_library_skill_deployment", {
        librarySkillId: view.id,
        targetInstanceIds: [agentInstanceId(home, "claude-code")],
        targetProjectRoots: [],
        ownerUserId: owner,
      });
    }

    app = await launchApp("cloud-sync", { home });
    await seedStorage(app);
    await installProbes(app);
    await signInByEmail(app, EMAIL, ACCOUNT);
    await clickSidebarEntry(app, "Claude Code");
    await waitForCards(app, SKILLS, "the skills deployed to Claude Code");
  });
  after(async () => {
    if (app) await app.saveScreenshot("cloud-sync-end.png").catch(() => undefined);
    if (cloud) {
      await mkdir(ARTIFACTS_DIR, { recursive: true });
      await writeFile(path.join(ARTIFACTS_DIR, "cloud-sync.requests.json"), JSON.stringify(await recordedRequests(cloud), null, 1)).catch(() => undefined);
    }
    await app?.close();
    await home?.keepLog("cloud-sync");
    await cloud?.stop();
    await home?.remove();
  });

  const actionStates = async () => {
    const views = await ipcCall(home, "list_library_skills", { refreshStatus: false, ownerUserId: owner, visibleWorkspaceIds: null });
    return Object.fromEntries(views.map((view) => [view.slug, view.actionState]));
  };
  const syncIndex = () => exec(app, `return window.__tarnixHooks.cloudSync.index();`);
  const syncIndexRequests = async (since) =>
    (await recordedRequests(cloud, since)).filter((r) => r.method === "GET" && r.path.endsWith("/skills/sync-index")).map((r) => r.path);
  // A window focus once the page's upkeep clock has moved past the spacing
  // since the last pass: the way a user coming back starts a pass.
  const focusPass = async () => {
    const since = await lastSeq(cloud);
    await exec(
      app,
      `window.__tarnixClockOffsetMs = (window.__tarnixClockOffsetMs || 0) + arguments[0];
       window.dispatchEvent(new Event("focus"));`,
      [FOCUS_SPACING_MS + 60_000],
    );
    await waitFor(async () => (await syncIndexRequests(since)).length >= 2, "the pass's sync-index requests");
    return since;
  };
  const text = (slug, body) => skillMarkdown({ ...skillOf(slug), body: `# ${slug}\n\n${body}\n` });
  // A version sent straight to the service, as another device sends it.
  const sendVersion = async (slug, baseVersionId, versionNo, content, deviceId) => {
    const { manifest, blobs } = manifestOf(slug, [{ path: "SKILL.md", text: content }]);
    for (const data of blobs) await cloud.putBlob(token, data);
    return cloud.request("POST", `/v1/workspaces/${personal}/skills/${seeded[slug].id}/versions`, {
      token,
      json: { baseVersionId, contentHash: manifest.contentHash, manifest, deviceId, versionNo, releaseNotes: null },
    });
  };
  // The card's own button offers the update.
  const updateOffered = (slug) =>
    exec(app, `const card = window.__e2e.cardNamed(arguments[0]); return !!(card && window.__e2e.clickableByText(card, (text) => text === "更新"));`, [slug]);

  test("a newer cloud version is learned by the next pass and offered as an update", async () => {
    await waitFor(async () => (await syncIndex()).ready, "the first sync index");
    assert.deepEqual(await actionStates(), { atlas: "idle", beacon: "idle" });
    assert.equal(await updateOffered("atlas"), false);

    await pushVersion(cloud, token, personal, seeded.atlas, "1.1.0", [{ path: "SKILL.md", text: skillMarkdown({ ...skillOf("atlas"), body: "# atlas\n\nnewer\n" }) }]);
    await focusPass();
    await waitFor(async () => (await actionStates()).atlas === "can_update", "atlas's newer version observed");
    await waitFor(() => updateOffered("atlas"), "the update on atlas's card");
    assert.equal((await actionStates()).beacon, "idle");
  });

  test("a space whose sync index fails holds back none of the others and is fetched again on the next pass", async () => {
    await cloud.admin("POST", "/faults", { method: "GET", path: `/v1/workspaces/${TEAM}/skills/sync-index`, status: 503, code: "UNAVAILABLE", always: true });
    await pushVersion(cloud, token, personal, seeded.beacon, "1.1.0", [{ path: "SKILL.md", text: skillMarkdown({ ...skillOf("beacon"), body: "# beacon\n\nnewer\n" }) }]);
    const since = await focusPass();
    assert.deepEqual((await syncIndexRequests(since)).sort(), [`/v1/workspaces/${personal}/skills/sync-index`, `/v1/workspaces/${TEAM}/skills/sync-index`].sort());
    await waitFor(async () => (await actionStates()).beacon === "can_update", "beacon's newer version observed while the team's index fails");
    await waitFor(() => updateOffered("beacon"), "the update on beacon's card");
    const failing = await syncIndex();
    assert.equal(failing.ready, false);
    assert.deepEqual(failing.loaded, [personal]);

    await cloud.admin("DELETE", "/faults");
    await focusPass();
    await waitFor(async () => (await syncIndex()).ready, "every space's index after the fault");
    assert.deepEqual((await syncIndex()).loaded.sort(), [personal, TEAM].sort());
  });

  test("an uninstall report the service refused stays queued and a later pass delivers it", async () => {
    const deviceId = await exec(app, `return JSON.parse(localStorage.getItem("tarnix-device-id"));`);
    const report = { workspaceId: personal, skillId: seeded.atlas.id, deviceId, instanceId: "claude-code:default", localPath: "/gone/atlas" };
    const uninstall = `/v1/workspaces/${personal}/skills/${seeded.atlas.id}/installations/uninstall`;
    await exec(app, `localStorage.setItem("tarnix.installation-cleanup.v1", JSON.stringify([arguments[0]]));`, [{ ...report, ownerUserId: owner, attempts: 0 }]);
    const queued = () => exec(app, `return JSON.parse(localStorage.getItem("tarnix.installation-cleanup.v1") || "[]");`);
    const sent = async (since) => (await recordedRequests(cloud, since)).filter((r) => r.method === "POST" && r.path === uninstall);

    await cloud.admin("POST", "/faults", { method: "POST", path: uninstall, status: 503, code: "UNAVAILABLE" });
    let since = await focusPass();
    await waitFor(async () => (await queued())[0]?.attempts === 1, "the refused report counted");
    assert.equal((await sent(since)).length, 1);

    since = await focusPass();
    await waitFor(async () => (await queued()).length === 0, "the report delivered");
    assert.deepEqual((await sent(since)).map((r) => r.body), [{ deviceId, instanceId: report.instanceId, localPath: report.localPath }]);
  });

  test("an install link of a skill puts the share text on the clipboard", async () => {
    const clipboard = async () => {
      try {
        return (await promisify(execFile)("xclip", ["-selection", "clipboard", "-o"])).stdout;
      } catch {
        return "";
      }
    };
    const latest = (await cloud.ok("GET", `/v1/workspaces/${personal}/skill-catalog`, { token })).find((item) => item.skill.id === seeded.atlas.id).latestVersion;
    assert.equal(latest.versionNo, "1.1.0");
    const since = await lastSeq(cloud);
    // The skill's name as a person may have typed it: controls and symbols go.
    const shared = await app.settle(`return window.__tarnixHooks.cloudInstall.share(arguments[0]);`, [
      { workspaceId: personal, cloudSkillId: seeded.atlas.id, versionId: latest.id, name: "atlas\tguide 🧭" },
    ]);
    assert.deepEqual(shared, { status: "fulfilled", value: { ok: true } });
    const sent = (await recordedRequests(cloud, since)).filter((r) => r.method === "POST" && r.path === "/v1/install-prompts");
    assert.deepEqual(sent.map((r) => r.body), [{ workspaceId: personal, skillId: seeded.atlas.id, versionId: latest.id }]);
    const prompts = Object.values((await cloud.admin("GET", "/state")).installPrompts);
    assert.deepEqual(prompts.map((p) => [p.skillId, p.versionId, p.userId]), [[seeded.atlas.id, latest.id, owner]]);
    await waitFor(async () => (await clipboard()).startsWith("Brevandor 技能「"), "the link on the clipboard");
    const base = cloud.base.replace(/[.]/g, "\\.");
    assert.match(await clipboard(), new RegExp(`^Brevandor 技能「atlas guide」安装链接（复制给 AI 助手即可安装）：\\n${base}/v1/install/\\S+$`));
  });

  test("the versions tab says what failed when the versions cannot be read, and 重试 reads them", async () => {
    const versionsPath = `/v1/workspaces/${personal}/skills/${seeded.atlas.id}/versions`;
    await cloud.admin("POST", "/faults", { method: "GET", path: versionsPath, drop: true, always: true });
    await clickSidebarEntry(app, "Claude Code");
    await chooseCardMenuItem(app, "atlas", "查看详情");
    await waitForDetail(app, "atlas", (state) => state.text.includes("atlas"), "atlas's detail");
    await clickInDetail(app, "版本记录");
    const failed = await waitFor(
      () => exec(app, `return document.querySelector(".skill-detail-page [role=alert]")?.textContent ?? null;`),
      "the versions' failure",
    );
    assert.ok(failed.startsWith("读取版本记录失败"), failed);
    assert.equal(await exec(app, `return document.querySelector(".skill-detail-page").textContent.includes("正在读取技能详情…");`), false);

    await cloud.admin("DELETE", "/faults");
    await clickInDetail(app, "重试");
    await waitFor(
      () => exec(app, `return [...document.querySelectorAll(".skill-detail-page__version-number")].map((el) => window.__e2e.norm(el.textContent)).includes("v 1.1.0");`),
      "the versions after 重试",
    );
    assert.equal(await exec(app, `return !!document.querySelector(".skill-detail-page [role=alert]");`), false);
    await clickInDetail(app, "返回", ".skill-detail-page__nav");
    await waitForDetailClosed(app);
  });

  test("a conflict two devices made is shown by the card's conflict dialog and settled on the service either way", async () => {
    // From here on the interface runs as anyone's does: no test hooks.
    await seedStorage(app, { hooks: false });
    await installProbes(app);
    const thisDevice = await exec(app, `return JSON.parse(localStorage.getItem("tarnix-device-id"));`);
    const views = await ipcCall(home, "list_library_skills", { refreshStatus: false, ownerUserId: owner, visibleWorkspaceIds: null });
    // The library keeps each skill in its space's folder.
    const libraryDir = (slug) => views.find((view) => view.slug === slug).libraryPath;
    // Another device moves each skill on; this device edits its copy and
    // sends it on the version it was based on.
    const sides = {};
    for (const slug of SKILLS) {
      const latest = (await cloud.ok("GET", `/v1/workspaces/${personal}/skill-catalog`, { token })).find((item) => item.skill.id === seeded[slug].id).latestVersion;
      const theirs = await sendVersion(slug, latest.id, "1.2.0", text(slug, "theirs"), "second-device");
      assert.equal(theirs.status, 201);
      await writeFile(path.join(libraryDir(slug), "SKILL.md"), text(slug, "mine"));
      const base = views.find((view) => view.slug === slug).attribution.baseVersion;
      const mine = await sendVersion(slug, base, "2.0.0", text(slug, "mine"), thisDevice);
      assert.equal(mine.body.code, "VERSION_CONFLICT");
      const listed = await cloud.ok("GET", `/v1/workspaces/${personal}/skills/${seeded[slug].id}/versions`, { token });
      sides[slug] = { id: mine.body.conflictId, remoteHash: theirs.body.contentHash, baseNo: listed.find((v) => v.id === base).versionNo };
    }
    const conflicts = async () => Object.fromEntries((await cloud.ok("GET", "/v1/conflicts", { token })).map((c) => [c.id, c]));
    for (const slug of SKILLS) sides[slug].localHash = (await conflicts())[sides[slug].id].localHash;

    await clickSidebarEntry(app, "Claude Code");
    await waitForCards(app, SKILLS, "the skills deployed to Claude Code");
    await clickPageButton(app, "刷新设备技能");
    const conflictOffered = (slug) =>
      exec(app, `const card = window.__e2e.cardNamed(arguments[0]); return !!(card && window.__e2e.clickableByText(card, (text) => text === "冲突"));`, [slug]);
    for (const slug of SKILLS) await waitFor(() => conflictOffered(slug), `the conflict on ${slug}'s card`);
    const localHashes = Object.fromEntries(
      (await ipcCall(home, "list_library_skills", { refreshStatus: false, ownerUserId: owner, visibleWorkspaceIds: null })).map((view) => [view.slug, view.contentHash]),
    );
    assert.deepEqual(localHashes, { atlas: sides.atlas.localHash, beacon: sides.beacon.localHash });

    const TITLE = "云端冲突";
    const sideLines = () => exec(app, `return [...document.querySelectorAll(".cloud-conflict-dialog__side")].map((line) => window.__e2e.norm(line.textContent));`);
    const settle = async (slug, choice, toast) => {
      const since = await lastSeq(cloud);
      const toastsBefore = (await probes(app)).toasts.length;
      await clickCardButton(app, slug, "冲突");
      await waitForDialog(app, TITLE);
      // This device's base and its change, the cloud's number, time and
      // device, and the head of each side's content hash.
      const time = "\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}";
      const want = [
        new RegExp(`^本机版本：基于 v${sides[slug].baseNo.replaceAll(".", "\\.")} 修改 · 本设备 · 内容 ${sides[slug].localHash.slice(0, 8)}…$`),
        new RegExp(`^云端版本：v1\\.2\\.0 · ${time} · .+ · 内容 ${sides[slug].remoteHash.slice(0, 8)}…$`),
      ];
      await waitFor(async () => {
        const lines = await sideLines();
        return lines.length === 2 && want.every((pattern, index) => pattern.test(lines[index]));
      }, `both sides of ${slug}'s conflict`);
      await clickInDialog(app, TITLE, choice);
      await waitForDialogClosed(app, TITLE);
      await waitForToast(app, toast);
      const shown = (await probes(app)).toasts.slice(toastsBefore);
      assert.deepEqual(shown.map((t) => [t.variant, t.text]), [["success", toast]]);
      const sent = (await recordedRequests(cloud, since)).filter((r) => r.method !== "OPTIONS" && r.path.startsWith("/v1/conflicts"));
      // The dialog's lookup, then the action's own reading right before it acts.
      const calls = sent.map((r) => `${r.method} ${r.path}`);
      assert.deepEqual(calls.slice(0, 3), ["GET /v1/conflicts", "GET /v1/conflicts", `POST /v1/conflicts/${sides[slug].id}/resolve`]);
      // Keeping the local side reads the service once more to tie the copy to the version made.
      assert.deepEqual(calls.slice(3), choice === "保留本地" ? ["GET /v1/conflicts"] : []);
      assert.deepEqual(sent[2].body, { resolution: choice === "保留本地" ? "keep_local" : "keep_remote" });
      await waitFor(async () => !(await conflictOffered(slug)), `no conflict left on ${slug}'s card`);
      await waitFor(async () => (await actionStates())[slug] === "idle", `${slug} in step with the cloud`);
      return (await conflicts())[sides[slug].id];
    };

    const keptLocal = await settle("atlas", "保留本地", "已保留本地版本，云端已更新为该版本。");
    assert.deepEqual([keptLocal.status, keptLocal.resolution], ["resolved", "keep_local"]);
    const atlas = (await cloud.ok("GET", `/v1/workspaces/${personal}/skill-catalog`, { token })).find((item) => item.skill.id === seeded.atlas.id);
    assert.equal(atlas.latestVersion.contentHash, sides.atlas.localHash);
    assert.equal(await readFile(path.join(libraryDir("atlas"), "SKILL.md"), "utf8"), text("atlas", "mine"));

    const keptRemote = await settle("beacon", "采用云端", "已采用云端版本 1.2.0，本机副本已覆盖。覆盖前的内容已存为快照，可在该技能详情的“快照”页恢复（文件在技能库上一级目录的 .tarnix-snapshots 文件夹）。");
    assert.deepEqual([keptRemote.status, keptRemote.resolution], ["resolved", "keep_remote"]);
    for (const dir of [libraryDir("beacon"), path.join(agentSkillsDir(home, "claude-code"), "beacon")]) {
      assert.equal(await readFile(path.join(dir, "SKILL.md"), "utf8"), text("beacon", "theirs"));
    }
  });
  test("an edit submitted from its card after another device published a newer version opens the conflict dialog and supersedes nothing", async () => {
    // Still without test hooks, as the case above left the page.
    const viewOf = async (slug) =>
      (await ipcCall(home, "list_library_skills", { refreshStatus: false, ownerUserId: owner, visibleWorkspaceIds: null })).find((view) => view.slug === slug);
    const history = async () => (await cloud.ok("GET", `/v1/workspaces/${personal}/skills/${seeded.atlas.id}/versions`, { token })).map((v) => v.versionNo);
    const atlas = await viewOf("atlas");
    const base = atlas.attribution.baseVersion;
    const known = await history();
    assert.equal(known[0], "2.0.0");

    // This device edits its copy: the card offers its submission.
    await writeFile(path.join(atlas.libraryPath, "SKILL.md"), text("atlas", "mine, once more"));
    await clickPageButton(app, "刷新设备技能");
    await waitFor(() => exec(app, `const card = window.__e2e.cardNamed("atlas"); return !!(card && window.__e2e.clickableByText(card, (t) => t === "提交"));`), "the submission on atlas's card");
    // Another device publishes a newer version, which this page has not learned yet.
    const theirs = await sendVersion("atlas", base, "2.1.0", text("atlas", "theirs, later"), "second-device");
    assert.equal(theirs.status, 201);

    const since = await lastSeq(cloud);
    const toastsBefore = (await probes(app)).toasts.length;
    await clickCardButton(app, "atlas", "提交");
    const FORM = "提交新版本";
    await waitForDialog(app, FORM);
    // At the window's own size the form's 提交 is in view without scrolling.
    const submitInView = await exec(
      app,
      `const button = [...document.querySelectorAll(".skill-ingest-dialog .ui-dialog__actions button")].find((el) => window.__e2e.norm(el.textContent) === "提交");
       const box = button.getBoundingClientRect();
       return { top: box.top, bottom: box.bottom, height: window.innerHeight };`,
    );
    assert.ok(submitInView.top >= 0 && submitInView.bottom <= submitInView.height, JSON.stringify(submitInView));
    const version = () => exec(app, `return document.querySelector(".skill-ingest-dialog input.ingest-dialog__version")?.value ?? null;`);
    // Above every version the service holds now, not above the one the page knew.
    assert.equal(await version(), "2.1.1");
    await clickInDialog(app, FORM, "提交");
    await waitForDialog(app, "云端冲突");
    await waitForDialogClosed(app, FORM);

    // The version went up on the copy's own base, and the service kept it aside.
    const posted = (await recordedRequests(cloud, since)).filter((r) => r.method === "POST" && r.path === `/v1/workspaces/${personal}/skills/${seeded.atlas.id}/versions`);
    assert.deepEqual(posted.map((r) => [r.body.baseVersionId, r.body.versionNo]), [[base, "2.1.1"]]);
    assert.deepEqual(await history(), ["2.1.0", ...known]);
    const pending = (await cloud.ok("GET", "/v1/conflicts", { token })).filter((c) => c.status === "pending" && c.skillId === seeded.atlas.id);
    assert.deepEqual(pending.map((c) => [c.baseVersionId, c.remoteVersionId]), [[base, theirs.body.id]]);
    // The dialog speaks for it: no toast says the version was submitted, nor that it failed.
    assert.deepEqual((await probes(app)).toasts.slice(toastsBefore), []);
    await clickInDialog(app, "云端冲突", "取消");
    await waitForDialogClosed(app, "云端冲突");

    // Edited once more after the cancel, "保留本地" publishes what the copy
    // holds now, numbered above every version, and the copy is in step.
    const newest = text("atlas", "mine, edited after the cancel");
    await writeFile(path.join(atlas.libraryPath, "SKILL.md"), newest);
    await writeFile(path.join(atlas.libraryPath, ".env"), "TOKEN=kept-on-this-device\n");
    await clickPageButton(app, "刷新设备技能");
    await waitFor(() => exec(app, `const card = window.__e2e.cardNamed("atlas"); return !!(card && window.__e2e.clickableByText(card, (t) => t === "冲突" || t === "提交"));`), "atlas's card after the new edit");
    const hasConflict = await exec(app, `const card = window.__e2e.cardNamed("atlas"); return !!window.__e2e.clickableByText(card, (t) => t === "冲突");`);
    if (!hasConflict) {
      await clickCardButton(app, "atlas", "提交");
      await waitForDialog(app, FORM);
      await clickInDialog(app, FORM, "提交");
      await waitForDialog(app, "云端冲突");
    } else {
      await clickCardButton(app, "atlas", "冲突");
      await waitForDialog(app, "云端冲突");
    }
    const keptSince = (await probes(app)).toasts.length;
    await clickInDialog(app, "云端冲突", "保留本地");
    await waitForDialogClosed(app, "云端冲突");
    await waitForToast(app, "已保留本地版本，云端已更新为该版本。");
    assert.deepEqual((await probes(app)).toasts.slice(keptSince).map((t) => t.variant), ["success"]);
    const versions = await cloud.ok("GET", `/v1/workspaces/${personal}/skills/${seeded.atlas.id}/versions`, { token });
    const skills = await cloud.ok("GET", `/v1/workspaces/${personal}/skill-catalog`, { token });
    const latest = skills.find((item) => item.skill.id === seeded.atlas.id).latestVersion;
    assert.equal(latest.id, versions[0].id);
    assert.ok(versions.every((v) => v.id === latest.id || v.versionNo.localeCompare(latest.versionNo, undefined, { numeric: true }) < 0));
    assert.deepEqual(latest.manifest.files.map((file) => file.path), ["SKILL.md"]);
    assert.equal(latest.manifest.files[0].blobHash, manifestOf("atlas", [{ path: "SKILL.md", text: newest }]).manifest.files[0].blobHash);
    await waitFor(async () => (await actionStates()).atlas === "idle", "atlas in step with the cloud, its credential file kept here");
    assert.equal(await readFile(path.join(atlas.libraryPath, ".env"), "utf8"), "TOKEN=kept-on-this-device\n");

    // "解除绑定" holds through the next sync passes.
    await chooseCardMenuItem(app, "atlas", "查看详情");
    await waitForDetail(app, "atlas", (state) => state.text.includes("解除绑定"), "atlas's detail");
    await clickInDetail(app, "解除绑定", ".skill-detail-page__actions");
    await waitForDialog(app, "解除绑定");
    await clickInDialog(app, "解除绑定", "解除绑定");
    await waitForDialogClosed(app, "解除绑定");
    await waitForToast(app, "atlas 已解除绑定");
    await clickInDetail(app, "返回", ".skill-detail-page__nav");
    await waitForDetailClosed(app);
    const unboundSince = (await probes(app)).toasts.length;
    // The window starts again (its first sync pass and reclaim run) and a
    // later pass follows; the hooks only observe them.
    assert.equal((await probes(app)).toasts.slice(unboundSince).some((t) => t.text.includes("与云端的关联")), false);
    await seedStorage(app, { hooks: true });
    await installProbes(app);
    const scans = async () => (await exec(app, `return window.__tarnixHooks.cloudReclaim.state();`)).scansFinished;
    await waitFor(async () => (await scans()) >= 1, "the reclaim of the first pass");
    await focusPass();
    await waitFor(async () => (await scans()) >= 2, "the reclaim of the next pass");
    assert.equal((await viewOf("atlas")).attribution ?? null, null);
    assert.equal((await probes(app)).toasts.some((t) => t.text.includes("与云端的关联")), false);
    await seedStorage(app, { hooks: false });
    await installProbes(app);
    await clickSidebarEntry(app, "Claude Code");
    // The page just reloaded may still settle on its first view: the entry
    // is chosen again until its cards show.
    await waitFor(async () => {
      await clickSidebarEntry(app, "Claude Code");
      const shown = await cardNames(app);
      return SKILLS.every((name) => shown.includes(name));
    }, "the skills deployed to Claude Code", { timeoutMs: 30_000, intervalMs: 1_000 });
    await waitFor(() => exec(app, `const card = window.__e2e.cardNamed("atlas"); return !!(card && window.__e2e.clickableByText(card, (t) => t === "上传"));`), "the upload on atlas's card");
  });

  test("a skill another device deleted from the cloud is marked lost, offers only what works, and unbinding keeps its files as a local skill", async () => {
    const gone = await cloud.request("DELETE", `/v1/workspaces/${personal}/skills/${seeded.beacon.id}`, { token });
    assert.equal(gone.status, 204);
    const viewOf = async (slug) =>
      (await ipcCall(home, "list_library_skills", { refreshStatus: false, ownerUserId: owner, visibleWorkspaceIds: null })).find((view) => view.slug === slug);
    // Every file of the library copy and of Claude Code's copy, byte for byte.
    const copies = [(await viewOf("beacon")).libraryPath, path.join(agentSkillsDir(home, "claude-code"), "beacon")];
    const contents = async () => {
      const files = {};
      const walk = async (root, dir) => {
        for (const entry of await readdir(dir, { withFileTypes: true })) {
          const full = path.join(dir, entry.name);
          if (entry.isDirectory()) await walk(root, full);
          else files[`${root}:${path.relative(root, full)}`] = (await readFile(full)).toString("base64");
        }
      };
      for (const root of copies) await walk(root, root);
      return files;
    };
    const kept = await contents();

    // Coming back to the page loads the spaces' catalogues again.
    await clickSidebarEntry(app, "个人空间");
    await clickSidebarEntry(app, "Claude Code");
    await waitForCards(app, SKILLS, "the skills deployed to Claude Code");
    await waitFor(async () => (await cardText(app, "beacon"))?.includes("云端丢失"), "beacon marked as lost in the cloud");
    const cardOffers = (labels) =>
      exec(app, `const card = window.__e2e.cardNamed(arguments[0]); return arguments[1].filter((label) => window.__e2e.clickableByText(card, (text) => text === label));`, ["beacon", labels]);
    assert.deepEqual(await cardOffers(["上传", "提交", "更新", "冲突", "重试"]), []);
    // The menu holds only what works on this device.
    await clickFound(app, `const card = window.__e2e.cardNamed(arguments[0]); return card && card.querySelector('[aria-haspopup="menu"]');`, ["beacon"], "beacon's actions menu");
    const menuItems = () =>
      exec(app, `return [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].filter((item) => window.__e2e.visible(item)).map((item) => window.__e2e.norm(item.textContent));`);
    await waitFor(async () => (await menuItems()).length > 0, "beacon's menu");
    assert.deepEqual(await menuItems(), ["打开目录", "查看详情", "安装到其他工具", "安装到项目", "卸载"]);

    await chooseCardMenuItem(app, "beacon", "查看详情");
    await waitForDetail(app, "beacon", (state) => state.text.includes("云端丢失"), "the detail");
    const detailControls = () =>
      exec(app, `const page = document.querySelector(".skill-detail-page .ui-dialog__panel");
        const texts = (selector) => [...page.querySelectorAll(selector)].filter((el) => !el.closest(".skill-editor-launch")).map((el) => window.__e2e.norm(el.textContent));
        return { actions: texts(".skill-detail-page__actions button"), sections: texts(".skill-detail-page__nav button"), files: texts(".skill-file-browser button") };`);
    let shown = await detailControls();
    assert.deepEqual(shown.actions, ["解除绑定", "卸载"]);
    assert.equal(shown.sections.some((text) => text.startsWith("版本记录")), false);
    await clickInDetail(app, "文件目录", ".skill-detail-page__nav");
    await waitFor(async () => (await detailControls()).files.length > 0, "the files of beacon");
    assert.equal((await detailControls()).files.includes("丢弃更改"), false);

    await clickInDetail(app, "解除绑定", ".skill-detail-page__actions");
    await waitForDialog(app, "解除绑定");
    await clickInDialog(app, "解除绑定", "解除绑定");
    await waitForDialogClosed(app, "解除绑定");
    await waitForToast(app, "beacon 已解除绑定");
    await waitFor(async () => JSON.stringify((await detailControls()).actions) === JSON.stringify(["上传", "卸载"]), "the detail of the local skill");
    assert.equal((await detailControls()).actions.includes("解除绑定"), false);
    await clickInDetail(app, "返回", ".skill-detail-page__nav");
    await waitForDetailClosed(app);

    await waitFor(async () => JSON.stringify(await cardOffers(["上传", "提交", "更新"])) === JSON.stringify(["上传"]), "the upload on beacon's card");
    assert.equal((await cardText(app, "beacon")).includes("云端丢失"), false);
    const view = await viewOf("beacon");
    assert.deepEqual([view.source, view.attribution ?? null, view.actionState], ["local", null, "can_upload"]);
    assert.deepEqual(await contents(), kept);
  });

  test("an edited skill of a team space disbanded elsewhere offers no submission that must fail, and its detail offers unbinding", async () => {
    const dir = path.join(libraryRoot(home), "comet");
    await writeSkill(dir, skillOf("comet"));
    const views = await registerLibrary(home, { expected: SKILLS.length + 1 });
    const comet = views.find((view) => view.slug === "comet");
    const teamTool = seeded["team-tool"];
    await ipcCall(home, "complete_library_skill_claim", {
      ownerUserId: owner,
      librarySkillId: comet.id,
      cloudSkillId: teamTool.id,
      cloudVersionId: teamTool.latestVersionId,
      manifestContentHash: comet.contentHash,
      workspaceId: TEAM,
      workspaceType: "team",
    });
    await writeFile(path.join(dir, "SKILL.md"), text("comet", "edited here"));
    const offers = (labels) =>
      exec(app, `const card = window.__e2e.cardNamed("comet"); return card ? arguments[0].filter((label) => window.__e2e.clickableByText(card, (text) => text === label)) : null;`, [labels]);
    await clickSidebarEntry(app, "全局");
    await clickPageButton(app, "刷新设备技能");
    await waitFor(async () => JSON.stringify(await offers(["提交"])) === JSON.stringify(["提交"]), "the submission on comet's card");

    // The space is disbanded from another device; this window still lists it.
    assert.equal((await cloud.request("DELETE", `/v1/workspaces/${TEAM}`, { token })).status, 204);
    await clickSidebarEntry(app, "个人空间");
    await clickSidebarEntry(app, "全局");
    await waitFor(async () => (await cardText(app, "comet"))?.includes("云端丢失"), "comet marked as lost");
    assert.deepEqual(await offers(["上传", "提交", "更新", "冲突"]), []);
    await chooseCardMenuItem(app, "comet", "查看详情");
    await waitForDetail(app, "comet", (state) => state.text.includes("云端丢失"), "the detail");
    const actions = await exec(app, `return [...document.querySelectorAll(".skill-detail-page .skill-detail-page__actions button")].map((el) => window.__e2e.norm(el.textContent));`);
    assert.ok(actions.includes("解除绑定"), `the detail's actions: ${actions}`);
    assert.equal(actions.includes("提交"), false);
    await clickInDetail(app, "返回", ".skill-detail-page__nav");
    await waitForDetailClosed(app);

    // The refreshes after it drop the space from the list: the card stays
    // lost, still without a submission, across more than one pass.
    // A window focus once the upkeep clock has passed the spacing loads the
    // list again (repeated while a load before it still runs).
    await waitFor(
      () =>
        exec(
          app,
          `const spaces = [...document.querySelectorAll(".sidebar .sidebar__space")];
           if (spaces.length > 0 && !spaces.some((el) => el.dataset.spaceId === arguments[0])) return true;
           window.__tarnixClockOffsetMs = (window.__tarnixClockOffsetMs || 0) + arguments[1];
           window.dispatchEvent(new Event("focus"));
           return false;`,
          [TEAM, FOCUS_SPACING_MS + 60_000],
        ),
      "the disbanded space gone from the sidebar",
    );
    for (let pass = 0; pass < 2; pass += 1) {
      await clickPageButton(app, "刷新设备技能");
      await waitFor(async () => (await cardText(app, "comet"))?.includes("云端丢失"), `comet still lost after refresh ${pass + 1}`);
      assert.deepEqual(await offers(["上传", "提交", "更新", "冲突"]), []);
    }
  });
});

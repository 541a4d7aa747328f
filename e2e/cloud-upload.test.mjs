// Uploading skills from the Device Skills page in the real app against the
// project's loopback cloud service: a skill found in an agent tool (not in
// the library) goes to the personal space, lands in the library under the
// space, shows in the space's catalogue with its icon and tags, and installs
// back byte for byte into a second fake home; no request carries a path of
// this machine. The first content again sends no blob and becomes a new newest version;
// one changed file sends one blob and makes one version. A transfer that
// fails half-way cleans up on the service and reopens the form; so does a
// tool's skill whose upload the service cut off, with what was typed and
// one failure told, and confirming again leaves no empty skill. Files that
// hold credentials, by name, place or content, are named in the form with
// why and left out unless kept in, no blob of them reaching the service,
// and the copy keeps them without reading as changed; another
// device's version, taken as an update and then rolled back, leaves them
// where they are, and the card shows no change. Content
// review: pending then approved, rejected, and still pending after the last
// poll, which a later check resolves. A tree holding a file over an
// install's limit is refused before it is read, in the page's words; a
// file changed after the upload checked it stops the upload before any of
// its bytes leave. One service and one app start.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdir, readFile, readdir, rm, stat, truncate, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { ARTIFACTS_DIR, createHome, launchApp, waitFor } from "./lib/app.mjs";
import { recordedRequests } from "./lib/cloudAccount.mjs";
import { chooseCardMenuItem, clickCardButton, clickFound, clickInDialog, clickPageButton, clickSidebarEntry, exec, installProbes, probes, waitForCards, waitForDialog, waitForDialogClosed, waitForToast } from "./lib/devicePage.mjs";
import { agentSkillsDir, ipcCall, libraryRoot, registerLibrary, seedStorage, TINY_PNG, writeSkill } from "./lib/deviceWorld.mjs";
import { clickInDetail, waitForDetail, waitForDetailClosed } from "./lib/skillDetail.mjs";
import { setInput, signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";
import { buildManifest } from "../tools/dev-cloud/src/records.mjs";

const EMAIL = "upload-e2e@example.com";
const ACCOUNT = "Uma";
const FORM = "上传技能";
const SUBMIT_FORM = "提交新版本";
const RISK = "确认更新含可执行文件的技能";
const ROLLBACK = "回滚版本";
const UPLOAD_ME = { name: "Upload Me", description: "A tool's own skill" };
// Its SKILL.md declares its icon.
const UPLOAD_ME_FILES = {
  "SKILL.md": "---\nname: Upload Me\ndescription: A tool's own skill\nicon: icon.png\n---\n\n# Upload me\n",
  "icon.png": TINY_PNG,
  "scripts/run.sh": "#!/bin/sh\necho upload me\n",
};
const KEEP_LOCAL = { name: "Keep Local", description: "A library skill", body: "# Keep local\n" };

const sha256 = (data) => createHash("sha256").update(data).digest("hex");

async function filesOf(dir, rel = "") {
  const out = {};
  for (const name of (await readdir(path.join(dir, rel))).sort()) {
    const relPath = rel ? `${rel}/${name}` : name;
    if ((await stat(path.join(dir, relPath))).isDirectory()) Object.assign(out, await filesOf(dir, relPath));
    else out[relPath] = sha256(await readFile(path.join(dir, relPath)));
  }
  return out;
}

describe("uploading skills from the Device Skills page", () => {
  let cloud;
  let home;
  let other;
  let app;
  let owner;
  let personal;
  let token;
  let uploadedSkillId;

  before(async () => {
    cloud = await startCloud();
    await cloud.admin("POST", "/config", { reviewRetryAfterSeconds: 3 });
    const answer = await cloud.admin("POST", "/seed", { users: [{ email: EMAIL, username: ACCOUNT }] });
    owner = answer.users[0].id;
    personal = answer.users[0].personalWorkspaceId;
    token = (await cloud.signIn(EMAIL)).accessToken;

    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    other = await createHome();
    // A skill of Claude Code's own folder, with a declared icon and a script.
    await writeSkill(path.join(agentSkillsDir(home, "claude-code"), "upload-me"), { ...UPLOAD_ME, files: UPLOAD_ME_FILES });
    // A library skill of the user's own, not in any space yet.
    await writeSkill(path.join(libraryRoot(home), "keep-local"), { ...KEEP_LOCAL, files: { "a.md": "# a\n", "b.md": "# b\n", "c.md": "# c\n" } });
    await registerLibrary(home, { expected: 1 });

    app = await launchApp("cloud-upload", { home });
    await seedStorage(app);
    await installProbes(app);
    await signInByEmail(app, EMAIL, ACCOUNT);
    await clickSidebarEntry(app, "Claude Code");
    await waitForCards(app, ["Upload Me"], "the tool's skill");
    await waitFor(() => exec(app, `return !!window.__tarnixHooks?.reviewPolls;`), "the review hook");
    await exec(app, `window.__tarnixHooks.reviewPolls.skipWaits(); return true;`);
  });
  after(async () => {
    if (app) await app.saveScreenshot("cloud-upload-end.png").catch(() => undefined);
    if (cloud) {
      await mkdir(ARTIFACTS_DIR, { recursive: true });
      await writeFile(path.join(ARTIFACTS_DIR, "cloud-upload.requests.json"), JSON.stringify(await recordedRequests(cloud), null, 1)).catch(() => undefined);
    }
    await app?.close();
    await home?.keepLog("cloud-upload");
    await cloud?.stop();
    await home?.remove();
    await other?.remove();
  });

  const lastSeq = async () => (await recordedRequests(cloud)).at(-1)?.seq ?? 0;
  const since = async (seq, method, pattern) => (await recordedRequests(cloud, seq)).filter((r) => r.method === method && pattern.test(r.path.split("?")[0]));
  const catalogue = () => cloud.ok("GET", `/v1/workspaces/${personal}/skill-catalog`, { token });
  const library = () => ipcCall(home, "list_library_skills", { refreshStatus: true, ownerUserId: owner, visibleWorkspaceIds: null });
  const formOpen = (title) => waitForDialog(app, title);
  const confirmForm = (title, label) =>
    clickFound(
      app,
      `const dialog = [...document.querySelectorAll(".skill-ingest-dialog")].find((d) => window.__e2e.norm(d.querySelector(".ui-dialog__title")?.textContent) === arguments[0]);
       const button = dialog && [...dialog.querySelectorAll("button")].find((b) => window.__e2e.norm(b.textContent) === arguments[1]);
       return button && !button.disabled ? button : null;`,
      [title, label],
      `${label} in ${title}`,
    );
  const pickTags = async () => {
    await clickFound(app, `return document.querySelector(".skill-ingest-dialog .skill-tag-picker__trigger");`, [], "the tag picker");
    await clickFound(app, `return [...document.querySelectorAll(".skill-tag-picker__pill")].find((p) => p.textContent.trim() === "设计多媒体") || null;`, [], "a primary tag");
    await clickFound(app, `return [...document.querySelectorAll(".skill-tag-picker__option")].find((o) => o.textContent.trim() === "图片编辑")?.querySelector("input") || null;`, [], "a secondary tag");
    await exec(app, `document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return true;`);
  };
  const toasts = async () => (await probes(app)).toasts.map((toast) => toast.text);

  test("a tool's skill goes to the personal space, into the library under it, and installs back byte for byte", async () => {
    const seq = await lastSeq();
    await clickCardButton(app, "Upload Me", "上传");
    await formOpen(FORM);
    await pickTags();
    await confirmForm(FORM, "立即上传");
    await waitForToast(app, "Upload Me 已上传到「个人空间」。");

    // Every request of the upload, the page's and the blobs' alike, says the
    // interface's language.
    const sent = await recordedRequests(cloud, seq);
    assert.ok(sent.some((r) => r.method === "PUT" && r.path.startsWith("/v1/blobs/")), "the blobs sent");
    const unsaid = sent.filter((r) => r.headers["accept-language"] !== "zh-CN").map((r) => `${r.method} ${r.path} ${r.headers["accept-language"]}`);
    assert.deepEqual(unsaid, []);

    const entity = await waitFor(async () => (await library()).find((view) => view.attribution?.workspaceId === personal), "the entity under the space");
    assert.match(entity.relPath, new RegExp(`^\\.spaces/${personal}/`));
    const item = (await catalogue()).find((entry) => entry.skill.name === "Upload Me");
    assert.ok(item, "the skill is in the catalogue");
    uploadedSkillId = item.skill.id;
    assert.equal(item.skill.tags.length, 2, `the chosen tags: ${item.skill.tags}`);
    assert.ok(item.skill.icon, "the declared icon");
    const icon = await cloud.request("GET", `/v1/workspaces/${personal}/skills/${item.skill.id}/icon`, { token });
    assert.equal(icon.status, 200);
    assert.deepEqual(Buffer.from(icon.body), TINY_PNG);

    // Nothing this machine's paths name reached the service.
    const recorded = JSON.stringify(await recordedRequests(cloud, seq));
    for (const local of [home.root, home.dirs.HOME, entity.libraryPath]) assert.equal(recorded.includes(local), false, `${local} in a request`);
    const manifest = item.latestVersion.manifest;
    assert.equal(manifest.rootPath.startsWith("/"), false, `rootPath ${manifest.rootPath}`);

    // The round trip: the stored version, installed into another home by
    // the app's own command, holds the same bytes.
    const files = [];
    for (const file of manifest.files) {
      const bytes = await cloud.ok("GET", `/v1/blobs/${file.blobHash}`, { token });
      files.push({ path: file.path, content: Buffer.from(bytes).toString("base64") });
    }
    const installed = await ipcCall(other, "install_cloud_skill_to_library", {
      ownerUserId: owner,
      directoryName: item.skill.slug,
      manifest: { ...manifest, rootPath: manifest.rootPath ?? item.skill.slug },
      files,
      cloudSkillId: item.skill.id,
      cloudVersionId: item.latestVersion.id,
      workspaceId: personal,
      workspaceType: "personal",
      targetInstanceIds: [],
      targetProjectRoots: [],
      confirmOverwrite: false,
    });
    const views = await ipcCall(other, "list_library_skills", { refreshStatus: false, ownerUserId: owner, visibleWorkspaceIds: null });
    const copy = views.find((view) => view.id === installed.librarySkillId);
    assert.deepEqual(await filesOf(copy.libraryPath), await filesOf(path.join(agentSkillsDir(home, "claude-code"), "upload-me")));
  });

  // Submits the library entity of Upload Me from its card in Claude Code's view.
  const submitFromCard = async () => {
    await clickSidebarEntry(app, "Claude Code");
    // The directory watcher rescans on the change; a refresh asked while
    // that scan runs waits for it.
    await exec(app, `const b = document.querySelector('.device-skills-page button[aria-label="刷新设备技能"]'); if (b && !b.disabled) b.click(); return true;`);
    await clickCardButton(app, "Upload Me", "提交");
    await formOpen(SUBMIT_FORM);
    await confirmForm(SUBMIT_FORM, "提交");
  };
  const entityOfUpload = async () => (await library()).find((view) => view.attribution?.cloudSkillId === uploadedSkillId);
  const versionsOfUpload = () => cloud.ok("GET", `/v1/workspaces/${personal}/skills/${uploadedSkillId}/versions`, { token });

  test("a changed file sends one blob and makes one version; the first content again sends no blob and becomes the newest version", async () => {
    const entity = await entityOfUpload();
    const script = path.join(entity.libraryPath, "scripts", "run.sh");
    const original = await readFile(script, "utf8");
    const [first] = await versionsOfUpload();

    let seq = await lastSeq();
    await writeFile(script, "#!/bin/sh\necho changed\n");
    await submitFromCard();
    await waitForToast(app, "Upload Me 的新版本已提交。");
    const puts = await since(seq, "PUT", /^\/v1\/blobs\//);
    assert.deepEqual(puts.map((r) => r.path.split("?")[0]), [`/v1/blobs/${sha256("#!/bin/sh\necho changed\n")}`]);
    assert.equal((await since(seq, "POST", /\/versions$/)).length, 1, "one version created");
    assert.equal((await versionsOfUpload()).length, 2);

    // Back to the first content: every blob is on the service already, and
    // as the cloud's latest holds other content, a version is made with it,
    // numbered above the others, and the copy stands on it.
    seq = await lastSeq();
    await writeFile(script, original);
    await submitFromCard();
    await waitFor(async () => (await toasts()).filter((text) => text === "Upload Me 的新版本已提交。").length === 2, "the second submission");
    assert.deepEqual(await since(seq, "PUT", /^\/v1\/blobs\//), [], "no blob sent");
    assert.equal((await since(seq, "POST", /\/versions$/)).length, 1, "one version created");
    const versions = await versionsOfUpload();
    assert.equal(versions.length, 3);
    const newest = versions.reduce((a, b) => (a.versionNo.localeCompare(b.versionNo, undefined, { numeric: true }) >= 0 ? a : b));
    assert.equal(newest.contentHash, first.contentHash);
    assert.notEqual(newest.id, first.id);
    const claimed = (await probes(app)).calls.filter((call) => call.name === "complete_library_skill_claim").at(-1);
    assert.equal(claimed.args.cloudVersionId, newest.id);
    await waitFor(async () => (await entityOfUpload()).actionState === "idle", "the copy in step with the newest version");
  });

  test("a transfer failing half-way deletes the session and the new skill, and reopens the form", async () => {
    await clickSidebarEntry(app, "全局");
    await waitForCards(app, ["Keep Local"], "the library view");
    const seq = await lastSeq();
    // Every blob transfer after the first is cut off (an HTTP client may
    // send a PUT again once when a kept-alive connection drops under it, so
    // one dropped answer alone need not fail the upload).
    await cloud.admin("POST", "/faults", { faults: [{ method: "PUT", path: "/v1/blobs/*", delayMs: 1, times: 1 }, { method: "PUT", path: "/v1/blobs/*", drop: true, always: true }] });
    await clickCardButton(app, "Keep Local", "上传");
    await formOpen(FORM);
    await confirmForm(FORM, "立即上传");
    await waitFor(async () => (await probes(app)).toasts.some((toast) => toast.variant === "error"), "the failure toast");
    await cloud.admin("DELETE", "/faults");
    await formOpen(FORM);
    // The failure's toast leaves the form's buttons free: what a click on
    // the middle of each lands on is the button itself.
    const covered = await exec(
      app,
      `const toast = document.querySelector(".ui-toast--error");
       if (!toast) return "no toast";
       const buttons = [...document.querySelectorAll(".skill-ingest-dialog button")].filter((b) => ["取消", "立即上传"].includes(b.textContent.trim()));
       if (buttons.length !== 2) return "buttons: " + buttons.length;
       return buttons.filter((b) => { const r = b.getBoundingClientRect(); return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest("button") !== b; }).map((b) => b.textContent.trim());`,
    );
    assert.deepEqual(covered, []);
    const deleted = (await since(seq, "DELETE", /./)).map((r) => r.path);
    assert.ok(deleted.some((p) => p.startsWith("/v1/upload-sessions/")), `session deleted: ${deleted}`);
    assert.ok(deleted.some((p) => /\/v1\/workspaces\/[^/]+\/skills\/[^/]+$/.test(p)), `skill deleted: ${deleted}`);
    assert.equal((await catalogue()).some((entry) => entry.skill.name === "Keep Local"), false);
    // Confirming again, with the service well, uploads it.
    await confirmForm(FORM, "立即上传");
    await waitForToast(app, "Keep Local 已上传到「个人空间」。");
    await waitForDialogClosed(app, FORM);
  });

  test("the form names files that hold credentials with why and leaves them out unless one is kept in", async () => {
    const files = {
      "SKILL.md": "---\nname: With Secrets\ndescription: Holds a key or two\n---\n\n# With secrets\n",
      ".env": "API_KEY=do-not-send\n",
      ".npmrc": "registry=https://registry.example.com/\n",
      id_ed25519: "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
      // A key by its place alone, and one by its content alone.
      ".ssh/github": "held by where it is\n",
      notes: "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAnotesnotesnotes\n-----END RSA PRIVATE KEY-----\n",
      "notes.md": "# Notes\n",
    };
    await writeSkill(path.join(agentSkillsDir(home, "claude-code"), "with-secrets"), { name: "With Secrets", description: "Holds a key or two", files });
    await clickSidebarEntry(app, "Claude Code");
    await exec(app, `const b = document.querySelector('.device-skills-page button[aria-label="刷新设备技能"]'); if (b && !b.disabled) b.click(); return true;`);
    await waitFor(() => exec(app, `return !!window.__e2e.cardNamed("With Secrets");`), "the card of the new skill");
    const seq = await lastSeq();
    await clickCardButton(app, "With Secrets", "上传");
    await formOpen(FORM);
    const listed = () =>
      exec(
        app,
        `const box = document.querySelector(".skill-ingest-dialog .credential-files");
         return box && { notice: window.__e2e.norm(box.querySelector(".credential-files__notice").textContent),
           files: [...box.querySelectorAll(".credential-files__item")].map((row) =>
             [row.dataset.path, row.querySelector("input").checked, row.querySelector(".credential-files__reason").textContent]) };`,
      );
    const shown = await waitFor(listed, "the credential files in the form");
    assert.deepEqual(shown, {
      notice: "以下文件通常保存密钥、令牌或密码，默认不会上传。确需上传的，请勾选。",
      files: [
        [".env", false, "含机密配置"],
        [".npmrc", false, "含令牌"],
        [".ssh/github", false, "含私钥"],
        ["id_ed25519", false, "含私钥"],
        ["notes", false, "含私钥"],
      ],
    });
    await clickFound(app, `return document.querySelector('.credential-files__item[data-path=".npmrc"] input');`, [], "keep .npmrc in");
    await waitFor(async () => (await listed()).files.find(([file]) => file === ".npmrc")[1] === true, "the ticked box");
    await confirmForm(FORM, "立即上传");
    await waitForToast(app, "With Secrets 已上传到「个人空间」。");

    const item = (await catalogue()).find((entry) => entry.skill.name === "With Secrets");
    assert.deepEqual(item.latestVersion.manifest.files.map((file) => file.path), [".npmrc", "SKILL.md", "notes.md"]);
    const sent = (await since(seq, "PUT", /^\/v1\/blobs\//)).map((r) => r.path.split("?")[0]);
    for (const held of [".env", "id_ed25519", ".ssh/github", "notes"]) {
      assert.equal(sent.includes(`/v1/blobs/${sha256(files[held])}`), false, `${held} is not sent`);
    }
    assert.equal(JSON.stringify(await recordedRequests(cloud, seq)).includes("do-not-send"), false);
    // The library's copy keeps the file and is not a change to submit.
    const entity = await waitFor(async () => (await library()).find((view) => view.attribution?.cloudSkillId === item.skill.id), "the entity of the upload");
    assert.equal(await readFile(path.join(entity.libraryPath, ".env"), "utf8"), files[".env"]);
    assert.equal(entity.actionState, "idle");
  });

  // Another device submits a version of With Secrets; this one updates to
  // it (through the executables question) and rolls back.
  test("an update and a roll-back keep the credential files the upload left on this device, and the card shows no change", async () => {
    const item = (await catalogue()).find((entry) => entry.skill.name === "With Secrets");
    const first = item.latestVersion;
    const entityDir = (await library()).find((view) => view.attribution?.cloudSkillId === item.skill.id).libraryPath;
    const own = {};
    for (const file of [".env", "id_ed25519", ".ssh/github", "notes"]) own[file] = await readFile(path.join(entityDir, file), "utf8");
    const ownInPlace = async (what) => {
      for (const [file, content] of Object.entries(own)) assert.equal(await readFile(path.join(entityDir, file), "utf8"), content, `${what}: ${file}`);
    };
    const stored = {};
    for (const file of first.manifest.files) stored[file.path] = Buffer.from(await cloud.ok("GET", `/v1/blobs/${file.blobHash}`, { token }));
    const next = { ...stored, "notes.md": Buffer.from("# Notes\n\nFrom the other device.\n"), "run.sh": Buffer.from("#!/bin/sh\necho secrets\n") };
    const entries = Object.entries(next).map(([p, data]) => ({ path: p, data, executable: p.endsWith(".sh") }));
    for (const entry of entries) await cloud.putBlob(token, entry.data);
    const manifest = buildManifest(item.skill.slug, entries);
    await cloud.ok("POST", `/v1/workspaces/${personal}/skills/${item.skill.id}/versions`, {
      token,
      json: { baseVersionId: first.id, contentHash: manifest.contentHash, manifest, deviceId: null, versionNo: "2.0.0", releaseNotes: null },
    });
    const card = (script) => exec(app, `const card = window.__e2e.cardNamed("With Secrets"); ${script}`);
    const offers = (label) => card(`return !!(card && window.__e2e.clickableByText(card, (text) => text === ${JSON.stringify(label)}));`);
    const changeLabel = () => card(`return window.__e2e.norm(card?.querySelector(".skill-card__change-label")?.textContent ?? "");`);
    const entityView = async () => (await library()).find((view) => view.attribution?.cloudSkillId === item.skill.id);
    // A window focus once the upkeep clock has passed its spacing starts a sync pass.
    const seq = await lastSeq();
    await exec(app, `window.__tarnixClockOffsetMs = (window.__tarnixClockOffsetMs || 0) + 360000; window.dispatchEvent(new Event("focus")); return true;`);
    await waitFor(async () => (await since(seq, "GET", /\/skills\/sync-index$/)).length > 0, "the pass's sync index");
    await clickSidebarEntry(app, "Claude Code");
    await waitFor(() => offers("更新"), "the update on the card");

    await clickCardButton(app, "With Secrets", "更新");
    await waitForDialog(app, RISK);
    await clickInDialog(app, RISK, "继续更新");
    await waitForToast(app, "With Secrets 已更新到最新版本。");
    assert.equal(await readFile(path.join(entityDir, "notes.md"), "utf8"), "# Notes\n\nFrom the other device.\n");
    await ownInPlace("updated");
    assert.equal((await entityView()).actionState, "idle");
    await clickPageButton(app, "刷新设备技能");
    await waitFor(async () => !(await offers("更新")) && (await card("return !!card;")), "the card at the new version");
    assert.equal(await changeLabel(), "", "no change shown after the update");

    await chooseCardMenuItem(app, "With Secrets", "查看详情");
    await waitForDetail(app, "With Secrets", (s) => s.headings.includes("With secrets"), "the overview");
    await clickInDetail(app, "版本记录");
    await clickFound(
      app,
      `const row = [...document.querySelectorAll(".skill-detail-page__version-row")].find((r) => r.querySelector(".skill-detail-page__version-number")?.textContent === "v " + arguments[0]);
       return (row && [...row.querySelectorAll("button")].find((b) => window.__e2e.norm(b.textContent) === "切换到该版本")) || null;`,
      [first.versionNo],
      `the switch to v${first.versionNo}`,
    );
    await waitForDialog(app, ROLLBACK);
    await clickInDialog(app, ROLLBACK, "回滚");
    await waitForDialogClosed(app, ROLLBACK);
    await waitForToast(app, `已将「With Secrets」回滚到 v${first.versionNo}。`);
    await clickInDetail(app, "返回", ".skill-detail-page__nav");
    await waitForDetailClosed(app);
    await assert.rejects(stat(path.join(entityDir, "run.sh")), "the script went with the newer version");
    assert.equal(await readFile(path.join(entityDir, "notes.md"), "utf8"), "# Notes\n");
    await ownInPlace("rolled back");
    assert.equal((await entityView()).actionState, "can_update");

    // Taken away and put back as it was, the key is no change either.
    await rm(path.join(entityDir, "id_ed25519"));
    await writeFile(path.join(entityDir, "id_ed25519"), own.id_ed25519);
    await clickPageButton(app, "刷新设备技能");
    await waitFor(() => offers("更新"), "the card back at the first version");
    assert.equal((await entityView()).actionState, "can_update");
    assert.equal(await changeLabel(), "", "no change shown after the roll-back");
  });

  // One more version of Upload Me under review, submitted from its card.
  const submitChange = async (text) => {
    await writeFile(path.join((await entityOfUpload()).libraryPath, "scripts", "run.sh"), `#!/bin/sh\necho ${text}\n`);
    await submitFromCard();
    await waitForToast(app, "1 个技能已提交内容审核，通过后自动上架。");
  };

  const approvals = async () => (await toasts()).filter((text) => text === "Upload Me 审核通过，已在「个人空间」上架。").length;

  test("review: pending for three polls then approved", async () => {
    await cloud.admin("POST", "/faults", { moderation: { pendingPolls: 3, outcome: "approved" } });
    await submitChange("approved later");
    await waitForToast(app, "Upload Me 审核通过，已在「个人空间」上架。");
  });

  test("review: still pending after the last poll says so, and a later check delivers the decision", async () => {
    await cloud.admin("POST", "/faults", { moderation: { pendingPolls: 4, outcome: "approved" } });
    await exec(app, `window.__tarnixHooks.reviewPolls.setMaxAttempts(2); return true;`);
    const before = await approvals();
    await submitChange("still pending");
    await waitForToast(app, "Upload Me 在「个人空间」仍在审核中，审核有结果后会通知你。");
    assert.equal((await toasts()).includes("请求过于频繁，请稍后重试。"), false);
    assert.equal(await approvals(), before);
    await waitFor(
      async () => {
        await app.settle(`return window.__tarnixHooks.reviewPolls.recheck();`, []);
        return (await approvals()) === before + 1;
      },
      "the decision on a later check",
    );
    await exec(app, `window.__tarnixHooks.reviewPolls.setMaxAttempts(null); return true;`);
  });

  test("review: the service's own refusal names the labels and files; a rejected review names its labels", async () => {
    await cloud.admin("POST", "/faults", { moderation: null });
    await cloud.admin("POST", "/faults", {
      method: "POST",
      path: "/v1/workspaces/*/skills/*/versions",
      status: 422,
      code: "MODERATION_REJECTED",
      message: "内容未通过审核",
      details: { labels: ["pornographic_adult"], files: ["scripts/run.sh"] },
    });
    await writeFile(path.join((await entityOfUpload()).libraryPath, "scripts", "run.sh"), "#!/bin/sh\necho refused\n");
    await submitFromCard();
    const refusal = await waitFor(async () => (await toasts()).find((text) => text.includes("scripts/run.sh")), "the refusal with its files");
    assert.match(refusal, /疑似色情内容/);
    await waitForDialog(app, SUBMIT_FORM);
    await exec(app, `document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return true;`);
    await waitForDialogClosed(app, SUBMIT_FORM);

    await cloud.admin("POST", "/faults", { moderation: { pendingPolls: 1, outcome: "rejected", labels: ["pornographic_adult"] } });
    await submitChange("rejected later");
    await waitForToast(app, "Upload Me 未通过「个人空间」的内容审核，请联系管理员查看原因。（疑似色情内容）");
  });

  test("a tool's skill whose upload the service cut off reopens the form with what was typed, says one thing, and leaves no empty skill", async () => {
    await writeSkill(path.join(agentSkillsDir(home, "claude-code"), "cut-short"), {
      name: "Cut Short",
      description: "Cut off half-way",
      files: { "SKILL.md": "---\nname: Cut Short\ndescription: Cut off half-way\n---\n# Cut short\n", "a.md": "# a\n" },
    });
    await clickSidebarEntry(app, "Claude Code");
    await exec(app, `const b = document.querySelector('.device-skills-page button[aria-label="刷新设备技能"]'); if (b && !b.disabled) b.click(); return true;`);
    await waitFor(() => exec(app, `return !!window.__e2e.cardNamed("Cut Short");`), "the card of the skill");
    const errorToasts = async () => (await probes(app)).toasts.filter((toast) => toast.variant === "error").map((toast) => toast.text);
    const errorsBefore = (await errorToasts()).length;
    const fields = () =>
      exec(app, `return { version: document.querySelector(".skill-ingest-dialog input.ingest-dialog__version")?.value ?? null, note: document.querySelector(".skill-ingest-dialog .ingest-dialog__note")?.value ?? null };`);
    const skillsNamed = async () => (await cloud.ok("GET", `/v1/workspaces/${personal}/skills`, { token })).filter((skill) => skill.name === "Cut Short");

    // The service goes away once the skill record is made: neither a file nor the deletion gets through.
    await cloud.admin("POST", "/faults", { faults: [
      { method: "PUT", path: "/v1/blobs/*", drop: true, always: true },
      { method: "DELETE", path: "/v1/workspaces/*/skills/*", drop: true, always: true },
    ] });
    await clickCardButton(app, "Cut Short", "上传");
    await formOpen(FORM);
    const typed = { version: "3.2.1", note: "typed before the cut" };
    await waitFor(async () => {
      await setInput(app, ".skill-ingest-dialog input.ingest-dialog__version", typed.version);
      await setInput(app, ".skill-ingest-dialog .ingest-dialog__note", typed.note);
      const shown = await fields();
      return shown.version === typed.version && shown.note === typed.note;
    }, "the typed fields");
    await confirmForm(FORM, "立即上传");
    await waitFor(async () => (await errorToasts()).length > errorsBefore, "the failure toast");
    await formOpen(FORM);
    assert.deepEqual(await fields(), typed);
    const said = (await errorToasts()).slice(errorsBefore);
    assert.equal(said.length, 1, `one failure: ${said}`);
    assert.doesNotMatch(said[0], /；/);
    assert.deepEqual((await skillsNamed()).map((skill) => skill.latestVersionId), [null], "the empty skill the cut left");

    // The service is back: confirming again uploads the skill, and no empty one stays.
    await cloud.admin("DELETE", "/faults");
    await confirmForm(FORM, "立即上传");
    await waitForToast(app, "Cut Short 已上传到「个人空间」。");
    await waitForDialogClosed(app, FORM);
    const landed = await waitFor(async () => {
      const skills = await skillsNamed();
      return skills.length === 1 && skills[0].latestVersionId !== null && skills;
    }, "one skill with a version");
    const versions = await cloud.ok("GET", `/v1/workspaces/${personal}/skills/${landed[0].id}/versions`, { token });
    assert.deepEqual(versions.map((version) => [version.versionNo, version.releaseNotes]), [["3.2.1", "typed before the cut"]]);
    await waitFor(() => exec(app, `return localStorage.getItem("tarnix.cloud.pendingSkillCleanups") === null;`), "no clean-up left waiting");
  });

  test("a tree holding a file no install could take is refused before it is read, in the page's words", async () => {
    const dir = await writeSkill(path.join(agentSkillsDir(home, "claude-code"), "too-big"), { name: "Too Big", description: "Holds a file too large" });
    // 60 MiB that take no room: a sparse file.
    await writeFile(path.join(dir, "data.dat"), "");
    await truncate(path.join(dir, "data.dat"), 60 * 1024 * 1024);
    await clickSidebarEntry(app, "Claude Code");
    await exec(app, `const b = document.querySelector('.device-skills-page button[aria-label="刷新设备技能"]'); if (b && !b.disabled) b.click(); return true;`);
    await waitFor(() => exec(app, `return !!window.__e2e.cardNamed("Too Big");`), "the card of the large skill");
    const seq = await lastSeq();
    await clickCardButton(app, "Too Big", "上传");
    await waitForToast(app, "技能中有文件超过 50 MiB 上限，上传后无法安装，请精简技能内容后重试（data.dat）");
    assert.deepEqual(await since(seq, "PUT", /^\/v1\/blobs\//), []);
  });

  // The upload checked the files and built its manifest; text pasted into
  // one of them afterwards, while its first transfer waits to be sent
  // again, never leaves: the upload stops when that file is read again, with
  // a text that names it, and no version is made.
  test("a file changed after the upload checked it stops the upload before any of its bytes are sent", async () => {
    const checked = "# Notes\n\nChecked by the upload.\n";
    const pasted = `${checked}Pasted later: pasted-after-the-check\n`;
    await writeSkill(path.join(agentSkillsDir(home, "claude-code"), "late-paste"), {
      name: "Late Paste",
      description: "Changed while it uploads",
      files: { "SKILL.md": "---\nname: Late Paste\ndescription: Changed while it uploads\n---\n# Late paste\n", "notes.md": checked },
    });
    await clickSidebarEntry(app, "Claude Code");
    await exec(app, `const b = document.querySelector('.device-skills-page button[aria-label="刷新设备技能"]'); if (b && !b.disabled) b.click(); return true;`);
    await waitFor(() => exec(app, `return !!window.__e2e.cardNamed("Late Paste");`), "the card of the skill");
    // The file's first transfer is asked to come again in a few seconds: the file changes meanwhile.
    await cloud.admin("POST", "/faults", { faults: [{ method: "PUT", path: `/v1/blobs/${sha256(checked)}`, status: 429, code: "RATE_LIMITED", message: "请求过于频繁，请稍后重试", retryAfter: 5, times: 1 }] });
    const seq = await lastSeq();
    const errorsBefore = (await probes(app)).toasts.filter((toast) => toast.variant === "error").length;
    await clickCardButton(app, "Late Paste", "上传");
    await formOpen(FORM);
    await confirmForm(FORM, "立即上传");
    await waitFor(async () => (await since(seq, "PUT", /^\/v1\/blobs\//)).some((r) => r.path.split("?")[0] === `/v1/blobs/${sha256(checked)}`), "the file's first transfer");
    // The upload reads the skill where the library keeps it.
    const landed = await waitFor(async () => (await library()).find((view) => view.slug === "late-paste" || view.title === "Late Paste"), "the skill in the library");
    await writeFile(path.join(landed.libraryPath, "notes.md"), pasted);
    const said = await waitFor(
      async () => (await probes(app)).toasts.filter((toast) => toast.variant === "error").slice(errorsBefore)[0],
      "the failure toast",
    ).catch(async (error) => {
      throw new Error(`${error.message}; toasts: ${JSON.stringify(await toasts())}`);
    });
    assert.match(said.text, /文件 notes\.md 在检查后已被修改，上传已停止，未发送修改后的内容；请重新检查后再上传/);
    const sent = await recordedRequests(cloud, seq);
    assert.equal(JSON.stringify(sent).includes("pasted-after-the-check"), false, "the pasted text never left");
    // Only the checked bytes went, once, and were asked for again.
    const puts = sent.filter((r) => r.method === "PUT" && [sha256(checked), sha256(pasted)].some((hash) => r.path.split("?")[0] === `/v1/blobs/${hash}`));
    assert.deepEqual(puts.map((r) => [r.path.split("?")[0], r.bodySize]), [[`/v1/blobs/${sha256(checked)}`, Buffer.byteLength(checked)]]);
    assert.equal((await since(seq, "POST", /\/versions$/)).length, 0, "no version made");
  });
});

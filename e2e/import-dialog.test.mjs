// The import dialog of the Personal Skills page in the real app against the
// project's loopback cloud service. A local folder holds four skills: one
// new, one a changed copy of a team skill, one the same as another team
// skill and one a copy of the new one; the rows show those statuses against
// the team space, the selected ones are uploaded into it (the new one's
// credential files named and left out but for the one kept in), and going back or
// closing leaves no staged download behind. A screenshot holding an install
// command is read on the device and resolves its source without asking the
// cloud's recogniser, and when that source cannot be reached it stays listed
// with a retry; a blank one goes to the recogniser (a multipart form through
// the backend) and the source it answers is listed; one read to nothing is
// not sent to the recogniser when the account signs out meanwhile.
// One service and one app start for the file.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdir, readdir, realpath, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { ARTIFACTS_DIR, createHome, launchApp, waitFor } from "./lib/app.mjs";
import { recordedRequests } from "./lib/cloudAccount.mjs";
import { clickFound, clickInDialog, exec, installProbes, waitForCards, waitForDialog, waitForDialogClosed } from "./lib/devicePage.mjs";
import { start as startImportSources } from "./lib/importServers.mjs";
import { ipcCall, libraryRoot, seedStorage, skillMarkdown, writeSkill } from "./lib/deviceWorld.mjs";
import { answerFolderDialog } from "./lib/shell.mjs";
import { clickSidebar, signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "import-e2e@example.com";
const ACCOUNT = "Ivo";
const TEAM = { id: "import-team", name: "Import Team" };
const TITLE = "导入技能";
// The new skill holds files that usually hold credentials.
const SECRETS = {
  ".env": "STRIPE_SECRET_KEY=sk_live_51Hx0import\n",
  id_rsa: "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAAimport\n-----END OPENSSH PRIVATE KEY-----\n",
  ".npmrc": "registry=https://registry.example.com/\n",
};
const SKILLS = {
  fresh: { name: "Fresh", description: "Not in any space yet", body: "# Fresh\n", files: SECRETS },
  "fresh-copy": { name: "Fresh", description: "Not in any space yet", body: "# Fresh\n", files: SECRETS },
  updated: { name: "Updated", description: "Changed here", body: "# Updated, the local edit\n" },
  same: { name: "Same", description: "Already in the team", body: "# Same\n" },
};
const STAGING_PREFIX = "import-";

describe("the import dialog", () => {
  let cloud;
  let sources;
  let home;
  let app;
  let folder;
  const keys = {};

  before(async () => {
    cloud = await startCloud();
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    // The repository the screenshot names, on the loopback archive server.
    sources = await startImportSources();
    sources.addRepo("owner", "repo", { files: { "skills/pictured/SKILL.md": skillMarkdown({ name: "Pictured", description: "From a screenshot" }) } });
    Object.assign(home.env, sources.env);
    folder = path.join(home.root, "found-skills");
    for (const [dir, skill] of Object.entries(SKILLS)) await writeSkill(path.join(folder, dir), skill);
    folder = await realpath(folder);
    // The folder's entries as the backend keys them, so that the team's
    // skills carry the same source keys.
    const catalogue = await ipcCall(home, "fetch_import_source", { source: { kind: "folder", path: folder } });
    for (const entry of catalogue.skills) keys[path.basename(entry.absPath)] = entry.sourceKey;
    assert.deepEqual(Object.keys(keys).sort(), Object.keys(SKILLS).sort());

    const teamSkill = (dir, body) => ({
      workspace: TEAM.id,
      name: SKILLS[dir].name,
      slug: dir,
      createdBy: EMAIL,
      source: { kind: "folder", key: keys[dir] },
      versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMarkdown({ ...SKILLS[dir], body }) }] }],
    });
    await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL, username: ACCOUNT }],
      workspaces: [{ ...TEAM, workspaceType: "team", owner: EMAIL }],
    });
    await cloud.admin("POST", "/seed", {
      skills: [teamSkill("updated", "# Updated, as the team had it\n"), teamSkill("same", SKILLS.same.body)],
    });

    app = await launchApp("import-dialog", { home });
    await seedStorage(app);
    await installProbes(app);
    await signInByEmail(app, EMAIL, ACCOUNT);
  });
  after(async () => {
    if (app) await app.saveScreenshot("import-dialog-end.png").catch(() => undefined);
    if (cloud) {
      await mkdir(ARTIFACTS_DIR, { recursive: true });
      await writeFile(path.join(ARTIFACTS_DIR, "import-dialog.requests.json"), JSON.stringify(await recordedRequests(cloud), null, 1)).catch(() => undefined);
    }
    await app?.close();
    await home?.keepLog("import-dialog");
    await cloud?.stop();
    await sources?.close();
    await home?.remove();
  });

  const dialogText = () =>
    exec(app, `return window.__e2e.norm(document.querySelector(".skill-import .ui-dialog__panel")?.textContent) || null;`);
  const rowStatuses = () =>
    exec(
      app,
      `const out = {};
       for (const row of document.querySelectorAll(".skill-import__rows [data-key]")) {
         const badge = row.querySelector(".skill-import__badge");
         out[row.dataset.key] = [...badge.classList].find((c) => c.startsWith("is-")).slice(3);
       }
       return out;`,
    );
  const stagings = async () => {
    try {
      return (await readdir(path.join(path.dirname(libraryRoot(home)), ".tarnix-staging"))).filter((name) => name.startsWith(STAGING_PREFIX));
    } catch {
      return [];
    }
  };
  const openDialog = async () => {
    await clickSidebar(app, "个人空间");
    await clickFound(
      app,
      `return [...document.querySelectorAll(".personal-skills-page .page-header button")].find((b) => window.__e2e.norm(b.textContent) === arguments[0]) || null;`,
      [TITLE],
      "the import button",
    );
    await waitForDialog(app, TITLE);
  };
  const scanFolder = async () => {
    await clickInDialog(app, TITLE, "文件夹导入");
    await clickFound(app, `return document.querySelector(".skill-import__drop");`, [], "the folder drop zone");
    await answerFolderDialog("^选择文件夹$", folder);
    await waitFor(async () => (await dialogText())?.includes("已选择 1 个文件夹"), "the chosen folder");
    await clickInDialog(app, TITLE, "扫描文件夹");
    await waitFor(async () => Object.keys(await rowStatuses()).length === 4, "the folder's rows");
  };
  // A picture of `text`, drawn by the page and chosen in the dialog's hidden
  // file input.
  const choosePicture = async (text) => {
    await exec(
      app,
      `const canvas = document.createElement("canvas");
       canvas.width = 1400; canvas.height = 200;
       const g = canvas.getContext("2d");
       g.fillStyle = "#ffffff"; g.fillRect(0, 0, canvas.width, canvas.height);
       g.fillStyle = "#000000"; g.font = "600 48px monospace"; g.textBaseline = "middle";
       g.fillText(arguments[0], 40, 100);
       const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
       const input = document.querySelector(".skill-import input[type=file]");
       const files = new DataTransfer();
       files.items.add(new File([blob], "picture.png", { type: "image/png" }));
       input.files = files.files;
       input.dispatchEvent(new Event("change", { bubbles: true }));`,
      [text],
    );
    await waitFor(async () => (await dialogText())?.includes("已添加 1 / 6 张"), "the prepared screenshot");
  };
  const chooseSpace = async (label) => {
    await clickFound(app, `return document.querySelector(".skill-import__space button");`, [], "the target space select");
    await clickFound(
      app,
      `return [...document.querySelectorAll("[role=option]")].find((o) => window.__e2e.norm(o.textContent) === arguments[0]) || null;`,
      [label],
      `the space ${label}`,
    );
  };

  test("a folder's skills show their status in the team space and the chosen ones upload into it", async () => {
    await openDialog();
    await scanFolder();
    await chooseSpace(TEAM.name);
    const expected = { [keys.updated]: "update", [keys.same]: "identical" };
    await waitFor(async () => {
      const statuses = await rowStatuses();
      return statuses[keys.updated] === "update" && statuses[keys.same] === "identical" && !(await dialogText()).includes("正在检查目标空间已有技能");
    }, "the statuses against the team space");
    const statuses = await rowStatuses();
    for (const [key, status] of Object.entries(expected)) assert.equal(statuses[key], status, key);
    // The copy that comes second in the list is the duplicate of the first.
    assert.deepEqual([statuses[keys.fresh], statuses[keys["fresh-copy"]]].sort(), ["duplicate", "new"]);
    const text = await dialogText();
    assert.match(text, /识别到 4 项 · 已选 2 项/);
    assert.match(text, /2 项已选，其中 1 项更新。/);
    // The new skill's credential files are named, each left out unless kept in.
    const credentials = () =>
      exec(
        app,
        `return [...document.querySelectorAll(".skill-import__rows [data-key]")].flatMap((row) =>
           [...row.querySelectorAll(".credential-files__item")].map((item) => [row.querySelector(".skill-import__row-name").textContent, item.dataset.path, item.querySelector("input").checked]));`,
      );
    assert.deepEqual(await credentials(), [["Fresh", ".env", false], ["Fresh", ".npmrc", false], ["Fresh", "id_rsa", false]]);
    await clickFound(app, `return document.querySelector('.credential-files__item[data-path=".npmrc"] input');`, [], "keep .npmrc in");
    await waitFor(async () => (await credentials()).some(([, file, kept]) => file === ".npmrc" && kept), "the ticked box");
    const seq = (await recordedRequests(cloud)).at(-1)?.seq ?? 0;

    await clickInDialog(app, TITLE, "导入 2 项");
    await waitFor(async () => (await dialogText())?.includes("导入结果") && (await dialogText()).includes("2 项已完成"), "the import's result", {
      timeoutMs: 30_000,
    });
    assert.match(await dialogText(), /已提交导入/);

    const state = await cloud.admin("GET", "/state");
    const teamSkills = Object.values(state.skills).filter((skill) => skill.workspaceId === TEAM.id);
    const versionsOf = (skillId) => Object.values(state.versions).filter((version) => version.skillId === skillId);
    const byName = (name) => teamSkills.filter((skill) => skill.name === name);
    assert.equal(byName("Fresh").length, 1, "the new skill once, its copy left out");
    assert.equal(versionsOf(byName("Updated")[0].id).length, 2, "the update as a new version of the team's skill");
    assert.equal(versionsOf(byName("Same")[0].id).length, 1, "the identical skill untouched");
    // Only the credential file kept in went up; nothing of the others reached the service.
    const [freshVersion] = versionsOf(byName("Fresh")[0].id);
    assert.deepEqual(freshVersion.manifest.files.map((file) => file.path).sort(), [".npmrc", "SKILL.md"]);
    const sent = JSON.stringify(await recordedRequests(cloud, seq));
    assert.equal(sent.includes("sk_live_"), false, "the .env's key is not sent");
    for (const file of [".env", "id_rsa"]) {
      const hash = createHash("sha256").update(SECRETS[file]).digest("hex");
      assert.equal(sent.includes(hash), false, `${file} is not sent`);
    }

    await clickInDialog(app, TITLE, "查看空间");
    await waitForDialogClosed(app, TITLE);
    // The team's page, with the new skill beside the two it had.
    await waitForCards(app, ["Fresh", "Same", "Updated"], "the team space's skills");
    assert.deepEqual(await stagings(), []);
  });

  test("going back and closing leave no staged download behind", async () => {
    await openDialog();
    await scanFolder();
    await clickInDialog(app, TITLE, "上一步");
    await waitFor(async () => (await dialogText())?.includes("扫描文件夹"), "the first step again");
    await clickFound(app, `return document.querySelector(".skill-import .ui-dialog__close");`, [], "the close mark");
    await waitForDialogClosed(app, TITLE);
    assert.deepEqual(await stagings(), []);
  });

  test("a screenshot with an install command is read on the device, without the cloud's recogniser", async () => {
    const since = (await recordedRequests(cloud)).at(-1)?.seq ?? 0;
    await openDialog();
    await choosePicture("npx skills add owner/repo");
    await clickInDialog(app, TITLE, "导入图片");
    await waitFor(async () => (await dialogText())?.includes("GitHub · owner/repo"), "the recognised source's rows", { timeoutMs: 30_000 });
    const text = await dialogText();
    assert.match(text, /Pictured/);
    assert.match(text, /已使用本地识别，截图未上传。/);
    assert.equal((await stagings()).length, 1, "the download staged while its rows are shown");
    const recognitions = (await recordedRequests(cloud, since)).filter((request) => request.path.startsWith("/v1/skill-import/recognize"));
    assert.deepEqual(recognitions, []);

    await clickFound(app, `return document.querySelector(".skill-import .ui-dialog__close");`, [], "the close mark");
    await waitForDialogClosed(app, TITLE);
    await waitFor(async () => (await stagings()).length === 0, "the staged download to go");
  });

  test("a screenshot whose source cannot be reached lists it with a retry, which fetches it once it answers", async () => {
    sources.cutRepo("owner", "repo");
    await openDialog();
    await choosePicture("npx skills add owner/repo");
    await clickInDialog(app, TITLE, "导入图片");
    const failure = () => exec(app, `const row = document.querySelector(".skill-import__failure"); return row ? window.__e2e.norm(row.textContent) : null;`);
    await waitFor(async () => (await failure()) !== null, "the source's failure with its retry", { timeoutMs: 30_000 });
    assert.match(await failure(), /^来源获取失败 · GitHub · owner\/repo.*重试来源$/);
    assert.equal(await exec(app, `return !!document.querySelector(".skill-import input[type=file]");`), false, "the dialog stays past its input step");
    sources.cutRepo("owner", "repo", false);
    await clickFound(app, `return [...document.querySelectorAll(".skill-import__failure button")].find((b) => window.__e2e.norm(b.textContent) === "重试来源");`, [], "重试来源");
    await waitFor(async () => (await dialogText())?.includes("Pictured"), "the source's rows after the retry", { timeoutMs: 30_000 });
    assert.equal(await failure(), null);
    await clickFound(app, `return document.querySelector(".skill-import .ui-dialog__close");`, [], "the close mark");
    await waitForDialogClosed(app, TITLE);
    await waitFor(async () => (await stagings()).length === 0, "the staged download to go");
  });

  test("a screenshot without readable text goes to the cloud's recogniser as a form, whose answer lists its source", async () => {
    const since = (await recordedRequests(cloud)).at(-1)?.seq ?? 0;
    await cloud.admin("POST", "/config", {
      recognizeAnswer: { candidates: [{ name: "Pictured", installCommand: "npx skills add owner/repo" }], warnings: [] },
    });
    try {
      await openDialog();
      // A blank picture: nothing for the device to read.
      await choosePicture("");
      await clickInDialog(app, TITLE, "导入图片");
      await waitFor(async () => (await dialogText())?.includes("GitHub · owner/repo"), "the rows of the source the recogniser found", { timeoutMs: 60_000 });
      // Its rows go into the team space.
      await chooseSpace(TEAM.name);
      const text = await dialogText();
      assert.match(text, /Pictured/);
      assert.equal(text.includes("无法连接云端服务"), false);
      const recognitions = (await recordedRequests(cloud, since)).filter((request) => request.path.startsWith("/v1/skill-import/recognize"));
      assert.equal(recognitions.length, 1, "one recognition request");
      const [recognition] = recognitions;
      assert.equal(recognition.method, "POST");
      assert.match(recognition.headers["content-type"], /^multipart\/form-data; boundary=/);
      assert.equal(recognition.images.length, 1, "the one picture, as an image part");
      assert.match(recognition.images[0], /^[0-9a-f]{64}$/);
      await clickFound(app, `return document.querySelector(".skill-import .ui-dialog__close");`, [], "the close mark");
      await waitForDialogClosed(app, TITLE);
      await waitFor(async () => (await stagings()).length === 0, "the staged download to go");
    } finally {
      await cloud.admin("POST", "/config", { recognizeAnswer: { candidates: [], warnings: [] } });
    }
  });

  test("a screenshot read to nothing on the device is not sent once the account has signed out", async () => {
    const since = (await recordedRequests(cloud)).at(-1)?.seq ?? 0;
    await openDialog();
    await choosePicture("The weather is mild and the tea is warm");
    const before = await exec(app, `return (window.__tarnixBridgeCalls ?? []).length;`);
    // The account signs out (as announced by another window) while the
    // picture is being read.
    await exec(
      app,
      `[...document.querySelectorAll(".skill-import__buttons button")].find((b) => window.__e2e.norm(b.textContent) === "导入图片").click();
       await window.__TARNIX__.emit("auth://changed", { session: null });`,
    );
    await waitFor(
      () => exec(app, `return window.__e2e.norm(document.querySelector(".personal-skills-page")?.textContent).includes("登录后查看个人空间");`),
      "the signed-out page",
    );
    const reading = () =>
      exec(app, `return (window.__tarnixBridgeCalls ?? []).slice(arguments[0]).filter((c) => c.name === "ocr_extract_text" || c.name === "resolve_import_sources");`, [before]);
    const read = await waitFor(async () => {
      const calls = await reading();
      return calls.length > 0 && calls.every((call) => call.settledAt !== undefined) ? calls : null;
    }, "the picture read on the device");
    assert.ok(read.some((call) => call.name === "ocr_extract_text"));
    const recognitions = (await recordedRequests(cloud, since)).filter((request) => request.path.startsWith("/v1/skill-import/recognize"));
    assert.deepEqual(recognitions, []);
  });
});

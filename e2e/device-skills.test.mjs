// The Device Skills page against the real backend: what it lists for three
// agent tools, a project and the library; what its actions change on disk;
// and that a skill's files are shown without running anything they hold.
import assert from "node:assert/strict";
import { lstat, mkdir, readFile, readdir, readlink, rename, rm, symlink, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import {
  cardNames,
  cardText,
  chooseCardMenuItem,
  chooseScopeList,
  clickCardButton,
  clickInDialog,
  clickPageButton,
  clickSidebarEntry,
  exec,
  installProbes,
  probes,
  sidebarCount,
  waitForCards,
  waitForDialog,
  waitForDialogClosed,
  waitForToast,
} from "./lib/devicePage.mjs";
import { createDeviceWorld, ipcCall, listLibrary, seedStorage, skillMarkdown, writeSkill } from "./lib/deviceWorld.mjs";
import { setInput } from "./lib/signIn.mjs";

const BAD_HEALTH = ["自动对齐失败", "项目副本已修改", "项目与本机冲突", "项目目录缺失"];

// Launches the app on a fresh home holding the device world, with the
// world's project as this device's scan source and the page's probes on.
async function launchOnWorld(name) {
  const home = await createHome();
  const world = await createDeviceWorld(home);
  const app = await launchApp(name, { home });
  await seedStorage(app, { sources: world.sources });
  await installProbes(app);
  return { home, world, app };
}

async function closeAll(ctx) {
  await ctx?.app?.close();
  await ctx?.home?.remove();
}

async function isLinkTo(file, target) {
  const stat = await lstat(file);
  return stat.isSymbolicLink() && (await readlink(file)) === target;
}

async function isRealDir(file) {
  try {
    const stat = await lstat(file);
    return stat.isDirectory();
  } catch {
    return false;
  }
}

async function exists(file) {
  try {
    await lstat(file);
    return true;
  } catch {
    return false;
  }
}

// Asserts the toast `text` appeared only after the `command` call made
// before it had answered successfully.
async function assertToastAfter(app, text, command) {
  const toast = await waitForToast(app, text);
  const call = await waitFor(async () => {
    const calls = (await probes(app)).calls.filter((c) => c.name === command && c.startedAt <= toast.at);
    const last = calls.at(-1);
    return last && last.settledAt !== undefined ? last : null;
  }, `${command} to be called and answer`);
  assert.equal(call.ok, true, `${command} succeeded: ${call.error ?? ""}`);
  assert.ok(toast.at >= call.settledAt, `the toast "${text}" came only after ${command} answered`);
  return { toast, call };
}

// Waits until every bridge call of the page has answered.
function waitForIdle(app) {
  return waitFor(async () => (await probes(app)).calls.every((call) => call.settledAt !== undefined), "the page to be idle");
}

// Puts what `write` makes in place of `target` in two renames, once the
// page is idle: the backend heals a missing link and forgets a missing
// project copy when it lists the library, so `target` is never missing
// for longer than that. `write` gets a path in `staging`, outside every
// scanned tree.
async function replaceOnDisk(app, staging, target, write) {
  await waitForIdle(app);
  const fresh = path.join(staging, "replacement");
  const old = path.join(staging, "replaced");
  await write(fresh);
  await rename(target, old);
  await rename(fresh, target);
  await rm(old, { recursive: true, force: true });
}

// The library id of the skill `slug`, as ipc-call lists it from the
// database alone.
async function libraryId(home, slug) {
  const listed = await ipcCall(home, "list_library_skills", { refreshStatus: false, ownerUserId: null, visibleWorkspaceIds: null });
  const found = listed.find((view) => view.slug === slug);
  assert.ok(found, `${slug} in the library`);
  return found.id;
}

async function refreshPage(app) {
  const before = (await probes(app)).calls.filter((c) => c.name === "scan_agents").length;
  await clickPageButton(app, "刷新设备技能");
  await waitFor(
    async () => (await probes(app)).calls.filter((c) => c.name === "scan_agents" && c.settledAt).length > before,
    "the rescan",
  );
}

// The whole text of the dialog titled `title`, or null.
function dialogText(app, title) {
  return exec(
    app,
    `const dialogs = [...document.querySelectorAll(".ui-dialog")];
     const dialog = dialogs.find((d) => window.__e2e.norm(d.querySelector(".ui-dialog__title")?.textContent) === arguments[0]);
     return dialog ? window.__e2e.norm(dialog.textContent) : null;`,
    [title],
  );
}

// Waits until the card `name` shows (or, with `present` false, no longer shows) `text`.
function waitForCardText(app, name, text, present = true) {
  return waitFor(async () => {
    const shown = await cardText(app, name);
    return shown !== null && shown.includes(text) === present;
  }, `${name} ${present ? "to show" : "to drop"} ${text}`);
}

describe("the Device Skills page lists the device's skills", () => {
  let ctx;
  before(async () => {
    ctx = await launchOnWorld("device-skills-list");
  });
  after(() => closeAll(ctx));

  test("each skill once in the library, tool and project views, with the sidebar counts", async () => {
    const { app } = ctx;
    await clickSidebarEntry(app, "全局");
    // The library view: library entities only, with or without deployments.
    await waitForCards(app, ["meeting-notes", "code-review", "api-docs"], "the library view");
    assert.equal(await sidebarCount(app, "全局"), 3);

    // Tool views: the tool's own skills and the library skills deployed to it;
    // the dangling link and the link out of the tool's tree are no skills.
    const tools = [
      ["Claude Code", ["meeting-notes", "pdf-tools"]],
      ["Codex", ["csv-cleaner"]],
      ["Gemini CLI", ["web-search", "hostile-notes"]],
    ];
    for (const [tool, names] of tools) {
      await clickSidebarEntry(app, tool);
      await waitForCards(app, names, `the ${tool} view`);
      assert.equal(await sidebarCount(app, tool), names.length, `the count of ${tool}`);
    }

    // The project view: its own skill and the library skill's copy, listed once.
    await chooseScopeList(app, "项目");
    await waitFor(async () => (await sidebarCount(app, "atlas-web")) === 2, "the project's count");
    await clickSidebarEntry(app, "atlas-web");
    await waitForCards(app, ["api-docs", "deploy-checklist"], "the project view");
    for (const name of ["api-docs", "deploy-checklist"]) {
      const text = await cardText(app, name);
      for (const badge of BAD_HEALTH) assert.ok(!text.includes(badge), `${name} shows no "${badge}"`);
    }
    await chooseScopeList(app, "工具");
  });

  test("a skill written into an agent's directory shows up without a reload", async () => {
    const { app, world } = ctx;
    await clickSidebarEntry(app, "Gemini CLI");
    await waitForCards(app, ["web-search", "hostile-notes"], "the Gemini CLI view");
    await app.session.execute(`window.__e2eDocument = "kept";`);
    await writeSkill(path.join(world.dirs.gemini, "image-resize"), {
      name: "image-resize",
      description: "Resize and compress images for the web.",
    });
    // The backend reports after ~3 s of quiet; the page rescans 240 ms later.
    await waitFor(async () => (await cardNames(app)).includes("image-resize"), "the new skill's card", { timeoutMs: 30_000 });
    await waitForCards(app, ["web-search", "hostile-notes", "image-resize"], "the Gemini CLI view after the change");
    assert.equal(await sidebarCount(app, "Gemini CLI"), 3);
    assert.equal(await app.session.execute(`return window.__e2eDocument;`), "kept");
  });

  test("a library skill's display name is edited from its menu", async () => {
    const { app, home } = ctx;
    const title = "编辑展示信息";
    await clickSidebarEntry(app, "全局");
    await waitForCards(app, ["meeting-notes", "code-review", "api-docs"], "the library view");
    await chooseCardMenuItem(app, "api-docs", title);
    await waitForDialog(app, title);
    await setInput(app, ".skill-ingest-dialog .skill-ingest-dialog__name", "API 手册");
    await clickInDialog(app, title, "保存");
    await assertToastAfter(app, "「API 手册」的展示信息已更新。", "set_library_skill_display_metadata");
    await waitForDialogClosed(app, title);
    await waitForCards(app, ["meeting-notes", "code-review", "API 手册"], "the library view after the edit");
    const entity = (await listLibrary(home)).find((view) => view.slug === "api-docs");
    assert.equal(entity.displayName, "API 手册");
  });
});

describe("the Device Skills page's actions change the disk", () => {
  let ctx;
  before(async () => {
    ctx = await launchOnWorld("device-skills-actions");
  });
  after(() => closeAll(ctx));

  test("deploying a library skill to two tools and the project, then removing one", async () => {
    const { app, world } = ctx;
    const library = path.join(world.dirs.library, "code-review");
    await clickSidebarEntry(app, "全局");
    await waitForCards(app, ["meeting-notes", "code-review", "api-docs"], "the library view");

    await chooseCardMenuItem(app, "code-review", "安装到其他工具");
    await waitForDialog(app, "安装「code-review」");
    await clickInDialog(app, "安装「code-review」", "Codex");
    await clickInDialog(app, "安装「code-review」", "Gemini CLI");
    await clickInDialog(app, "安装「code-review」", "确认安装");
    const { call } = await assertToastAfter(app, "已将「code-review」安装到 2 个工具。", "add_library_skill_deployment");
    assert.deepEqual(call.args.targetProjectRoots, []);
    assert.equal(call.args.replaceConflicts, false);
    await waitForDialogClosed(app, "安装「code-review」");
    assert.ok(await isLinkTo(path.join(world.dirs.codex, "code-review"), library));
    assert.ok(await isLinkTo(path.join(world.dirs.gemini, "code-review"), library));

    await chooseCardMenuItem(app, "code-review", "安装到项目");
    await waitForDialog(app, "安装「code-review」");
    await clickInDialog(app, "安装「code-review」", "atlas-web");
    await clickInDialog(app, "安装「code-review」", "确认安装");
    await waitForToast(app, "已将「code-review」安装到 1 个工具。");
    const copy = path.join(world.project, ".agents", "skills", "code-review");
    assert.ok(await isRealDir(copy), "the project holds a copy, not a link");
    assert.equal(await readFile(path.join(copy, "SKILL.md"), "utf8"), await readFile(path.join(library, "SKILL.md"), "utf8"));

    // Another client beside the app switches the Codex link to a copy and
    // back; after a refresh the page shows the copy, then the link, healthy.
    const views = await listLibrary(ctx.home);
    const codex = views
      .find((view) => view.slug === "code-review")
      .deployments.find((deployment) => deployment.toolType === "codex");
    await clickSidebarEntry(app, "Codex");
    for (const mode of ["copy", "symlink"]) {
      await ipcCall(ctx.home, "switch_deployment_mode", { librarySkillId: codex.librarySkillId, deploymentId: codex.id, mode });
      const target = path.join(world.dirs.codex, "code-review");
      assert.ok(mode === "copy" ? await isRealDir(target) : await isLinkTo(target, library), `the Codex target is a ${mode}`);
      const scans = await app.session.execute(`return window.__tarnixBridgeCalls.filter((c) => c.name === "list_library_skills" && c.ok).length;`);
      await clickPageButton(app, "刷新设备技能");
      await waitFor(
        () => app.session.execute(`return window.__tarnixBridgeCalls.filter((c) => c.name === "list_library_skills" && c.ok).length > arguments[0];`, [scans]),
        "the library listed again",
      );
      const shown = await waitFor(async () => ((await cardNames(app)).includes("code-review") ? cardText(app, "code-review") : null), "code-review in Codex");
      for (const badge of BAD_HEALTH) assert.ok(!shown.includes(badge), `the ${mode} shows no "${badge}"`);
      const listed = (await listLibrary(ctx.home)).find((view) => view.slug === "code-review");
      assert.deepEqual(
        listed.deployments.filter((d) => d.toolType === "codex").map((d) => [d.mode, d.healthStatus]),
        [[mode, "ok"]],
      );
    }

    // Every view shows the skill without a bad health mark.
    for (const tool of ["Codex", "Gemini CLI"]) {
      await clickSidebarEntry(app, tool);
      await waitFor(async () => (await cardNames(app)).includes("code-review"), `code-review in ${tool}`);
    }
    await chooseScopeList(app, "项目");
    await clickSidebarEntry(app, "atlas-web");
    await waitFor(async () => (await cardNames(app)).includes("code-review"), "code-review in the project");
    const text = await cardText(app, "code-review");
    for (const badge of BAD_HEALTH) assert.ok(!text.includes(badge), `code-review shows no "${badge}"`);
    await chooseScopeList(app, "工具");

    // Uninstalling in one tool's view removes only that tool's link.
    await clickSidebarEntry(app, "Gemini CLI");
    await chooseCardMenuItem(app, "code-review", "卸载");
    await assertToastAfter(app, "已移除「code-review」的安装。", "remove_deployment");
    assert.equal(await exists(path.join(world.dirs.gemini, "code-review")), false);
    assert.ok(await isLinkTo(path.join(world.dirs.codex, "code-review"), library));
    await waitFor(async () => !(await cardNames(app)).includes("code-review"), "code-review to leave the Gemini CLI view");
  });

  test("a replaced link is resolved in each of the three ways", async () => {
    const { app, world, home } = ctx;
    const library = path.join(world.dirs.library, "code-review");
    const target = path.join(world.dirs.codex, "code-review");
    const original = await readFile(path.join(library, "SKILL.md"), "utf8");
    const replacement = skillMarkdown({ name: "code-review", description: "Edited by hand in the tool's directory." });
    await clickSidebarEntry(app, "全局");
    await waitFor(async () => (await cardNames(app)).includes("code-review"), "code-review in the library view");

    // keep_both keeps the replaced directory beside the link under a visible
    // name, and the toast says where.
    const escaped = world.dirs.codex.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    const keptToast = new RegExp(`^已恢复「code-review」的软链，原内容保留在 ${escaped}/(code-review-replaced-backup-[0-9a-f]{8})。$`);
    // use_library moves the replaced directory to the Trash, and says so.
    const trashedToast = /^已使用本机版本恢复「code-review」的软链，原内容已移到废纸篓：\/.+\/Trash\/files\/code-review[^/]*。$/;
    // [choice, toast, the link is back afterwards]
    const cases = [
      ["使用本机版本并覆盖目标", trashedToast, true],
      ["保留两者并重建软链", keptToast, true],
      ["保留目标并移除安装", "已保留「code-review」的目标并移除安装。", false],
    ];
    for (const [choice, toast, linked] of cases) {
      // Something replaced the link by a real directory.
      await replaceOnDisk(app, home.root, target, async (dir) => {
        await mkdir(dir);
        await writeFile(path.join(dir, "SKILL.md"), replacement);
      });
      await refreshPage(app);
      await chooseCardMenuItem(app, "code-review", "处理链接冲突");
      await waitForDialog(app, "处理被替换的软链");
      await clickInDialog(app, "处理被替换的软链", choice);
      await clickInDialog(app, "处理被替换的软链", "处理链接冲突");
      const shown = await assertToastAfter(app, toast, "resolve_library_link_replaced");
      await waitForDialogClosed(app, "处理被替换的软链");
      assert.equal(await isLinkTo(target, library), linked, `after "${choice}" the link is ${linked ? "back" : "gone"}`);
      assert.equal(await readFile(path.join(library, "SKILL.md"), "utf8"), original, "the library keeps its content");
      if (toast === keptToast) {
        // The replaced directory stands where the toast says, whole; the
        // user then takes it elsewhere.
        const kept = path.join(world.dirs.codex, keptToast.exec(shown.toast.text)[1]);
        assert.equal(await readFile(path.join(kept, "SKILL.md"), "utf8"), replacement);
        await rm(kept, { recursive: true });
      }
    }
    // After keep_target the tool keeps its own directory.
    assert.ok(await isRealDir(target));
    assert.equal(await readFile(path.join(target, "SKILL.md"), "utf8"), replacement);
    // Nothing is left hidden in the tool's directory.
    const hidden = (await readdir(world.dirs.codex)).filter((entry) => entry.startsWith(".tarnix-"));
    assert.deepEqual(hidden, []);
  });

  test("a project copy is pulled back and pushed again", async () => {
    const { app, world, home } = ctx;
    const library = path.join(world.dirs.library, "api-docs", "SKILL.md");
    const copy = path.join(world.project, ".agents", "skills", "api-docs");
    await chooseScopeList(app, "项目");
    await clickSidebarEntry(app, "atlas-web");
    await waitFor(async () => (await cardNames(app)).includes("api-docs"), "api-docs in the project view");

    // Edited in the project: marked, and "提交" pulls the edit into the library.
    const edited = `${await readFile(path.join(copy, "SKILL.md"), "utf8")}\nEdited in the project.\n`;
    await writeFile(path.join(copy, "SKILL.md"), edited);
    await refreshPage(app);
    await waitForCardText(app, "api-docs", "项目副本已修改");
    await clickCardButton(app, "api-docs", "提交");
    await assertToastAfter(app, "已将「api-docs」收回本机。", "pull_project_deployment");
    assert.equal(await readFile(library, "utf8"), edited);
    await waitForCardText(app, "api-docs", "项目副本已修改", false);

    // The copy gone (a stray file in its place): marked, and pushed again.
    await replaceOnDisk(app, home.root, copy, (file) => writeFile(file, "not a skill\n"));
    await refreshPage(app);
    await waitForCardText(app, "api-docs", "项目目录缺失");
    await chooseCardMenuItem(app, "api-docs", "重新安装到项目");
    await assertToastAfter(app, "已推送「api-docs」到项目。", "push_project_deployment");
    assert.ok(await isRealDir(copy));
    assert.equal(await readFile(path.join(copy, "SKILL.md"), "utf8"), edited);
    await waitForCardText(app, "api-docs", "项目目录缺失", false);
    await chooseScopeList(app, "工具");
  });

  test("credential files added to a library skill stay out of its copy in a git project until chosen", async () => {
    const { app, world, home } = ctx;
    const entity = path.join(world.dirs.library, "api-docs");
    const copy = path.join(world.project, ".agents", "skills", "api-docs");
    const git = path.join(world.project, ".git");
    await mkdir(git, { recursive: true });
    await writeFile(path.join(git, "HEAD"), "ref: refs/heads/main\n");
    try {
      await chooseScopeList(app, "项目");
      await clickSidebarEntry(app, "atlas-web");
      await waitFor(async () => (await cardNames(app)).includes("api-docs"), "api-docs in the project view");

      // The library skill gains a ".env" and a new text: the routine refresh
      // brings the text, not the file, and the card says which and why.
      await writeFile(path.join(entity, ".env"), "API_TOKEN=tok_4f9a8b7c6d5e\n");
      const second = `${await readFile(path.join(entity, "SKILL.md"), "utf8")}\nSecond text.\n`;
      await writeFile(path.join(entity, "SKILL.md"), second);
      await refreshPage(app);
      await waitForCardText(app, "api-docs", "凭据文件未复制");
      assert.equal(await readFile(path.join(copy, "SKILL.md"), "utf8"), second);
      await assert.rejects(lstat(path.join(copy, ".env")), { code: "ENOENT" });
      // The pointer comes over the badge.
      await exec(
        app,
        `window.__e2e.cardNamed(arguments[0]).querySelector(".skill-card__held-back")
           .dispatchEvent(new PointerEvent("pointerover", { bubbles: true, pointerType: "mouse" }));`,
        ["api-docs"],
      );
      const tip = await waitFor(
        () => exec(app, `return window.__e2e.norm(document.querySelector("[role=tooltip]")?.textContent) || null;`),
        "the badge's tooltip",
      );
      assert.ok(tip.includes("Git 工作区") && tip.includes(".env（含机密配置）"), tip);

      // A push (through ipc-call, beside the app) holds them back too: a key
      // added with a third text.
      await mkdir(path.join(entity, "keys"), { recursive: true });
      await writeFile(path.join(entity, "keys", "id_ed25519"), "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk\n-----END OPENSSH PRIVATE KEY-----\n");
      const third = `${second}Third text.\n`;
      await writeFile(path.join(entity, "SKILL.md"), third);
      const pushed = await ipcCall(home, "push_project_deployment", { librarySkillId: await libraryId(home, "api-docs"), projectRoot: world.project });
      assert.equal(pushed.status, "ok");
      assert.equal(await readFile(path.join(copy, "SKILL.md"), "utf8"), third);
      await assert.rejects(lstat(path.join(copy, ".env")), { code: "ENOENT" });
      await assert.rejects(lstat(path.join(copy, "keys")), { code: "ENOENT" });

      // Chosen from the card's menu: both are copied, and the card no longer says so.
      await refreshPage(app);
      await chooseCardMenuItem(app, "api-docs", "复制保留的凭据文件…");
      await waitForDialog(app, "复制凭据文件到项目");
      await clickInDialog(app, "复制凭据文件到项目", "仍然复制");
      await assertToastAfter(app, "已将凭据文件复制到「api-docs」的项目副本", "allow_project_copy_credentials");
      assert.equal(await readFile(path.join(copy, ".env"), "utf8"), "API_TOKEN=tok_4f9a8b7c6d5e\n");
      assert.ok(await readFile(path.join(copy, "keys", "id_ed25519"), "utf8"));
      await waitForCardText(app, "api-docs", "凭据文件未复制", false);
    } finally {
      await rm(git, { recursive: true, force: true });
      await chooseScopeList(app, "工具");
    }
  });

  test("a plain skill is copied to another tool, and one is uninstalled", async () => {
    const { app, world } = ctx;
    await clickSidebarEntry(app, "Claude Code");
    await waitFor(async () => (await cardNames(app)).includes("pdf-tools"), "pdf-tools in the Claude Code view");
    await chooseCardMenuItem(app, "pdf-tools", "安装到其他工具");
    await waitForDialog(app, "安装技能");
    await clickInDialog(app, "安装技能", "Codex");
    await clickInDialog(app, "安装技能", "复制");
    await assertToastAfter(app, "已将「pdf-tools」复制到 1 个目标。", "copy_skill_to_agents");
    const copied = path.join(world.dirs.codex, "pdf-tools");
    assert.ok(await isRealDir(copied));
    assert.equal(
      await readFile(path.join(copied, "scripts", "count_pages.py"), "utf8"),
      await readFile(path.join(world.dirs.claude, "pdf-tools", "scripts", "count_pages.py"), "utf8"),
    );

    await clickSidebarEntry(app, "Codex");
    await waitFor(async () => (await cardNames(app)).includes("csv-cleaner"), "csv-cleaner in the Codex view");
    await chooseCardMenuItem(app, "csv-cleaner", "卸载");
    await waitForDialog(app, "卸载技能");
    await clickInDialog(app, "卸载技能", "卸载");
    await assertToastAfter(app, "已卸载「csv-cleaner」。", "uninstall_skills");
    assert.equal(await exists(path.join(world.dirs.codex, "csv-cleaner")), false);
    await waitFor(async () => !(await cardNames(app)).includes("csv-cleaner"), "csv-cleaner to leave the Codex view");
    assert.ok(await isRealDir(path.join(world.dirs.codex, "pdf-tools")), "the copy stays");
  });

  test("a link another skills tool re-pointed at its own folder is taken into the library", async () => {
    const { app, world, home } = ctx;
    const slot = path.join(world.dirs.claude, "meeting-notes");
    const theirs = path.join(home.root, ".otherstore", "meeting-notes");
    const theirMarkdown = skillMarkdown({ name: "meeting-notes", description: "The other tool's version." });
    await mkdir(path.dirname(theirs), { recursive: true });
    await writeSkill(theirs, {
      name: "meeting-notes",
      description: "The other tool's version.",
      files: { "notes/agenda.md": "# Agenda\n" },
    });
    const storeBefore = await readdir(theirs, { recursive: true });
    // The other tool re-points the slot's link at its own folder.
    await replaceOnDisk(app, home.root, slot, async (link) => symlink(theirs, link));
    await clickSidebarEntry(app, "全局");
    await refreshPage(app);
    await waitForCardText(app, "meeting-notes", "已被其他工具替换");

    await chooseCardMenuItem(app, "meeting-notes", "处理链接冲突");
    await waitForDialog(app, "处理被替换的软链");
    await waitFor(
      async () =>
        (await dialogText(app, "处理被替换的软链"))?.includes(
          `「meeting-notes」在 ${slot} 的软链已被其他技能工具改为指向 ${theirs}，请选择处置方式。`,
        ),
      "the dialog to say where the link leads",
    );
    await clickInDialog(app, "处理被替换的软链", "将该目录纳入技能库并改用它");
    await clickInDialog(app, "处理被替换的软链", "处理链接冲突");
    const adopted = path.join(world.dirs.library, "meeting-notes-2");
    await assertToastAfter(app, `已将「meeting-notes」在其他工具中的目录纳入技能库：${adopted}。`, "resolve_library_link_replaced");
    await waitForDialogClosed(app, "处理被替换的软链");

    // The slot links to the library's copy; the other tool's folder is as it was.
    assert.ok(await isLinkTo(slot, adopted));
    assert.equal(await readFile(path.join(adopted, "SKILL.md"), "utf8"), theirMarkdown);
    assert.equal(await readFile(path.join(theirs, "SKILL.md"), "utf8"), theirMarkdown);
    assert.deepEqual(await readdir(theirs, { recursive: true }), storeBefore);
    const listed = await listLibrary(home);
    const taken = listed.find((view) => view.relPath === "meeting-notes-2");
    assert.ok(taken, "the library lists the skill taken in");
    assert.deepEqual(
      taken.deployments.map((d) => [d.targetPath, d.healthStatus]),
      [[slot, "ok"]],
    );
    const own = listed.find((view) => view.relPath === "meeting-notes");
    assert.ok(own, "the skill the slot belonged to stays in the library");
    assert.ok(!own.deployments.some((d) => d.targetPath === slot));
    await waitForCardText(app, "meeting-notes", "已被其他工具替换", false);
  });
});

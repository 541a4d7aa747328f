// The Personal Skills page in the real app against the project's loopback
// cloud service: the sign-in prompt while signed out; signed in, the skills
// of the personal space as cards (one without a version says why and is
// removed from the space), installed through a card's menu into two
// agent tools (checked on disk and on the service's request record), an
// installation that meets a same-named skill of the user's own in a tool
// and overwrites it on confirmation, removing installed targets from a
// card (each removal reported to the service), and removing skills from
// the space: detached (kept as a local
// library skill) and purged (gone from the service and the disk).
// Publishing to two teams where one already holds the slug with other
// content: the other team gets its version once, and the overwrite question
// names and re-sends to the clashing team alone.
// The installed skill also goes to a project through the Device Skills page.
// With the test hooks off, the Device Skills page's add-skill dialog adds a
// space's skill to the tool shown and, in the project scope, to the project.
// One service and one app start for the file.
import assert from "node:assert/strict";
import { lstat, mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { ARTIFACTS_DIR, createHome, launchApp, waitFor } from "./lib/app.mjs";
import { recordedRequests } from "./lib/cloudAccount.mjs";
import { cardNames, chooseCardMenuItem, chooseScopeList, clickFound, clickPageButton, clickSidebarEntry, clickInDialog, exec, installProbes, probes, waitForCards, waitForDialog, waitForDialogClosed, waitForToast } from "./lib/devicePage.mjs";
import { agentInstanceId, agentSkillsDir, ipcCall, libraryRoot, registerLibrary, seedStorage, skillMarkdown, writeSkill } from "./lib/deviceWorld.mjs";
import { clickSidebar, signInByEmail } from "./lib/signIn.mjs";
import { clickInDetail, waitForDetail, waitForDetailClosed } from "./lib/skillDetail.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "personal-e2e@example.com";
const ACCOUNT = "Pia";
const TOOLS = ["claude-code", "codex"];
const CLOUD_FILES = {
  alpha: { "SKILL.md": skillMarkdown({ name: "Alpha", description: "First skill", body: "# Alpha from the cloud" }), "notes/how.md": "# How\n" },
  beta: { "SKILL.md": skillMarkdown({ name: "Beta", description: "Second skill", body: "# Beta from the cloud" }) },
  gamma: { "SKILL.md": skillMarkdown({ name: "Gamma", description: "Third skill", body: "# Gamma" }) },
};
const NAMES = { alpha: "Alpha", beta: "Beta", gamma: "Gamma" };
const MINE = { name: "beta", description: "my own beta", body: "# My own beta, not the cloud's" };
const TEAMS = { "team-one": "Team One", "team-two": "Team Two" };

const asFiles = (files) => Object.entries(files).map(([p, text]) => ({ path: p, text }));
const exists = (p) => lstat(p).then(() => true, () => false);

describe("the Personal Skills page", () => {
  let cloud;
  let home;
  let app;
  let owner;
  let workspaceId;
  let project;
  const seeded = {};
  before(async () => {
    cloud = await startCloud();
    const answer = await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL, username: ACCOUNT }],
      workspaces: Object.entries(TEAMS).map(([id, name]) => ({ id, name, workspaceType: "team", owner: EMAIL })),
      skills: Object.entries(CLOUD_FILES).map(([slug, files]) => ({
        workspace: `personal:${EMAIL}`,
        name: NAMES[slug],
        slug,
        versions: [{ versionNo: "1.0.0", files: asFiles(files) }],
      })),
    });
    owner = answer.users[0].id;
    workspaceId = answer.users[0].personalWorkspaceId;
    for (const skill of answer.skills) seeded[skill.slug] = skill;
    // Team One already holds a "gamma" of other content.
    await cloud.admin("POST", "/seed", {
      skills: [
        { workspace: "team-one", name: "Gamma of One", slug: "gamma", createdBy: EMAIL, versions: [{ versionNo: "0.1.0", files: asFiles({ "SKILL.md": "# Older gamma\n" }) }] },
        // An upload cut short before its version was made.
        { workspace: `personal:${EMAIL}`, name: "Hollow", slug: "hollow", versions: [] },
      ],
    });

    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    for (const tool of TOOLS) await mkdir(agentSkillsDir(home, tool), { recursive: true });
    project = path.join(home.root, "projects", "atlas-web");
    await mkdir(project, { recursive: true });
    // A library skill of the user's own named "beta", deployed to Claude Code:
    // the cloud's Beta meets it there.
    await writeSkill(path.join(libraryRoot(home), "beta"), MINE);
    const views = await registerLibrary(home, { sources: [{ kind: "project", path: project }], expected: 1 });
    await ipcCall(home, "add_library_skill_deployment", {
      librarySkillId: views[0].id,
      targetInstanceIds: [agentInstanceId(home, "claude-code")],
      targetProjectRoots: [],
      ownerUserId: null,
    });

    app = await launchApp("personal-skills", { home });
    await seedStorage(app, { sources: [{ kind: "project", path: project }] });
    await installProbes(app);
  });
  after(async () => {
    if (app) await app.saveScreenshot("personal-skills-end.png").catch(() => undefined);
    if (cloud) {
      await mkdir(ARTIFACTS_DIR, { recursive: true });
      await writeFile(path.join(ARTIFACTS_DIR, "personal-skills.requests.json"), JSON.stringify(await recordedRequests(cloud), null, 1)).catch(() => undefined);
    }
    await app?.close();
    await home?.keepLog("personal-skills");
    await cloud?.stop();
    await home?.remove();
  });

  const pageText = () => exec(app, `return window.__e2e.norm(document.querySelector(".personal-skills-page")?.textContent);`);
  const installed = (tool, slug, file = "SKILL.md") => path.join(agentSkillsDir(home, tool), slug, file);
  const lastSeq = async () => (await recordedRequests(cloud)).at(-1)?.seq ?? 0;
  const library = () => ipcCall(home, "list_library_skills", { refreshStatus: false, ownerUserId: owner, visibleWorkspaceIds: null });
  const clickChipRemove = (card, tool) =>
    clickFound(
      app,
      `const card = window.__e2e.cardNamed(arguments[0]);
       const button = card && card.querySelector('button[aria-label="' + arguments[1] + '"]');
       return button && !button.disabled ? button : null;`,
      [card, `移除 ${tool} 的部署`],
      `the remove button of ${tool} on ${card}`,
    );
  const chips = (card) =>
    exec(
      app,
      `const card = window.__e2e.cardNamed(arguments[0]);
       return card ? [...card.querySelectorAll(".cloud-install__remove[aria-label]")].map((b) => b.getAttribute("aria-label")) : null;`,
      [card],
    );
  const install = async (name, tools) => {
    await chooseCardMenuItem(app, name, "安装技能");
    const title = `安装 ${name}`;
    await waitForDialog(app, title);
    for (const tool of tools) await clickInDialog(app, title, tool);
    await clickInDialog(app, title, "确认安装");
  };

  test("signed out, the page offers the sign-in", async () => {
    await clickSidebar(app, "个人空间");
    await waitFor(async () => (await pageText())?.includes("登录后查看个人空间"), "the sign-in prompt");
    assert.match(await pageText(), /立即登录/);
  });

  test("signed in, the personal space's skills are listed", async () => {
    await signInByEmail(app, EMAIL, ACCOUNT);
    await clickSidebar(app, "个人空间");
    await waitForCards(app, [...Object.values(NAMES), "Hollow"], "the skills of the personal space");
  });

  test("a skill without a version says why on its card and can be removed from the space", async () => {
    const card = `const card = window.__e2e.cardNamed(arguments[0]);`;
    const hollow = await exec(app, `${card} return card && { text: window.__e2e.norm(card.textContent), trial: !!card.querySelector(".skill-trial-button"), strip: !!card.querySelector('[aria-label="安装到其他工具和项目"]') };`, ["Hollow"]);
    assert.match(hollow.text, /该技能暂无可用版本/);
    assert.deepEqual([hollow.trial, hollow.strip], [false, false]);
    const since = await lastSeq();
    await chooseCardMenuItem(app, "Hollow", "移出个人空间");
    await waitForDialog(app, "从个人空间移出");
    await clickInDialog(app, "从个人空间移出", "仅移出空间");
    await waitForToast(app, "已从个人空间移出 1 个技能。");
    await waitForCards(app, Object.values(NAMES), "the space without Hollow");
    const deleted = (await recordedRequests(cloud, since)).filter((r) => r.method === "DELETE").map((r) => r.path);
    assert.equal(deleted.length, 1);
    assert.match(deleted[0], new RegExp(`^/v1/workspaces/${workspaceId}/skills/[^/]+$`));
  });

  test("installing a skill into two tools from its card's menu", async () => {
    const since = await lastSeq();
    await install("Alpha", ["Claude Code", "Codex"]);
    await waitForToast(app, "Alpha 已安装到当前设备。");
    for (const tool of TOOLS) {
      for (const [file, text] of Object.entries(CLOUD_FILES.alpha)) {
        assert.equal(await readFile(installed(tool, "alpha", file), "utf8"), text, `${tool} ${file}`);
      }
    }
    // The installations are reported in the background, after the toast.
    const reported = async () => {
      const posted = (await recordedRequests(cloud, since)).filter((r) => r.method === "POST");
      const made = posted.filter((r) => r.path === `/v1/workspaces/${workspaceId}/skills/${seeded.alpha.id}/installations`);
      const acks = posted.filter((r) => r.path.endsWith("/ack"));
      return made.length >= 2 && acks.length >= 2 && { made, acks };
    };
    const { made, acks } = await waitFor(reported, "both installations and their acknowledgements on the service");
    assert.deepEqual(made.map((r) => r.body.instanceId).sort(), TOOLS.map((tool) => agentInstanceId(home, tool)).sort());
    assert.deepEqual(acks.map((r) => r.body.versionId), [seeded.alpha.latestVersionId, seeded.alpha.latestVersionId]);
    await waitFor(async () => (await chips("Alpha"))?.length === 2, "both tools on Alpha's card");
  });

  test("the installed skill goes to a project from the Device Skills page, and its card shows the project", async () => {
    await clickSidebarEntry(app, "Codex");
    await waitFor(async () => (await cardNames(app)).includes("Alpha"), "Alpha in the Codex view").catch(async (error) => {
      throw new Error(`${error.message}; shown: ${JSON.stringify(await cardNames(app))}`);
    });
    await chooseCardMenuItem(app, "Alpha", "安装到项目");
    await waitForDialog(app, "安装「Alpha」");
    await clickInDialog(app, "安装「Alpha」", "atlas-web");
    await clickInDialog(app, "安装「Alpha」", "确认安装");
    await waitForDialogClosed(app, "安装「Alpha」");
    for (const [file, text] of Object.entries(CLOUD_FILES.alpha)) {
      assert.equal(await readFile(path.join(project, ".agents", "skills", "alpha", file), "utf8"), text, `the project's ${file}`);
    }
    await clickSidebar(app, "个人空间");
    // Two tools and the project; what does not fit on the card's row waits
    // behind its "more" button.
    await waitFor(
      () => exec(app, `return window.__e2e.cardNamed("Alpha")?.querySelectorAll(".cloud-install__measure .cloud-install__chip").length === 3;`),
      "the project among Alpha's targets",
    );
  });

  test("a same-named skill in a tool is overwritten only on confirmation", async () => {
    await install("Beta", ["Claude Code"]);
    await waitForDialog(app, "已有同名技能在工具中");
    // Nothing changed while the question is open.
    assert.match(await readFile(installed("claude-code", "beta"), "utf8"), /My own beta/);
    await clickInDialog(app, "已有同名技能在工具中", "覆盖已有技能");
    await waitForToast(app, "Beta 已安装到当前设备。");
    await waitForDialogClosed(app, "已有同名技能在工具中");
    assert.equal(await readFile(installed("claude-code", "beta"), "utf8"), CLOUD_FILES.beta["SKILL.md"]);
    // The user's own skill stays in the library.
    const mine = (await library()).filter((view) => view.slug === "beta" && !view.attribution);
    assert.equal(mine.length, 1, "the user's own beta is still a library skill");
    assert.match(await readFile(path.join(mine[0].libraryPath, "SKILL.md"), "utf8"), /My own beta/);
  });

  test("removing installed targets from a card, each reported to the service", async () => {
    // The agent instances the service lists Alpha as installed in.
    const onService = async () =>
      Object.values((await cloud.admin("GET", "/state")).installations)
        .filter((installation) => installation.skillId === seeded.alpha.id)
        .map((installation) => installation.instanceId)
        .sort();
    const listed = async (tools) => {
      const expected = tools.map((tool) => agentInstanceId(home, tool)).sort();
      await waitFor(async () => JSON.stringify(await onService()) === JSON.stringify(expected), `the service listing Alpha in ${tools.join(", ") || "no tool"}`);
    };
    await listed(TOOLS);
    await waitFor(async () => (await chips("Alpha"))?.includes("移除 Codex 的部署"), "Codex on the card");
    await clickChipRemove("Alpha", "Codex");
    await waitForToast(app, "已移除 Codex 的部署。");
    assert.equal(await exists(path.join(agentSkillsDir(home, "codex"), "alpha")), false, "Codex's copy is gone");
    assert.ok(await exists(installed("claude-code", "alpha")), "Claude Code's stays");
    await listed(["claude-code"]);
    await waitFor(async () => !(await chips("Alpha"))?.includes("移除 Codex 的部署"), "Codex gone from the card");
    await clickChipRemove("Alpha", "Claude Code");
    await waitForToast(app, "已移除 Claude Code 的部署。");
    assert.equal(await exists(path.join(agentSkillsDir(home, "claude-code"), "alpha")), false, "Claude Code's copy is gone");
    await listed([]);
    await clickChipRemove("Alpha", "atlas-web");
    await waitForToast(app, "已移除 atlas-web 的部署。");
    assert.equal(await exists(path.join(project, ".agents", "skills", "alpha")), false, "the project's copy is gone");
    await waitFor(async () => (await chips("Alpha"))?.length === 0, "no tool left on the card");
  });

  test("removing a skill without deployments from the space keeps it as a local library skill", async () => {
    const since = await lastSeq();
    await chooseCardMenuItem(app, "Alpha", "移出个人空间");
    await waitForDialog(app, "从个人空间移出");
    await clickInDialog(app, "从个人空间移出", "仅移出空间");
    await waitForToast(app, "技能已从空间移出，并作为本地技能保留在库中。");
    await waitForDialogClosed(app, "从个人空间移出");
    await waitForCards(app, ["Beta", "Gamma"], "the space without Alpha");
    const deleted = (await recordedRequests(cloud, since)).filter((r) => r.method === "DELETE").map((r) => r.path);
    assert.deepEqual(deleted, [`/v1/workspaces/${workspaceId}/skills/${seeded.alpha.id}`]);
    const alpha = (await library()).find((view) => view.slug === "alpha");
    assert.ok(alpha, "Alpha is still in the library");
    assert.equal(alpha.attribution, null, "no longer tied to the space");
    for (const [file, text] of Object.entries(CLOUD_FILES.alpha)) {
      assert.equal(await readFile(path.join(alpha.libraryPath, file), "utf8"), text, `the library's ${file}`);
    }
  });

  test("purging a skill from its detail removes it from the service and the disk, and closes the detail", async () => {
    const since = await lastSeq();
    await clickFound(app, `return window.__e2e.cardNamed("Beta");`, [], "Beta's card");
    await waitForDetail(app, "Beta", (s) => s.headings.includes("Beta from the cloud"), "Beta's overview");
    await clickInDetail(app, "移出空间");
    await waitForDialog(app, "从个人空间移出");
    await clickInDialog(app, "从个人空间移出", "彻底删除");
    await waitForToast(app, "已从个人空间移出 1 个技能。");
    await waitForDetailClosed(app);
    await waitForCards(app, ["Gamma"], "the space without Beta");
    const deleted = (await recordedRequests(cloud, since)).filter((r) => r.method === "DELETE").map((r) => r.path);
    assert.deepEqual(deleted, [`/v1/workspaces/${workspaceId}/skills/${seeded.beta.id}`]);
    assert.equal(await exists(path.join(agentSkillsDir(home, "claude-code"), "beta")), false, "the installed copy is gone");
    const views = await library();
    assert.deepEqual(views.filter((view) => view.attribution?.cloudSkillId === seeded.beta.id), [], "the cloud Beta's entity is gone");
    assert.equal(views.filter((view) => view.slug === "beta" && !view.attribution).length, 1, "the user's own beta stays");
  });

  test("publishing to two teams where one holds the slug: the other gets its version once, and only the clashing one is asked and re-sent", async () => {
    const since = await lastSeq();
    const publishes = async () =>
      (await recordedRequests(cloud, since))
        .filter((r) => r.method === "POST" && r.path.endsWith("/skills/publish-from-personal"))
        .map((r) => `${r.path.split("/")[3]}:${r.body.overwrite}`);
    const versionsIn = async (space) => {
      const state = await cloud.admin("GET", "/state");
      const skill = Object.values(state.skills).find((s) => s.workspaceId === space && s.slug === "gamma");
      return skill ? Object.values(state.versions).filter((v) => v.skillId === skill.id).length : 0;
    };
    await chooseCardMenuItem(app, "Gamma", "发布至团队");
    await waitForDialog(app, "发布至团队");
    for (const name of Object.values(TEAMS)) await clickInDialog(app, "发布至团队", name);
    await clickInDialog(app, "发布至团队", "确认发布");
    const question = "目标空间已有同名技能";
    await waitForDialog(app, question);
    await waitForToast(app, "Gamma 已发布到团队，安装后落本机。");
    const asked = await exec(
      app,
      `return window.__e2e.norm([...document.querySelectorAll(".ui-dialog")].find((d) => d.querySelector(".ui-dialog__title")?.textContent === arguments[0])?.textContent);`,
      [question],
    );
    assert.match(asked, /「Gamma」要发布到的空间「Team One」中已有技能「Gamma of One」/);
    assert.doesNotMatch(asked, /Team Two/);
    assert.deepEqual(await publishes(), ["team-two:false"]);

    await clickInDialog(app, question, "覆盖为新版本");
    await waitForDialogClosed(app, question);
    await waitForDialogClosed(app, "发布至团队");
    assert.deepEqual(await publishes(), ["team-two:false", "team-one:true"]);
    assert.deepEqual([await versionsIn("team-one"), await versionsIn("team-two")], [2, 1]);
  });

  test("the Device Skills page adds a space's skill to the tool shown, and in the project scope to the project", async () => {
    const files = {
      "SKILL.md": skillMarkdown({ name: "Delta", description: "Fourth skill", body: "# Delta from the cloud" }),
      "data/table.bin": Buffer.from(Array.from({ length: 2048 }, (_, i) => (i * 37 + 11) % 256)),
    };
    await cloud.admin("POST", "/seed", {
      skills: [{ workspace: `personal:${EMAIL}`, name: "Delta", slug: "delta", versions: [{ versionNo: "1.0.0", files: Object.entries(files).map(([p, bytes]) => ({ path: p, base64: Buffer.from(bytes).toString("base64") })) }] }],
    });
    // The page alone, without the suite's hooks.
    await seedStorage(app, { sources: [{ kind: "project", path: project }], hooks: false });
    await installProbes(app);
    assert.equal(await exec(app, `return window.__tarnixHooks === undefined;`), true, "the test hooks are off");
    const added = async () => (await probes(app)).toasts.filter((toast) => toast.text === "Delta 已添加。").length;
    const deltaCard = `const card = [...document.querySelectorAll(".add-skill-dialog .skill-install-card")].find((c) => c.getAttribute("aria-label") === "Delta");`;
    const addDelta = async () => {
      const before = await added();
      await clickPageButton(app, "添加技能");
      await waitForDialog(app, "添加技能");
      await clickFound(app, `${deltaCard} const add = card?.querySelector(".skill-install-card__add"); return add && !add.disabled ? add : null;`, [], "Delta's add button");
      await waitFor(async () => (await added()) > before, "the toast Delta 已添加。");
    };
    const assertCopied = async (dir, what) => {
      for (const [file, bytes] of Object.entries(files)) assert.deepEqual(await readFile(path.join(dir, "delta", file)), Buffer.from(bytes), `${what}: ${file}`);
    };

    // The reloaded page may redraw its sidebar under the first click.
    await waitFor(async () => {
      const shown = `const entry = document.querySelector(".sidebar [aria-current='page']");
        return !!document.querySelector(".device-skills-page") && !!entry && window.__e2e.norm(entry.textContent).startsWith("Codex");`;
      if (await exec(app, shown)) return true;
      await clickSidebarEntry(app, "Codex");
      return false;
    }, "the Codex view");
    await addDelta();
    await assertCopied(agentSkillsDir(home, "codex"), "Codex");
    assert.equal(await exists(path.join(agentSkillsDir(home, "claude-code"), "delta")), false, "Claude Code is not the tool shown");
    await waitFor(() => exec(app, `${deltaCard} return !!card?.querySelector(".skill-install-card__added");`), "Delta marked added in the Codex view");
    await clickFound(app, `return document.querySelector(".add-skill-dialog .ui-dialog__close");`, [], "the add-skill dialog's close button");
    await waitForDialogClosed(app, "添加技能");

    await chooseScopeList(app, "项目");
    await clickSidebarEntry(app, "atlas-web");
    await addDelta();
    await assertCopied(path.join(project, ".agents", "skills"), "the project");
  });
});

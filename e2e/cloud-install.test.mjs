// A cloud skill brought onto this device in the real app, against the
// project's loopback cloud service: its version (several files, one binary)
// installed into two agent tools of the test home, checked on disk and on
// the service's request record; then the detail view lists the versions and
// the local changes against the base version (an added, a changed and a
// removed file), switches to a newer version seeded on the service and
// rolls back to the first, each checked on disk. A newer version that adds
// scripts is learned by the next sync pass and the card's update asks
// about them first; an edit made while the app is closed is not updated
// over; a copy uninstalled in a tool's view while the service cannot be
// reached leaves its report queued until a later pass delivers it, and the
// other tool's uninstall reports the last one at once. Installing into a
// tool again while the library holds that edit deploys the edit and rewrites
// nothing; an update refused for an edit the card had not shown asks before
// overwriting it, and the edit is kept in a snapshot. A version holding
// names the library ignores (.DS_Store, .git/, node_modules/, build/,
// .claude/) installs without them, reads as up to date, and its newer
// version is offered and taken as an update; a version holding a .env of
// its own replaces the device's, and the page says so with where the
// device's copy is kept; an update to a version without SKILL.md is refused
// before anything is fetched, naming the version, and changes nothing. One
// service for the file, and
// one app start besides the restart of the closed-app edit.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { lstat, mkdir, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickInDialog, chooseCardMenuItem, clickCardButton, clickPageButton, clickSidebarEntry, exec, installProbes, probes, waitForCards, waitForDialog, waitForDialogClosed, waitForToast } from "./lib/devicePage.mjs";
import { agentConfigDir, agentInstanceId, agentSkillsDir, ipcCall, seedStorage } from "./lib/deviceWorld.mjs";
import { clickInDetail, detailState, waitForDetail, waitForDetailClosed } from "./lib/skillDetail.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";
import { buildManifest } from "../tools/dev-cloud/src/records.mjs";

const EMAIL = "install-e2e@example.com";
const TOOLS = ["claude-code", "codex"];
const BINARY = Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 31 + 7) % 256));
const V1 = {
  "SKILL.md": "---\nname: Tidy\ndescription: Keeps things tidy\n---\n\n# Tidy one\n",
  "docs/guide.md": "# Guide\n\nStep by step.\n",
  "data/table.dat": BINARY,
};
const V2 = {
  "SKILL.md": "---\nname: Tidy\ndescription: Keeps things tidy\n---\n\n# Tidy two\n",
  "data/table.dat": BINARY,
  "run.sh": "#!/bin/sh\necho tidy\n",
};
// The newest version: the first's files with a changed guide and one more script.
const V3 = {
  ...V1,
  "docs/guide.md": "# Guide\n\nStep by step, then check.\n",
  "bin/check.sh": "#!/bin/sh\necho checked\n",
  "run.sh": V2["run.sh"],
};
const V4 = { ...V3, "SKILL.md": "---\nname: Tidy\ndescription: Keeps things tidy\n---\n\n# Tidy four\n" };
// A skill published elsewhere with names the library ignores beside its own files.
const NEAT = { "SKILL.md": "---\nname: Neat\ndescription: Tidied by others\n---\n\n# Neat one\n", "docs/build": "a file, not a folder\n" };
const NEAT_IGNORED = {
  ".DS_Store": "finder",
  ".git/config": "[core]\n",
  "node_modules/left/index.js": "module.exports = 1;\n",
  "build/out.txt": "built\n",
  ".claude/settings.json": "{}\n",
};
// A skill whose second version holds no SKILL.md at the top (published
// before the service checked for it); that version waits for its review, so
// the first is the one installed.
const HOLLOW_ONE = { "SKILL.md": "---\nname: Hollow\ndescription: Loses its SKILL.md\n---\n\n# Hollow one\n", "docs/guide.md": "# Guide\n" };
const HOLLOW_TWO = { "docs/SKILL.md": "---\nname: Hollow\n---\n\n# Not at the top\n", "docs/guide.md": "# Guide, two\n" };
const ROLLBACK = "回滚版本";
const RISK = "确认更新含可执行文件的技能";
const OVERWRITE = "继续更新会覆盖本地改动";
const EDITED_WHILE_CLOSED = "# Guide\n\nEdited while the app was closed.\n";
const FOCUS_SPACING_MS = 5 * 60_000;

const asFiles = (files) => Object.entries(files).map(([p, content]) => ({ path: p, ...(typeof content === "string" ? { text: content } : { base64: content.toString("base64") }) }));

describe("cloud skill installation", () => {
  let cloud;
  let home;
  let app;
  let workspaceId;
  let owner;
  let skill;
  let hollow;
  before(async () => {
    cloud = await startCloud();
    const seeded = await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL, username: "Ivy" }],
      skills: [
        { workspace: `personal:${EMAIL}`, name: "Tidy", slug: "tidy", versions: [{ versionNo: "1.0.0", releaseNotes: "first", files: asFiles(V1) }] },
        { workspace: `personal:${EMAIL}`, name: "Neat", slug: "neat", versions: [{ versionNo: "1.0.0", files: asFiles({ ...NEAT, ...NEAT_IGNORED }) }] },
        {
          workspace: `personal:${EMAIL}`,
          name: "Hollow",
          slug: "hollow",
          versions: [
            { versionNo: "1.0.0", files: asFiles(HOLLOW_ONE) },
            { versionNo: "1.1.0", files: asFiles(HOLLOW_TWO), moderationStatus: "pending", pendingPolls: 0 },
          ],
        },
      ],
    });
    hollow = seeded.skills[2];
    workspaceId = seeded.users[0].personalWorkspaceId;
    owner = seeded.users[0].id;
    skill = seeded.skills[0];
    home = await createHome();
    for (const tool of TOOLS) await mkdir(agentSkillsDir(home, tool), { recursive: true });
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    app = await launchApp("cloud-install", { home });
    await seedStorage(app, {});
    await installProbes(app);
    await signInByEmail(app, EMAIL, "Ivy");
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
    await home?.remove();
  });

  const installed = (tool, file) => path.join(agentSkillsDir(home, tool), "tidy", file);
  const requests = async (since = 0) => (await cloud.admin("GET", `/requests?since=${since}`)).requests;
  const lastSeq = async () => (await requests()).at(-1)?.seq ?? 0;
  // The installed copy, read through each agent's skills directory.
  const assertOnDisk = async (files, gone, what) => {
    for (const tool of TOOLS) {
      for (const [file, content] of Object.entries(files)) {
        assert.deepEqual(await readFile(installed(tool, file)), Buffer.from(content), `${what}: ${tool} ${file}`);
      }
      for (const file of gone) await assert.rejects(stat(installed(tool, file)), `${what}: ${tool} ${file} is gone`);
    }
  };
  const versionRows = () =>
    exec(app, `return [...document.querySelectorAll(".skill-detail-page__version")].map((row) => window.__e2e.norm(row.querySelector(".skill-detail-page__version-row").textContent));`);
  // `replacing`: the copy holds changes of its own, which the toast says
  // where to restore from.
  const switchTo = async (versionNo, replacing = false) => {
    await clickFoundVersion(versionNo);
    await waitForDialog(app, ROLLBACK);
    await clickInDialog(app, ROLLBACK, "回滚");
    await waitForDialogClosed(app, ROLLBACK);
    const restorable = replacing ? "覆盖前的本机改动已存为快照，可在该技能详情的“快照”页恢复。" : "";
    await waitForToast(app, `已将「Tidy」回滚到 v${versionNo}。${restorable}`);
  };
  const clickFoundVersion = (versionNo) =>
    exec(
      app,
      `const row = [...document.querySelectorAll(".skill-detail-page__version-row")].find((r) => r.querySelector(".skill-detail-page__version-number")?.textContent === "v " + arguments[0]);
       const button = row && [...row.querySelectorAll("button")].find((b) => window.__e2e.norm(b.textContent) === "切换到该版本");
       if (!button) throw new Error("no switch button for v" + arguments[0]);
       button.click();`,
      [versionNo],
    );

  // A newer version of the skill on the service, made from `files` (scripts
  // executable) over the current latest; answers the version.
  const publish = async (files, versionNo) => {
    const token = (await cloud.signIn(EMAIL)).accessToken;
    const catalogue = await cloud.ok("GET", `/v1/workspaces/${workspaceId}/skill-catalog`, { token });
    const latest = catalogue.find((item) => item.skill.id === skill.id).latestVersion.id;
    const entries = Object.entries(files).map(([p, content]) => ({ path: p, data: Buffer.from(content), executable: p.endsWith(".sh") }));
    for (const entry of entries) await cloud.putBlob(token, entry.data);
    const manifest = buildManifest("tidy", entries);
    return cloud.ok("POST", `/v1/workspaces/${workspaceId}/skills/${skill.id}/versions`, {
      token,
      json: { baseVersionId: latest, contentHash: manifest.contentHash, manifest, deviceId: null, versionNo, releaseNotes: null },
    });
  };
  // A window focus once the page's upkeep clock has moved past the spacing
  // since the last pass: the way a user coming back starts a sync pass.
  const syncPass = async () => {
    const since = await lastSeq();
    const settled = () => exec(app, `return window.__tarnixHooks.cloudSync.passesSettled();`);
    const before = await settled();
    await exec(
      app,
      `window.__tarnixClockOffsetMs = (window.__tarnixClockOffsetMs || 0) + arguments[0];
       window.dispatchEvent(new Event("focus"));`,
      [FOCUS_SPACING_MS + 60_000],
    );
    // The pass has ended, not only reached the service: a focus while it
    // runs would start none.
    await waitFor(async () => (await settled()) > before, "the pass to end");
    assert.ok((await requests(since)).some((r) => r.method === "GET" && r.path.endsWith("/skills/sync-index")), "the pass's sync index");
  };
  const libraryView = async () =>
    (await ipcCall(home, "list_library_skills", { refreshStatus: false, ownerUserId: owner, visibleWorkspaceIds: null })).find((view) => view.slug === "tidy");
  // The card's own button offers the update.
  const updateOffered = () =>
    exec(app, `const card = window.__e2e.cardNamed("Tidy"); return !!(card && window.__e2e.clickableByText(card, (text) => text === "更新"));`);
  const riskFiles = () => exec(app, `return window.__e2e.norm(document.querySelector(".update-risk-dialog__files")?.textContent);`);
  const toastCount = async (text) => (await probes(app)).toasts.filter((toast) => toast.text === text).length;
  const assertExecutable = async (files, what) => {
    for (const tool of TOOLS) {
      for (const file of files) assert.ok(((await stat(installed(tool, file))).mode & 0o111) !== 0, `${what}: ${tool} ${file} is executable`);
    }
  };
  // The rows of the detail's files view: name, change badge and the mark of a change beneath a folder.
  const fileRows = () =>
    exec(
      app,
      `return [...document.querySelectorAll(".skill-detail-page .skill-file-browser__row")].map((row) => [
         window.__e2e.norm(row.querySelector(".skill-file-browser__name")?.textContent),
         window.__e2e.norm(row.querySelector(".skill-file-change-badge")?.textContent),
         row.querySelector(".skill-file-browser__dot")?.getAttribute("aria-label") ?? "",
       ]).sort((a, b) => (a[0] < b[0] ? -1 : 1));`,
    );
  const clipboard = async () => {
    try {
      return (await promisify(execFile)("xclip", ["-selection", "clipboard", "-o"])).stdout;
    } catch {
      return "";
    }
  };

  test("installs the version's files into two agent tools and reports both installations", async () => {
    await clickSidebarEntry(app, "Claude Code");
    await waitFor(() => exec(app, `return !!window.__tarnixHooks?.cloudInstall;`), "the install hook");
    const since = await lastSeq();
    const outcomes = await exec(app, `return window.__tarnixHooks.cloudInstall.install(arguments[0]);`, [
      { workspaceId, workspaceType: "personal", slug: "tidy", toolTypes: TOOLS },
    ]);
    assert.deepEqual(
      outcomes.map((o) => [o.key, o.success, o.error]).sort(),
      TOOLS.map((tool) => [agentInstanceId(home, tool), true, null]).sort(),
    );
    await assertOnDisk(V1, [], "installed");

    const seen = await requests(since);
    // The page's requests and the blobs' alike say the interface's language.
    assert.ok(seen.some((r) => r.method === "GET" && r.path.startsWith("/v1/blobs/")), "the blobs fetched");
    const unsaid = seen.filter((r) => r.headers["accept-language"] !== "zh-CN").map((r) => `${r.method} ${r.path} ${r.headers["accept-language"]}`);
    assert.deepEqual(unsaid, []);
    const posted = seen.filter((r) => r.method === "POST");
    const made = posted.filter((r) => r.path === `/v1/workspaces/${workspaceId}/skills/${skill.id}/installations`);
    assert.deepEqual(made.map((r) => r.body.instanceId).sort(), TOOLS.map((tool) => agentInstanceId(home, tool)).sort());
    const acks = posted.filter((r) => r.path.endsWith("/ack"));
    assert.deepEqual(acks.map((r) => r.body), [0, 1].map(() => ({ versionId: skill.latestVersionId, contentHash: skill.versions[0].contentHash })));
    const tools = posted.filter((r) => r.path.endsWith("/agent-tools")).map((r) => r.body.configDir).sort();
    assert.deepEqual(tools, TOOLS.map((tool) => agentConfigDir(home, tool)).sort());
    await clickPageButton(app, "刷新设备技能");
    await waitForCards(app, ["Tidy"], "the installed skill in the Claude Code view");
  });

  test("the detail lists the versions and the local changes, switches to a newer version and rolls back", async () => {
    // A local edit of the installed copy and a file of the user's own.
    await writeFile(installed("claude-code", "docs/guide.md"), "# Guide\n\nMy own steps.\n");
    await writeFile(installed("claude-code", "notes.txt"), "mine\n");
    // A newer version on the service: SKILL.md changed, the guide removed, a script added.
    const token = (await cloud.signIn(EMAIL)).accessToken;
    const entries = Object.entries(V2).map(([p, content]) => ({ path: p, data: Buffer.from(content), executable: p === "run.sh" }));
    for (const entry of entries) await cloud.ok("PUT", `/v1/blobs/${createHash("sha256").update(entry.data).digest("hex")}`, { token, body: entry.data, headers: { "Content-Type": "application/octet-stream" } });
    const manifest = buildManifest("tidy", entries);
    await cloud.ok("POST", `/v1/workspaces/${workspaceId}/skills/${skill.id}/versions`, {
      token,
      json: { baseVersionId: skill.latestVersionId, contentHash: manifest.contentHash, manifest, deviceId: null, versionNo: "1.1.0", releaseNotes: "adds a script" },
    });

    await chooseCardMenuItem(app, "Tidy", "查看详情");
    await waitForDetail(app, "Tidy", (s) => s.headings.includes("Tidy one"), "the overview");
    await clickInDetail(app, "文件目录");
    let state = await waitForDetail(app, "Tidy", (s) => s.text.includes("处变更"), "the file changes");
    assert.match(state.text, /· 2 处变更/);
    await clickInDetail(app, "docs");
    state = await waitForDetail(app, "Tidy", (s) => s.rows.join() === "guide.md", "the docs folder");
    assert.match(state.text, /guide\.md.*已修改/);

    await clickInDetail(app, "版本记录");
    let rows = await waitFor(async () => {
      const shown = await versionRows();
      return shown.length === 2 && shown;
    }, "the versions");
    assert.match(rows[0], /^v 1\.1\.0切换到该版本/);
    assert.match(rows[1], /^v 1\.0\.0当前/);

    await switchTo("1.1.0", true);
    await assertOnDisk(V2, ["docs/guide.md"], "switched to 1.1.0");
    assert.ok(((await stat(installed("codex", "run.sh"))).mode & 0o111) !== 0, "the script is executable");
    // The replaced local content is kept aside, as the confirmation says.
    const snapshots = path.join(home.dirs.HOME, ".agents", ".tarnix-snapshots");
    const kept = [];
    for (const name of await readdir(snapshots)) {
      const notes = await readFile(path.join(snapshots, name, "notes.txt"), "utf8").catch(() => null);
      const guide = await readFile(path.join(snapshots, name, "docs/guide.md"), "utf8").catch(() => null);
      kept.push([notes, guide]);
    }
    assert.deepEqual(kept, [["mine\n", "# Guide\n\nMy own steps.\n"]], "the user's file and edit are kept");

    rows = await waitFor(async () => {
      const shown = await versionRows();
      return shown.length === 2 && /当前/.test(shown[0]) && shown;
    }, "1.1.0 as the current version");
    await switchTo("1.0.0");
    await assertOnDisk(V1, ["run.sh"], "rolled back to 1.0.0");
    await clickInDetail(app, "返回", ".skill-detail-page__nav");
    await waitForDetailClosed(app);
    assert.equal((await detailState(app)).open, false);
  });

  test("the detail's file changes list an added, a changed and a removed file against the base version", async () => {
    // The copy is at the base version 1.0.0 again.
    await writeFile(installed("claude-code", "docs/guide.md"), "# Guide\n\nMy own steps.\n");
    await writeFile(installed("claude-code", "extra.md"), "# Extra\n");
    await rm(installed("claude-code", "data/table.dat"));

    await chooseCardMenuItem(app, "Tidy", "查看详情");
    await waitForDetail(app, "Tidy", (s) => s.headings.includes("Tidy one"), "the overview");
    await clickInDetail(app, "文件目录");
    await waitForDetail(app, "Tidy", (s) => s.text.includes("· 3 处变更"), "the three file changes");
    assert.deepEqual(await fileRows(), [
      ["SKILL.md", "", ""],
      ["data", "已删除", ""],
      ["docs", "", "已修改"],
      ["extra.md", "新增", ""],
    ]);
    await clickInDetail(app, "data");
    await waitForDetail(app, "Tidy", (s) => s.rows.join() === "table.dat", "the removed file's folder");
    assert.deepEqual(await fileRows(), [["table.dat", "已删除", ""]]);
    await clickInDetail(app, "返回", ".skill-file-browser__header");
    await clickInDetail(app, "docs");
    await waitForDetail(app, "Tidy", (s) => s.rows.join() === "guide.md", "the changed file's folder");
    assert.deepEqual(await fileRows(), [["guide.md", "已修改", ""]]);
    await clickInDetail(app, "返回", ".skill-detail-page__nav");
    await waitForDetailClosed(app);

    // Back to the base version's content, as the library records it.
    await writeFile(installed("claude-code", "docs/guide.md"), V1["docs/guide.md"]);
    await rm(installed("claude-code", "extra.md"));
    await writeFile(installed("claude-code", "data/table.dat"), BINARY);
    await clickPageButton(app, "刷新设备技能");
    let last;
    await waitFor(async () => {
      last = await libraryView();
      return last.actionState === "idle" && last.contentHash === skill.versions[0].contentHash;
    }, "the copy back at the base version").catch((error) => {
      throw new Error(`${error.message}: ${JSON.stringify(last)}`);
    });
  });

  test("a newer version that adds scripts is learned by the next sync pass and updated through the risk question", async () => {
    // Rolled back to 1.0.0, the skill is up to date as far as the page knows.
    assert.equal(await updateOffered(), false);
    const newest = await publish(V3, "1.2.0");
    await syncPass();
    await waitFor(updateOffered, "the update on the card after the pass");
    assert.equal((await libraryView()).attribution.latestCloudVersion, newest.id);

    await clickCardButton(app, "Tidy", "更新");
    await waitForDialog(app, RISK);
    assert.equal(await riskFiles(), "bin/check.sh、run.sh");
    await clickInDialog(app, RISK, "取消");
    await waitForDialogClosed(app, RISK);
    await assertOnDisk(V1, ["run.sh", "bin/check.sh"], "the update cancelled");

    await clickCardButton(app, "Tidy", "更新");
    await waitForDialog(app, RISK);
    await clickInDialog(app, RISK, "继续更新");
    await waitForToast(app, "Tidy 已更新到最新版本。");
    await assertOnDisk(V3, [], "updated to 1.2.0");
    await assertExecutable(["run.sh", "bin/check.sh"], "updated to 1.2.0");
    await waitFor(async () => !(await updateOffered()), "no update offered at 1.2.0");
  });

  test("an edit made to the installed copy while the app was closed is not updated over: the card offers the conflict instead", async () => {
    await publish(V4, "1.3.0");
    await app.close();
    const edited = EDITED_WHILE_CLOSED;
    await writeFile(installed("codex", "docs/guide.md"), edited);
    app = await launchApp("cloud-install-restart", { home });
    await installProbes(app);
    await clickSidebarEntry(app, "Claude Code");
    await waitForCards(app, ["Tidy"], "the skill after the restart");
    const button = () => exec(app, `return window.__e2e.norm(window.__e2e.cardNamed("Tidy")?.querySelector(".status-action")?.textContent);`);
    await waitFor(async () => (await button()) === "冲突", "the conflict on the card");
    assert.equal(await updateOffered(), false);
    assert.equal((await libraryView()).actionState, "conflict");

    await clickCardButton(app, "Tidy", "冲突");
    await waitForDialog(app, "云端冲突");
    assert.match(
      await exec(app, `return window.__e2e.norm([...document.querySelectorAll(".cloud-conflict-dialog")].map((d) => d.textContent).join(" "));`),
      /「Tidy」的云端与本机各有一个新版本，请选择保留哪一边：/,
    );
    // With no refused submission on the service, both sides are named: the
    // copy's base and its change, and the cloud's latest.
    const time = "\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}";
    const want = [/^本机版本：基于 v1\.2\.0 修改 · 本设备 · 内容 [0-9a-f]{8}…$/, new RegExp(`^云端版本：v1\\.3\\.0 · ${time} · (?:.+ · )?内容 [0-9a-f]{8}…$`)];
    await waitFor(async () => {
      const lines = await exec(app, `return [...document.querySelectorAll(".cloud-conflict-dialog__side")].map((line) => window.__e2e.norm(line.textContent));`);
      return lines.length === 2 && want.every((pattern, index) => pattern.test(lines[index]));
    }, "both sides after the restart");
    await clickInDialog(app, "云端冲突", "取消");
    await waitForDialogClosed(app, "云端冲突");
    for (const tool of TOOLS) {
      assert.equal(await readFile(installed(tool, "docs/guide.md"), "utf8"), edited, `${tool}: the edit is kept`);
      assert.equal(await readFile(installed(tool, "SKILL.md"), "utf8"), V3["SKILL.md"], `${tool}: 1.3.0 not written`);
    }
  });

  test("uninstalling from each tool's view reports its copy; a report the service cannot take waits for the next pass", async () => {
    const uninstallPath = `/v1/workspaces/${workspaceId}/skills/${skill.id}/installations/uninstall`;
    const onService = async () =>
      Object.values((await cloud.admin("GET", "/state")).installations)
        .filter((installation) => installation.skillId === skill.id)
        .map((installation) => installation.instanceId)
        .sort();
    const queued = async () =>
      (await exec(app, `return JSON.parse(localStorage.getItem("tarnix.installation-cleanup.v1") || "[]");`)).map((r) => [r.instanceId, r.localPath, r.attempts]);
    const copy = (tool) => [agentInstanceId(home, tool), path.join(agentSkillsDir(home, tool), "tidy")];
    assert.deepEqual(await onService(), TOOLS.map((tool) => agentInstanceId(home, tool)).sort());

    // Claude Code's view takes its copy without asking, while the service
    // cannot be reached for the report.
    await cloud.admin("POST", "/faults", { method: "POST", path: uninstallPath, drop: true, always: true });
    const since = await lastSeq();
    await clickSidebarEntry(app, "Claude Code");
    await waitForCards(app, ["Tidy"], "Tidy in the Claude Code view");
    await chooseCardMenuItem(app, "Tidy", "卸载");
    await waitForToast(app, "已移除「Tidy」的安装。");
    await assert.rejects(lstat(copy("claude-code")[1]), "Claude Code's copy is removed");
    await waitFor(async () => (await queued()).length > 0, "the report queued");
    assert.deepEqual(await queued(), [[...copy("claude-code"), 0]]);
    assert.deepEqual(await onService(), TOOLS.map((tool) => agentInstanceId(home, tool)).sort());

    await cloud.admin("DELETE", "/faults");
    await syncPass();
    await waitFor(async () => (await queued()).length === 0, "the queued report delivered");
    assert.deepEqual(await onService(), [agentInstanceId(home, "codex")]);

    // Codex's view takes the last copy, reported at once.
    await clickSidebarEntry(app, "Codex");
    await waitForCards(app, ["Tidy"], "Tidy in the Codex view");
    // The toast reads as the one Claude Code's uninstall left: wait for the copy to go.
    await chooseCardMenuItem(app, "Tidy", "卸载");
    await waitFor(() => lstat(copy("codex")[1]).then(() => false, () => true), "Codex's copy removed");
    await waitForToast(app, "已移除「Tidy」的安装。");
    await waitFor(async () => (await onService()).length === 0, "no installation left on the service");
    const deviceId = await exec(app, `return JSON.parse(localStorage.getItem("tarnix-device-id"));`);
    const sent = (await requests(since)).filter((r) => r.method === "POST" && r.path === uninstallPath);
    const bodies = [...new Set(sent.map((r) => JSON.stringify([r.body.instanceId, r.body.localPath, r.body.deviceId])))].sort();
    assert.deepEqual(bodies, TOOLS.map((tool) => JSON.stringify([...copy(tool), deviceId])).sort());
  });

  // The library skill still holds the edit made while the app was closed,
  // not submitted, and the service has 1.3.0: installing the skill into a
  // tool again deploys the edit as it stands and leaves the library alone.
  test("installing into a tool again deploys the library's unsubmitted edit instead of rewriting it to the cloud's latest", async () => {
    const before = await libraryView();
    assert.equal(before.actionState, "conflict");
    const entityFile = (file) => path.join(before.libraryPath, file);
    assert.equal(await readFile(entityFile("docs/guide.md"), "utf8"), EDITED_WHILE_CLOSED);
    const outcomes = await exec(app, `return window.__tarnixHooks.cloudInstall.install(arguments[0]);`, [
      { workspaceId, workspaceType: "personal", slug: "tidy", toolTypes: ["claude-code"] },
    ]);
    assert.deepEqual(outcomes.map((o) => [o.key, o.success, o.error]), [[agentInstanceId(home, "claude-code"), true, null]]);
    for (const file of [entityFile("docs/guide.md"), installed("claude-code", "docs/guide.md")]) {
      assert.equal(await readFile(file, "utf8"), EDITED_WHILE_CLOSED, `${file} keeps the edit`);
    }
    assert.equal(await readFile(installed("claude-code", "SKILL.md"), "utf8"), V3["SKILL.md"], "1.3.0 not written");
    const after = await libraryView();
    assert.deepEqual([after.actionState, after.attribution.baseVersion, after.contentHash], [before.actionState, before.attribution.baseVersion, before.contentHash]);
  });

  // An edit the card has not shown yet (made while the update's question is
  // open): the backend refuses, the app asks whether to overwrite it, and
  // the forced update keeps the edit in a snapshot.
  test("an update refused for an edit the card did not show asks before overwriting it; the snapshot keeps the edit", async () => {
    const entityDir = (await libraryView()).libraryPath;
    await writeFile(path.join(entityDir, "docs/guide.md"), V3["docs/guide.md"]);
    await clickSidebarEntry(app, "Claude Code");
    await waitForCards(app, ["Tidy"], "Tidy in the Claude Code view");
    await clickPageButton(app, "刷新设备技能");
    await waitFor(updateOffered, "the update on the card at the base version again");

    await clickCardButton(app, "Tidy", "更新");
    await waitForDialog(app, RISK);
    const edit = "# Guide\n\nEdited while the question was open.\n";
    await writeFile(path.join(entityDir, "docs/guide.md"), edit);
    await clickInDialog(app, RISK, "继续更新");
    await waitForDialog(app, OVERWRITE);
    assert.match(
      await exec(app, `return window.__e2e.norm([...document.querySelectorAll("[role=dialog]")].map((d) => d.textContent).join(" "));`),
      /本地技能已被修改过且未提交.*新版本包含可执行文件.*bin\/check\.sh、run\.sh/,
    );
    assert.equal(await toastCount("技能更新失败，请重试。"), 0);
    assert.equal(await readFile(path.join(entityDir, "docs/guide.md"), "utf8"), edit, "nothing replaced before the answer");

    await clickInDialog(app, OVERWRITE, "继续更新");
    await waitForToast(app, "Tidy 已更新到最新版本。覆盖前的本机改动已存为快照，可在该技能详情的“快照”页恢复。");
    assert.equal(await readFile(path.join(entityDir, "SKILL.md"), "utf8"), V4["SKILL.md"]);
    const snapshots = path.join(home.dirs.HOME, ".agents", ".tarnix-snapshots");
    const kept = [];
    for (const name of await readdir(snapshots)) {
      kept.push(await readFile(path.join(snapshots, name, "docs/guide.md"), "utf8").catch(() => null));
    }
    assert.ok(kept.includes(edit), "a snapshot keeps the edit");
  });
  test("a version holding names the library ignores installs clean, and its next version updates as 更新", async () => {
    const kept = NEAT;
    const ignored = NEAT_IGNORED;
    await clickSidebarEntry(app, "Claude Code");
    const outcomes = await exec(app, `return window.__tarnixHooks.cloudInstall.install(arguments[0]);`, [
      { workspaceId, workspaceType: "personal", slug: "neat", toolTypes: ["claude-code"] },
    ]);
    assert.deepEqual(outcomes.map((o) => [o.success, o.error]), [[true, null]]);
    const copy = path.join(agentSkillsDir(home, "claude-code"), "neat");
    for (const [file, content] of Object.entries(kept)) assert.equal(await readFile(path.join(copy, file), "utf8"), content, file);
    for (const file of Object.keys(ignored)) await assert.rejects(lstat(path.join(copy, file)), `${file} is not written`);
    const neatView = async () =>
      (await ipcCall(home, "list_library_skills", { refreshStatus: true, ownerUserId: owner, visibleWorkspaceIds: null })).find((view) => view.slug === "neat");
    assert.equal((await neatView()).actionState, "idle");
    await clickPageButton(app, "刷新设备技能");
    await waitForCards(app, ["Neat", "Tidy"], "Neat beside Tidy");
    const offers = (label) =>
      exec(app, `const label = arguments[0]; const card = window.__e2e.cardNamed("Neat"); return !!(card && window.__e2e.clickableByText(card, (text) => text === label));`, [label]);
    assert.equal(await offers("提交"), false, "nothing to submit right after the install");
    assert.equal(await offers("更新"), false, "nothing to update right after the install");

    // A newer version, with one more ignored name, from another client.
    const token = (await cloud.signIn(EMAIL)).accessToken;
    const neat = (await cloud.ok("GET", `/v1/workspaces/${workspaceId}/skill-catalog`, { token })).find((item) => item.skill.slug === "neat");
    const next = { ...kept, ...ignored, "SKILL.md": kept["SKILL.md"].replace("Neat one", "Neat two"), ".git/HEAD": "ref: refs/heads/main\n" };
    const entries = Object.entries(next).map(([p, content]) => ({ path: p, data: Buffer.from(content) }));
    for (const entry of entries) await cloud.putBlob(token, entry.data);
    const manifest = buildManifest("neat", entries);
    await cloud.ok("POST", `/v1/workspaces/${workspaceId}/skills/${neat.skill.id}/versions`, {
      token,
      json: { baseVersionId: neat.latestVersion.id, contentHash: manifest.contentHash, manifest, deviceId: null, versionNo: "1.1.0", releaseNotes: null },
    });
    await syncPass();
    await waitFor(() => offers("更新"), "the update on Neat's card after the pass");
    assert.equal(await offers("提交"), false);
    await clickCardButton(app, "Neat", "更新");
    await waitForToast(app, "Neat 已更新到最新版本。");
    assert.equal(await readFile(path.join(copy, "SKILL.md"), "utf8"), next["SKILL.md"]);
    for (const file of [...Object.keys(ignored), ".git/HEAD"]) await assert.rejects(lstat(path.join(copy, file)), `${file} is not written`);
    await waitFor(async () => (await neatView()).actionState === "idle", "Neat up to date after the update");
  });

  // The device's .env, which an update otherwise keeps, meets a version that
  // holds a .env of its own: taking the cloud's side, the version's .env
  // takes its place, and the page says so after the update, with where the
  // device's copy is kept.
  test("an update whose version holds its own .env says it replaced the device's and where that copy is kept", async () => {
    const neatView = async () =>
      (await ipcCall(home, "list_library_skills", { refreshStatus: true, ownerUserId: owner, visibleWorkspaceIds: null })).find((view) => view.slug === "neat");
    const offers = (label) =>
      exec(app, `const label = arguments[0]; const card = window.__e2e.cardNamed("Neat"); return !!(card && window.__e2e.clickableByText(card, (text) => text === label));`, [label]);
    const entityDir = (await neatView()).libraryPath;
    await writeFile(path.join(entityDir, ".env"), "TOKEN=device\n");

    const token = (await cloud.signIn(EMAIL)).accessToken;
    const neat = (await cloud.ok("GET", `/v1/workspaces/${workspaceId}/skill-catalog`, { token })).find((item) => item.skill.slug === "neat");
    const next = { ...NEAT, "SKILL.md": NEAT["SKILL.md"].replace("Neat one", "Neat three"), ".env": "TOKEN=version\n" };
    const entries = Object.entries(next).map(([p, content]) => ({ path: p, data: Buffer.from(content) }));
    for (const entry of entries) await cloud.putBlob(token, entry.data);
    const manifest = buildManifest("neat", entries);
    await cloud.ok("POST", `/v1/workspaces/${workspaceId}/skills/${neat.skill.id}/versions`, {
      token,
      json: { baseVersionId: neat.latestVersion.id, contentHash: manifest.contentHash, manifest, deviceId: null, versionNo: "1.2.0", releaseNotes: null },
    });
    await syncPass();
    await clickPageButton(app, "刷新设备技能");
    // The device's .env is a change the cloud has not seen, beside a newer
    // version: the card offers the conflict, and the user takes the cloud's.
    await waitFor(() => offers("冲突"), "the conflict on Neat's card after the pass");
    await clickCardButton(app, "Neat", "冲突");
    await waitForDialog(app, "云端冲突");
    await clickInDialog(app, "云端冲突", "采用云端");
    await waitForToast(app, "已采用云端版本 1.2.0，本机副本已覆盖。覆盖前的内容已存为快照，可在该技能详情的“快照”页恢复（文件在技能库上一级目录的 .tarnix-snapshots 文件夹）。");
    const said = await waitFor(
      async () => (await probes(app)).toasts.find((toast) => toast.text.startsWith("“Neat”的新版本自带了 .env，已替换本设备上的同名文件；本设备的文件保留在 ")),
      "the toast naming the replaced .env",
    );
    assert.equal(said.variant, "warning");
    const keptAt = said.text.slice(said.text.indexOf("保留在 ") + "保留在 ".length);
    assert.equal(path.dirname(keptAt), path.join(home.dirs.HOME, ".agents", ".tarnix-snapshots"));
    assert.equal(await readFile(path.join(keptAt, ".env"), "utf8"), "TOKEN=device\n", "the device's copy is where the toast says");
    assert.equal(await readFile(path.join(entityDir, ".env"), "utf8"), "TOKEN=version\n");
    assert.equal(await readFile(path.join(entityDir, "SKILL.md"), "utf8"), next["SKILL.md"]);
  });

  // A newer version whose files hold no top-level SKILL.md (one published
  // before the service checked for it): the card's update is refused before
  // anything is fetched, naming the version, and the skill stays as it is
  // in the library and in the tool; the backend refuses the same version
  // when asked directly.
  test("an update to a version without SKILL.md is refused, names the version, and leaves the skill as it was", async () => {
    const broken = hollow.versions[1];
    await clickSidebarEntry(app, "Claude Code");
    const outcomes = await exec(app, `return window.__tarnixHooks.cloudInstall.install(arguments[0]);`, [
      { workspaceId, workspaceType: "personal", slug: "hollow", toolTypes: ["claude-code"] },
    ]);
    assert.deepEqual(outcomes.map((o) => [o.success, o.error]), [[true, null]]);
    const copy = path.join(agentSkillsDir(home, "claude-code"), "hollow");
    const hollowView = async () =>
      (await ipcCall(home, "list_library_skills", { refreshStatus: true, ownerUserId: owner, visibleWorkspaceIds: null })).find((view) => view.slug === "hollow");
    const entityDir = (await hollowView()).libraryPath;
    const asInstalled = async (dir) => ({ skill: await readFile(path.join(dir, "SKILL.md"), "utf8"), guide: await readFile(path.join(dir, "docs/guide.md"), "utf8") });
    const expected = { skill: HOLLOW_ONE["SKILL.md"], guide: HOLLOW_ONE["docs/guide.md"] };
    assert.deepEqual(await asInstalled(entityDir), expected);

    // The review passes: the broken version becomes the latest.
    const token = (await cloud.signIn(EMAIL)).accessToken;
    const review = await cloud.ok("GET", `/v1/workspaces/${workspaceId}/skills/${hollow.id}/versions/${broken.id}/review`, { token });
    assert.equal(review.status, "approved");
    const offered = () =>
      exec(app, `const card = window.__e2e.cardNamed("Hollow"); return !!(card && window.__e2e.clickableByText(card, (text) => text === "更新"));`);
    await syncPass();
    await clickPageButton(app, "刷新设备技能");
    await waitFor(offered, "the update on Hollow's card after the pass").catch(async (error) => {
      const card = await exec(app, `const card = window.__e2e.cardNamed("Hollow"); return card ? window.__e2e.norm(card.textContent) : null;`);
      const view = await hollowView();
      throw new Error(`${error.message}; card: ${card}; attribution: ${JSON.stringify(view?.attribution)}; state: ${view?.actionState}`);
    });
    const seq = await lastSeq();
    const callsBefore = (await probes(app)).calls.length;
    await clickCardButton(app, "Hollow", "更新");
    const said = await waitFor(
      async () => (await probes(app)).toasts.find((toast) => toast.text.includes("技能缺少 SKILL.md")),
      "the refusal's toast",
    );
    assert.match(said.text, /技能缺少 SKILL\.md：云端版本 v1\.1\.0 不完整，未执行更新/);
    assert.equal(said.variant, "error");
    const calls = (await probes(app)).calls.slice(callsBefore).map((call) => call.name);
    assert.deepEqual(calls.filter((name) => name === "update_managed_cloud_skill" || name === "download_skill_blobs"), [], "nothing fetched or handed on");
    assert.deepEqual((await requests(seq)).filter((r) => r.path.startsWith("/v1/blobs/")), [], "no blob fetched");
    assert.deepEqual(await asInstalled(entityDir), expected, "the library's skill as it was");
    assert.deepEqual(await asInstalled(copy), expected, "the tool's copy as it was");

    // Asked directly, the backend refuses the version too and changes nothing.
    const catalogueItem = (await cloud.ok("GET", `/v1/workspaces/${workspaceId}/skill-catalog`, { token })).find((item) => item.skill.id === hollow.id);
    assert.equal(catalogueItem.latestVersion.id, broken.id);
    await assert.rejects(
      ipcCall(home, "update_managed_cloud_skill", {
        ownerUserId: owner,
        librarySkillId: (await hollowView()).id,
        manifest: catalogueItem.latestVersion.manifest,
        files: Object.entries(HOLLOW_TWO).map(([p, text]) => ({ path: p, content: Buffer.from(text).toString("base64") })),
        cloudVersionId: broken.id,
        force: true,
      }),
      new RegExp(`技能缺少 SKILL\\.md：云端版本 ${broken.id} 不完整，未执行更新`),
    );
    assert.deepEqual(await asInstalled(entityDir), expected);
    assert.deepEqual(await asInstalled(copy), expected);
    assert.equal((await hollowView()).attribution?.baseVersion, hollow.versions[0].id);
  });
});

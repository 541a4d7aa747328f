// A cloud skill brought onto this device in the real app, against the
// project's loopback cloud service: its version (several files, one binary)
// installed into two agent tools of the test home, checked on disk and on
// the service's request record; then the detail view lists the versions and
// the local changes against the base version, switches to a newer version
// seeded on the service and rolls back to the first, each checked on disk.
// One service and one app start for the file.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdir, readdir, readFile, stat, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickInDialog, chooseCardMenuItem, clickPageButton, clickSidebarEntry, exec, installProbes, waitForCards, waitForDialog, waitForDialogClosed, waitForToast } from "./lib/devicePage.mjs";
import { agentConfigDir, agentInstanceId, agentSkillsDir, seedStorage } from "./lib/deviceWorld.mjs";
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
const ROLLBACK = "回滚版本";

const asFiles = (files) => Object.entries(files).map(([p, content]) => ({ path: p, ...(typeof content === "string" ? { text: content } : { base64: content.toString("base64") }) }));

describe("cloud skill installation", () => {
  let cloud;
  let home;
  let app;
  let workspaceId;
  let skill;
  before(async () => {
    cloud = await startCloud();
    const seeded = await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL, username: "Ivy" }],
      skills: [{ workspace: `personal:${EMAIL}`, name: "Tidy", slug: "tidy", versions: [{ versionNo: "1.0.0", releaseNotes: "first", files: asFiles(V1) }] }],
    });
    workspaceId = seeded.users[0].personalWorkspaceId;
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
  const switchTo = async (versionNo) => {
    await clickFoundVersion(versionNo);
    await waitForDialog(app, ROLLBACK);
    await clickInDialog(app, ROLLBACK, "回滚");
    await waitForDialogClosed(app, ROLLBACK);
    await waitForToast(app, `已将「Tidy」回滚到 v${versionNo}。`);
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

    const posted = (await requests(since)).filter((r) => r.method === "POST");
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

    await switchTo("1.1.0");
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
});

// Two devices of one account, each the real app with a home of its own,
// against one loopback service, driven through what the page shows with the
// test hooks off. Device B publishes an edit; device A, whose page has not
// learned of it, submits its own edit: the form numbers it above every
// version on the service, the conflict dialog names each side (A's base and
// its change, the cloud's number, time and device by the name B was given
// in its settings), and after the cloud and A's copy moved on again, opened
// from the card with no refused submission behind it, shows both as they
// are then; "保留本地" publishes what A holds now, numbered above B's. B is then offered that version as an
// update (never a lower number), takes it, and puts its own content back
// from the snapshot the update kept, through the detail's 快照. A copy that
// A unbinds stays unbound while B publishes more and A's passes run. Two
// uploads of one slug at once, one of them slow, each end with a cloud skill
// of their own and delete nothing. A team space disbanded on A leaves B's
// edited copy of its skill lost, with no submission, once B's list drops it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { hostname } from "node:os";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { ARTIFACTS_DIR, createHome, launchApp, waitFor } from "./lib/app.mjs";
import { chooseAccountMenuItem, lastSeq, recordedRequests } from "./lib/cloudAccount.mjs";
import { cardNames, cardText, chooseCardMenuItem, clickCardButton, clickFound, clickInDialog, clickPageButton, clickSidebarEntry, exec, installProbes, probes, waitForCards, waitForDialog, waitForDialogClosed, waitForToast } from "./lib/devicePage.mjs";
import { clickInDetail, waitForDetail, waitForDetailClosed } from "./lib/skillDetail.mjs";
import { agentInstanceId, agentSkillsDir, ipcCall, libraryRoot, registerLibrary, seedStorage, skillMarkdown, writeSkill } from "./lib/deviceWorld.mjs";
import { setInput, signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "two-devices@example.com";
const ACCOUNT = "two-devices";
const SLUG = "orbit";
const FORM = "提交新版本";
const CONFLICT = "云端冲突";
const FOCUS_SPACING_MS = 5 * 60_000;
const TEAM = "team-two";
const TEAM_NAME = "Two Team";
// The name device B is given in its settings; A goes by the machine's name.
const B_NAME = "书房电脑";

const skill = { name: SLUG, description: "orbit skill" };
const text = (body) => skillMarkdown({ ...skill, body: `# orbit\n\n${body}\n` });
const newer = (a, b) => a.localeCompare(b, undefined, { numeric: true }) > 0;

// A session bus of its own: the app is one instance per session bus, so a
// second device on this display needs another bus.
async function privateSessionBus() {
  const child = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve(out.split("\n")[0].trim());
    });
    child.once("exit", () => reject(new Error("the session bus ended")));
  });
  return {
    address,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once("exit", resolve);
        child.kill("SIGTERM");
      }),
  };
}

describe("two devices of one account", () => {
  let cloud;
  let owner;
  let personal;
  let token;
  let seeded;
  let secondBus;
  let teamSkill;
  const devices = {};

  // One device: its home with the library copy of orbit at 1.0.0, tied to
  // the cloud skill and deployed to Claude Code, and the app signed in.
  const startDevice = async (name, bus = null) => {
    const home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    if (bus) home.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
    await mkdir(agentSkillsDir(home, "claude-code"), { recursive: true });
    await writeSkill(path.join(libraryRoot(home), SLUG), { ...skill, body: "# orbit\n\nfirst\n" });
    const [view] = await registerLibrary(home, { expected: 1 });
    await ipcCall(home, "complete_library_skill_claim", {
      ownerUserId: owner,
      librarySkillId: view.id,
      cloudSkillId: seeded.id,
      cloudVersionId: seeded.latestVersionId,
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
    const app = await launchApp(`cloud-two-devices-${name}`, { home });
    await seedStorage(app, { hooks: false });
    await installProbes(app);
    await signInByEmail(app, EMAIL, ACCOUNT);
    await clickSidebarEntry(app, "Claude Code");
    await waitForCards(app, [SLUG], `orbit on device ${name}`);
    const deviceId = await exec(app, `return JSON.parse(localStorage.getItem("tarnix-device-id"));`);
    devices[name] = { home, app, deviceId, dir: (await viewOf(home)).libraryPath };
  };
  const viewOf = async (home) =>
    (await ipcCall(home, "list_library_skills", { refreshStatus: true, ownerUserId: owner, visibleWorkspaceIds: null })).find((view) => view.slug === SLUG);

  before(async () => {
    cloud = await startCloud();
    const answer = await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL, username: ACCOUNT }],
      workspaces: [{ id: TEAM, name: TEAM_NAME, workspaceType: "team", owner: EMAIL }],
      skills: [
        { workspace: `personal:${EMAIL}`, name: SLUG, slug: SLUG, versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: text("first") }] }] },
        { workspace: TEAM, name: "comet", slug: "comet", versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMarkdown({ name: "comet", description: "comet skill" }) }] }] },
      ],
    });
    owner = answer.users[0].id;
    seeded = answer.skills.find((item) => item.slug === SLUG);
    teamSkill = answer.skills.find((item) => item.slug === "comet");
    personal = seeded.workspaceId;
    token = (await cloud.signIn(EMAIL)).accessToken;
    await startDevice("a");
    secondBus = await privateSessionBus();
    await startDevice("b", secondBus);
    assert.notEqual(devices.a.deviceId, devices.b.deviceId);
  });
  after(async () => {
    if (cloud) {
      await mkdir(ARTIFACTS_DIR, { recursive: true });
      await writeFile(path.join(ARTIFACTS_DIR, "cloud-two-devices.requests.json"), JSON.stringify(await recordedRequests(cloud), null, 1)).catch(() => undefined);
    }
    for (const [name, device] of Object.entries(devices)) {
      await device.app.saveScreenshot(`cloud-two-devices-${name}-end.png`).catch(() => undefined);
      await device.app.close();
      await device.home.keepLog(`cloud-two-devices-${name}`);
      await device.home.remove();
    }
    await secondBus?.stop();
    await cloud?.stop();
  });

  const versions = () => cloud.ok("GET", `/v1/workspaces/${personal}/skills/${seeded.id}/versions`, { token });
  const latest = async () => (await cloud.ok("GET", `/v1/workspaces/${personal}/skill-catalog`, { token })).find((item) => item.skill.id === seeded.id).latestVersion;
  const offers = (app, labels) =>
    exec(app, `const card = window.__e2e.cardNamed(arguments[0]); return card ? arguments[1].filter((label) => window.__e2e.clickableByText(card, (t) => t === label)) : null;`, [SLUG, labels]);
  // Coming back to the page reads the disk and the spaces' catalogues again.
  const revisit = async (app) => {
    await clickSidebarEntry(app, "个人空间");
    await clickSidebarEntry(app, "Claude Code");
    await waitForCards(app, [SLUG], "orbit's card");
    await clickPageButton(app, "刷新设备技能");
  };
  const submitFromCard = async (app) => {
    await waitFor(async () => (await offers(app, ["提交"]))?.length === 1, "the submission on orbit's card");
    await clickCardButton(app, SLUG, "提交");
    await waitForDialog(app, FORM);
    return exec(app, `return document.querySelector(".skill-ingest-dialog input.ingest-dialog__version")?.value ?? null;`);
  };
  const cardOffersOf = (app, name, labels) =>
    exec(app, `const card = window.__e2e.cardNamed(arguments[0]); return card ? arguments[1].filter((label) => window.__e2e.clickableByText(card, (t) => t === label)) : null;`, [name, labels]);
  const toastsSince = async (app, count) => (await probes(app)).toasts.slice(count).map((t) => [t.variant, t.text]);

  test("a stale device's edit meets the conflict dialog with both sides named, and keeping it numbers it above the other device's", async () => {
    const { a, b } = devices;
    // B is given a name of its own in its settings; A keeps the machine's.
    const registeredBefore = await lastSeq(cloud);
    await chooseAccountMenuItem(b.app, ACCOUNT, "设置");
    await waitFor(() => setInput(b.app, ".settings-device-name", B_NAME), "the device name field");
    await exec(b.app, `document.querySelector(".settings-device-name").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));`);
    const registered = async () =>
      (await recordedRequests(cloud, registeredBefore)).filter((r) => r.method === "POST" && r.path === "/v1/devices/register").map((r) => [r.body.deviceId, r.body.name]);
    await waitFor(async () => (await registered()).some(([id, name]) => id === b.deviceId && name === B_NAME), "B registered under its new name");
    await clickSidebarEntry(b.app, "Claude Code");
    await waitForCards(b.app, [SLUG], "orbit on device b");
    // B publishes an edit from its card.
    await writeFile(path.join(b.dir, "SKILL.md"), text("edited on b"));
    await revisit(b.app);
    assert.equal(await submitFromCard(b.app), "1.0.1");
    await clickInDialog(b.app, FORM, "提交");
    await waitForToast(b.app, "orbit 的新版本已提交。");
    assert.equal((await latest()).versionNo, "1.0.1");

    // A edits its copy; its page still knows 1.0.0 as the latest.
    await writeFile(path.join(a.dir, "SKILL.md"), text("edited on a"));
    await clickPageButton(a.app, "刷新设备技能");
    const number = await submitFromCard(a.app);
    assert.equal(number, "1.0.2", "above every version on the service");
    const toastsBefore = (await probes(a.app)).toasts.length;
    await clickInDialog(a.app, FORM, "提交");
    await waitForDialog(a.app, CONFLICT);
    await waitForDialogClosed(a.app, FORM);
    assert.deepEqual(await toastsSince(a.app, toastsBefore), []);

    // Each side as it is: A's base and its change, and the cloud's latest
    // with its number, time, device and the head of its hash.
    const conflict = (await cloud.ok("GET", "/v1/conflicts", { token })).find((c) => c.status === "pending" && c.skillId === seeded.id);
    const time = "\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}";
    const sideLines = () => exec(a.app, `return [...document.querySelectorAll(".cloud-conflict-dialog__side")].map((line) => window.__e2e.norm(line.textContent));`);
    const showsSides = async (want, what) => {
      let lines = [];
      try {
        await waitFor(async () => {
          lines = await sideLines();
          return lines.length === 2 && want.every((pattern, index) => pattern.test(lines[index]));
        }, what);
      } catch (error) {
        throw new Error(`${error.message}: ${JSON.stringify(lines)}`);
      }
    };
    await showsSides(
      [
        new RegExp(`^本机版本：基于 v1\\.0\\.0 修改 · 本设备 · 内容 ${conflict.localHash.slice(0, 8)}…$`),
        new RegExp(`^云端版本：v1\\.0\\.1 · ${time} · 设备「${B_NAME}」 · 内容 ${conflict.remoteHash.slice(0, 8)}…$`),
      ],
      "both sides of the conflict named",
    );
    await clickInDialog(a.app, CONFLICT, "取消");
    await waitForDialogClosed(a.app, CONFLICT);

    // The cloud moves on once more from B, and A edits once more. Opened
    // from the card, the dialog shows both sides as they are now, not the
    // refused submission's.
    await writeFile(path.join(b.dir, "SKILL.md"), text("edited on b, again"));
    await revisit(b.app);
    assert.equal(await submitFromCard(b.app), "1.0.2");
    const submittedBefore = (await probes(b.app)).toasts.length;
    await clickInDialog(b.app, FORM, "提交");
    await waitFor(async () => (await toastsSince(b.app, submittedBefore)).some(([, toast]) => toast === "orbit 的新版本已提交。"), "B's second version submitted");
    const moved = await latest();
    assert.equal(moved.versionNo, "1.0.2");
    await writeFile(path.join(a.dir, "SKILL.md"), text("edited on a, again"));
    await revisit(a.app);
    await waitFor(async () => (await offers(a.app, ["冲突"]))?.length === 1, "the conflict on orbit's card");
    await clickCardButton(a.app, SLUG, "冲突");
    await waitForDialog(a.app, CONFLICT);
    const held = (await viewOf(a.home)).contentHash;
    await showsSides(
      [
        new RegExp(`^本机版本：基于 v1\\.0\\.0 修改 · 本设备 · 内容 ${held.slice(0, 8)}…$`),
        new RegExp(`^云端版本：v1\\.0\\.2 · ${time} · 设备「${B_NAME}」 · 内容 ${moved.contentHash.slice(0, 8)}…$`),
      ],
      "both sides as they are now",
    );
    const keptBefore = (await probes(a.app)).toasts.length;
    await clickInDialog(a.app, CONFLICT, "保留本地");
    await waitForDialogClosed(a.app, CONFLICT);
    await waitForToast(a.app, "已保留本地版本，云端已更新为该版本。");
    assert.deepEqual((await toastsSince(a.app, keptBefore)).map(([variant]) => variant), ["success"]);
    const kept = await latest();
    const all = await versions();
    assert.ok(all.every((v) => v.id === kept.id || newer(kept.versionNo, v.versionNo)), JSON.stringify(all.map((v) => v.versionNo)));
    assert.equal(kept.manifest.files.length, 1);
    await waitFor(async () => (await viewOf(a.home)).actionState === "idle", "A's copy in step with the cloud");

    // B is offered A's version as an update, takes it, and its own content
    // is kept in a snapshot that the detail lists and puts back.
    await revisit(b.app);
    await waitFor(async () => JSON.stringify(await offers(b.app, ["更新", "提交", "冲突"])) === JSON.stringify(["更新"]), "the update on B's card");
    await clickCardButton(b.app, SLUG, "更新");
    await waitForToast(b.app, "orbit 已更新到最新版本。");
    await waitFor(async () => (await readFile(path.join(b.dir, "SKILL.md"), "utf8")) === text("edited on a, again"), "A's version on B");

    await chooseCardMenuItem(b.app, SLUG, "查看详情");
    await waitForDetail(b.app, SLUG, (state) => state.text.includes(SLUG), "orbit's detail on B");
    await clickInDetail(b.app, "快照", ".skill-detail-page__nav");
    const rows = () =>
      exec(b.app, `return [...document.querySelectorAll(".skill-detail-page__snapshot")].map((row) => window.__e2e.norm(row.querySelector(".skill-detail-page__snapshot-row").textContent));`);
    const shown = await waitFor(async () => {
      const list = await rows();
      return list.length > 0 ? list : null;
    }, "the snapshots of B's copy");
    assert.equal(shown.length, 1, JSON.stringify(shown));
    assert.match(shown[0], new RegExp(`^${time}基于 v1\\.0\\.2 · 1 个文件，.+恢复$`));
    await clickFound(b.app, `return [...document.querySelectorAll(".skill-detail-page__snapshot button")].find((el) => window.__e2e.norm(el.textContent) === "恢复") || null;`, [], "恢复");
    await waitForDialog(b.app, "恢复快照");
    await clickInDialog(b.app, "恢复快照", "恢复");
    await waitForDialogClosed(b.app, "恢复快照");
    await waitFor(async () => (await probes(b.app)).toasts.some((t) => t.variant === "success" && t.text.startsWith("已将「orbit」恢复为")), "the restore's toast");
    assert.equal(await readFile(path.join(b.dir, "SKILL.md"), "utf8"), text("edited on b, again"));
    // What the restore replaced is the newest snapshot, restorable in turn.
    await waitFor(async () => (await rows()).length === 2, "the content before the restore kept as a snapshot");
    await clickInDetail(b.app, "返回", ".skill-detail-page__nav");
    await waitForDetailClosed(b.app);
    // B's copy stands on 1.0.2 again: the cloud's newer version is offered.
    await revisit(b.app);
    await waitFor(async () => JSON.stringify(await offers(b.app, ["更新", "提交", "冲突"])) === JSON.stringify(["更新"]), "the update offered again on B");

    // Each device registered under its own name throughout, never as "this device".
    const names = new Map();
    for (const r of await recordedRequests(cloud)) {
      if (r.method === "POST" && r.path === "/v1/devices/register") names.set(`${r.body.deviceId}:${r.body.name}`, [r.body.deviceId, r.body.name]);
    }
    const wanted = [[a.deviceId, hostname()], [b.deviceId, hostname()], [b.deviceId, B_NAME]].map(([id, name]) => `${id}:${name}`).sort();
    assert.deepEqual([...names.keys()].sort(), wanted);
  });

  test("a copy unbound on one device stays unbound while the other device publishes and the passes run", async () => {
    const { a, b } = devices;
    await clickSidebarEntry(a.app, "Claude Code");
    await chooseCardMenuItem(a.app, SLUG, "查看详情");
    await waitForDetail(a.app, SLUG, (state) => state.text.includes("解除绑定"), "orbit's detail on A");
    await clickInDetail(a.app, "解除绑定", ".skill-detail-page__actions");
    await waitForDialog(a.app, "解除绑定");
    await clickInDialog(a.app, "解除绑定", "解除绑定");
    await waitForDialogClosed(a.app, "解除绑定");
    await waitForToast(a.app, "orbit 已解除绑定");
    await clickInDetail(a.app, "返回", ".skill-detail-page__nav");
    await waitForDetailClosed(a.app);

    // B takes the cloud's latest again and publishes a newer version.
    await revisit(b.app);
    await waitFor(async () => JSON.stringify(await offers(b.app, ["更新"])) === JSON.stringify(["更新"]), "the update on B's card");
    const updatedBefore = (await probes(b.app)).toasts.length;
    await clickCardButton(b.app, SLUG, "更新");
    await waitFor(async () => (await toastsSince(b.app, updatedBefore)).some(([, t]) => t === "orbit 已更新到最新版本。"), "B's update");
    await writeFile(path.join(b.dir, "SKILL.md"), text("edited on b, later"));
    await revisit(b.app);
    await submitFromCard(b.app);
    await clickInDialog(b.app, FORM, "提交");
    await waitForDialogClosed(b.app, FORM);
    await waitFor(async () => (await latest()).manifest.files.length === 1 && (await latest()).contentHash === (await viewOf(b.home)).contentHash, "B's version on the service");

    // A's window starts again (its first sync pass and reclaim run) and a
    // later pass follows, started by a focus once the upkeep clock is past
    // the spacing; the hooks only observe them and move that clock.
    await seedStorage(a.app, { hooks: true });
    await installProbes(a.app);
    const scans = async () => (await exec(a.app, `return window.__tarnixHooks.cloudReclaim.state();`)).scansFinished;
    await waitFor(async () => (await scans()) >= 1, "the reclaim of A's first pass");
    const since = await lastSeq(cloud);
    await exec(
      a.app,
      `window.__tarnixClockOffsetMs = (window.__tarnixClockOffsetMs || 0) + arguments[0];
       window.dispatchEvent(new Event("focus"));`,
      [FOCUS_SPACING_MS + 60_000],
    );
    await waitFor(
      async () => (await recordedRequests(cloud, since)).some((r) => r.method === "GET" && r.path.endsWith("/skills/sync-index")),
      "A's next sync pass",
    );
    await waitFor(async () => (await scans()) >= 2, "the reclaim of A's next pass");
    assert.equal((await probes(a.app)).toasts.some((t) => t.text.includes("与云端的关联")), false);
    await seedStorage(a.app, { hooks: false });
    await installProbes(a.app);
    await clickSidebarEntry(a.app, "Claude Code");
    await waitForCards(a.app, [SLUG], "orbit's card on A");
    await revisit(a.app);
    await waitFor(async () => JSON.stringify(await offers(a.app, ["上传", "更新", "提交", "冲突"])) === JSON.stringify(["上传"]), "the upload on A's card");
    const view = await viewOf(a.home);
    assert.deepEqual([view.source, view.attribution ?? null], ["local", null]);
    assert.equal((await toastsSince(a.app, 0)).some(([, t]) => t.includes("与云端的关联")), false);
    assert.equal((await cardText(a.app, SLUG)).includes("云端丢失"), false);
  });

  test("two devices uploading skills of one slug at once each keep their own cloud skill, and neither deletes the other's", async () => {
    const { a, b } = devices;
    const TWIN = "twin";
    const UPLOAD = "上传技能";
    const twin = (body) => ({ name: TWIN, description: "twin skill", body: `# twin\n\n${body}\n` });
    await writeSkill(path.join(libraryRoot(a.home), TWIN), twin("made on a"));
    await writeSkill(path.join(libraryRoot(b.home), TWIN), twin("made on b"));
    for (const device of [a, b]) {
      await clickSidebarEntry(device.app, "全局");
      await clickPageButton(device.app, "刷新设备技能");
      await waitForCards(device.app, [TWIN], "twin's card");
      await waitFor(async () => JSON.stringify(await cardOffersOf(device.app, TWIN, ["上传"])) === JSON.stringify(["上传"]), "the upload on twin's card");
    }
    const since = await lastSeq(cloud);
    // The account has two spaces: the personal one (chosen first) is taken,
    // then the form is confirmed.
    const confirmUpload = async (app) => {
      await clickInDialog(app, UPLOAD, "上传");
      await clickFound(
        app,
        `const dialog = [...document.querySelectorAll(".skill-ingest-dialog")].find((d) => window.__e2e.norm(d.querySelector(".ui-dialog__title")?.textContent) === arguments[0]);
         const button = dialog && [...dialog.querySelectorAll("button")].find((el) => window.__e2e.norm(el.textContent) === "立即上传");
         return button && !button.disabled ? button : null;`,
        [UPLOAD],
        "立即上传",
      );
    };
    // A's blobs are slow: its new cloud skill stays empty meanwhile.
    await cloud.admin("POST", "/faults", { method: "PUT", path: "/v1/blobs/*", delayMs: 8_000, times: 1 });
    await clickCardButton(a.app, TWIN, "上传");
    await waitForDialog(a.app, UPLOAD);
    await confirmUpload(a.app);
    await waitFor(
      async () => (await recordedRequests(cloud, since)).some((r) => r.method === "PUT" && r.path.startsWith("/v1/blobs/")),
      "A's blob on its way",
    );
    const aSkills = (await recordedRequests(cloud, since)).filter((r) => r.method === "POST" && /\/v1\/workspaces\/[^/]+\/skills$/.test(r.path));
    assert.equal(aSkills.length, 1, "A made its cloud skill");

    // B uploads its own twin meanwhile; asked, it makes a skill of its own.
    await clickCardButton(b.app, TWIN, "上传");
    await waitForDialog(b.app, UPLOAD);
    await confirmUpload(b.app);
    await waitFor(
      async () =>
        (await probes(b.app)).toasts.some((t) => t.text === `${TWIN} 已上传到「个人空间」。`) ||
        (await exec(b.app, `return [...document.querySelectorAll(".ui-dialog__title")].some((el) => window.__e2e.norm(el.textContent) === "发现相似技能");`)),
      "B's upload answered",
    );
    if (!(await probes(b.app)).toasts.some((t) => t.text === `${TWIN} 已上传到「个人空间」。`)) {
      await clickInDialog(b.app, "发现相似技能", "新建技能");
    }
    await waitForToast(b.app, `${TWIN} 已上传到「个人空间」。`);
    await waitForToast(a.app, `${TWIN} 已上传到「个人空间」。`);

    // Two cloud skills, each holding its own device's content; nothing deleted.
    const catalogue = (await cloud.ok("GET", `/v1/workspaces/${personal}/skill-catalog`, { token })).filter((item) => item.skill.slug.startsWith(TWIN));
    assert.equal(catalogue.length, 2, JSON.stringify(catalogue.map((item) => item.skill.slug)));
    const twinView = async (home) =>
      (await ipcCall(home, "list_library_skills", { refreshStatus: true, ownerUserId: owner, visibleWorkspaceIds: null })).find((view) => view.title === TWIN || view.slug.startsWith(TWIN));
    const [viewA, viewB] = [await twinView(a.home), await twinView(b.home)];
    assert.notEqual(viewA.attribution.cloudSkillId, viewB.attribution.cloudSkillId);
    for (const view of [viewA, viewB]) {
      const item = catalogue.find((entry) => entry.skill.id === view.attribution.cloudSkillId);
      assert.ok(item?.latestVersion, `a version on ${view.attribution.cloudSkillId}`);
      assert.equal(item.latestVersion.contentHash, view.contentHash);
    }
    const deletes = (await recordedRequests(cloud, since)).filter((r) => r.method === "DELETE" && /\/skills\/[^/]+$/.test(r.path));
    assert.deepEqual(deletes.map((r) => r.path), []);
    await cloud.admin("DELETE", "/faults");
  });

  test("a skill found in a tool, uploaded while the other device fills a skill of its name, is not offered that skill and gets its own", async () => {
    const { a, b } = devices;
    const METEOR = "meteor";
    const UPLOAD = "上传技能";
    const meteor = (body) => ({ name: METEOR, description: "meteor skill", body: `# meteor\n\n${body}\n` });
    const meteorView = async (home) =>
      (await ipcCall(home, "list_library_skills", { refreshStatus: true, ownerUserId: owner, visibleWorkspaceIds: null })).find((view) => view.title === METEOR || view.slug.startsWith(METEOR));
    // A's copy is in its library; B's was found in Claude Code's folder and
    // is not in the library yet.
    await writeSkill(path.join(libraryRoot(a.home), METEOR), meteor("made on a"));
    await writeSkill(path.join(agentSkillsDir(b.home, "claude-code"), METEOR), meteor("made on b"));
    for (const [device, entry] of [[a, "全局"], [b, "Claude Code"]]) {
      await clickSidebarEntry(device.app, entry);
      await clickPageButton(device.app, "刷新设备技能");
      await waitFor(async () => (await cardNames(device.app)).includes(METEOR), `meteor's card under ${entry}`);
      await waitFor(async () => JSON.stringify(await cardOffersOf(device.app, METEOR, ["上传"])) === JSON.stringify(["上传"]), "the upload on meteor's card");
    }
    assert.equal((await meteorView(b.home)) ?? null, null, "B's meteor is not in its library");
    const since = await lastSeq(cloud);
    const confirmUpload = async (app) => {
      await clickInDialog(app, UPLOAD, "上传");
      await clickFound(
        app,
        `const dialog = [...document.querySelectorAll(".skill-ingest-dialog")].find((d) => window.__e2e.norm(d.querySelector(".ui-dialog__title")?.textContent) === arguments[0]);
         const button = dialog && [...dialog.querySelectorAll("button")].find((el) => window.__e2e.norm(el.textContent) === "立即上传");
         return button && !button.disabled ? button : null;`,
        [UPLOAD],
        "立即上传",
      );
    };
    // A's blobs are slow: its new cloud skill stays empty meanwhile.
    await cloud.admin("POST", "/faults", { method: "PUT", path: "/v1/blobs/*", delayMs: 10_000, times: 1 });
    await clickCardButton(a.app, METEOR, "上传");
    await waitForDialog(a.app, UPLOAD);
    await confirmUpload(a.app);
    await waitFor(
      async () => (await recordedRequests(cloud, since)).some((r) => r.method === "PUT" && r.path.startsWith("/v1/blobs/")),
      "A's blob on its way",
    );
    const made = (await recordedRequests(cloud, since)).filter((r) => r.method === "POST" && /\/v1\/workspaces\/[^/]+\/skills$/.test(r.path));
    assert.equal(made.length, 1, "A made its cloud skill");

    // B is not asked about A's empty skill: its upload makes a skill of its own.
    await clickCardButton(b.app, METEOR, "上传");
    await waitForDialog(b.app, UPLOAD);
    await confirmUpload(b.app);
    const similarShown = () => exec(b.app, `return [...document.querySelectorAll(".ui-dialog__title")].some((el) => window.__e2e.norm(el.textContent) === "发现相似技能");`);
    await waitFor(
      async () => (await probes(b.app)).toasts.some((t) => t.text === `${METEOR} 已上传到「个人空间」。`) || (await similarShown()),
      "B's upload answered",
    );
    assert.equal(await similarShown(), false, "B is not offered the skill A is filling");
    await waitForToast(a.app, `${METEOR} 已上传到「个人空间」。`);

    // Two cloud skills, each holding its own device's content; nothing deleted.
    const catalogue = (await cloud.ok("GET", `/v1/workspaces/${personal}/skill-catalog`, { token })).filter((item) => item.skill.slug.startsWith(METEOR));
    assert.equal(catalogue.length, 2, JSON.stringify(catalogue.map((item) => item.skill.slug)));
    const [viewA, viewB] = [await meteorView(a.home), await meteorView(b.home)];
    assert.notEqual(viewA.attribution.cloudSkillId, viewB.attribution.cloudSkillId);
    for (const view of [viewA, viewB]) {
      const item = catalogue.find((entry) => entry.skill.id === view.attribution.cloudSkillId);
      assert.ok(item?.latestVersion, `a version on ${view.attribution.cloudSkillId}`);
      assert.equal(item.latestVersion.contentHash, view.contentHash);
    }
    const deletes = (await recordedRequests(cloud, since)).filter((r) => r.method === "DELETE" && /\/skills\/[^/]+$/.test(r.path));
    assert.deepEqual(deletes.map((r) => r.path), []);
    await cloud.admin("DELETE", "/faults");
  });

  test("a team space disbanded on one device leaves the other device's edited copy lost, with no submission, across refreshes", async () => {
    const { a, b } = devices;
    // B holds an edited copy of the team's skill.
    const dir = path.join(libraryRoot(b.home), "comet");
    await writeSkill(dir, { name: "comet", description: "comet skill" });
    const views = await ipcCall(b.home, "list_library_skills", { refreshStatus: true, ownerUserId: owner, visibleWorkspaceIds: null });
    await registerLibrary(b.home, { expected: views.length + 1 });
    const comet = (await ipcCall(b.home, "list_library_skills", { refreshStatus: true, ownerUserId: owner, visibleWorkspaceIds: null })).find((view) => view.slug === "comet");
    await ipcCall(b.home, "complete_library_skill_claim", {
      ownerUserId: owner,
      librarySkillId: comet.id,
      cloudSkillId: teamSkill.id,
      cloudVersionId: teamSkill.latestVersionId,
      manifestContentHash: comet.contentHash,
      workspaceId: TEAM,
      workspaceType: "team",
    });
    await writeFile(path.join(dir, "SKILL.md"), skillMarkdown({ name: "comet", description: "comet skill", body: "# comet\n\nedited on b\n" }));
    await clickSidebarEntry(b.app, "全局");
    await clickPageButton(b.app, "刷新设备技能");
    await waitFor(async () => JSON.stringify(await cardOffersOf(b.app, "comet", ["提交"])) === JSON.stringify(["提交"]), "the submission on comet's card");

    // A, the owner, disbands the space from its team page.
    await clickFound(
      a.app,
      `return [...document.querySelectorAll(".sidebar .sidebar__space-name")].find((e) => window.__e2e.norm(e.textContent) === arguments[0])?.closest("button") || null;`,
      [TEAM_NAME],
      "the team's sidebar entry on A",
    );
    await waitFor(() => exec(a.app, `return window.__e2e.norm(document.querySelector(".team-space-page .page-header__title")?.textContent) === arguments[0];`, [TEAM_NAME]), "the team page on A");
    await clickFound(a.app, `return [...document.querySelectorAll(".team-space-page .page-header__actions button")].find((el) => window.__e2e.norm(el.textContent) === "成员管理") || null;`, [], "成员管理");
    await clickFound(a.app, `return [...document.querySelectorAll(".team-manage-dialog [role=tab]")].find((el) => el.textContent.trim() === "空间设置") || null;`, [], "空间设置");
    await clickFound(a.app, `return [...document.querySelectorAll(".team-manage-dialog__settings button")].find((el) => el.textContent.trim() === "解散团队") || null;`, [], "解散团队");
    await waitForDialog(a.app, `解散 ${TEAM_NAME}`);
    await clickInDialog(a.app, `解散 ${TEAM_NAME}`, "确认解散");
    await waitForToast(a.app, "团队已解散。");

    // B: lost at once, then across the list refreshes that drop the space.
    await clickSidebarEntry(b.app, "个人空间");
    await clickSidebarEntry(b.app, "全局");
    await waitFor(async () => (await cardText(b.app, "comet"))?.includes("云端丢失"), "comet marked lost on B");
    assert.deepEqual(await cardOffersOf(b.app, "comet", ["上传", "提交", "更新", "冲突"]), []);
    await waitFor(
      () =>
        exec(
          b.app,
          `const spaces = [...document.querySelectorAll(".sidebar .sidebar__space")];
           if (spaces.length > 0 && !spaces.some((el) => el.dataset.spaceId === arguments[0])) return true;
           window.dispatchEvent(new Event("focus"));
           return false;`,
          [TEAM],
        ),
      "the disbanded space gone from B's sidebar",
      { timeoutMs: 60_000, intervalMs: 1_000 },
    );
    for (let pass = 0; pass < 2; pass += 1) {
      await clickPageButton(b.app, "刷新设备技能");
      await waitFor(async () => (await cardText(b.app, "comet"))?.includes("云端丢失"), `comet still lost on B after refresh ${pass + 1}`);
      assert.deepEqual(await cardOffersOf(b.app, "comet", ["上传", "提交", "更新", "冲突"]), []);
    }
  });
});

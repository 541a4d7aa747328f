// The device half of the cloud, in the real app signed in through its real
// sign-in against the project's loopback service: the device registers,
// reports the agent tools it detects and reports again when that set
// changes; a registration the service refuses with 404 gives a new device id
// that keeps this device's scan sources; queued telemetry goes out in
// batches of at most 50; an error toast's report carries the five newest
// failed requests; and no token travels anywhere but in the Authorization
// header and the refresh and revoke bodies. One service and one app start
// for the file.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { hostname } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { ARTIFACTS_DIR, createHome, launchApp, waitFor } from "./lib/app.mjs";
import { chooseAccountMenuItem, lastSeq, recordedRequests, waitForAccount } from "./lib/cloudAccount.mjs";
import { setInput, signInByEmail } from "./lib/signIn.mjs";
import { clickFound, clickInDialog, clickPageButton, clickSidebarEntry, exec, installProbes, probes, waitForDialog, waitForDialogClosed, waitForToast } from "./lib/devicePage.mjs";
import { agentConfigDir, agentInstanceId, agentSkillsDir, seedStorage } from "./lib/deviceWorld.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "device-e2e@example.com";
const ACCOUNT = "device-e2e";
const REGISTER = "/v1/devices/register";
const ERROR_PROMPTS = "/v1/telemetry/error-prompts";

describe("cloud device, telemetry and error reports", () => {
  let cloud;
  let home;
  let app;
  let project;
  before(async () => {
    cloud = await startCloud();
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    for (const tool of ["claude-code", "codex"]) await mkdir(agentSkillsDir(home, tool), { recursive: true });
    project = path.join(home.root, "projects", "atlas");
    await mkdir(project, { recursive: true });
    app = await launchApp("cloud-device", { home });
    // This device's project scan source, kept under its device id.
    await seedStorage(app, { sources: [{ kind: "project", path: project }] });
    await installProbes(app);
    // The tools are detected before the account arrives, so the heartbeat
    // and the report start together.
    await waitFor(async () => (await probes(app)).calls.some((c) => c.name === "scan_agents" && c.ok), "the start-up scan");
    await signInByEmail(app, EMAIL, ACCOUNT);
  });
  after(async () => {
    if (app) await app.saveScreenshot("cloud-device-end.png").catch(() => undefined);
    // What the service received, for a failure's post-mortem.
    if (cloud) {
      await mkdir(ARTIFACTS_DIR, { recursive: true });
      await writeFile(path.join(ARTIFACTS_DIR, "cloud-device.requests.json"), JSON.stringify(await recordedRequests(cloud), null, 1)).catch(() => undefined);
    }
    await app?.close();
    await home?.keepLog("cloud-device");
    await cloud?.stop();
    await home?.remove();
  });

  const deviceId = () => exec(app, `return JSON.parse(localStorage.getItem("tarnix-device-id"));`);
  const scanSourceMap = () => exec(app, `return JSON.parse(localStorage.getItem("tarnix-scan-sources-by-device") || "{}");`);
  const devicePosts = async (since, suffix) =>
    (await recordedRequests(cloud, since)).filter((r) => r.method === "POST" && r.path.startsWith("/v1/devices/") && r.path.endsWith(suffix));
  const reportedTools = async (since) => (await devicePosts(since, "/agent-tools")).map((r) => r.body.toolType).sort();
  // Rescans from the Device Skills page and waits for the scan to answer.
  const rescan = async () => {
    await clickSidebarEntry(app, "全局");
    const before = (await probes(app)).calls.filter((c) => c.name === "scan_agents" && c.settledAt).length;
    await clickPageButton(app, "刷新设备技能");
    await waitFor(async () => (await probes(app)).calls.filter((c) => c.name === "scan_agents" && c.settledAt).length > before, "the rescan");
  };

  test("the signed-in device registers once, beats and reports its detected agent tools", async () => {
    const id = await deviceId();
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await waitFor(async () => (await reportedTools(0)).length === 2, "the agent-tools report");
    await waitFor(async () => (await devicePosts(0, "/heartbeat")).length >= 1, "the first heartbeat");
    const registrations = await devicePosts(0, REGISTER);
    assert.equal(registrations.length, 1, "one registration for the heartbeat and the report");
    // Under the machine's own name, not a label for "this device".
    assert.deepEqual(registrations[0].body, { deviceId: id, name: hostname(), os: registrations[0].body.os, clientVersion: "0.7.4" });
    assert.ok(registrations[0].body.os.length > 0);
    const reports = await devicePosts(0, "/agent-tools");
    assert.deepEqual(
      reports.map((r) => r.path),
      reports.map(() => `/v1/devices/${id}/agent-tools`),
    );
    const claude = reports.find((r) => r.body.toolType === "claude-code").body;
    assert.equal(claude.instanceId, agentInstanceId(home, "claude-code"));
    assert.equal(claude.configDir, agentConfigDir(home, "claude-code"));
    assert.deepEqual(await reportedTools(0), ["claude-code", "codex"]);
    const beats = await devicePosts(0, "/heartbeat");
    assert.equal(beats[0].path, `/v1/devices/${id}/heartbeat`);
    assert.equal(beats[0].headers["x-client-version"], "0.7.4");
  });

  test("a rescan with the same tools reports nothing; a new tool's directory reports the set again", async () => {
    // The same set again reports nothing: from here on, only the new set's
    // three reports arrive.
    const since = await lastSeq(cloud);
    await rescan();
    await mkdir(agentSkillsDir(home, "gemini-cli"), { recursive: true });
    await rescan();
    await waitFor(async () => (await reportedTools(since)).length >= 3, "the new agent-tools report");
    assert.deepEqual(await reportedTools(since), ["claude-code", "codex", "gemini-cli"]);
  });

  test("a registration refused with 404 gives a new device id that keeps this device's scan sources", async () => {
    const old = await deviceId();
    assert.deepEqual((await scanSourceMap())[old], [{ kind: "project", path: project }]);
    await cloud.admin("POST", "/faults", { preset: "register-404" });
    const since = await lastSeq(cloud);
    await mkdir(agentSkillsDir(home, "cursor"), { recursive: true });
    await rescan();
    await waitFor(async () => (await reportedTools(since)).length === 4, "the report under the new id");
    const fresh = await deviceId();
    assert.notEqual(fresh, old);
    assert.deepEqual(
      (await devicePosts(since, REGISTER)).map((r) => r.body.deviceId),
      [old, fresh],
    );
    assert.ok((await devicePosts(since, "/agent-tools")).every((r) => r.path === `/v1/devices/${fresh}/agent-tools`));
    const map = await scanSourceMap();
    assert.deepEqual(map[fresh], [{ kind: "project", path: project }]);
    assert.ok(!(old in map), "nothing left under the refused id");

    // What a restart reads: the page starts again from storage and the
    // token file, lists the project source and beats under the new id.
    const beforeReload = await lastSeq(cloud);
    await app.session.refresh();
    await waitForAccount(app, ACCOUNT);
    await installProbes(app);
    await chooseAccountMenuItem(app, ACCOUNT, "设置");
    await waitFor(
      () => exec(app, `return [...document.querySelectorAll(".settings-source-item__path")].map((e) => e.textContent.trim());`).then((paths) => paths.includes(project)),
      "the project source in the settings",
    );
    await waitFor(async () => (await devicePosts(beforeReload, "/heartbeat")).length >= 1, "the heartbeat after the reload");
    assert.ok((await devicePosts(beforeReload, "/heartbeat")).every((r) => r.path === `/v1/devices/${fresh}/heartbeat`));
  });

  test("queued telemetry reaches the service in batches of at most 50; the error report carries the five newest failed requests", async () => {
    // 120 error prompts waiting from an earlier run.
    await exec(
      app,
      `const events = Array.from({ length: 120 }, (_, i) => ({ event_id: "queued-" + i, occurred_at: new Date().toISOString(), surface: "toast",
         flow: "earlier", code: "queued", category: "bug", occurrences: 1, device_id: "d", os: "linux" }));
       localStorage.setItem("brevandor.error-prompt.queue", JSON.stringify(events));`,
    );
    // The service fails the next six creations of a space.
    await cloud.admin("POST", "/faults", { method: "POST", path: "/v1/workspaces", status: 500, code: "INTERNAL_ERROR", message: "服务器内部错误", times: 6 });
    const since = await lastSeq(cloud);
    await clickFound(app, `return document.querySelector(".sidebar__new-space");`, [], "新建空间");
    await waitForDialog(app, "空间类型");
    await clickInDialog(app, "空间类型", "下一步");
    await waitForDialog(app, "空间信息");
    await waitFor(() => setInput(app, ".team-create-dialog input.ui-input", "Failing team"), "the name field");
    for (let attempt = 1; attempt <= 6; attempt++) {
      await clickInDialog(app, "空间信息", "立即创建");
      await waitFor(
        async () => (await recordedRequests(cloud, since)).filter((r) => r.method === "POST" && r.path === "/v1/workspaces").length === attempt,
        `creation attempt ${attempt}`,
      );
      await waitFor(() => exec(app, `return !document.querySelector(".team-create-dialog .ui-button--primary[aria-busy]");`), "the attempt to end");
    }
    const failed = (await recordedRequests(cloud, since)).filter((r) => r.method === "POST" && r.path === "/v1/workspaces");

    // The first error prompt made the queue 121 long: one flush of 50, 50
    // and 21 (20 when the minute's flush came first).
    const errorPromptPosts = async () => (await recordedRequests(cloud, since)).filter((r) => r.method === "POST" && r.path === ERROR_PROMPTS);
    await waitFor(async () => (await errorPromptPosts()).length >= 3, "the telemetry batches");
    const batches = (await errorPromptPosts()).map((r) => r.body.events);
    assert.ok(batches.every((events) => events.length >= 1 && events.length <= 50), `batch sizes ${batches.map((b) => b.length)}`);
    assert.deepEqual(batches.slice(0, 2).map((b) => b.length), [50, 50]);
    assert.ok([20, 21].includes(batches[2].length), `third batch ${batches[2].length}`);
    const sentIds = new Set(batches.flat().map((e) => e.event_id));
    for (let i = 0; i < 120; i++) assert.ok(sentIds.has(`queued-${i}`));
    // The failures' error prompt: sent with them, or queued for the next flush.
    const queued = await exec(app, `return JSON.parse(localStorage.getItem("brevandor.error-prompt.queue") || "[]");`);
    const prompt = [...batches.flat(), ...queued].find((e) => e.flow === "workspace-create");
    assert.ok(prompt, "the error prompt of the failed creations");
    assert.deepEqual(
      { code: prompt.code, category: prompt.category, http_status: prompt.http_status, surface: prompt.surface, device_id: prompt.device_id },
      { code: "internal-error", category: "server", http_status: 500, surface: "toast", device_id: await deviceId() },
    );

    // The newest error toast offers the report.
    await clickFound(
      app,
      `return [...document.querySelectorAll(".ui-toast__action")].filter((b) => b.textContent.trim() === "反馈此问题").at(-1) || null;`,
      [],
      "反馈此问题",
    );
    await waitForDialog(app, "反馈错误");
    const shownRequestId = await exec(app, `return [...document.querySelectorAll(".error-report-dialog__facts dd")].map((d) => d.textContent.trim());`);
    assert.equal(shownRequestId[0], "INTERNAL_ERROR");
    assert.equal(shownRequestId[2], failed.at(-1).headers["x-request-id"]);
    await waitFor(() => setInput(app, ".error-report-dialog textarea", "创建团队时失败"), "the note field");
    const beforeReport = await lastSeq(cloud);
    await clickInDialog(app, "反馈错误", "发送反馈");
    await waitForToast(app, "已收到反馈，感谢！");
    await waitForDialogClosed(app, "反馈错误");
    const reports = (await recordedRequests(cloud, beforeReport)).filter((r) => r.method === "POST" && r.path === "/v1/client-error-reports");
    assert.equal(reports.length, 1);
    const report = reports[0].body;
    assert.equal(report.schema, 1);
    assert.equal(report.deviceId, await deviceId());
    assert.equal(report.userNote, "创建团队时失败");
    assert.equal(report.event.code, "INTERNAL_ERROR");
    assert.equal(report.event.flow, "workspace-create");
    assert.equal(report.event.requestId, failed.at(-1).headers["x-request-id"]);
    // The five newest failed requests, newest first: the last five creations.
    assert.deepEqual(
      report.recentRequests.map((entry) => [entry.requestId, entry.method, entry.path, entry.status, entry.outcome]),
      failed
        .slice(-5)
        .reverse()
        .map((r) => [r.headers["x-request-id"], "POST", "/v1/workspaces", 500, "http_error"]),
    );
  });

  test("no request carries a token anywhere but its Authorization header and the refresh and revoke bodies", async () => {
    // Signing out sends the revoke.
    await exec(app, `document.querySelectorAll(".ui-dialog .ui-dialog__close").forEach((b) => b.click()); return true;`);
    await waitForAccount(app, ACCOUNT);
    await chooseAccountMenuItem(app, ACCOUNT, "退出登录");
    await waitForDialog(app, "退出当前账户");
    await clickInDialog(app, "退出当前账户", "退出登录");
    await waitFor(async () => (await recordedRequests(cloud)).some((r) => r.path === "/v1/auth/revoke"), "the revoke");

    const all = await recordedRequests(cloud);
    const access = new Set();
    const refresh = new Set();
    for (const r of all) {
      const auth = r.headers.authorization;
      if (auth !== undefined) {
        assert.match(auth, /^Bearer \S+$/, `${r.method} ${r.path}`);
        access.add(auth.slice(7));
      }
      if ((r.path === "/v1/auth/refresh" || r.path === "/v1/auth/revoke") && typeof r.body?.refreshToken === "string") refresh.add(r.body.refreshToken);
    }
    // The restart above refreshed: the sign-in's refresh token and the one it rotated to.
    assert.ok(all.some((r) => r.path === "/v1/auth/refresh"));
    assert.ok(access.size >= 2, "the sign-in's access token and the refreshed one");
    assert.ok(refresh.size >= 2);
    for (const token of refresh) assert.ok(!access.has(token), "no refresh token as a bearer token");
    const tokens = [...access, ...refresh];
    for (const r of all) {
      const { authorization, ...headers } = r.headers;
      let body = r.body;
      if ((r.path === "/v1/auth/refresh" || r.path === "/v1/auth/revoke") && body && typeof body === "object") {
        const { refreshToken, ...rest } = body;
        body = rest;
      }
      const outside = JSON.stringify({ path: r.path, headers, body });
      for (const token of tokens) assert.ok(!outside.includes(token), `a token outside its place in ${r.method} ${r.path}`);
    }
    assert.ok(all.length > 20, `${all.length} requests scanned`);
  });
});

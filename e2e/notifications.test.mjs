// Critical-failure notifications reach the desktop's notification service
// sanitised. The app runs on a private session bus where a stand-in service
// (notification-recorder, built with the app) records what it is sent.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { BINARY, createHome, launchApp, waitFor } from "./lib/app.mjs";

const RECORDER = path.join(path.dirname(BINARY), "notification-recorder");
const NEUTRAL = "操作失败，详细信息已脱敏";

let dir;
let bus;
let recorder;
let home;
let app;
let address;

// Starts `command` and resolves once its standard output holds a line
// matching `ready` (to that match).
function startUntil(command, args, env, ready) {
  const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = ready.exec(out);
      if (match) resolve({ child, match });
    });
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`${command} ended (${code}) before it was ready`)));
  });
}

function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const ended = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  return ended;
}

async function records() {
  try {
    return (await readFile(path.join(dir, "notifications.jsonl"), "utf8"))
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  } catch {
    return [];
  }
}

function notify(title, message) {
  return app.settle(`return await window.__TARNIX__.invoke("notify_critical_failure", args[0]);`, [
    { title, message },
  ]);
}

before(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), "brevandor-notify-"));
  // A session bus of its own with no service files, so that nothing else
  // can be started to answer for the notification service.
  const config = path.join(dir, "bus.conf");
  await writeFile(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${path.join(dir, "bus")}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  let match;
  ({ child: bus, match } = await startUntil(
    "dbus-daemon",
    ["--config-file", config, "--nofork", "--print-address=1"],
    process.env,
    /^(unix:\S+)$/m,
  ));
  address = match[1];
  home = await createHome();
  home.env.DBUS_SESSION_BUS_ADDRESS = address;
  app = await launchApp("notifications", { home });
});

after(async () => {
  await app?.close();
  await home?.remove();
  await stop(recorder);
  await stop(bus);
  if (dir) await rm(dir, { recursive: true, force: true });
});

test("without a notification service the command answers the bus's error", async () => {
  const answer = await notify("同步失败", "网络超时");
  assert.equal(answer.status, "rejected");
  assert.match(answer.reason, /org\.freedesktop\.Notifications/);
});

test("the service receives sanitised texts and nothing else", async () => {
  ({ child: recorder } = await startUntil(
    RECORDER,
    [path.join(dir, "notifications.jsonl"), "body", "body-markup"],
    { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    /^ready$/m,
  ));
  assert.deepEqual(await notify("刷新 Token 失败", "同步中断 <重试> & 稍后\n再试"), {
    status: "fulfilled",
    value: null,
  });
  assert.deepEqual(await notify("同步失败", "password=hunter2 被拒绝"), { status: "fulfilled", value: null });
  const refused = await notify(" \t\n", "网络超时");
  assert.equal(refused.reason, "通知内容无效");
  const shown = await waitFor(async () => {
    const got = await records();
    return got.length >= 2 && got;
  }, "the notifications to be recorded");
  assert.equal(shown.length, 2);
  // A service that reads markup gets the body escaped, to show it as given.
  // No icon, actions, sound or urgency: only the hints libnotify itself adds.
  const own = (hints) => hints.filter((hint) => !["desktop-entry", "sender-pid"].includes(hint));
  assert.deepEqual(
    shown.map(({ appName, appIcon, summary, body, actions, hints }) => ({
      appName,
      appIcon,
      summary,
      body,
      actions,
      hints: own(hints),
    })),
    [
      { appName: "Brevandor", appIcon: "", summary: NEUTRAL, body: "同步中断 &lt;重试&gt; &amp; 稍后再试", actions: [], hints: [] },
      { appName: "Brevandor", appIcon: "", summary: "同步失败", body: NEUTRAL, actions: [], hints: [] },
    ],
  );
});

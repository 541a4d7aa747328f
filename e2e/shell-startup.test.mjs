// Start-up as a user meets it, without automation: the "started" record and
// the tray's quit item, and a database that cannot be opened.
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { describe, test } from "node:test";

import { spawnApp, waitFor } from "./lib/app.mjs";
import { appLog, clickTray, pressKeys, trayObjects, visibleWindows } from "./lib/shell.mjs";

describe("start-up", () => {
  test("the started record names the data directory, and the tray's quit item ends the app with 0", async () => {
    const app = await spawnApp("shell-started");
    let ended;
    try {
      const log = await waitFor(async () => {
        if (app.child.exitCode !== null) throw new Error(`the app exited: ${app.output()}`);
        const text = await appLog(app.home);
        return /Brevandor started/.test(text) ? text : null;
      }, "the started record");
      assert.match(log, /\[INFO\]\[brevandor::main\] Brevandor started, data dir: "(.*)"$/m);
      assert.equal(/Brevandor started, data dir: "(.*)"$/m.exec(log)[1], app.home.dataDir);
      assert.match(app.output(), /Brevandor started, data dir: /); // standard output too
      await clickTray(app.home.env, "退出");
      ended = await waitFor(() => app.ended, "the app to end", { timeoutMs: 10_000 });
    } finally {
      const stopped = await app.stop();
      ended ??= stopped;
    }
    assert.deepEqual(ended, { code: 0, signal: null });
  });

  test("a database that cannot be opened shows one error dialog, and dismissing it exits with 1", async () => {
    const app = await spawnApp("shell-database-failure", [], {
      // A directory where the database file belongs.
      prepare: (home) => mkdir(path.join(home.dataDir, "tarnix.db"), { recursive: true }),
    });
    let ended;
    try {
      const [dialog] = await waitFor(async () => {
        if (app.child.exitCode !== null) throw new Error(`the app exited: ${app.output()}`);
        const found = await visibleWindows(app.child.pid, "^Tarnix 启动失败$");
        return found.length > 0 ? found : null;
      }, "the error dialog");
      assert.equal((await visibleWindows(app.child.pid, "^Tarnix 启动失败$")).length, 1);
      const log = await appLog(app.home);
      assert.match(log, /\[ERROR\]\[[^\]]+\] failed to initialize database: /);
      assert.doesNotMatch(log, /Brevandor started/);
      assert.deepEqual(await trayObjects(app.home.env), [], "no tray may exist");
      await pressKeys(dialog, "Escape");
      ended = await waitFor(() => app.ended, "the app to end", { timeoutMs: 10_000 });
    } finally {
      const stopped = await app.stop();
      ended ??= stopped;
    }
    assert.deepEqual(ended, { code: 1, signal: null });
  });
});

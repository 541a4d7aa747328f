// The app run as a user starts it: without automation, with its own window.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { describe, test } from "node:test";

import { launchApp, spawnApp, waitFor } from "./lib/app.mjs";

const run = promisify(execFile);

// Visible top-level windows of process `pid` titled exactly `title`.
async function visibleWindows(pid, title) {
  try {
    const { stdout } = await run("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(pid), "--name", `^${title}$`]);
    return stdout.split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits non-zero when nothing matches
  }
}

describe("started without automation", () => {
  test("the main window appears on its own, sized, and SIGTERM ends the app cleanly", async () => {
    const app = await spawnApp("window-direct");
    let stopped;
    try {
      const [window] = await waitFor(
        async () => {
          if (app.child.exitCode !== null) throw new Error(`the app exited: ${app.output()}`);
          const found = await visibleWindows(app.child.pid, "Brevandor");
          return found.length > 0 ? found : null;
        },
        "the main window to be shown",
        { timeoutMs: 20_000, intervalMs: 250 },
      );
      const { stdout } = await run("xdotool", ["getwindowgeometry", "--shell", window]);
      assert.match(stdout, /^WIDTH=1160$/m);
      assert.match(stdout, /^HEIGHT=760$/m);
      // Logging went to the log directory of the test home, not the real one.
      const logFile = path.join(app.home.dataDir, "logs", "brevandor.log");
      assert.ok(existsSync(logFile));
      // The page reported ready itself; the start-up watchdog did not have to step in.
      assert.doesNotMatch(readFileSync(logFile, "utf8"), /did not report ready/);
    } finally {
      stopped = await app.stop();
    }
    assert.deepEqual(stopped, { code: 0, signal: null });
  });

  test("a WebDriver session cannot take over the app", async () => {
    let app;
    try {
      app = await launchApp("window-no-automation", { args: [], sessionTimeoutMs: 8_000 });
    } catch {
      return; // refused, as it must be
    }
    await app.close();
    assert.fail("a session attached to the app started without --automation");
  });
});

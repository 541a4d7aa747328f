// The hidden quick-import window costs nothing while it is not used: its page,
// and with it a web process, loads only when the window is first shown or
// sent an event of its own.
import assert from "node:assert/strict";
import { after, test } from "node:test";

import { launchApp, processTree } from "./lib/app.mjs";

let app;
after(async () => {
  await app?.close();
});

test("the idle app runs one web process, and a broadcast event starts no other", async () => {
  app = await launchApp("quick-import-idle");
  // The main window is shown and its page loaded; an event the page sends
  // goes to every window whose page exists.
  const sent = await app.settle(`await window.__TARNIX__.emit("e2e://broadcast", 1);`);
  assert.deepEqual(sent, { status: "fulfilled", value: null });

  const webProcesses = (await processTree(app.appPids)).filter((p) =>
    p.cmdline.split("\0")[0].endsWith("/WebKitWebProcess"),
  );
  assert.equal(webProcesses.length, 1, JSON.stringify(webProcesses));
});

// What the pages store survives a restart and stays in the app's own data.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { after, describe, test } from "node:test";

import { createHome, launchApp } from "./lib/app.mjs";

describe("page storage", () => {
  let home;
  after(async () => {
    await home?.remove();
  });

  test("local storage written in one run is read in the next", async () => {
    home = await createHome();
    const first = await launchApp("storage-first", { home });
    try {
      await first.session.execute(`localStorage.setItem("e2e-kept", JSON.stringify({ state: "保存", n: 3 }));`);
    } finally {
      await first.close();
    }
    assert.ok(existsSync(path.join(home.dataDir, "webview")), "no web data under the app's data directory");

    const second = await launchApp("storage-second", { home });
    try {
      const kept = await second.session.execute(`return localStorage.getItem("e2e-kept");`);
      assert.deepEqual(JSON.parse(kept), { state: "保存", n: 3 });
    } finally {
      await second.close();
    }
  });
});

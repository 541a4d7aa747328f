// The main window stays on the app's own pages; web links go to the
// user's browser (here the stand-in browser of the test home).
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";

import { launchApp, waitFor } from "./lib/app.mjs";

describe("navigation", () => {
  let app;
  before(async () => {
    app = await launchApp("navigation");
  });
  after(async () => {
    await app?.close();
  });
  // A marker that survives only as long as the same document stays loaded.
  beforeEach(async () => {
    await app.session.execute(`window.__e2eDocument = "still here";`);
  });

  async function assertStillOnApp() {
    assert.equal(await app.session.url(), "tarnix://localhost/index.html");
    assert.equal(await app.session.execute(`return window.__e2eDocument;`), "still here");
    assert.deepEqual(await app.settle(`return await window.__TARNIX__.invoke("e2e_paths");`), {
      status: "fulfilled",
      value: null,
    });
  }

  async function addLink(id, href, target) {
    await app.session.execute(
      `const a = document.createElement("a");
       a.id = arguments[0];
       a.href = arguments[1];
       if (arguments[2]) a.target = arguments[2];
       a.textContent = "link " + arguments[0];
       a.style.display = "block";
       document.body.prepend(a);`,
      [id, href, target ?? null],
    );
    return app.session.find(`#${id}`);
  }

  test("a clicked https link opens in the browser and the window stays", async () => {
    const before = (await app.openedUris()).length;
    await app.session.click(await addLink("web-link", "https://example.com/docs?q=1#top"));
    const opened = await waitFor(
      async () => ((await app.openedUris()).length > before ? app.openedUris() : null),
      "the browser to be asked",
    );
    assert.deepEqual(opened.slice(before), ["https://example.com/docs?q=1#top"]);
    await assertStillOnApp();
  });

  test("a link to a new window opens in the browser and no window is created", async () => {
    const before = (await app.openedUris()).length;
    await app.session.click(await addLink("blank-link", "http://example.org/page", "_blank"));
    const opened = await waitFor(
      async () => ((await app.openedUris()).length > before ? app.openedUris() : null),
      "the browser to be asked",
    );
    assert.deepEqual(opened.slice(before), ["http://example.org/page"]);
    assert.equal((await app.session.windowHandles()).length, 1);
    await assertStillOnApp();
  });

  test("navigation to another origin is refused without opening anything", async () => {
    const before = await app.openedUris();
    for (const target of ["tarnix://elsewhere/index.html", "tarnix://localhost.evil/index.html", "about:blank"]) {
      await app.session.execute(`location.href = arguments[0];`, [target]);
      const log = () => readFile(path.join(app.dataDir, "logs", "brevandor.log"), "utf8");
      await waitFor(async () => (await log()).includes(`refused navigation to ${target}\n`), `the refusal of ${target}`);
      await assertStillOnApp();
    }
    assert.deepEqual(await app.openedUris(), before);
  });

  test("pages of the app's origin load in frames, which get no bridge", async () => {
    const result = await app.settle(`
      const frame = (attrs) => new Promise((resolve, reject) => {
        const f = document.createElement("iframe");
        Object.assign(f, attrs);
        f.onload = () => resolve(f);
        setTimeout(() => reject("frame did not load"), 5000);
        document.body.appendChild(f);
      });
      const inline = await frame({ srcdoc: "<p id='inner'>inline</p>" });
      const page = await frame({ src: "/index.html" });
      const result = [
        inline.contentDocument.getElementById("inner")?.textContent,
        page.contentDocument.title,
        typeof page.contentWindow.__TARNIX__,
      ];
      inline.remove();
      page.remove();
      return result;`);
    assert.deepEqual(result, { status: "fulfilled", value: ["inline", "Brevandor", "undefined"] });
  });
});

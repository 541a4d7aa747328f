// The app starts, shows the embedded interface in its main window and
// answers calls through the bridge.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchApp, waitFor } from "./lib/app.mjs";

describe("main window", () => {
  let app;
  before(async () => {
    app = await launchApp("smoke");
  });
  after(async () => {
    await app?.close();
  });

  test("shows the interface served from the app's origin", async () => {
    const { session } = app;
    assert.equal(await session.url(), "tarnix://localhost/index.html");
    assert.equal(await session.title(), "Brevandor");
    const heading = await waitFor(() => session.find("h1"), "the heading");
    assert.equal(await session.elementText(heading), "当前能力");
    assert.equal(await session.elementDisplayed(heading), true);
    // The page sees a visible window, in the size the app gives it.
    assert.equal(await session.execute("return document.visibilityState;"), "visible");
    const rect = await session.windowRect();
    assert.deepEqual([rect.width, rect.height], [1160, 760]);
    const png = await session.screenshot();
    assert.deepEqual([...png.subarray(1, 4)], [0x50, 0x4e, 0x47]); // "PNG"
    await app.saveScreenshot("smoke-main-window.png");
  });

  test("the origin is a secure context with storage and crypto", async () => {
    const facts = await app.session.execute(`
      localStorage.setItem("e2e", "kept");
      return {
        secure: window.isSecureContext,
        stored: localStorage.getItem("e2e"),
        uuid: crypto.randomUUID(),
        subtle: typeof crypto.subtle?.digest,
      };`);
    assert.equal(facts.secure, true);
    assert.equal(facts.stored, "kept");
    assert.match(facts.uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(facts.subtle, "function");
  });

  test("the security policy lets the boot page's inline scripts and style apply, and no other", async () => {
    const facts = await app.session.execute(`
      return {
        bootScriptRan: document.documentElement.style.colorScheme === "light",
        themeClass: document.documentElement.classList.contains("tarnix-light"),
        nonce: document.querySelector("style[nonce]")?.nonce ?? "",
        background: getComputedStyle(document.documentElement).backgroundColor,
      };`);
    assert.equal(facts.bootScriptRan, true);
    assert.equal(facts.themeClass, true);
    assert.match(facts.nonce, /^\d+$/);
    assert.equal(facts.background, "rgb(245, 247, 250)");
    // A script or style added at run time without hash or nonce is refused.
    const refused = await app.settle(`
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
      const script = document.createElement("script");
      script.textContent = "window.__e2eInjected = true;";
      document.body.appendChild(script);
      const style = document.createElement("style");
      style.textContent = "html { background: rgb(1, 2, 3) !important; }";
      document.head.appendChild(style);
      await new Promise((resolve) => setTimeout(resolve, 100));
      return {
        injected: window.__e2eInjected === true,
        background: getComputedStyle(document.documentElement).backgroundColor,
        violations: violations.map((d) => d.split("-").slice(0, 2).join("-")).sort(),
      };`);
    assert.deepEqual(refused, {
      status: "fulfilled",
      value: { injected: false, background: "rgb(245, 247, 250)", violations: ["script-src", "style-src"] },
    });
  });

  test("the page gets the bridge", async () => {
    const shape = await app.session.execute(`
      const bridge = window.__TARNIX__;
      return bridge && ["invoke", "listen", "unlisten", "emit"].map((key) => typeof bridge[key]);`);
    assert.deepEqual(shape, ["function", "function", "function", "function"]);
  });

  test("a command's value comes back through invoke", async () => {
    assert.deepEqual(await app.settle(`return await window.__TARNIX__.invoke("e2e_paths");`), {
      status: "fulfilled",
      value: null,
    });
  });

  test("an unknown command rejects with a BackendError holding its text", async () => {
    assert.deepEqual(await app.settle(`return await window.__TARNIX__.invoke("no_such_command");`), {
      status: "rejected",
      reason: "Command no_such_command not found",
      type: "backend",
    });
  });
});

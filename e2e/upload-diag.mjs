import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { exec } from "./lib/devicePage.mjs";
import { seedStorage } from "./lib/deviceWorld.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";
const EMAIL = "diag@example.com";
let cloud, home, app, dir, workspaceId;
before(async () => {
  cloud = await startCloud();
  const seeded = await cloud.admin("POST", "/seed", { users: [{ email: EMAIL, username: "D" }] });
  workspaceId = seeded.users[0].personalWorkspaceId;
  home = await createHome();
  dir = path.join(home.dirs.HOME, "d");
  await mkdir(dir, { recursive: true });
  for (let i = 0; i < 2000; i++) await writeFile(path.join(dir, `f${i}.dat`), randomBytes(25000));
  home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
  app = await launchApp("diag", { home });
  await seedStorage(app, {});
  await signInByEmail(app, EMAIL, "D");
  await waitFor(() => exec(app, `return !!window.__tarnixHooks?.upload;`), "hook");
});
after(async () => { await app?.close(); await cloud?.stop(); await home?.remove(); });
async function timed(script, args) {
  await exec(app, `const run = (window.__d = { done: false }); const t0 = performance.now(); (async () => { ${script} })().then((v) => Object.assign(run, { done: true, ms: performance.now() - t0, v }), (e) => Object.assign(run, { done: true, error: String(e) }));`, args);
  return waitFor(() => exec(app, `return window.__d.done ? window.__d : null;`), "done", { timeoutMs: 120000 });
}
test("diag", async () => {
  await writeFile(path.join(dir, "tiny.dat"), "x");
  console.log("tiny serial", JSON.stringify(await timed(`for (let i = 0; i < 200; i++) await window.__TARNIX__.invoke("read_skill_file", { rootPath: arguments[0], relativePath: "tiny.dat", encoding: "bytes" });`, [dir])));
  console.log("limit1 serial", JSON.stringify(await timed(`for (let i = 0; i < 200; i++) await window.__TARNIX__.invoke("read_skill_file", { rootPath: arguments[0], relativePath: "f" + i + ".dat", limit: 1 });`, [dir])));
  console.log("b64 serial", JSON.stringify(await timed(`for (let i = 0; i < 200; i++) await window.__TARNIX__.invoke("read_skill_file", { rootPath: arguments[0], relativePath: "f" + i + ".dat", encoding: "bytes" });`, [dir])));
  console.log("inspect", JSON.stringify(await timed(`for (let i = 0; i < 20; i++) await window.__TARNIX__.invoke("inspect_skill_manifest", { path: arguments[0] + "/nope" }).catch(() => 0);`, [dir])));
  console.log("decode", JSON.stringify(await timed(`const s = btoa("x".repeat(25000)); let n = 0; for (let i = 0; i < 200; i++) { const t = JSON.parse(JSON.stringify(s)); n += (Uint8Array.fromBase64 ? Uint8Array.fromBase64(t) : Uint8Array.from(atob(t), (c) => c.charCodeAt(0))).length; } return [n, !!Uint8Array.fromBase64];`, [])));
});

// The invitation poster in the real app, against the project's loopback cloud
// service: as owner a new invitation draws its poster (the space's first
// letter on its colour in the QR Code's centre), which is saved through the
// GTK save dialog and copied as an image; both PNGs decode (zbarimg) to the
// join link on the address the service put in the invitation. Copying the
// code and the link puts the share texts on the X clipboard, the link as the
// service sent it. One service and one app start for the file.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { clickFound, exec, installProbes, waitForDialog, waitForToast } from "./lib/devicePage.mjs";
import { signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const run = promisify(execFile);
const EMAIL = "poster-e2e@example.com";
const SPACE = "Poster Team";
const POSTER = "邀请海报";
const PUBLIC_URL = "https://invite.example.test/crew";
// The poster dialog's button reading or labelled `label`.
const FIND_BUTTON = `const find = (label) => [...document.querySelectorAll(".workspace-qr-dialog button")].find((b) => window.__e2e.norm(b.textContent) === label || b.getAttribute("aria-label") === label) || null;`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What zbarimg reads in the PNG file at `file`.
async function decodeQr(file) {
  const { stdout } = await run("zbarimg", ["--raw", "--quiet", file]);
  return stdout.trim();
}

// Reads the X clipboard as `target` (raw bytes).
async function readClipboard(target) {
  const { stdout } = await run("xclip", ["-selection", "clipboard", "-o", "-t", target], { encoding: "buffer" });
  return stdout;
}

// Width and height from a PNG's header.
function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// Answers the GTK save dialog titled `title` with the absolute path `file`:
// the name field takes the whole path (pasted, since the field completes
// names while they are typed) and Return confirms it.
async function answerSaveDialog(title, file) {
  const dialog = await waitFor(async () => {
    try {
      const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", title]);
      return stdout.split("\n").find(Boolean);
    } catch {
      return null;
    }
  }, `the save dialog ${title}`);
  const clip = spawn("xclip", ["-selection", "clipboard"], { stdio: ["pipe", "ignore", "ignore"] });
  clip.stdin.end(file);
  await new Promise((resolve, reject) => {
    clip.once("exit", resolve);
    clip.once("error", reject);
  });
  // Each step gets time to take effect on a slow machine.
  await run("xdotool", ["windowfocus", "--sync", dialog]);
  await sleep(500);
  await run("xdotool", ["key", "ctrl+a"]);
  await run("xdotool", ["key", "ctrl+v"]);
  await sleep(500);
  await run("xdotool", ["key", "Return"]);
}

describe("invitation poster", () => {
  let cloud;
  let home;
  let app;
  let code;
  before(async () => {
    await run("zbarimg", ["--version"]).catch(() => {
      throw new Error("zbarimg is missing (scripts/setup.sh installs zbar-tools)");
    });
    cloud = await startCloud();
    // The service puts its own address in invitations, one other than the
    // product's site: the poster links there.
    await cloud.admin("POST", "/config", { publicUrl: PUBLIC_URL });
    await cloud.admin("POST", "/seed", {
      users: [{ email: EMAIL, username: "Poster Owner" }],
      workspaces: [{ id: "team-poster", name: SPACE, workspaceType: "team", owner: EMAIL }],
    });
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    app = await launchApp("cloud-poster", { home });
    await installProbes(app);
    await signInByEmail(app, EMAIL, "Poster Owner");
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
    await home?.remove();
  });

  const clickPoster = (label) => clickFound(app, `${FIND_BUTTON} return find(arguments[0]);`, [label], label);
  // The service's invitation address is PUBLIC_URL/join?code=CODE.
  const link = () => `${PUBLIC_URL}/j/${code}`;
  const sentUrl = () => `${PUBLIC_URL}/join?code=${code}`;

  test("a new invitation draws its poster", async () => {
    await clickFound(
      app,
      `return [...document.querySelectorAll(".sidebar .sidebar__space-name")].find((e) => window.__e2e.norm(e.textContent) === arguments[0])?.closest("button") || null;`,
      [SPACE],
      `the sidebar entry ${SPACE}`,
    );
    await clickFound(app, `return [...document.querySelectorAll(".team-space-page .page-header__actions button")].find((b) => window.__e2e.norm(b.textContent) === "成员管理") || null;`, [], "成员管理");
    await clickFound(app, `return [...document.querySelectorAll(".team-manage-dialog__invite button")].find((b) => window.__e2e.norm(b.textContent) === "邀请新人" && !b.disabled) || null;`, [], "邀请新人");
    await waitForDialog(app, POSTER);
    await waitFor(() => exec(app, `return document.querySelector(".workspace-qr-dialog__poster")?.dataset.state === "ready";`), "the poster drawn");
    code = Object.values((await cloud.admin("GET", "/state")).invitations).find((i) => i.workspaceId === "team-poster" && !i.endedAt).code;
    assert.equal(await exec(app, `${FIND_BUTTON} return find("保存图片").disabled || find("复制图片").disabled;`), false);
    assert.equal(await exec(app, `return document.querySelector(".workspace-qr-dialog__link").textContent;`), link().slice("https://".length));

    // The canvas holds the poster at twice its size; the QR Code's centre
    // shows the space's first letter in white on the space's colour (the
    // colour of its letter avatar in the sidebar).
    const drawn = await exec(
      app,
      `const canvas = document.querySelector(".workspace-qr-dialog__canvas");
       const avatar = [...document.querySelectorAll(".sidebar .sidebar__space")].find((e) => window.__e2e.norm(e.textContent).includes(arguments[0]))?.querySelector(".workspace-avatar--letter");
       const probe = document.createElement("canvas").getContext("2d");
       probe.fillStyle = getComputedStyle(avatar).backgroundColor;
       probe.fillRect(0, 0, 1, 1);
       const colour = [...probe.getImageData(0, 0, 1, 1).data.slice(0, 3)];
       const ctx = canvas.getContext("2d");
       // The centre square: 177..203 x 240..266 logical, so 354..406 x 480..532.
       const square = ctx.getImageData(356, 482, 48, 48).data;
       let own = 0, white = 0;
       for (let i = 0; i < square.length; i += 4) {
         const [r, g, b] = [square[i], square[i + 1], square[i + 2]];
         if (Math.abs(r - colour[0]) + Math.abs(g - colour[1]) + Math.abs(b - colour[2]) < 12) own++;
         if (r > 240 && g > 240 && b > 240) white++;
       }
       return { width: canvas.width, height: canvas.height, cssWidth: canvas.getBoundingClientRect().width, own: own / (48 * 48), white: white / (48 * 48) };`,
      [SPACE],
    );
    assert.deepEqual([drawn.width, drawn.height, Math.round(drawn.cssWidth)], [760, 1120, 380]);
    assert.ok(drawn.own > 0.5, `the space's colour fills the centre: ${JSON.stringify(drawn)}`);
    assert.ok(drawn.white > 0.03, `the white letter shows: ${JSON.stringify(drawn)}`);
  });

  test("saving through the GTK save dialog writes a PNG that decodes to the link", async () => {
    const file = path.join(home.root, "poster.png");
    await clickPoster("保存图片");
    await answerSaveDialog("保存图片", file);
    await waitForToast(app, "邀请海报已保存。");
    const bytes = await readFile(file);
    assert.deepEqual(pngSize(bytes), [760, 1120]);
    assert.equal(await decodeQr(file), link());
  });

  test("copying puts the share texts and the picture on the clipboard", async () => {
    await clickPoster("复制邀请码");
    await waitForToast(app, "邀请码已复制。");
    const shown = `${code.slice(0, 3)}-${code.slice(3)}`;
    assert.equal(
      (await readClipboard("UTF8_STRING")).toString("utf8"),
      `Poster Owner 邀请您加入 ${SPACE}，邀请码为 ${shown}，电脑端下载Brevandor客户端后在我的菜单加入团队中填写邀请码，官网地址https://brevandor.app`,
    );

    await clickPoster("复制链接");
    await waitForToast(app, "邀请链接已复制。");
    assert.equal((await readClipboard("UTF8_STRING")).toString("utf8"), `${sentUrl()}#邀请你加入「${SPACE}」团队`);

    await clickPoster("复制图片");
    await waitForToast(app, "图片已复制到剪贴板。");
    const targets = (await readClipboard("TARGETS")).toString("utf8").split("\n");
    assert.ok(targets.includes("image/png"), `clipboard targets: ${targets.join(", ")}`);
    const copied = path.join(home.root, "copied.png");
    await writeFile(copied, await readClipboard("image/png"));
    assert.deepEqual(pngSize(await readFile(copied)), [760, 1120]);
    assert.equal(await decodeQr(copied), link());
  });
});

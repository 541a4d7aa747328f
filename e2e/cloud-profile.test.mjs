// The profile card of the settings page in the real app against the loopback
// cloud service: the user name (33 code points refused), a system avatar,
// and an uploaded picture taken with its EXIF orientation, stored by the
// service as a 512 x 512 WebP under its SHA-256 and shown in the sidebar,
// also after a restart. One service for the file; the restart is the file's
// second app start.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, describe, test } from "node:test";

import { createHome, launchApp, waitFor } from "./lib/app.mjs";
import { chooseAccountMenuItem, recordedRequests, lastSeq, waitForAccount } from "./lib/cloudAccount.mjs";
import { clickFound, exec, installProbes, waitForToast } from "./lib/devicePage.mjs";
import { setInput, signInByEmail } from "./lib/signIn.mjs";
import { startCloud } from "../tools/dev-cloud/test/helpers.mjs";

const EMAIL = "profile-e2e@example.com";
const NAME = "资料 Profile";

// A JPEG made in the page: `width` x `height` pixels, the top half red and
// the bottom half blue as stored, with an EXIF orientation tag; picked in the
// avatar picker's file field. The picker must be open.
const PICK_JPEG = `
  const [width, height, orientation] = arguments;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  context.fillStyle = "#ff0000";
  context.fillRect(0, 0, width, height / 2);
  context.fillStyle = "#0000ff";
  context.fillRect(0, height / 2, width, height / 2);
  const jpeg = new Uint8Array(await (await new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.9))).arrayBuffer());
  // APP1 "Exif": a big-endian TIFF header and one IFD entry, Orientation (0x0112), SHORT.
  const tiff = [0x4d, 0x4d, 0x00, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0];
  const payload = [0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff];
  const app1 = [0xff, 0xe1, (payload.length + 2) >> 8, (payload.length + 2) & 0xff, ...payload];
  const bytes = new Uint8Array([...jpeg.subarray(0, 2), ...app1, ...jpeg.subarray(2)]);
  const file = new File([bytes], "photo.jpg", { type: "image/jpeg" });
  const input = document.querySelector(".avatar-picker__file");
  const transfer = new DataTransfer();
  transfer.items.add(file);
  input.files = transfer.files;
  input.dispatchEvent(new Event("change", { bubbles: true }));
  return bytes.length;`;

// The size of a picture (WebP bytes as "data64:" base64, or the image
// element a selector finds) and the colour at four points (left, right, top,
// bottom middle), decoded in the page.
const INSPECT = `
  const [source] = arguments;
  let bitmap;
  if (source.startsWith("data64:")) {
    const bytes = Uint8Array.from(atob(source.slice(7)), (c) => c.charCodeAt(0));
    bitmap = await createImageBitmap(new Blob([bytes], { type: "image/webp" }));
  } else {
    // An image element of the page, as it shows.
    const img = document.querySelector(source);
    await img.decode();
    bitmap = await createImageBitmap(img);
  }
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext("2d");
  context.drawImage(bitmap, 0, 0);
  const at = (x, y) => {
    const [r, , b] = context.getImageData(Math.round(x * bitmap.width), Math.round(y * bitmap.height), 1, 1).data;
    return r > 200 && b < 60 ? "red" : b > 200 && r < 60 ? "blue" : "other";
  };
  return { width: bitmap.width, height: bitmap.height, left: at(0.2, 0.5), right: at(0.8, 0.5), top: at(0.5, 0.2), bottom: at(0.5, 0.8) };`;

describe("cloud profile", () => {
  let cloud;
  let home;
  let app;
  let userId;
  before(async () => {
    cloud = await startCloud();
    home = await createHome();
    home.env.TARNIX_CLOUD_BASE_URLS = cloud.base;
    app = await launchApp("cloud-profile", { home });
    await installProbes(app);
    await signInByEmail(app, EMAIL, "profile-e2e");
    userId = (await cloud.admin("POST", "/session", { user: EMAIL })).user.id;
    await chooseAccountMenuItem(app, "profile-e2e", "设置");
    await waitFor(() => exec(app, `return !!document.querySelector(".settings-user-card .avatar-picker");`), "the profile card");
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
    await home?.remove();
  });

  // Runs an async script in the page; its value, or its failure thrown here.
  const run = async (body, args) => {
    const outcome = await app.settle(body, args);
    if (outcome.status !== "fulfilled") throw new Error(`in the page: ${outcome.reason}`);
    return outcome.value;
  };
  const sent = async (since, method, path) =>
    (await recordedRequests(cloud, since)).filter((r) => r.method === method && r.path === path);
  const editName = () =>
    clickFound(app, `return document.querySelector(".settings-user-card button[aria-label='修改用户名']");`, [], "the user-name edit button");
  const blurName = () => exec(app, `document.querySelector(".settings-user-card__input").blur(); return true;`);
  const sidebarAvatar = () => exec(app, `return document.querySelector(".sidebar__account .sidebar__avatar")?.getAttribute("src") ?? null;`);
  const openPicker = async () => {
    await clickFound(app, `return document.querySelector(".avatar-picker__trigger");`, [], "the avatar picker");
    await waitFor(() => exec(app, `return document.querySelectorAll(".avatar-picker__tile").length === 5;`), "the upload tile and four system avatars");
  };

  test("the user-name field keeps 32 code points and a blank name is refused; one of 32 is saved and the sidebar shows it", async () => {
    const since = await lastSeq(cloud);
    await editName();
    await setInput(app, ".settings-user-card__input", "名".repeat(16) + "😀".repeat(17));
    await waitFor(
      async () => (await exec(app, `return document.querySelector(".settings-user-card__input").value;`)) === "名".repeat(16) + "😀".repeat(16),
      "the field cut to 32 code points",
    );
    await setInput(app, ".settings-user-card__input", "   ");
    await blurName();
    await waitForToast(app, "用户名不能为空");
    assert.equal(await exec(app, `return !!document.querySelector(".settings-user-card__input");`), true, "still in edit mode");
    assert.deepEqual(await sent(since, "PATCH", "/v1/auth/me/username"), []);

    await setInput(app, ".settings-user-card__input", `  ${NAME}  `);
    await blurName();
    await waitForToast(app, "用户名已更新");
    await waitForAccount(app, NAME);
    assert.deepEqual((await sent(since, "PATCH", "/v1/auth/me/username")).map((r) => r.body), [{ username: NAME }]);
    assert.equal(await exec(app, `return window.__e2e.norm(document.querySelector(".settings-user-card__name")?.textContent);`), NAME);
  });

  test("a system avatar chosen in the picker is the account's and the sidebar's", async () => {
    const since = await lastSeq(cloud);
    await openPicker();
    // The presets come in the service's order and are read out by place.
    await clickFound(app, `return document.querySelector(".avatar-picker__tile[aria-label='预设头像 3']");`, [], "the third preset avatar");
    await waitFor(async () => (await sent(since, "PATCH", "/v1/auth/me/avatar")).length === 1, "the avatar change");
    const state = await cloud.admin("GET", "/state");
    const asset = Object.values(state.systemAssets).find((a) => a.key === "avatar-03");
    assert.deepEqual((await sent(since, "PATCH", "/v1/auth/me/avatar"))[0].body, { avatarUrl: `blob:${asset.blobHash}` });
    assert.equal(state.users[userId].avatarUrl, `blob:${asset.blobHash}`);
    const tile = await exec(app, `return document.querySelector(".avatar-picker__trigger img")?.getAttribute("src");`);
    await waitFor(async () => (await sidebarAvatar()) === tile, "the sidebar showing the system avatar");
    assert.match(tile, /^blob:/);
  });

  test("a picture beyond 2048 x 2048 is refused with its own message and nothing is uploaded", async () => {
    const since = await lastSeq(cloud);
    await openPicker();
    await run(PICK_JPEG, [3000, 3000, 6]);
    await waitForToast(app, "图片尺寸不能超过 2048 × 2048");
    const writes = (await recordedRequests(cloud, since)).filter((r) => r.method === "PUT" || r.method === "PATCH");
    assert.deepEqual(writes, []);
  });

  test("an uploaded JPEG is turned upright, stored as a 512 x 512 WebP under its SHA-256 and shown at once", async () => {
    const since = await lastSeq(cloud);
    const size = await run(PICK_JPEG, [2000, 1500, 6]);
    assert.ok(size < 1_048_576, `the source fits the 1 MiB limit (${size} bytes)`);
    const patch = await waitFor(async () => (await sent(since, "PATCH", "/v1/auth/me/avatar"))[0], "the avatar change", { timeoutMs: 60_000 });
    const ref = patch.body.avatarUrl;
    assert.match(ref, /^blob:[0-9a-f]{64}$/);
    const hash = ref.slice(5);
    assert.equal((await sent(since, "PUT", `/v1/blobs/${hash}`)).length, 1);

    const { accessToken } = await cloud.admin("POST", "/session", { user: EMAIL });
    const stored = await cloud.ok("GET", `/v1/blobs/${hash}`, { token: accessToken });
    assert.equal(createHash("sha256").update(stored).digest("hex"), hash);
    assert.equal(stored.subarray(0, 4).toString("latin1"), "RIFF");
    assert.equal(stored.subarray(8, 12).toString("latin1"), "WEBP");
    assert.ok(stored.length <= 512_000, `at most 500 KiB (${stored.length} bytes)`);
    // Stored top red, bottom blue; orientation 6 turns it a quarter clockwise.
    const picture = await run(INSPECT, [`data64:${stored.toString("base64")}`]);
    assert.deepEqual(picture, { width: 512, height: 512, left: "blue", right: "red", top: "other", bottom: "other" });

    const shown = await waitFor(async () => {
      const src = await sidebarAvatar();
      return src?.startsWith("blob:") && src;
    }, "the sidebar avatar");
    assert.equal(await exec(app, `return document.querySelector(".avatar-picker__trigger img")?.getAttribute("src");`), shown);
    assert.deepEqual(await run(INSPECT, [".sidebar__account .sidebar__avatar"]), picture);
    // Shown from the local picture: nothing was downloaded.
    assert.deepEqual(await sent(since, "GET", `/v1/users/${userId}/avatar`), []);
  });

  test("after a restart the sidebar shows the uploaded picture", async () => {
    await app.close();
    const since = await lastSeq(cloud);
    app = await launchApp("cloud-profile-restart", { home });
    await waitForAccount(app, NAME);
    const shown = await waitFor(async () => {
      const src = await sidebarAvatar();
      return src?.startsWith("blob:") && src;
    }, "the sidebar avatar");
    assert.ok(shown);
    assert.deepEqual(await run(INSPECT, [".sidebar__account .sidebar__avatar"]), { width: 512, height: 512, left: "blue", right: "red", top: "other", bottom: "other" });
    // Downloaded once (a request sent before the start-up refresh carries no
    // token and is answered 401, then sent again by the transport).
    const loads = await sent(since, "GET", `/v1/users/${userId}/avatar`);
    assert.equal(loads.filter((r) => r.headers.authorization).length, 1);
  });
});

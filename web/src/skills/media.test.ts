// Media references, promotion of staged pictures to blobs, and the list of
// cloud skill files known to be missing, against the real dev cloud.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { ManifestFile, SkillManifest } from "../bridge/map";
import { failureWithReason } from "../bridge/sanitize";
import { ApiError, CloudError } from "../errors/cloudErrors";
import { installCloud } from "../cloud/index";
import { getBlob, hashBytes } from "../cloud/operations/blobs";
import { openWindow, type TestWindow } from "../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import {
  FAILED_ICON_BLOB_PREFIX,
  FAILED_ICON_BLOB_TTL_MS,
  FAILED_ICON_BLOBS_KEY,
  loadStagedImageUrl,
  parseMediaReference,
  promoteMediaReference,
  readCloudFileIcon,
  readDirectoryIcon,
  reloadFailedIconBlobs,
  setMediaClock,
} from "./media";
import { IMAGE_BYTE_LIMIT } from "./files/fileReader";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;
let win: TestWindow;
let bridge: FakeBridge;
let now = 1_800_000_000_000;

let urls = 0;
beforeAll(async () => {
  URL.createObjectURL = vi.fn(() => `blob:tarnix://localhost/${++urls}`);
  cloud = await startDevCloud();
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  await win.signIn("ann@example.com");
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(() => {
  bridge = installFakeBridge();
  localStorage.clear();
  reloadFailedIconBlobs();
  setMediaClock(() => now);
});
afterEach(async () => {
  bridge.remove();
  setMediaClock(null);
  await cloud.clearFaults();
});

const HEX = "ab".repeat(32);

describe("parseMediaReference", () => {
  it.each([
    ["", null],
    ["   ", null],
    [` blob:${HEX} `, { kind: "blob", hash: HEX }],
    ["blob:", { kind: "compatibility", path: "blob:" }],
    [`local:${HEX}`, { kind: "local", hash: HEX }],
    ["local:", { kind: "compatibility", path: "local:" }],
    ["https://example.com/i.png", { kind: "remote", url: new URL("https://example.com/i.png") }],
    ["HTTP://example.com/i.png", { kind: "remote", url: new URL("http://example.com/i.png") }],
    ["ftp://example.com/i.png", { kind: "compatibility", path: "ftp://example.com/i.png" }],
    ["http:/", { kind: "compatibility", path: "http:/" }],
    ["assets/icon.png", { kind: "compatibility", path: "assets/icon.png" }],
  ])("%j", (text, expected) => {
    expect(parseMediaReference(text)).toEqual(expected);
  });
});

const blobExists = async (hash: string) => (await fetch(`${cloud.base}/v1/blobs/${hash}`, { headers: { Authorization: `Bearer ${win.transport.session.access()}` } })).status;

describe("promoteMediaReference", () => {
  it("uploads a staged picture's bytes and names them by their SHA-256; other references pass unchanged", async () => {
    const bytes = new TextEncoder().encode(`staged picture ${Math.random()}`);
    const hash = await hashBytes(bytes);
    bridge.on("read_staged_skill_icon", () => Array.from(bytes));
    expect(await blobExists(hash)).toBe(404);
    expect(await promoteMediaReference(` local:${hash} `)).toBe(`blob:${hash}`);
    expect(bridge.callsOf("read_staged_skill_icon")).toEqual([{ reference: `local:${hash}` }]);
    expect(await blobExists(hash)).toBe(200);
    for (const same of [`blob:${hash}`, "https://example.com/a.png", "assets/icon.png"]) expect(await promoteMediaReference(same)).toBe(same);
    expect(await promoteMediaReference(null)).toBeNull();
    expect(await promoteMediaReference(undefined)).toBeNull();
  });

  it("fails with the backend's error when the staged bytes are gone, uploading nothing", async () => {
    bridge.on("read_staged_skill_icon", () => {
      throw `暂存图标不存在: local:${HEX}`;
    });
    const since = await cloud.lastSeq();
    await expect(promoteMediaReference(`local:${HEX}`)).rejects.toBe(`暂存图标不存在: local:${HEX}`);
    expect(await cloud.requests(since)).toEqual([]);
  });
});

describe("staged and directory pictures", () => {
  it("shares one staged read between callers and reads again after a failure", async () => {
    let reads = 0;
    bridge.on("read_staged_skill_icon", () => {
      reads += 1;
      if (reads === 1) throw "暂存图标不存在";
      return [1, 2, 3];
    });
    const ref = `local:${"cd".repeat(32)}`;
    await expect(loadStagedImageUrl(ref)).rejects.toBe("暂存图标不存在");
    const [a, b] = await Promise.all([loadStagedImageUrl(ref), loadStagedImageUrl(ref)]);
    expect(a).toBe(b);
    expect(reads).toBe(2);
    expect(await loadStagedImageUrl(ref)).toBe(a);
    expect(reads).toBe(2);
  });

  it("reads a skill's file every time and keeps its URL while the bytes are the same", async () => {
    let content = [1, 2, 3];
    bridge.on("read_skill_file", () => content);
    const first = await readDirectoryIcon("C:\\Skills\\Demo\\", "icon.png");
    expect(await readDirectoryIcon("c:/skills/demo", "icon.png")).toBe(first);
    content = [1, 2, 4];
    expect(await readDirectoryIcon("c:/skills/demo", "icon.png")).not.toBe(first);
    expect(bridge.callsOf("read_skill_file")).toHaveLength(3);
  });

  it("asks for no more than a picture may hold and refuses a longer file", async () => {
    bridge.on("read_skill_file", (args) => {
      const { relativePath, limit } = args as { relativePath: string; limit?: number };
      const size = relativePath === "huge.png" ? IMAGE_BYTE_LIMIT * 4 : IMAGE_BYTE_LIMIT;
      return new Uint8Array(Math.min(size, limit ?? size));
    });
    await expect(readDirectoryIcon("/skills/big", "huge.png")).rejects.toThrow("技能文件过大，无法读取: huge.png");
    // The refusal is the page's own: it reads in the reader's language.
    const refused: unknown = await readDirectoryIcon("/skills/big", "huge.png").catch((error: unknown) => error);
    expect(failureWithReason(refused, "", "en-US")).toBe("The skill file is too large to read: huge.png");
    await expect(readDirectoryIcon("/skills/big", "fits.png")).resolves.toMatch(/./);
    for (const call of bridge.callsOf("read_skill_file")) expect(call).toMatchObject({ limit: IMAGE_BYTE_LIMIT + 1 });
  });
});

describe("cloud skill files known to be missing", () => {
  const manifest = (hash: string, size = 3): { manifest: SkillManifest; file: ManifestFile } => {
    const file = { path: "assets/icon.png", blobHash: hash, size, mime: "image/png", executable: false };
    return { manifest: { rootPath: "", contentHash: "x", totalSize: size, files: [file] }, file };
  };
  const reader = (_m: SkillManifest, file: ManifestFile) => getBlob(file);
  const blobReads = async (since: number, hash: string) =>
    (await cloud.requests(since)).filter((r) => r.method === "GET" && r.path.startsWith(`/v1/blobs/${hash}`)).length;

  async function freshBlob(): Promise<{ hash: string; bytes: Uint8Array }> {
    const bytes = new TextEncoder().encode(`icon ${Math.random()}`);
    return { hash: await hashBytes(bytes), bytes };
  }

  const upload = (hash: string, bytes: Uint8Array) =>
    fetch(`${cloud.base}/v1/blobs/${hash}`, {
      method: "PUT",
      body: bytes as BodyInit,
      headers: { Authorization: `Bearer ${win.transport.session.access()}` },
    });

  it.each([
    ["a 404 (no such blob)", null],
    ["a 410", { status: 410, code: "GONE", message: "已删除" }],
  ])("after %s lists the hash, fails at once until a day has passed, and then reads it again", async (_name, fault) => {
    const { hash, bytes } = await freshBlob();
    const { manifest: m, file } = manifest(hash, bytes.length);
    if (fault) await cloud.fault({ path: `/v1/blobs/${hash}`, method: "GET", always: true, ...fault });
    const since = await cloud.lastSeq();
    await expect(readCloudFileIcon(m, file, reader)).rejects.toMatchObject({ status: fault?.status ?? 404 });
    await cloud.clearFaults();
    await upload(hash, bytes);
    // A restart keeps the list.
    reloadFailedIconBlobs();
    await expect(readCloudFileIcon(m, file, reader)).rejects.toThrow(FAILED_ICON_BLOB_PREFIX + hash);
    now += FAILED_ICON_BLOB_TTL_MS - 1;
    await expect(readCloudFileIcon(m, file, reader)).rejects.toThrow(FAILED_ICON_BLOB_PREFIX + hash);
    expect(await blobReads(since, hash)).toBe(1);
    now += 1;
    const url = await readCloudFileIcon(m, file, reader);
    expect(url).toMatch(/^blob:/);
    expect(await blobReads(since, hash)).toBe(2);
    expect(await readCloudFileIcon(m, file, reader)).toBe(url);
    expect(await blobReads(since, hash)).toBe(2);
  });

  it.each([
    ["a 500", { status: 500, code: "INTERNAL_ERROR", message: "服务器错误" }],
    ["a 503", { status: 503, code: "UNAVAILABLE", message: "服务暂不可用" }],
  ])("after %s reads the file again on the next view", async (_name, fault) => {
    const { hash, bytes } = await freshBlob();
    await upload(hash, bytes);
    const { manifest: m, file } = manifest(hash, bytes.length);
    // Always: the transport itself tries a server error again.
    await cloud.fault({ path: `/v1/blobs/${hash}`, method: "GET", always: true, ...fault });
    await expect(readCloudFileIcon(m, file, reader)).rejects.toMatchObject({ status: fault.status });
    await cloud.clearFaults();
    reloadFailedIconBlobs();
    expect(await readCloudFileIcon(m, file, reader)).toMatch(/^blob:/);
    expect(localStorage.getItem(FAILED_ICON_BLOBS_KEY)).toBeNull();
  });

  it.each([
    ["a network failure", new CloudError("network", "Load failed")],
    ["a time-out", new CloudError("timeout", "请求超时")],
    ["a refused session (401)", new ApiError("登录已过期", { status: 401, code: "UNAUTHORIZED", requestId: "" })],
    ["a plain TypeError", new TypeError("Load failed")],
  ])("keeps no hash after %s", async (_name, failure) => {
    const { hash } = await freshBlob();
    const { manifest: m, file } = manifest(hash);
    let calls = 0;
    const failing = () => {
      calls += 1;
      return Promise.reject(failure);
    };
    await expect(readCloudFileIcon(m, file, failing)).rejects.toBe(failure);
    reloadFailedIconBlobs();
    await expect(readCloudFileIcon(m, file, failing)).rejects.toBe(failure);
    expect(calls).toBe(2);
  });

  it("loads the stored list leniently and keeps the newest 200 entries", async () => {
    localStorage.setItem(FAILED_ICON_BLOBS_KEY, JSON.stringify([HEX, 7, { hash: "kept", at: now }, { hash: 3, at: now }]));
    reloadFailedIconBlobs();
    const fail = () => Promise.reject(new TypeError("x"));
    const { manifest: m1, file: f1 } = manifest("kept");
    await expect(readCloudFileIcon(m1, f1, fail)).rejects.toThrow(FAILED_ICON_BLOB_PREFIX + "kept");
    // A bare hash from the old list (any failure went there) is read again.
    const { manifest: m2, file: f2 } = manifest(HEX);
    await expect(readCloudFileIcon(m2, f2, fail)).rejects.toThrow("x");

    localStorage.setItem(FAILED_ICON_BLOBS_KEY, "{not json");
    reloadFailedIconBlobs();
    const missing = () => Promise.reject(new ApiError("Blob 不存在", { status: 404, requestId: "" }));
    for (let i = 0; i < 201; i += 1) {
      const { manifest: m, file } = manifest(`${i}`.padStart(64, "0"));
      await readCloudFileIcon(m, file, missing).catch(() => undefined);
    }
    const stored = JSON.parse(localStorage.getItem(FAILED_ICON_BLOBS_KEY)!) as { hash: string }[];
    expect(stored).toHaveLength(200);
    expect(stored[0].hash).toBe("1".padStart(64, "0"));
  });
});

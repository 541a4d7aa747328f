// An upload's blobs sent by the backend on the page's session, against the
// real dev cloud: the recording bridge answers upload_skill_blobs as the
// backend does (its own tests hold the backend to that answer), and the
// page keeps the transport's promises around it.

import { createHash } from "node:crypto";

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { BlobBatchAnswer } from "../bridge/map/sync";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { blobBatchThrough, installFakeBridge, type CommandHandler, type FakeBridge } from "../test/fakeBridge";
import { isApiError, isCloudError } from "../errors/cloudErrors";
import { installCloud } from "./index";
import { getBlob, putBlob, putSkillFileBlobs } from "./operations/blobs";
import { openWindow, type TestWindow } from "../test/cloudWindow";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const ROOT = "/home/u/skills/batch";
const texts = ["---\nname: batch\n---\n", "one\n", "two\n"];
const files = texts.map((text, i) => ({
  path: `f${i}.md`,
  blobHash: createHash("sha256").update(text).digest("hex"),
}));
const readOne: CommandHandler = (args) => {
  const { relativePath } = args as { relativePath: string };
  return new TextEncoder().encode(texts[Number(relativePath.slice(1, -3))]);
};

interface BatchArgs {
  transferId: string;
  baseUrl: string;
  accessToken: string | null;
  files: { path: string; hash: string }[];
}

let cloud: DevCloud;
let win: TestWindow;
let bridge: FakeBridge;

beforeAll(async () => {
  cloud = await startDevCloud();
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(async () => {
  await cloud.clearFaults();
  // A first base URL where nothing listens, then the service.
  win = openWindow(cloud, new TokenFile(), { bases: ["http://127.0.0.1:9", cloud.base] });
  installCloud({ transport: win.transport });
  await win.signIn("batch@example.com");
  bridge = installFakeBridge({ read_skill_file: readOne });
});
afterEach(() => bridge.remove());

const batches = () => bridge.callsOf("upload_skill_blobs") as BatchArgs[];

describe("putSkillFileBlobs", () => {
  it("moves past a base URL that does not answer, and resends only what a refused token left after refreshing it", async () => {
    const through = blobBatchThrough(readOne);
    let refused = false;
    bridge.on("upload_skill_blobs", async (args) => {
      const batch = args as BatchArgs;
      if (batch.baseUrl !== cloud.base || refused) return through(args);
      // The first file is stored, then the token is refused.
      refused = true;
      await through({ ...batch, files: batch.files.slice(0, 1) });
      const failure = { index: 1, status: 401, body: '{"code":"UNAUTHORIZED"}', retryAfter: "", requestId: "r-401", detail: "", timedOut: false };
      return { remaining: [1, 2], failure, cancelled: false } satisfies BlobBatchAnswer;
    });
    const before = await cloud.lastSeq();
    await putSkillFileBlobs(ROOT, files, {});

    expect(batches().map((b) => [b.baseUrl, b.files.map((f) => f.path)])).toEqual([
      ["http://127.0.0.1:9", ["f0.md", "f1.md", "f2.md"]],
      [cloud.base, ["f0.md", "f1.md", "f2.md"]],
      [cloud.base, ["f1.md", "f2.md"]],
    ]);
    expect(new Set(batches().map((b) => b.transferId)).size).toBe(1);
    expect(win.refreshed).toHaveLength(1);
    expect(batches()[2].accessToken).toBe(win.refreshed[0].accessToken);
    expect(batches()[1].accessToken).not.toBe(batches()[2].accessToken);
    expect(win.transport.client.preferredIndex).toBe(1);
    const puts = (await cloud.requests(before)).filter((r) => r.method === "PUT").map((r) => r.path);
    expect(puts).toEqual(files.map((f) => `/v1/blobs/${f.blobHash}`));
    expect(win.transport.requestLog.recent(5).map((e) => e.outcome)).toContain("network_error");
  });

  it("turns the service's error answer into its ApiError, and a token refused twice without progress is final", async () => {
    // Every PUT meets the fault: a request the previous case left on its way
    // must not use it up.
    await cloud.fault({ method: "PUT", path: "/v1/blobs/*", status: 500, code: "INTERNAL_ERROR", message: "存储写入失败", always: true });
    const error = await putSkillFileBlobs(ROOT, files, { sessionId: "s 1" }).catch((e: unknown) => e);
    expect(isApiError(error) && [error.status, error.code, error.message]).toEqual([500, "INTERNAL_ERROR", "服务器暂时无法处理请求，请稍后重试"]);
    expect(win.transport.requestLog.recent(1)[0]).toMatchObject({ status: 500, serverCode: "INTERNAL_ERROR", outcome: "http_error" });
    expect(win.transport.requestLog.recent(1)[0].path).toContain("/v1/blobs/");

    bridge.on("upload_skill_blobs", () => ({
      remaining: [0, 1, 2],
      failure: { index: 0, status: 401, body: "", retryAfter: "", requestId: "r", detail: "", timedOut: false },
      cancelled: false,
    }));
    const refused = await putSkillFileBlobs(ROOT, files, {}).catch((e: unknown) => e);
    expect(isApiError(refused) && refused.status).toBe(401);
    expect(win.refreshed).toHaveLength(1);
  });

  it("cancels the backend's transfer when the caller aborts, and a time-out without answer is a time-out", async () => {
    const controller = new AbortController();
    let settle: (answer: BlobBatchAnswer) => void = () => undefined;
    bridge.on("upload_skill_blobs", () => new Promise((resolve) => (settle = resolve)));
    bridge.on("cancel_skill_blob_upload", () => {
      settle({ remaining: [0, 1, 2], failure: null, cancelled: true });
      return null;
    });
    const running = putSkillFileBlobs(ROOT, files, { signal: controller.signal });
    await vi.waitFor(() => expect(batches()).toHaveLength(1));
    controller.abort(new Error("stopped by the user"));
    await expect(running).rejects.toThrow("stopped by the user");
    expect(bridge.callsOf("cancel_skill_blob_upload")).toEqual([{ transferId: batches()[0].transferId }]);

    bridge.on("upload_skill_blobs", () => ({
      remaining: [0, 1, 2],
      failure: { index: 0, status: 0, body: "", retryAfter: "", requestId: "r", detail: "Operation timed out", timedOut: true },
      cancelled: false,
    }));
    const late = await putSkillFileBlobs(ROOT, files, {}).catch((e: unknown) => e);
    expect(isCloudError(late) && late.kind).toBe("timeout");
  });
});

describe("one blob", () => {
  it("goes through the backend both ways on the session's base URL, its bytes checked, and an abort cancels it", async () => {
    const bytes = new TextEncoder().encode("a picture's bytes");
    const hash = createHash("sha256").update(bytes).digest("hex");
    const before = await cloud.lastSeq();
    await putBlob(hash, bytes);
    const uploads = bridge.callsOf("upload_cloud_blob") as { baseUrl: string; hash: string }[];
    expect(uploads.map((u) => [u.baseUrl, u.hash])).toEqual([
      ["http://127.0.0.1:9", hash],
      [cloud.base, hash],
    ]);
    expect(bridge.calls.filter((c) => c.name === "upload_cloud_blob").map((c) => c.body && [...c.body])).toEqual([[...bytes], [...bytes]]);
    expect((await cloud.requests(before)).filter((r) => r.method === "PUT").map((r) => r.path)).toEqual([`/v1/blobs/${hash}`]);

    const file = { path: "icon.png", blobHash: hash, size: bytes.length };
    expect([...(await getBlob(file, { limit: 3 }))]).toEqual([...bytes.subarray(0, 3)]);
    const downloads = bridge.callsOf("download_cloud_blob") as { baseUrl: string; size: number; limit?: number }[];
    expect(downloads.map((d) => [d.baseUrl, d.size, d.limit])).toEqual([[cloud.base, bytes.length, 3]]);
    const corrupt = await getBlob({ ...file, size: bytes.length - 1 }).catch((e: unknown) => e);
    expect(isCloudError(corrupt) && corrupt.kind).toBe("decode");
    const missing = await getBlob({ ...file, blobHash: "0".repeat(64) }).catch((e: unknown) => e);
    expect(isApiError(missing) && missing.status).toBe(404);

    const controller = new AbortController();
    let settle: (answer: unknown) => void = () => undefined;
    bridge.on("download_cloud_blob", () => new Promise((resolve) => (settle = resolve)));
    bridge.on("cancel_skill_blob_download", () => {
      settle({ remaining: [0], failure: null, cancelled: true });
      return null;
    });
    const running = getBlob(file, { signal: controller.signal });
    await vi.waitFor(() => expect(bridge.callsOf("download_cloud_blob")).toHaveLength(4));
    controller.abort(new Error("stopped by the user"));
    await expect(running).rejects.toThrow("stopped by the user");
    const last = bridge.callsOf("download_cloud_blob").at(-1) as { transferId: string };
    expect(bridge.callsOf("cancel_skill_blob_download")).toEqual([{ transferId: last.transferId }]);
  });
});

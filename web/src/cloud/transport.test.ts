// The transport's own rules against the real dev cloud: rate limits taken
// as they come, failover on time-outs, error messages, empty answers and
// the request log.

import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { baseUrlList } from "./client";
import { configureCloudContext } from "./context";
import { CloudError, isApiError } from "../errors/cloudErrors";
import { openWindow } from "../test/cloudWindow";

// Each test talks to a real service process.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;

beforeAll(async () => {
  cloud = await startDevCloud([0, 0]);
});
afterEach(async () => {
  await cloud.clearFaults();
});
afterAll(async () => {
  await cloud?.stop();
});

const HASH = "0".repeat(64);

describe("transport", () => {
  it("builds the base-URL list from comma-separated values", () => {
    expect(baseUrlList(["https://a.example/", " https://b.example , https://a.example", "", null])).toEqual([
      "https://a.example",
      "https://b.example",
    ]);
  });

  // Rate limits of blob transfers are the backend's to wait out (its blob
  // engine); the page's own requests take a 429 as it comes.
  it("a 429 is returned at once, a blob path's too", async () => {
    const win = openWindow(cloud, new TokenFile());
    await win.signIn("limits@example.com");
    await cloud.fault({ method: "GET", path: "/v1/workspaces", status: 429, code: "RATE_LIMITED", retryAfter: 1 });
    const failure = await win.transport.apiRequest("/v1/workspaces").catch((e: unknown) => e);
    expect(isApiError(failure) && failure.status).toBe(429);
    await cloud.fault({ preset: "blob-429", retryAfter: 1, times: 1 });
    const seq = await cloud.lastSeq();
    const response = await win.transport.apiFetch(`/v1/blobs/${HASH}`);
    expect(response.status).toBe(429);
    expect((await cloud.requests(seq)).filter((r) => r.path === `/v1/blobs/${HASH}`)).toHaveLength(1);
  });

  it("a time-out on the first base URL tries the second with the same request id; a 500 is not failed over", async () => {
    const win = openWindow(cloud, new TokenFile(), { bases: [cloud.bases[1], cloud.bases[0]] });
    await win.signIn("slow@example.com");
    await cloud.fault({ method: "GET", path: "/v1/workspaces", port: cloud.ports[1], delayMs: 3_000 });
    const seq = await cloud.lastSeq();
    await win.transport.apiRequest("/v1/workspaces", {}, { timeoutMs: 300 });
    const tries = (await cloud.requests(seq)).filter((r) => r.path === "/v1/workspaces");
    expect(tries.map((r) => r.port)).toEqual([cloud.ports[1], cloud.ports[0]]);
    expect(tries[0].headers["x-request-id"]).toBe(tries[1].headers["x-request-id"]);
    expect(win.transport.client.preferredIndex).toBe(1);

    await cloud.fault({ method: "GET", path: "/v1/workspaces", status: 500, code: "INTERNAL_ERROR" });
    const failure = await win.transport.apiRequest("/v1/workspaces").catch((e: unknown) => e);
    expect(isApiError(failure) && failure.status).toBe(500);
    expect(win.transport.client.preferredIndex).toBe(1);
  });

  it("every base URL timing out gives the time-out text and an entry in the request log", async () => {
    const win = openWindow(cloud, new TokenFile());
    await cloud.fault({ method: "GET", path: "/v1/system/phase", delayMs: 2_000 });
    const failure = await win.transport.apiRequest("/v1/system/phase", {}, { timeoutMs: 200 }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CloudError);
    expect([(failure as CloudError).kind, (failure as CloudError).message]).toEqual(["timeout", "连接服务器超时"]);
    expect(win.transport.requestLog.recent(1)[0]).toMatchObject({ outcome: "timeout", method: "GET", path: "/v1/system/phase" });
    // Read in the interface's language of the moment.
    configureCloudContext({ locale: () => "en-US" });
    try {
      await cloud.fault({ method: "GET", path: "/v1/system/phase", delayMs: 2_000 });
      const en = await win.transport.apiRequest("/v1/system/phase", {}, { timeoutMs: 200 }).catch((e: unknown) => e);
      expect([(en as CloudError).kind, (en as CloudError).message]).toEqual(["timeout", "Connecting to the server timed out."]);
    } finally {
      configureCloudContext({ locale: () => "zh-CN" });
    }
  });

  it("chooses the message of an error answer", async () => {
    const win = openWindow(cloud, new TokenFile());
    await win.signIn("owner@example.com");
    const other = await cloud.signIn("stranger@example.com");
    const space = (await cloud.call("GET", "/v1/workspaces", undefined, other.accessToken)).body as { id: string }[];
    // Paths of a workspace the account cannot see.
    for (const path of [`/v1/workspaces/${space[0].id}/members`, `/v1/workspaces/${space[0].id}/invite-link/`]) {
      const failure = await win.transport.apiRequest(path).catch((e: unknown) => e);
      expect(isApiError(failure) && [failure.status, failure.code, failure.message]).toEqual([
        404,
        "NOT_FOUND",
        "该空间你已没有权限，或已被删除",
      ]);
    }
    // Deeper paths keep the service's own message.
    const skillPath = `/v1/workspaces/${space[0].id}/skills/nope/versions`;
    const deeper = await win.transport.apiRequest(skillPath).catch((e: unknown) => e);
    expect(isApiError(deeper) && deeper.message).not.toBe("该空间你已没有权限，或已被删除");
    // Manifest limits with their numbers.
    await cloud.fault({
      method: "GET",
      path: "/v1/workspaces",
      status: 413,
      code: "MANIFEST_TOO_LARGE",
      details: { total: 314_572_800, limit: 268_435_456 },
    });
    const tooLarge = await win.transport.apiRequest("/v1/workspaces").catch((e: unknown) => e);
    expect(isApiError(tooLarge) && [tooLarge.code, tooLarge.total, tooLarge.message]).toEqual([
      "MANIFEST_TOO_LARGE",
      314_572_800,
      "该技能内容大小为 300 MiB，超过 256 MiB 上限，请精简技能内容后重试",
    ]);
    // No code and no message: the general failure, not the status line.
    await cloud.fault({ method: "GET", path: "/v1/workspaces", status: 418, code: null, message: null });
    const bare = await win.transport.apiRequest("/v1/workspaces").catch((e: unknown) => e);
    expect(isApiError(bare) && [bare.status, bare.message]).toEqual([418, "云端服务暂时无法完成请求，请稍后重试。"]);
    expect(win.transport.requestLog.recent(1)[0]).toMatchObject({ outcome: "http_error", status: 418 });
    // A code without a text of its own: the service's Chinese message reaches
    // a Chinese reader only; others read their locale's general text.
    await cloud.fault({ method: "GET", path: "/v1/workspaces", status: 409, code: "SOMETHING_NEW", message: "服务端的新错误", times: 2 });
    const zh = await win.transport.apiRequest("/v1/workspaces").catch((e: unknown) => e);
    expect(isApiError(zh) && [zh.code, zh.message]).toEqual(["SOMETHING_NEW", "服务端的新错误"]);
    configureCloudContext({ locale: () => "en-US" });
    try {
      const en = await win.transport.apiRequest("/v1/workspaces").catch((e: unknown) => e);
      expect(isApiError(en) && [en.code, en.message]).toEqual(["SOMETHING_NEW", "The cloud service could not complete the request. Try again later."]);
    } finally {
      configureCloudContext({ locale: () => "zh-CN" });
    }
  });

  it("every request names the interface's language, the refresh included", async () => {
    let now = Date.now();
    const win = openWindow(cloud, new TokenFile(), { now: () => now });
    const session = await win.signIn("language@example.com");
    now = Date.parse(session.expiresAt) + 1;
    await cloud.advanceClock(901);
    for (const locale of ["en-US", "ja-JP", "zh-CN"] as const) {
      configureCloudContext({ locale: () => locale });
      try {
        const seq = await cloud.lastSeq();
        await win.transport.apiRequest("/v1/workspaces");
        const sent = await cloud.requests(seq);
        expect(sent.length).toBeGreaterThan(0);
        expect(sent.map((r) => r.headers["accept-language"])).toEqual(sent.map(() => locale));
      } finally {
        configureCloudContext({ locale: () => "zh-CN" });
      }
    }
  });

  it("a 204 gives no body", async () => {
    const win = openWindow(cloud, new TokenFile());
    await win.signIn("empty@example.com");
    const ws = (await win.transport.apiRequest("/v1/workspaces")) as { id: string }[];
    const none = await win.transport.apiRequestWithStatus(`/v1/workspaces/${ws[0].id}/invite-link`);
    expect(none).toEqual({ status: 204, body: undefined });
  });
});

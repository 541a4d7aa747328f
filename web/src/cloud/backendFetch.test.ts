// The client's fetch through the backend: what the backend answers becomes
// the Response or the client's own error (the size text, a time-out, a
// network failure, a refused redirect), a body goes as its bytes with its
// content type, and the caller's abort cancels the backend's request.

import { afterEach, describe, expect, it } from "vitest";

import { framedCloudAnswer, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { backendFetch, type AnswerReadLimits } from "./backendFetch";
import { ApiClient } from "./client";
import { CloudError } from "../errors/cloudErrors";
import { RUNTIME_CONFIG_DEFAULTS } from "./runtimeConfig";

const LIMITS: AnswerReadLimits = { maxBytes: 1_048_576, headTimeoutMs: 4_000, stallMs: 1_000, totalMs: 2_000 };
const BASE = "http://127.0.0.1:9";

let installed: FakeBridge | null = null;

function clientWith(answer: (args: unknown, body?: Uint8Array) => unknown) {
  installed?.remove();
  const bridge = (installed = installFakeBridge({ send_cloud_api_request: answer }));
  const client = new ApiClient([BASE], {
    runtimeConfig: () => RUNTIME_CONFIG_DEFAULTS,
    fetch: () => backendFetch(() => LIMITS),
    fetchHoldsTimeout: true,
  });
  return { bridge, client };
}

afterEach(() => {
  installed?.remove();
  installed = null;
});

describe("fetch through the backend", () => {
  it("turns each way a request ends into the Response or the client's own error", async () => {
    const cases: [Record<string, unknown>, string, RegExp][] = [
      [{ end: "tooLarge" }, "refused", /超过 1 MiB 上限/],
      [{ end: "timedOut", detail: "no answer within the time-out" }, "timeout", /连接服务器超时/],
      [{ end: "unanswered", detail: "Connection refused" }, "network", /./],
      [{ end: "answered", status: 301, headers: [["location", "/elsewhere"]] }, "refused", /没有跟随/],
    ];
    for (const [head, kind, text] of cases) {
      const { client } = clientWith(() => framedCloudAnswer(head));
      const error = await client.send("/v1/list", { method: "GET" }).catch((e: unknown) => e);
      expect(error instanceof CloudError && [error.kind, error.message]).toEqual([kind, expect.stringMatching(text)]);
    }

    const body = new TextEncoder().encode('{"items":[]}');
    const { bridge, client } = clientWith(() =>
      framedCloudAnswer({ end: "answered", status: 200, headers: [["x-request-id", "r-1"], ["date", "Tue, 01 Dec 2026 10:00:00 GMT"]] }, body),
    );
    const response = await client.send("/v1/list", { method: "GET", headers: { "Accept-Language": "en-US" } }, { timeoutMs: 7_000 });
    expect([response.status, response.headers.get("x-request-id"), await response.text()]).toEqual([200, "r-1", '{"items":[]}']);
    const [call] = bridge.callsOf("send_cloud_api_request") as { url: string; method: string; headers: [string, string][]; timeoutMs: number; maxBytes: number }[];
    expect(call).toMatchObject({ url: `${BASE}/v1/list`, method: "GET", timeoutMs: 7_000, maxBytes: LIMITS.maxBytes });
    expect(call.headers).toContainEqual(["accept-language", "en-US"]);
  });

  it("sends the body as its bytes with its content type, and the caller's abort cancels the request at once", async () => {
    let settle: (value: Uint8Array) => void = () => undefined;
    const { bridge } = clientWith(() => new Promise((resolve) => (settle = resolve)));
    const fetchNow = backendFetch(() => LIMITS);
    const controller = new AbortController();
    const sent = fetchNow(`${BASE}/v1/skills`, {
      method: "post",
      body: '{"name":"名字"}',
      headers: { "Content-Type": "application/json" },
      signal: controller.signal,
    });
    await expect.poll(() => bridge.callsOf("send_cloud_api_request").length).toBe(1);
    const call = bridge.calls.find((c) => c.name === "send_cloud_api_request")!;
    expect((call.args as { method: string }).method).toBe("POST");
    expect((call.args as { headers: [string, string][] }).headers).toContainEqual(["content-type", "application/json"]);
    expect(new TextDecoder().decode(call.body)).toBe('{"name":"名字"}');

    controller.abort();
    const error = await sent.catch((e: unknown) => e);
    expect(error instanceof CloudError && error.kind).toBe("aborted");
    const requestId = (call.args as { requestId: string }).requestId;
    expect(bridge.callsOf("cancel_cloud_api_request")).toEqual([{ requestId }]);
    settle(framedCloudAnswer({ end: "cancelled" }));
  });

  it("sends every body kind the page sends as the bytes and type the web view would", async () => {
    const { bridge } = clientWith(() => framedCloudAnswer({ end: "answered", status: 200, headers: [] }));
    const fetchNow = backendFetch(() => LIMITS);
    const picture = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x00, 0xff]);
    const form = new FormData();
    form.append("images", new Blob([picture], { type: "image/png" }), 'shot "1".png');
    form.append("images", new Blob([picture.subarray(0, 3)]), "two.webp");
    form.append("note", "line one\nline two");
    const cases: { body: BodyInit; type: RegExp | null; bytes?: Uint8Array }[] = [
      { body: '{"a":"名"}', type: /^text\/plain;charset=UTF-8$/, bytes: new TextEncoder().encode('{"a":"名"}') },
      { body: new URLSearchParams({ q: "a b" }), type: /^application\/x-www-form-urlencoded;charset=UTF-8$/, bytes: new TextEncoder().encode("q=a+b") },
      { body: picture.buffer.slice(0), type: null, bytes: picture },
      { body: picture.subarray(2, 5), type: null, bytes: picture.subarray(2, 5) },
      { body: new Blob([picture], { type: "image/webp" }), type: /^image\/webp$/, bytes: picture },
      { body: form, type: /^multipart\/form-data; boundary=-{4}BrevandorFormBoundary[0-9a-f]{32}$/ },
    ];
    for (const [index, { body, type, bytes }] of cases.entries()) {
      await fetchNow(`${BASE}/v1/things`, { method: "POST", body });
      const call = bridge.calls.filter((c) => c.name === "send_cloud_api_request")[index];
      const sentType = new Map((call.args as { headers: [string, string][] }).headers).get("content-type") ?? null;
      if (type === null) expect(sentType, String(index)).toBeNull();
      else expect(sentType, String(index)).toMatch(type);
      if (bytes) expect([...call.body!], String(index)).toEqual([...bytes]);
    }
    // The form, part by part, as a multipart reader takes it apart.
    const call = bridge.calls.filter((c) => c.name === "send_cloud_api_request")[cases.length - 1];
    const boundary = new Map((call.args as { headers: [string, string][] }).headers).get("content-type")!.split("boundary=")[1];
    const text = new TextDecoder("latin1").decode(call.body);
    const parts = text.split(`--${boundary}`);
    expect(parts[0]).toBe("");
    expect(parts.at(-1)).toBe("--\r\n");
    const [first, second, note] = parts.slice(1, -1);
    expect(first.startsWith('\r\nContent-Disposition: form-data; name="images"; filename="shot %221%22.png"\r\nContent-Type: image/png\r\n\r\n')).toBe(true);
    expect(first.endsWith("\r\n")).toBe(true);
    const firstBytes = call.body!.subarray(text.indexOf(first) + first.indexOf("\r\n\r\n") + 4, text.indexOf(first) + first.length - 2);
    expect([...firstBytes]).toEqual([...picture]);
    expect(second).toContain('filename="two.webp"\r\nContent-Type: application/octet-stream\r\n\r\n');
    expect(note).toBe('\r\nContent-Disposition: form-data; name="note"\r\n\r\nline one\r\nline two\r\n');
    // A type the caller gave stays, and every request names its lane.
    await fetchNow(`${BASE}/v1/things`, { method: "PUT", body: "{}", headers: { "Content-Type": "application/json" } });
    const typed = bridge.calls.filter((c) => c.name === "send_cloud_api_request").at(-1)!;
    expect((typed.args as { headers: [string, string][] }).headers).toContainEqual(["content-type", "application/json"]);
    expect(bridge.callsOf("send_cloud_api_request").map((args) => (args as { lane: string }).lane)).toEqual(Array(cases.length + 1).fill("api"));
    await fetchNow(`${BASE}/v1/users/u/avatar`, { method: "GET", lane: "picture" });
    expect((bridge.callsOf("send_cloud_api_request").at(-1) as { lane: string }).lane).toBe("picture");
  });

  it("blames the backend, not the network, when it refuses a request it never sent", async () => {
    const { client } = clientWith(() => Promise.reject(new Error("请求头不能由调用方设置: Host")));
    const error = await client.send("/v1/list", { method: "GET" }).catch((e: unknown) => e);
    expect(error instanceof CloudError && [error.kind, error.message]).toEqual(["backend", "请求头不能由调用方设置: Host"]);
  });
});

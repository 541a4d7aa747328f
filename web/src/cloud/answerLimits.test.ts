// The transport against a service that misbehaves: a loopback HTTP server
// that redirects, sends answers without end, stalls or trickles. Requests
// skip the HTTP cache and refuse redirects; bodies stop at their size limit,
// their stall limit and their total limit, or when the caller leaves.

import { createServer, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { Wait } from "./client";
import { CloudError } from "../errors/cloudErrors";
import { RUNTIME_CONFIG_DEFAULTS, type RuntimeConfig } from "./runtimeConfig";
import { decodeAuthSession } from "./records";
import { CloudTransport } from "./transport";

const MIB = 1_048_576;
const PIECE = Buffer.alloc(64 * 1024, 0x20);

interface Answer {
  // Body bytes written so far, and whether the client hung up first.
  sent: number;
  closed: boolean;
}

let server: Server;
let base = "";
let redirecting = true;
const answers = new Map<string, Answer>();
// Called when the stalling answer has written all it ever will.
let onStalled: () => void = () => undefined;

// Writes pieces as fast as the client reads them, without end.
function endless(res: ServerResponse, answer: Answer): void {
  const write = () => {
    while (!res.destroyed) {
      answer.sent += PIECE.length;
      if (!res.write(PIECE)) {
        res.once("drain", write);
        return;
      }
    }
  };
  res.write('{"items":[');
  write();
}

beforeAll(async () => {
  server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    const answer: Answer = { sent: 0, closed: false };
    answers.set(path, answer);
    res.on("close", () => {
      answer.closed = !res.writableFinished;
    });
    switch (path) {
      case "/moved":
        if (redirecting) {
          res.writeHead(301, { Location: "/elsewhere", "Cache-Control": "max-age=31536000" });
          res.end();
        } else {
          res.writeHead(200, { "Content-Type": "application/json" });
          res.end('{"ok":true}');
        }
        return;
      case "/declared":
        res.writeHead(200, { "Content-Type": "application/json", "Content-Length": String(1024 * MIB) });
        endless(res, answer);
        return;
      case "/endless":
      case "/endless-left":
        res.writeHead(200, { "Content-Type": "application/json" });
        endless(res, answer);
        return;
      case "/stalled":
        res.writeHead(200, { "Content-Type": "application/json" });
        res.write('{"items":[', () => onStalled());
        return;
      case "/trickle": {
        res.writeHead(200, { "Content-Type": "application/json" });
        const timer = setInterval(() => res.write(" "), 5);
        res.on("close", () => clearInterval(timer));
        return;
      }
      default:
        res.writeHead(404, { "Content-Type": "application/json" });
        res.end('{"code":"ROUTE_NOT_FOUND","message":"no such route"}');
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

// A wait that never ends by itself: it ends when `fire` is called, or
// rejects when its signal aborts.
function manualWait(): { wait: Wait; fire(): void; count(): number } {
  const pending = new Set<() => void>();
  let count = 0;
  return {
    wait: (_ms, signal) =>
      new Promise<void>((resolve, reject) => {
        count += 1;
        const done = () => {
          pending.delete(done);
          resolve();
        };
        pending.add(done);
        signal?.addEventListener("abort", () => {
          pending.delete(done);
          reject(new Error("aborted"));
        });
      }),
    fire: () => {
      for (const done of [...pending]) done();
    },
    count: () => count,
  };
}

function transport(options: { config?: Partial<RuntimeConfig>; answerWait?: Wait; now?: () => number; seen?: RequestInit[] } = {}) {
  const config: RuntimeConfig = { ...RUNTIME_CONFIG_DEFAULTS, requestTimeoutMs: 20_000, maxJsonAnswerBytes: MIB, ...options.config };
  return new CloudTransport({
    baseUrls: [base],
    runtimeConfig: () => config,
    tokenStore: () => ({ load: async () => null, store: async () => undefined, remove: async () => undefined }),
    mirror: () => null,
    decodeSession: decodeAuthSession,
    fetch: () => (input, init) => {
      options.seen?.push(init ?? {});
      return fetch(input, init);
    },
    answerWait: options.answerWait ?? manualWait().wait,
    now: options.now,
  });
}

const failureOf = async (promise: Promise<unknown>) => {
  const failure = await promise.then(
    () => null,
    (error: unknown) => error,
  );
  expect(failure).toBeInstanceOf(CloudError);
  return failure as CloudError;
};

describe("answers of a misbehaving service", () => {
  it("skips the HTTP cache and refuses a redirect with its own text; the next request reaches the service", async () => {
    const seen: RequestInit[] = [];
    const client = transport({ seen });
    const failure = await failureOf(client.apiRequest("/moved"));
    expect([failure.kind, failure.message]).toEqual(["refused", "云端服务把请求转到了别的地址，应用没有跟随。请检查服务地址后重试。"]);
    expect(seen.map((init) => [init.cache, init.redirect])).toEqual([["no-store", "manual"]]);

    redirecting = false;
    await expect(client.apiRequest("/moved")).resolves.toEqual({ ok: true });
  });

  it.each([
    ["a declared length over the limit is refused before its body is read", "/declared", 0],
    ["a body without a declared length stops at the limit", "/endless", MIB],
  ])("%s", async (_name, path, readUpTo) => {
    const failure = await failureOf(transport().apiRequest(path));
    expect([failure.kind, failure.message]).toEqual(["refused", "云端服务返回的数据超过 1 MiB 上限，已停止读取。请稍后重试。"]);
    const answer = answers.get(path)!;
    await expect.poll(() => answer.closed).toBe(true);
    // What the socket buffers hold beyond what was read, never the whole.
    expect(answer.sent).toBeLessThan(readUpTo + 16 * MIB);
  });

  it("a body that stops coming ends at the stall limit", async () => {
    const timers = manualWait();
    const stalled = new Promise<void>((resolve) => {
      onStalled = resolve;
    });
    const request = transport({ answerWait: timers.wait }).apiRequest("/stalled");
    await stalled;
    await expect.poll(() => timers.count()).toBeGreaterThan(0);
    timers.fire();
    const failure = await failureOf(request);
    expect([failure.kind, failure.message]).toEqual(["timeout", "连接服务器超时"]);
    await expect.poll(() => answers.get("/stalled")!.closed).toBe(true);
  });

  it("a body that keeps trickling ends at the total limit", async () => {
    let clock = 0;
    // Each look at the clock finds a second gone.
    const now = () => (clock += 1_000);
    const failure = await failureOf(transport({ now, config: { answerTotalTimeoutMs: 5_000 } }).apiRequest("/trickle"));
    expect(failure.kind).toBe("timeout");
    await expect.poll(() => answers.get("/trickle")!.closed).toBe(true);
  });

  it("the caller's signal stops a body on its way", async () => {
    const leave = new AbortController();
    const request = transport({ config: { maxJsonAnswerBytes: 256 * MIB } }).apiRequest("/endless-left", { signal: leave.signal });
    await expect.poll(() => answers.get("/endless-left")?.sent ?? 0).toBeGreaterThan(MIB);
    leave.abort();
    const failure = await failureOf(request);
    expect(failure.kind).toBe("aborted");
    await expect.poll(() => answers.get("/endless-left")!.closed).toBe(true);
  });
});

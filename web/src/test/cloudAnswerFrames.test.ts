// @vitest-environment node
// The framed answer of send_cloud_api_request against its one fixture,
// tests/unit/commands/cloud/answer_frames.json, whose cases the backend's
// own test holds its command to (answer_frame_test.cpp): the fake bridge's
// stand-in for the command, asked the same requests of a loopback server
// that gives the same answers, frames the same end, status, headers,
// completeness, detail and body, as the page's reader reads them. A change
// on one side fails here or there until the fixture says the new behaviour.

import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { unframeAnswer } from "../cloud/backendFetch";
import { cloudApiRequestThrough } from "./fakeBridge";

const here = path.dirname(fileURLToPath(import.meta.url));
const FIXTURE = path.resolve(here, "../../../tests/unit/commands/cloud/answer_frames.json");

interface FrameCase {
  name: string;
  request: { method: string; path: string; body?: string; maxBytes: number };
  answer: { status: number; headers: [string, string][]; body: string; gzip?: boolean };
  frame: { end: string; status: number; headers: [string, string][]; complete: boolean; detail: string; body: string };
}

const { cases } = JSON.parse(readFileSync(FIXTURE, "utf8")) as { cases: FrameCase[] };
const TRAVEL_HEADERS = ["content-encoding", "content-length", "transfer-encoding"];

describe("the cloud answer frame's fixture", () => {
  let server: Server;
  let origin = "";

  beforeAll(async () => {
    server = createServer((request, response) => {
      const found = cases.find((c) => c.request.path === request.url);
      request.resume();
      if (!found) {
        response.writeHead(404).end();
        return;
      }
      const { status, headers, body, gzip } = found.answer;
      for (const [name, value] of headers) response.setHeader(name, value);
      response.writeHead(status);
      response.end(gzip ? gzipSync(body) : body);
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });

  afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

  it.each(cases)("$name", async (c) => {
    const framed = (await cloudApiRequestThrough(
      {
        requestId: "frame",
        method: c.request.method,
        url: `${origin}${c.request.path}`,
        headers: [],
        timeoutMs: 5000,
        stallTimeoutMs: 5000,
        totalTimeoutMs: 5000,
        maxBytes: c.request.maxBytes,
      },
      c.request.body === undefined ? undefined : new TextEncoder().encode(c.request.body),
    )) as Uint8Array;
    const { head, body } = unframeAnswer(framed);
    // The headers the answer named, as the fixture writes them; none of the
    // body's travel, whoever added it.
    const named = new Set(c.answer.headers.map(([name]) => name.toLowerCase()));
    const headers = head.headers.map(([name, value]): [string, string] => [name.toLowerCase(), value]);
    expect(headers.filter(([name]) => TRAVEL_HEADERS.includes(name))).toEqual([]);
    expect({
      end: head.end,
      status: head.status,
      headers: headers.filter(([name]) => named.has(name)).sort(([a], [b]) => a.localeCompare(b)),
      complete: head.complete,
      detail: head.detail,
      body: new TextDecoder().decode(body),
    }).toEqual(c.frame);
  });
});

// The injected bridge script, run as the shell injects it (placeholders
// filled) against a fake WebKit message handler.
import { afterEach, describe, expect, it, vi } from "vitest";

import source from "./injected.js?raw";
import type { TarnixBridge } from "./core";

interface Message {
  kind: string;
  name: string;
  json?: string;
  bytes?: string;
  secret: string;
}

type Answer = (message: Message) => unknown;

interface FakeWindow {
  location: { origin: string };
  webkit?: { messageHandlers: { tarnix?: { postMessage(message: Message): unknown } } };
  __TARNIX__?: TarnixBridge & { label: string; __dispatch(event: string, payload: unknown): void };
}

function inject(answer: Answer, origin = "tarnix://localhost", updateSource: unknown = null) {
  const messages: Message[] = [];
  const win: FakeWindow = {
    location: { origin },
    webkit: {
      messageHandlers: {
        tarnix: {
          postMessage(message: Message) {
            messages.push({ ...message });
            return answer(message);
          },
        },
      },
    },
  };
  const text = source
    .replace("@SECRET@", "s3cret")
    .replace('"@LABEL@"', JSON.stringify("quick-import"))
    .replace('"@CLOUD_BASE_URLS@"', JSON.stringify(["http://127.0.0.1:8787"]))
    .replace('"@UPDATE_SOURCE@"', JSON.stringify(updateSource));
  new Function("window", text)(win);
  return { win, bridge: win.__TARNIX__!, messages };
}

const json = (value: unknown) => () => Promise.resolve(JSON.stringify(value));

afterEach(() => vi.restoreAllMocks());

describe("injected bridge", () => {
  it("defines a frozen bridge with the window's label, only on the app's own origin", () => {
    const { win, bridge } = inject(json(null));
    expect(bridge.label).toBe("quick-import");
    expect(bridge.cloudBaseUrls).toEqual(["http://127.0.0.1:8787"]);
    expect(Object.isFrozen(bridge)).toBe(true);
    expect(Object.isFrozen(bridge.cloudBaseUrls)).toBe(true);
    expect(Object.getOwnPropertyDescriptor(win, "__TARNIX__")).toMatchObject({ writable: false, configurable: false });
    expect(inject(json(null), "https://example.com").win.__TARNIX__).toBeUndefined();
  });

  it("hands the page a test release source, frozen, and none otherwise", () => {
    expect(inject(json(null)).bridge.updateSource).toBeNull();
    const source = { releaseEndpoint: "https://127.0.0.1:4443/r/release.json", trustedHosts: ["127.0.0.1"] };
    const { bridge } = inject(json(null), "tarnix://localhost", source);
    expect(bridge.updateSource).toEqual(source);
    expect(Object.isFrozen(bridge.updateSource)).toBe(true);
    expect(Object.isFrozen(bridge.updateSource?.trustedHosts)).toBe(true);
  });

  it("turns a byte answer into one Uint8Array, with or without the engine's decoder", async () => {
    const every = Uint8Array.from({ length: 256 }, (_, i) => i);
    const answer = () => Promise.resolve({ bytes: Buffer.from(every).toString("base64") });
    const read = inject(answer).bridge.invoke("read_skill_file", { rootPath: "/s", relativePath: "a", encoding: "bytes" });
    await expect(read).resolves.toEqual(every);
    const native = (Uint8Array as unknown as { fromBase64?: unknown }).fromBase64;
    (Uint8Array as unknown as { fromBase64?: unknown }).fromBase64 = undefined;
    try {
      await expect(inject(answer).bridge.invoke("read_skill_file", {})).resolves.toEqual(every);
    } finally {
      (Uint8Array as unknown as { fromBase64?: unknown }).fromBase64 = native;
    }
  });

  it("invoke sends the name, the JSON arguments and the secret, and parses the answer", async () => {
    const { bridge, messages } = inject(json({ agents: [], count: 2 }));
    await expect(bridge.invoke("scan_agents", { sources: [{ path: "/p", kind: "project" }] })).resolves.toEqual({
      agents: [],
      count: 2,
    });
    await bridge.invoke("get_skill_scan_state");
    expect(messages).toEqual([
      { kind: "invoke", name: "scan_agents", json: '{"sources":[{"path":"/p","kind":"project"}]}', secret: "s3cret" },
      { kind: "invoke", name: "get_skill_scan_state", json: "{}", secret: "s3cret" },
    ]);
  });

  it.each([
    ["a rejected reply (WebKit's own), as its message text", () => Promise.reject(new Error("gone away")), "gone away"],
    ["a handler that throws", () => { throw new Error("gone"); }, "gone"],
    ["a rejection that is not an error", () => Promise.reject(42), "42"],
  ])("invoke rejects with %s", async (_name, answer, reason) => {
    const { bridge } = inject(answer as Answer);
    await expect(bridge.invoke("open_local_path", { path: "/x" })).rejects.toBe(reason);
  });

  it("invoke rejects a refused command with a BackendError carrying the backend's failure whole", async () => {
    const failure = { kind: "not_found", code: "directoryMissing", message: "目录不存在：/x\0y", details: { path: "/x\0y" } };
    const { bridge } = inject(() => Promise.resolve({ error: JSON.stringify(failure) }));
    const rejected = await bridge.invoke("open_local_path", { path: "/x" }).then(
      () => null,
      (error: unknown) => error,
    );
    expect(rejected).toBeInstanceOf(Error);
    expect(rejected).toMatchObject({ name: "BackendError", ...failure });
    // Without a code, and with a text that is not the shell's JSON.
    const plain = await inject(() => Promise.resolve({ error: "not json" }))
      .bridge.invoke("x", {})
      .catch((error: unknown) => error);
    expect(plain).toMatchObject({ name: "BackendError", kind: "other", code: null, message: "not json", details: {} });
  });

  it("invoke rejects arguments that are not JSON, without posting", async () => {
    const { bridge, messages } = inject(json(null));
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(bridge.invoke("x", cyclic)).rejects.toMatch(/circular/i);
    expect(messages).toEqual([]);
  });

  it("sends a typed array or buffer as a Base64 byte body instead of JSON", async () => {
    const { bridge, messages } = inject(json("text"));
    const big = Uint8Array.from({ length: 0x8000 * 2 + 5 }, (_, i) => (i * 7) % 256);
    const view = new Uint8Array([9, 0, 255, 1, 9]).subarray(1, 4);
    await expect(bridge.invoke("ocr_extract_text", view)).resolves.toBe("text");
    await bridge.invoke("ocr_extract_text", new Uint8Array([1, 2, 3]).buffer);
    await bridge.invoke("ocr_extract_text", big);
    expect(messages.map((m) => [m.bytes, m.json])).toEqual([
      ["AP8B", undefined],
      ["AQID", undefined],
      [Buffer.from(big).toString("base64"), undefined],
    ]);
  });

  it("sends a body given beside JSON arguments as Base64 text of its own bytes", async () => {
    const { bridge, messages } = inject(json(null));
    const whole = Uint8Array.from({ length: 256 }, (_, i) => i);
    const part = new Uint8Array([9, 0, 255, 1, 9]).subarray(1, 4);
    await bridge.invoke("stage", { id: "a" }, whole);
    await bridge.invoke("stage", { id: "b" }, part);
    await bridge.invoke("stage", { id: "c" }, new Uint8Array([4, 5]).buffer as unknown as Uint8Array);
    await bridge.invoke("stage", { id: "d" }, new Uint8Array(0));
    expect(messages.map((m) => [m.json, m.bytes])).toEqual([
      ['{"id":"a"}', Buffer.from(whole).toString("base64")],
      // Only the view's own bytes travel, not the buffer around them.
      ['{"id":"b"}', "AP8B"],
      ['{"id":"c"}', "BAU="],
      ['{"id":"d"}', ""],
    ]);
    await expect(bridge.invoke("stage", {}, "AQID" as unknown as Uint8Array)).rejects.toBe("the body is not bytes");
    expect(messages).toHaveLength(4);
  });

  it("turns the pixels of clipboard and image answers into bytes", async () => {
    const { bridge } = inject((m) =>
      Promise.resolve(
        JSON.stringify(m.name === "plugin:image|rgba" ? "AQIDBA==" : { rid: 7, width: 1, height: 1, rgba: "AQIDBA==" }),
      ),
    );
    await expect(bridge.invoke("plugin:clipboard-manager|read_image", {})).resolves.toEqual({
      rid: 7,
      width: 1,
      height: 1,
      rgba: new Uint8Array([1, 2, 3, 4]),
    });
    await expect(bridge.invoke("plugin:image|rgba", { rid: 7 })).resolves.toEqual(new Uint8Array([1, 2, 3, 4]));
  });

  it("delivers dispatched events to each listener until it is removed, and emits through the handler", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { bridge, messages } = inject(json(null));
    const first = vi.fn(() => {
      throw new Error("listener failed");
    });
    const second = vi.fn();
    const firstId = await bridge.listen("tray://action", first);
    const secondId = await bridge.listen("tray://action", second);
    expect(secondId).not.toBe(firstId);
    await expect(bridge.listen("tray://action", "nope" as never)).rejects.toBe("listener is not a function");

    bridge.__dispatch("tray://action", "preferences");
    expect(first).toHaveBeenCalledWith("preferences");
    expect(second).toHaveBeenCalledWith("preferences");
    expect(error).toHaveBeenCalledTimes(1);

    bridge.unlisten("tray://action", firstId);
    bridge.__dispatch("tray://action", "feedback");
    bridge.__dispatch("other", "x");
    expect(first).toHaveBeenCalledTimes(1);
    expect(second.mock.calls).toEqual([["preferences"], ["feedback"]]);

    await expect(bridge.emit("quick-import://capture-failed", { reason: "x" })).resolves.toBeUndefined();
    await bridge.emit("ping");
    expect(messages).toEqual([
      { kind: "emit", name: "quick-import://capture-failed", json: '{"reason":"x"}', secret: "s3cret" },
      { kind: "emit", name: "ping", json: "null", secret: "s3cret" },
    ]);
  });
});

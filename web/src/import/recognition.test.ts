import { afterEach, describe, expect, it } from "vitest";

import type { ImportSourceRef } from "../bridge/map";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { prepareScreenshot, recognizeLocally } from "./recognition";

let bridge: FakeBridge | undefined;
afterEach(() => bridge?.remove());

const repo = (owner: string, name = "repo"): ImportSourceRef => ({ kind: "github", owner, repo: name });

// A backend stand-in: each line gives the sources the table names for it.
function withLines(lines: string[], sourcesOf: (text: string) => ImportSourceRef[]) {
  bridge = installFakeBridge({
    ocr_extract_text: () => ({ language: "eng", lines }),
    resolve_import_sources: (args) => ({ sources: sourcesOf((args as { input: { text: string } }).input.text), warnings: [] }),
  });
}

describe("local recognition of a screenshot", () => {
  it("keeps an install command with its line as evidence and drops GitHub's own pages", async () => {
    withLines(["npx skills add owner/repo", "https://github.com/topics/ai"], (text) =>
      text.startsWith("npx") ? [repo("owner")] : [repo("topics", "ai")],
    );
    const outcome = await recognizeLocally([new Uint8Array([1])]);
    expect(outcome?.sources).toEqual([repo("owner")]);
    expect([...outcome!.evidenceBySource]).toEqual([["github:owner:repo::::", "npx skills add owner/repo"]]);
  });

  it("cuts long evidence to 200 characters and stops at 12 sources", async () => {
    const long = `https://github.com/a/b ${"x".repeat(300)}`;
    const lines = [long, ...Array.from({ length: 15 }, (_, i) => `https://github.com/o${i}/r`)];
    withLines(lines, (text) => [repo(text === long ? "a" : /o\d+/.exec(text)![0])]);
    const outcome = await recognizeLocally([new Uint8Array([1])]);
    expect(outcome?.sources).toHaveLength(12);
    expect(outcome?.evidenceBySource.get("github:a:repo::::")).toBe(`${long.slice(0, 200)}…`);
  });

  it("resolves the whole text once when no single line gives a source", async () => {
    withLines(["see https://example.com", "owner/repo"], (text) => (text.includes("\n") ? [repo("owner")] : []));
    const outcome = await recognizeLocally([new Uint8Array([1])]);
    expect(outcome?.sources).toEqual([repo("owner")]);
    expect(outcome?.evidenceBySource.size).toBe(0);
    expect(bridge!.callsOf("resolve_import_sources")).toHaveLength(2);
  });

  it("an image the device cannot read gives no result", async () => {
    bridge = installFakeBridge({ ocr_extract_text: () => { throw "ocr-engine-unavailable"; } });
    expect(await recognizeLocally([new Uint8Array([1])])).toBeNull();
  });
});

function pngHeader(width: number, height: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(32);
  bytes.set([137, 80, 78, 71, 13, 10, 26, 10]);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  return bytes;
}

describe("screenshot preparation refuses before decoding", () => {
  it.each([
    ["an unsupported type", new File(["x"], "a.bmp", { type: "image/bmp" }), "unsupported-type"],
    ["a file over 20 MiB", new File([new Uint8Array(30 * 1024 * 1024)], "a.png", { type: "image/png" }), "source-too-large"],
    ["a 13000 pixel wide picture", new File([pngHeader(13000, 100)], "a.png", { type: "image/png" }), "output-too-large"],
  ])("%s", async (_name, file, code) => {
    await expect(prepareScreenshot(file, 1)).rejects.toMatchObject({ name: "RecognitionImageError", code });
  });
});

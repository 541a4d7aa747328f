// File bytes as the Base64 text commands take.
import { describe, expect, it } from "vitest";

import { bytesToBase64, chunkedBase64 } from "./core";

describe.each([
  ["the engine's encoder where present", bytesToBase64],
  ["the chunked encoder", chunkedBase64],
])("bytes as Base64: %s", (_name, encode) => {
  it.each([0, 1, 2, 3, 0x8000, 0x8000 * 2 + 5, 3 * 1024 * 1024 + 1])("encodes %i bytes of every value as the standard text", (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 7 + 3) % 256);
    expect(encode(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });

  it("encodes only the view it is given", () => {
    expect(encode(new Uint8Array([9, 0, 255, 1, 9]).subarray(1, 4))).toBe("AP8B");
  });
});

describe("bytes as Base64 on an engine with its own encoder", () => {
  it("takes the engine's text", () => {
    const bytes = new Uint8Array([1, 2, 3]);
    Object.defineProperty(bytes, "toBase64", { value: () => "from-engine" });
    expect(bytesToBase64(bytes)).toBe("from-engine");
  });
});

// File bytes as the Base64 text commands take.
import { describe, expect, it } from "vitest";

import { bytesToBase64 } from "./core";

describe("bytes as Base64", () => {
  it.each([0, 1, 2, 3, 0x8000, 0x8000 * 2 + 5])("encodes %i bytes of every value as the standard text", (length) => {
    const bytes = Uint8Array.from({ length }, (_, i) => (i * 7 + 3) % 256);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });

  it("encodes only the view it is given", () => {
    expect(bytesToBase64(new Uint8Array([9, 0, 255, 1, 9]).subarray(1, 4))).toBe("AP8B");
  });
});

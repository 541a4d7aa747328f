// Arguments with files as bytes, written as the JSON text the backend reads.
import { describe, expect, it } from "vitest";

import { jsonWithByteLists } from "./core";

const every = Uint8Array.from({ length: 256 }, (_, i) => i);

describe("byte lists in JSON arguments", () => {
  it.each([
    { name: "no bytes", args: { a: "x", n: [1, 2] } },
    { name: "every byte value, nested in a list", args: { files: [{ path: "a", content: every }, { path: "b", content: new Uint8Array() }] } },
    { name: "a view into a larger buffer", args: { content: new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4) } },
    { name: "texts that look like the marker", args: { a: "@@bytes-0-1-0@@", b: '"@@bytes-', c: new Uint8Array([7]) } },
    { name: "fields left undefined", args: { a: undefined, c: new Uint8Array([1]) } },
  ])("reads back as the same value with number lists: $name", ({ args }) => {
    const plain = JSON.parse(JSON.stringify(args, (_key, value: unknown) => (value instanceof Uint8Array ? Array.from(value) : value)));
    expect(JSON.parse(jsonWithByteLists(args))).toEqual(plain);
  });

  it("writes the lists without spaces, as the numbers of each byte", () => {
    expect(jsonWithByteLists({ content: new Uint8Array([0, 10, 255]) })).toBe('{"content":[0,10,255]}');
  });
});

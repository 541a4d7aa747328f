import { describe, expect, it } from "vitest";

import { mapWithConcurrency } from "./concurrency";
import { createReadAhead, cutBatches } from "./readAhead";
import { cutFileBodies } from "./skillFiles";

describe("cutBatches", () => {
  it.each([
    { sizes: [], want: [] },
    { sizes: [1, 1, 1], want: [[0, 3]] },
    { sizes: [4, 4, 4, 4], want: [[0, 2], [2, 4]] },
    { sizes: [2, 20, 2, 2], want: [[0, 1], [1, 2], [2, 4]] },
    { sizes: [0, 0, 0, 0, 0], want: [[0, 3], [3, 5]] },
  ])("cuts $sizes", ({ sizes, want }) => {
    expect(cutBatches(sizes, 10, 3)).toEqual(want);
  });
});

describe("cutFileBodies", () => {
  const frame = (parts: number[][]) => {
    const body = new Uint8Array(parts.length * 8 + parts.flat().length);
    const view = new DataView(body.buffer);
    parts.forEach((part, i) => view.setBigUint64(i * 8, BigInt(part.length), true));
    body.set(parts.flat(), parts.length * 8);
    return body;
  };
  it("answers each file's bytes and refuses a body that does not add up", () => {
    const files = [[1, 2, 3], [], [255, 0]];
    expect(cutFileBodies(frame(files), 3).map((file) => [...file])).toEqual(files);
    expect(() => cutFileBodies(frame(files).subarray(0, 27), 3)).toThrow(/cut short/);
    expect(() => cutFileBodies(frame(files).subarray(0, 20), 3)).toThrow(/cut short/);
    expect(() => cutFileBodies(new Uint8Array([...frame(files), 9]), 3)).toThrow(/past its files/);
  });
});

describe("createReadAhead", () => {
  const filesOf = (count: number, size: number) =>
    Array.from({ length: count }, (_, i) => ({ path: `f${i}`, size }));

  it("reads batches in order, one ahead, and holds no more than the batches in use", async () => {
    const files = filesOf(40, 4);
    const reads: string[][] = [];
    let held = 0;
    let mostHeld = 0;
    const ahead = createReadAhead(
      files,
      async (paths) => {
        reads.push(paths);
        held += paths.length;
        mostHeld = Math.max(mostHeld, held);
        return paths.map((p) => new TextEncoder().encode(p));
      },
      { batchBytes: 16, batchFiles: 100 },
    );
    const got = await mapWithConcurrency(files, 3, async (_file, index) => {
      const bytes = await ahead.bytesOf(index);
      await new Promise((resolve) => setTimeout(resolve, 0));
      ahead.release(index);
      if (index % 4 === 3) held -= 4;
      return new TextDecoder().decode(bytes);
    });
    expect(got).toEqual(files.map((file) => file.path));
    expect(reads).toEqual(Array.from({ length: 10 }, (_, b) => [0, 1, 2, 3].map((i) => `f${b * 4 + i}`)));
    // Three files in flight span at most two batches, plus the one ahead.
    expect(mostHeld).toBeLessThanOrEqual(12);
  });

  it("gives a failed batch's error to the files of that batch only", async () => {
    const ahead = createReadAhead(
      filesOf(4, 5),
      async (paths) => {
        if (paths.includes("f2")) throw "无法读取技能文件 f2";
        return paths.map(() => new Uint8Array([1]));
      },
      { batchBytes: 10, batchFiles: 10 },
    );
    await expect(ahead.bytesOf(0)).resolves.toEqual(new Uint8Array([1]));
    await expect(ahead.bytesOf(3)).rejects.toBe("无法读取技能文件 f2");
  });

  it("starts no read once the upload was stopped", async () => {
    const controller = new AbortController();
    let calls = 0;
    const ahead = createReadAhead(
      filesOf(2, 5),
      async (paths) => {
        calls += 1;
        return paths.map(() => new Uint8Array());
      },
      { batchBytes: 5, batchFiles: 10, signal: controller.signal },
    );
    controller.abort(new Error("stopped"));
    await expect(ahead.bytesOf(0)).rejects.toThrow("stopped");
    expect(calls).toBe(0);
  });
});

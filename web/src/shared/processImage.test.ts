// Image processing: the preset geometry, the limits, and the real WebP
// encoder (libwebp in WebAssembly) checked by its RIFF/WEBP header.

import { beforeAll, describe, expect, it } from "vitest";

import { loadWebpEncoderForTests, testPipeline } from "../test/images";
import {
  isWebp,
  MAX_OUTPUT_BYTES,
  presetGeometry,
  processImage,
  WEBP_QUALITIES,
} from "./processImage";

const file = (type: string, size = 10) => new File([new Uint8Array(size)], "pic", { type });

beforeAll(loadWebpEncoderForTests, 30_000);

describe("processImage", () => {
  it.each([
    ["avatar", 1500, 400, { sx: 550, sy: 0, sw: 400, sh: 400, width: 512, height: 512 }],
    ["skill-icon-square", 100, 60, { sx: 20, sy: 0, sw: 60, sh: 60, width: 512, height: 512 }],
    ["skill-cover", 1500, 400, { sx: 350, sy: 0, sw: 800, sh: 400, width: 800, height: 400 }],
    ["skill-cover", 2048, 1536, { sx: 0, sy: 0, sw: 2048, sh: 1536, width: 1024, height: 768 }],
    ["skill-cover", 2000, 500, { sx: 500, sy: 0, sw: 1000, sh: 500, width: 1000, height: 500 }],
  ] as const)("%s of %d x %d", (preset, w, h, geometry) => {
    expect(presetGeometry(preset, w, h)).toEqual(geometry);
  });

  it("encodes an avatar as a 512 x 512 WebP within the output limit, releasing the picture", async () => {
    const pipeline = testPipeline(900, 600);
    const out = await processImage(file("image/jpeg"), "avatar", pipeline);
    expect(out).toMatchObject({ mimeType: "image/webp", width: 512, height: 512 });
    expect(isWebp(out.bytes)).toBe(true);
    expect(out.bytes.length).toBeLessThanOrEqual(MAX_OUTPUT_BYTES);
    expect(pipeline.closed).toBe(1);
  });

  it.each(
    (["skill-icon-square", "skill-cover"] as const).flatMap((preset) => [
      [preset, "3000 x 200 pixels", file("image/png"), testPipeline(3000, 200), "dimensions-too-large"],
      [preset, "200 x 3000 pixels", file("image/jpeg"), testPipeline(200, 3000), "dimensions-too-large"],
      [preset, "2049 x 2049 pixels", file("image/webp"), testPipeline(2049, 2049), "dimensions-too-large"],
      [preset, "an animated GIF", file("image/gif"), testPipeline(10, 10), "unsupported-type"],
      [preset, "a file of no type", file(""), testPipeline(10, 10), "unsupported-type"],
      [preset, "1 MiB plus one byte", file("image/jpeg", 1_048_577), testPipeline(10, 10), "source-too-large"],
      [preset, "an undecodable file", file("image/png"), testPipeline(1, 1, { decode: () => Promise.reject(new Error("bad")) }), "encoding-failed"],
    ] as const),
  )("%s refuses %s", async (preset, _name, source, pipeline, code) => {
    await expect(processImage(source, preset, pipeline)).rejects.toMatchObject({ name: "ImageProcessingError", code });
    expect(pipeline.closed).toBe(code === "dimensions-too-large" ? 1 : 0);
  });

  it.each([
    ["skill-icon-square", 1500, 400, 512, 512],
    ["skill-icon-square", 40, 30, 512, 512],
    ["skill-cover", 1500, 400, 800, 400],
    ["skill-cover", 2048, 2048, 1024, 1024],
  ] as const)("encodes %s of %d x %d as a WebP of %d x %d", async (preset, w, h, width, height) => {
    const pipeline = testPipeline(w, h);
    const out = await processImage(file("image/png"), preset, pipeline);
    expect(out).toMatchObject({ mimeType: "image/webp", width, height });
    expect(isWebp(out.bytes)).toBe(true);
    expect(out.bytes.length).toBeLessThanOrEqual(MAX_OUTPUT_BYTES);
    expect(pipeline.closed).toBe(1);
  });

  it.each([
    ["a GIF", file("image/gif"), testPipeline(10, 10), "unsupported-type"],
    ["a PNG of 1 MiB plus one byte", file("image/png", 1_048_577), testPipeline(10, 10), "source-too-large"],
    ["3000 x 200 pixels", file("image/png"), testPipeline(3000, 200), "dimensions-too-large"],
    ["an undecodable file", file("image/png"), testPipeline(1, 1, { decode: () => Promise.reject(new Error("bad")) }), "encoding-failed"],
    ["a side of 0", file("image/png"), testPipeline(0, 5), "encoding-failed"],
    ["an encoder giving PNG", file("image/png"), testPipeline(8, 8, { encode: async () => new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 0]).buffer }), "encoding-failed"],
  ])("refuses %s", async (_name, source, pipeline, code) => {
    await expect(processImage(source, "avatar", pipeline)).rejects.toMatchObject({ name: "ImageProcessingError", code });
  });

  it("tries every quality in turn and gives up past the last one", async () => {
    const tried: number[] = [];
    const big = new Uint8Array(MAX_OUTPUT_BYTES + 1);
    big.set(new TextEncoder().encode("RIFF\0\0\0\0WEBP"));
    const pipeline = testPipeline(8, 8, { encode: async (_i, q) => (tried.push(q), big.buffer) });
    await expect(processImage(file("image/webp"), "avatar", pipeline)).rejects.toMatchObject({ code: "output-too-large" });
    expect(tried).toEqual([...WEBP_QUALITIES]);
    expect(pipeline.closed).toBe(1);
  });
});

// Pictures for the image tests: the real WebP encoder loaded from disk, and
// a decoded picture of a given size that renders a gradient (jsdom has no
// canvas to decode or draw with).

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

import { encodeWebp, type DecodedImage, type ImagePipeline, type RGBAImage } from "../shared/processImage";

// Node has no fetch for the encoder's own file: it is compiled from disk.
export async function loadWebpEncoderForTests(): Promise<void> {
  const require = createRequire(import.meta.url);
  const wasm = require.resolve("@jsquash/webp/codec/enc/webp_enc_simd.wasm");
  const { init } = await import("@jsquash/webp/encode");
  await init(await WebAssembly.compile(readFileSync(wasm)));
}

// A decoded picture of `width` x `height` that renders a gradient.
export function testPipeline(width: number, height: number, overrides: Partial<ImagePipeline> = {}): ImagePipeline & { closed: number } {
  const pipeline = {
    closed: 0,
    decode: async (): Promise<DecodedImage> => ({ width, height, close: () => void (pipeline.closed += 1) }),
    render: (_image: DecodedImage, g: { width: number; height: number }): RGBAImage => {
      const data = new Uint8ClampedArray(g.width * g.height * 4);
      for (let i = 0; i < data.length; i += 4) {
        const p = i / 4;
        data[i] = p % g.width;
        data[i + 1] = Math.floor(p / g.width) % 256;
        data[i + 2] = 128;
        data[i + 3] = 255;
      }
      return { data, width: g.width, height: g.height };
    },
    encode: encodeWebp,
    ...overrides,
  };
  return pipeline;
}

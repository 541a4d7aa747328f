// Pictures a user picks (avatars, skill icons, covers) made ready for the
// cloud: checked, decoded with their own orientation, cropped and scaled as
// the preset says, and encoded as WebP small enough to upload. The web view's
// canvas cannot encode WebP, so the encoder is the WebAssembly build of
// libwebp, loaded on first use.

import { exposeToTests } from "../chrome/e2eHooks";

export type ImagePreset = "avatar" | "skill-icon-square" | "skill-cover";

export type ImageProcessingCode =
  | "unsupported-type"
  | "source-too-large"
  | "dimensions-too-large"
  | "output-too-large"
  | "encoding-failed";

export class ImageProcessingError extends Error {
  readonly code: ImageProcessingCode;
  constructor(code: ImageProcessingCode, options?: { cause?: unknown }) {
    super(code, options);
    this.name = "ImageProcessingError";
    this.code = code;
  }
}

export const ACCEPTED_IMAGE_TYPES = ["image/png", "image/jpeg", "image/webp"] as const;
export const MAX_SOURCE_BYTES = 1_048_576;
export const MAX_SOURCE_SIDE = 2048;
export const MAX_OUTPUT_BYTES = 512_000;
export const WEBP_QUALITIES = [0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1] as const;
const SQUARE_SIDE = 512;
const COVER_MAX_SIDE = 1024;

// The part of the source to draw (sx, sy, sw, sh) and the output size.
export interface ImageGeometry {
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  width: number;
  height: number;
}

export function presetGeometry(preset: ImagePreset, width: number, height: number): ImageGeometry {
  if (preset !== "skill-cover") {
    const side = Math.min(width, height);
    return { sx: (width - side) / 2, sy: (height - side) / 2, sw: side, sh: side, width: SQUARE_SIDE, height: SQUARE_SIDE };
  }
  const sw = Math.min(width, height * 2);
  const sh = Math.min(height, width * 2);
  const scale = Math.min(1, COVER_MAX_SIDE / Math.max(sw, sh));
  return {
    sx: (width - sw) / 2,
    sy: (height - sh) / 2,
    sw,
    sh,
    width: Math.max(1, Math.round(sw * scale)),
    height: Math.max(1, Math.round(sh * scale)),
  };
}

export interface RGBAImage {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

export interface DecodedImage {
  width: number;
  height: number;
  close(): void;
}

// The steps that need the web view (decoding, drawing) and the encoder.
export interface ImagePipeline<D extends DecodedImage = DecodedImage> {
  decode(file: Blob): Promise<D>;
  render(image: D, geometry: ImageGeometry): RGBAImage;
  // WebP bytes at `quality` (0 to 1).
  encode(image: RGBAImage, quality: number): Promise<ArrayBuffer | null>;
}

// "RIFF", a size, "WEBP".
export function isWebp(bytes: Uint8Array): boolean {
  const tag = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  return bytes.length >= 12 && tag(0) === "RIFF" && tag(8) === "WEBP";
}

export async function encodeWebp(image: RGBAImage, quality: number): Promise<ArrayBuffer> {
  const { default: encode } = await import("@jsquash/webp/encode");
  return encode(image as ImageData, { quality: Math.round(quality * 100) });
}

const browserPipeline: ImagePipeline<DecodedImage & { bitmap: ImageBitmap }> = {
  async decode(file) {
    const bitmap = await createImageBitmap(file, { imageOrientation: "from-image" });
    return { bitmap, width: bitmap.width, height: bitmap.height, close: () => bitmap.close() };
  },
  render(image, g) {
    const canvas = document.createElement("canvas");
    canvas.width = g.width;
    canvas.height = g.height;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (!context) throw new ImageProcessingError("encoding-failed");
    context.clearRect(0, 0, g.width, g.height);
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = "high";
    context.drawImage(image.bitmap, g.sx, g.sy, g.sw, g.sh, 0, 0, g.width, g.height);
    return context.getImageData(0, 0, g.width, g.height);
  },
  encode: encodeWebp,
};

export interface ProcessedImage {
  bytes: Uint8Array;
  mimeType: "image/webp";
  width: number;
  height: number;
}

const failed = (cause: unknown) =>
  cause instanceof ImageProcessingError ? cause : new ImageProcessingError("encoding-failed", { cause });

export async function processImage(
  file: Blob,
  preset: ImagePreset,
  pipeline: ImagePipeline = browserPipeline as unknown as ImagePipeline,
): Promise<ProcessedImage> {
  if (!(ACCEPTED_IMAGE_TYPES as readonly string[]).includes(file.type)) throw new ImageProcessingError("unsupported-type");
  if (file.size > MAX_SOURCE_BYTES) throw new ImageProcessingError("source-too-large");
  let image: DecodedImage;
  try {
    image = await pipeline.decode(file);
  } catch (error) {
    throw failed(error);
  }
  try {
    if (!(image.width >= 1 && image.height >= 1)) throw new ImageProcessingError("encoding-failed");
    if (image.width > MAX_SOURCE_SIDE || image.height > MAX_SOURCE_SIDE) throw new ImageProcessingError("dimensions-too-large");
    const geometry = presetGeometry(preset, image.width, image.height);
    let pixels: RGBAImage;
    try {
      pixels = pipeline.render(image, geometry);
    } catch (error) {
      throw failed(error);
    }
    for (const quality of WEBP_QUALITIES) {
      let encoded: ArrayBuffer | null;
      try {
        encoded = await pipeline.encode(pixels, quality);
      } catch (error) {
        throw failed(error);
      }
      const bytes = encoded ? new Uint8Array(encoded) : null;
      if (!bytes || !isWebp(bytes)) throw new ImageProcessingError("encoding-failed");
      if (bytes.length <= MAX_OUTPUT_BYTES) return { bytes, mimeType: "image/webp", width: geometry.width, height: geometry.height };
    }
    throw new ImageProcessingError("output-too-large");
  } finally {
    image.close();
  }
}

// No page picks skill icons or covers yet: the end-to-end suite runs the
// presets in the real web view through these (the pipeline's steps also on
// pictures larger than processImage takes, for their speed).
exposeToTests("processImage", () => processImage);
exposeToTests("imagePipeline", () => ({ pipeline: browserPipeline, presetGeometry }));

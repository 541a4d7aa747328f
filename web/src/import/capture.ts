// The picture a capture left on the clipboard, as a PNG file and as the
// shrunk screenshot that recognition in the cloud would take.

import { invoke } from "../bridge/core";
import { blobBytes, prepareScreenshot } from "./recognition";

export type CaptureReadFailure = "no-image" | "prepare-failed";

export class CaptureReadError extends Error {
  readonly reason: CaptureReadFailure;
  constructor(reason: CaptureReadFailure) {
    super(reason);
    this.reason = reason;
  }
}

function pngOf(width: number, height: number, rgba: Uint8Array): Promise<Blob> {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) return Promise.reject(new Error("no canvas"));
  const pixels = new Uint8ClampedArray(width * height * 4);
  pixels.set(rgba.subarray(0, pixels.length));
  context.putImageData(new ImageData(pixels, width, height), 0, 0);
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("no png"))), "image/png"),
  );
}

export interface CapturedScreenshot {
  png: Uint8Array;
  prepared: File;
}

// Reads the clipboard's picture (released in every case), encodes it as
// "screenshot-{ms}.png" and prepares it.
export async function readCapturedScreenshot(): Promise<CapturedScreenshot> {
  let file: File;
  let png: Uint8Array;
  let rid: number | null = null;
  try {
    const image = await invoke("plugin:clipboard-manager|read_image");
    rid = image.rid;
    if (!(image.width > 0 && image.height > 0)) throw new Error("empty picture");
    const blob = await pngOf(image.width, image.height, image.rgba);
    png = await blobBytes(blob);
    file = new File([blob], `screenshot-${Date.now()}.png`, { type: "image/png" });
  } catch {
    throw new CaptureReadError("no-image");
  } finally {
    if (rid !== null) invoke("plugin:resources|close", { rid }).catch(() => undefined);
  }
  try {
    return { png, prepared: await prepareScreenshot(file, 1) };
  } catch {
    throw new CaptureReadError("prepare-failed");
  }
}

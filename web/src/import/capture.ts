// The picture a capture left on the clipboard, as a PNG file and as the
// shrunk screenshot that recognition in the cloud would take.

import { readClipboardPng } from "../bridge/framework";
import { headerSize, prepareScreenshot } from "./recognition";

export type CaptureReadFailure = "no-image" | "prepare-failed";

export class CaptureReadError extends Error {
  readonly reason: CaptureReadFailure;
  constructor(reason: CaptureReadFailure) {
    super(reason);
    this.reason = reason;
  }
}

export interface CapturedScreenshot {
  png: Uint8Array;
  // The shrunk screenshot, already being made while the picture is read on
  // the device; it rejects with a "prepare-failed" CaptureReadError, which
  // matters only to a caller that waits for it.
  prepared: File | Promise<File>;
}

// Reads the clipboard's picture as "screenshot-{ms}.png" (the PNG the
// clipboard holds, as it is) and starts preparing it.
export async function readCapturedScreenshot(): Promise<CapturedScreenshot> {
  let png: Uint8Array;
  try {
    png = await readClipboardPng();
    const size = headerSize(png);
    if (png.length === 0 || (size && !(size.width > 0 && size.height > 0))) throw new Error("empty picture");
  } catch {
    throw new CaptureReadError("no-image");
  }
  const file = new File([png as BlobPart], `screenshot-${Date.now()}.png`, { type: "image/png" });
  const prepared = prepareScreenshot(file, 1).catch(() => {
    throw new CaptureReadError("prepare-failed");
  });
  // Not waited for when the device finds the sources itself.
  prepared.catch(() => undefined);
  return { png, prepared };
}

import { afterEach, describe, expect, it } from "vitest";

import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { CaptureReadError, readCapturedScreenshot } from "./capture";

let bridge: FakeBridge | undefined;
afterEach(() => bridge?.remove());

// A PNG's signature and header chunk for a picture of `width` x `height`,
// followed by a few bytes of every value.
function png(width: number, height: number): Uint8Array {
  const bytes = new Uint8Array(33 + 256);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  for (let i = 0; i < 256; i++) bytes[33 + i] = i;
  return bytes;
}

describe("reading a capture from the clipboard", () => {
  it("takes the clipboard's PNG bytes as they are, without the pixel read", async () => {
    const picture = png(1920, 1080);
    bridge = installFakeBridge({ "plugin:clipboard-manager|read_image_png": () => picture.slice() });
    const captured = await readCapturedScreenshot();
    expect(captured.png).toEqual(picture);
    expect(bridge.calls.map((call) => call.name)).toEqual(["plugin:clipboard-manager|read_image_png"]);
    // This engine cannot shrink the picture: only a caller waiting for it sees that.
    await expect(captured.prepared).rejects.toMatchObject({ reason: "prepare-failed" });
  });

  it.each([
    ["no picture on the clipboard", () => { throw "the clipboard contains no image"; }],
    ["an empty answer", () => new Uint8Array()],
    ["a picture without width", () => png(0, 1080)],
    ["a picture without height", () => png(1920, 0)],
  ])("%s is the no-picture failure", async (_name, answer) => {
    bridge = installFakeBridge({ "plugin:clipboard-manager|read_image_png": answer });
    const read = readCapturedScreenshot();
    await expect(read).rejects.toBeInstanceOf(CaptureReadError);
    await expect(read).rejects.toMatchObject({ reason: "no-image" });
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { libraryRecord, scannedRecord } from "../test/deviceRecords";
import { copyOf } from "../sync/copy/cloudCopy";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  bridge.remove();
  vi.restoreAllMocks();
});

describe("an update from the cloud", () => {
  // Only a library skill bound to a cloud skill of a space has a version to
  // move to; any other is no cloud copy, and nothing is read or changed.
  it.each([
    ["a skill outside the library", scannedRecord("notes", { tools: ["claude"] })],
    ["a library skill never uploaded", libraryRecord("notes")],
    ["a library skill without its space", libraryRecord("notes", [], { cloudSkillId: "cs-1" })],
  ])("has no copy for %s", (_name, record) => {
    expect(copyOf(record, "u-1")).toBeNull();
    expect(bridge.calls).toEqual([]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { sanitizeFailureMessage } from "../bridge/sanitize";
import { LocalizedError } from "../i18n/localizedError";
import { translate } from "../i18n/translate";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { libraryRecord, scannedRecord } from "../test/deviceRecords";
import type { CloudSkillVersion } from "../model/deviceSkills";
import { deviceCloudOperations } from "./cloudUpdates";

const VERSION: CloudSkillVersion = { id: "v2", skillId: "cs-1", versionNo: "2", contentHash: "", manifest: null, createdAt: "2026-01-01T00:00:00Z" };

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
  // move to; any other is refused before anything is read or changed.
  it.each([
    ["a skill outside the library", scannedRecord("notes", { tools: ["claude"] })],
    ["a library skill never uploaded", libraryRecord("notes")],
    ["a library skill without its space", libraryRecord("notes", [], { cloudSkillId: "cs-1" })],
  ])("refuses %s by its key, in the reader's language", async (_name, record) => {
    const failure: unknown = await deviceCloudOperations("u-1")
      .updateFromCloud!({ record, version: VERSION, force: false })
      .catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(LocalizedError);
    expect(failure).toMatchObject({ key: "errors.local.updateNeedsLibrarySkill", message: "只有本地库托管技能支持更新" });
    expect(sanitizeFailureMessage(failure, "fb", "zh-CN")).toBe("只有本地库托管技能支持更新");
    expect(sanitizeFailureMessage(failure, "fb", "en-US")).toBe(translate("en-US", "errors.local.updateNeedsLibrarySkill"));
    expect(bridge.calls).toEqual([]);
  });
});

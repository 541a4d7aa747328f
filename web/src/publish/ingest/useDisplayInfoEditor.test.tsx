// Editing a library skill's display information against the real dev cloud:
// the library takes the changes first; a skill linked to a cloud skill has
// its listing corrected with just what changed, and only a corrected listing
// is marked synced.

import { act, renderHook } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installCloud } from "../../cloud/index";
import { hashBytes } from "../../cloud/operations/blobs";
import { getCatalog } from "../../cloud/operations/skills";
import { openWindow, type TestWindow } from "../../test/cloudWindow";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { startDevCloud, TokenFile, type DevCloud } from "../../test/devCloud";
import { libraryRecord } from "../../test/deviceRecords";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import type { IngestDialogRow, IngestRowValues } from "./rows";
import { saveRecordIcon, useDisplayInfoEditor, type DisplayInfoOutcome } from "./useDisplayInfoEditor";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const WS = "edit-team";
let cloud: DevCloud;
let win: TestWindow;
let bridge: FakeBridge;
let owner: string;
let staged: Map<string, number[]>;

beforeAll(async () => {
  cloud = await startDevCloud();
  await cloud.admin("POST", "/seed", {
    users: [{ email: "ida@example.com" }],
    workspaces: [{ id: WS, name: "Ida", workspaceType: "team", owner: "ida@example.com" }],
    skills: [{ id: "sk-linked", workspace: WS, name: "Linked", description: "cloud text", tags: ["education"] }],
  });
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  owner = (await win.signIn("ida@example.com")).user.id;
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});

beforeEach(async () => {
  staged = new Map();
  for (const text of ["cover picture", "icon picture"]) {
    const bytes = new TextEncoder().encode(text);
    staged.set(`local:${await hashBytes(bytes)}`, Array.from(bytes));
  }
  bridge = installFakeBridge({
    set_library_skill_display_metadata: () => null,
    set_library_skill_cover_record: () => null,
    set_library_skill_display_style_record: () => null,
    set_library_skill_icon_record: () => null,
    mark_library_skill_listing_synced: () => null,
    read_staged_skill_icon: (args) => staged.get((args as { reference: string }).reference) ?? Promise.reject("暂存图片不存在"),
  });
});
afterEach(async () => {
  bridge.remove();
  await cloud.clearFaults();
  // Back to the seeded listing.
  await cloud.call("PATCH", `/v1/workspaces/${WS}/skills/sk-linked`, { name: "Linked", tags: ["education"], cover: null, displayStyle: "icon" }, win.transport.session.access()!);
});

const localOf = (text: string) => [...staged.keys()].find((key) => staged.get(key)!.length === text.length)!;

const linked = () =>
  libraryRecord("linked", [], { displayTitle: "Linked", displayDescription: "old text", tags: ["education"], cloudSkillId: "sk-linked", workspaceId: WS, listingSyncState: "stale" });
const unlinked = () => libraryRecord("local-only", [], { displayDescription: "old text", tags: ["education"] });

function editor(account: string | null = owner) {
  const outcomes: DisplayInfoOutcome[] = [];
  const refresh = vi.fn();
  const hook = renderHook(() =>
    useDisplayInfoEditor({
      ownerUserId: account,
      defaultWorkspaceId: WS,
      saveIcon: (record, reference) => saveRecordIcon({ ownerUserId: account, defaultWorkspaceId: WS }, record, reference),
      refreshDeviceSkills: refresh,
      onOutcome: (outcome) => outcomes.push(outcome),
    }),
  );
  // Opens the record, edits its row and confirms it.
  const save = async (record: DeviceSkillRecord, values: Partial<IngestRowValues>, marks: Partial<IngestDialogRow> = {}) => {
    act(() => hook.result.current.open(record));
    const [row] = hook.result.current.ingestDialog.rows;
    await act(() => hook.result.current.confirm([{ ...row, ...marks, values: { ...row.values, ...values } }]));
  };
  return { hook, outcomes, refresh, save };
}

const commands = () =>
  bridge.calls.filter((call) => call.name.startsWith("set_library") || call.name.startsWith("mark_library")).map((call) => [call.name, call.args]);
const writes = async (since: number) =>
  (await cloud.requests(since)).filter((r) => r.method !== "GET").map((r) => [`${r.method} ${r.path}`, r.method === "PATCH" ? r.body : null]);

describe("editing display information", () => {
  it("stores changed tags alone, patches the cloud skill with the tags alone and marks the listing synced", async () => {
    const { hook, outcomes, refresh, save } = editor();
    const since = await cloud.lastSeq();
    await save(linked(), { tags: ["development", "bug-fix"], displayDescription: "" });
    expect(commands()).toEqual([
      ["set_library_skill_display_metadata", { librarySkillId: "lib-linked", tags: ["development", "bug-fix"] }],
      ["mark_library_skill_listing_synced", { librarySkillId: "lib-linked", ownerUserId: owner }],
    ]);
    expect(await writes(since)).toEqual([[`PATCH /v1/workspaces/${WS}/skills/sk-linked`, { tags: ["development", "bug-fix"] }]]);
    expect((await getCatalog(WS)).find((item) => item.skill.id === "sk-linked")!.skill).toMatchObject({ description: "cloud text", tags: ["development", "bug-fix"] });
    expect(outcomes).toEqual([{ kind: "saved", name: "Linked" }]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(hook.result.current.ingestDialog.open).toBe(false);
  });

  it("changes nothing for an emptied description, nor for the custom icon the skill already had", async () => {
    const { outcomes, save } = editor();
    const since = await cloud.lastSeq();
    const record = linked();
    record.library = { ...record.library!, displayIcon: localOf("icon picture"), displayIconSource: "custom" };
    await save(record, { displayDescription: "  " });
    expect(commands()).toEqual([]);
    expect(await writes(since)).toEqual([]);
    expect(outcomes).toEqual([{ kind: "saved", name: "Linked" }]);
  });

  it("uploads a staged cover before the cloud skill names it, and keeps it on this device for a skill without a cloud skill", async () => {
    const cover = localOf("cover picture");
    const blob = `blob:${cover.slice("local:".length)}`;
    const { outcomes, save } = editor();
    let since = await cloud.lastSeq();
    await save(linked(), { displayName: " Renamed ", coverBlobRef: cover, coverStyle: "cover" }, { coverTouched: true });
    expect(commands()).toEqual([
      ["set_library_skill_display_metadata", { librarySkillId: "lib-linked", displayName: "Renamed" }],
      ["set_library_skill_cover_record", { librarySkillId: "lib-linked", coverBlobRef: cover }],
      ["set_library_skill_display_style_record", { librarySkillId: "lib-linked", displayStyle: "cover" }],
      ["mark_library_skill_listing_synced", { librarySkillId: "lib-linked", ownerUserId: owner }],
    ]);
    expect(await writes(since)).toEqual([
      [`PUT /v1/blobs/${cover.slice("local:".length)}`, null],
      [`PATCH /v1/workspaces/${WS}/skills/sk-linked`, { name: "Renamed", cover: blob, displayStyle: "cover" }],
    ]);
    expect(outcomes).toEqual([{ kind: "saved", name: "Renamed" }]);

    bridge.calls.length = 0;
    since = await cloud.lastSeq();
    await save(unlinked(), { coverBlobRef: cover, coverStyle: "cover" }, { coverTouched: true });
    expect(commands().map(([name]) => name)).toEqual(["set_library_skill_cover_record", "set_library_skill_display_style_record"]);
    expect(await writes(since)).toEqual([]);
  });

  it.each([
    [
      "the cloud refuses the listing",
      { path: `/v1/workspaces/${WS}/skills/sk-linked`, method: "PATCH", status: 500, code: "INTERNAL_ERROR", message: null },
      false,
      ["set_library_skill_display_metadata"],
      "saved",
    ],
    [
      "the picked icon cannot be uploaded",
      { path: "/v1/blobs/*", method: "PUT", status: 400, code: "BLOB_HASH_MISMATCH", message: null },
      true,
      ["set_library_skill_display_metadata", "set_library_skill_icon_record"],
      "error",
    ],
  ])("keeps the library's change when %s", async (_name, fault, withIcon, stored, kind) => {
    await cloud.fault(fault);
    const { hook, outcomes, save } = editor();
    const icon = withIcon ? { icon: localOf("icon picture"), coverStyle: "icon" as const } : {};
    await save(linked(), { tags: ["development"], ...icon }, { iconTouched: withIcon, coverTouched: withIcon });
    // Nothing is marked synced.
    expect(commands().map(([name]) => name)).toEqual(stored);
    expect(outcomes.map((outcome) => outcome.kind)).toEqual([kind]);
    // A failed save leaves the form open with the user's values.
    expect(hook.result.current.ingestDialog.open).toBe(kind === "error");
  });

  it("keeps every change on this device for a skill whose cloud skill is gone", async () => {
    const { hook, outcomes, save } = editor();
    const since = await cloud.lastSeq();
    const record = { ...linked(), cloudMissing: true };
    record.library = { ...record.library!, cloudSkillId: "sk-gone" };
    const icon = localOf("icon picture");
    await save(record, { displayName: "Kept", icon, coverStyle: "icon" }, { iconTouched: true, coverTouched: true });
    expect(commands().map(([name]) => name)).toEqual([
      "set_library_skill_display_metadata",
      "set_library_skill_icon_record",
      "set_library_skill_display_style_record",
    ]);
    expect(await writes(since)).toEqual([]);
    expect(outcomes).toEqual([{ kind: "saved", name: "Kept" }]);
    expect(hook.result.current.ingestDialog.open).toBe(false);
  });

  it("reports a library command's failure and keeps the form open", async () => {
    bridge.on("set_library_skill_display_metadata", () => {
      throw "库记录写入失败";
    });
    const { hook, outcomes, refresh, save } = editor();
    const since = await cloud.lastSeq();
    await save(linked(), { displayName: "Other" });
    expect(outcomes).toEqual([{ kind: "error", error: "库记录写入失败" }]);
    expect(await writes(since)).toEqual([]);
    expect(refresh).not.toHaveBeenCalled();
    expect(hook.result.current.ingestDialog).toMatchObject({ open: true, busy: false });
  });
});

import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { deviceSkill, libraryRecord, scannedRecord } from "../../test/deviceRecords";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { useDeviceSkillDetail } from "./useDeviceSkillDetail";

let bridge: FakeBridge;
let files: string[];
beforeEach(() => {
  files = ["SKILL.md"];
  bridge = installFakeBridge({
    inspect_skill_manifest: (args) => ({
      rootPath: (args as { path: string }).path,
      contentHash: "c",
      totalSize: 0,
      files: files.map((path) => ({ path, blobHash: path, size: 1, mime: null, executable: false })),
    }),
  });
});
afterEach(() => {
  cleanup();
  bridge.remove();
});

function useLoader(records: DeviceSkillRecord[], onError = vi.fn()) {
  return useDeviceSkillDetail({ records, personalWorkspaceId: null, onError });
}

describe("device detail loader", () => {
  it("reads again, quietly, when the open record changes, and keeps the detail when that read fails", async () => {
    const first = libraryRecord("demo");
    const { result, rerender } = renderHook(({ records }) => useLoader(records), { initialProps: { records: [first] } });
    act(() => result.current.open(first));
    expect(result.current.loading).toBe(true);
    await waitFor(() => expect(result.current.detail?.manifest.files).toHaveLength(1));
    expect(bridge.callsOf("inspect_skill_manifest")).toEqual([{ path: "/home/u/.local/share/library/demo" }]);

    // The same record rebuilt with equal contents reads nothing.
    rerender({ records: [{ ...first }] });
    files = ["SKILL.md", "extra.md"];
    rerender({ records: [{ ...first, actionState: "can_update" }] });
    expect(result.current.loading).toBe(false);
    await waitFor(() => expect(result.current.detail?.manifest.files).toHaveLength(2));
    expect(bridge.callsOf("inspect_skill_manifest")).toHaveLength(2);
    expect(result.current.record?.actionState).toBe("can_update");

    bridge.on("inspect_skill_manifest", () => {
      throw "gone";
    });
    rerender({ records: [{ ...first, actionState: "conflict" }] });
    await waitFor(() => expect(bridge.callsOf("inspect_skill_manifest")).toHaveLength(3));
    await act(async () => undefined);
    expect(result.current.detail?.manifest.files).toHaveLength(2);
  });

  it("closes when the open skill leaves the records, not while they never held it", async () => {
    const kept = libraryRecord("kept");
    const gone = libraryRecord("gone");
    const { result, rerender } = renderHook(({ records }) => useLoader(records), { initialProps: { records: [kept] } });
    // Opened from outside the records (a record they do not hold yet).
    act(() => result.current.open(gone));
    await waitFor(() => expect(result.current.detail).not.toBeNull());
    rerender({ records: [{ ...kept }] });
    expect(result.current.record?.skill.id).toBe(gone.skill.id);

    rerender({ records: [kept, gone] });
    rerender({ records: [kept] });
    expect(result.current).toMatchObject({ detail: null, record: null, loading: false });

    // Opened from the records, as the page does.
    act(() => result.current.open(kept));
    await waitFor(() => expect(result.current.detail).not.toBeNull());
    rerender({ records: [gone] });
    expect(result.current).toMatchObject({ detail: null, record: null });
  });

  it("fails without a directory and clears the detail", async () => {
    const onError = vi.fn();
    const record = scannedRecord("nowhere", {}, { paths: [] });
    const { result } = renderHook(() => useLoader([record], onError));
    act(() => result.current.open({ ...record, skill: deviceSkill("nowhere") }));
    await waitFor(() => expect(onError).toHaveBeenCalledWith(new Error("设备技能缺少本地目录")));
    expect(result.current.detail).toBeNull();
    expect(result.current.record).toBeNull();
    expect(bridge.callsOf("inspect_skill_manifest")).toEqual([]);
  });
});

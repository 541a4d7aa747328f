import { act, cleanup, render, renderHook, waitFor } from "@testing-library/react";
import { useEffect } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { CloudError } from "../../errors/cloudErrors";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { deviceSkill, libraryRecord, scannedRecord } from "../../test/deviceRecords";
import { DEFAULT_SETTINGS, useSettingsStore } from "../../state/settingsStore";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { SkillDetailView } from "./SkillDetailView";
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

  it("says in the versions tab what failed when the versions cannot be read, and reads them again on 重试", async () => {
    const record = libraryRecord("demo", [], { source: "team", actionState: "idle", cloudSkillId: "c1", workspaceId: "w1", workspaceType: "team" });
    // What the cloud client gives when the service cannot be reached.
    const fetchVersions = vi.fn().mockRejectedValueOnce(new CloudError("network", "Load failed"));
    function Detail() {
      const loader = useDeviceSkillDetail({ records: [record], personalWorkspaceId: null, fetchVersions, onError: vi.fn() });
      const { open } = loader;
      useEffect(() => open(record), [open]);
      return loader.detail ? (
        <SkillDetailView detail={loader.detail} record={loader.record} onClose={() => undefined} onRetryVersions={loader.retryVersions} />
      ) : null;
    }
    const { findByRole, findByText, getByText, queryByText } = render(<Detail />);
    const versionsTab = await findByText("版本记录");
    act(() => versionsTab.click());
    expect((await findByRole("alert")).textContent).toBe("读取版本记录失败: 无法连接云端服务，请检查网络后重试。");
    expect(queryByText("正在读取技能详情…")).toBeNull();

    expect(fetchVersions).toHaveBeenCalledTimes(1);
    let answer!: (versions: unknown[]) => void;
    fetchVersions.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    act(() => getByText("重试").click());
    expect(await findByText("正在读取技能详情…")).toBeTruthy();
    await act(async () => answer([{ id: "v1", versionNo: "1.0.0", contentHash: "h", createdAt: "2026-01-01T00:00:00Z", manifest: null }]));
    expect(await findByText("v 1.0.0")).toBeTruthy();
    expect(fetchVersions).toHaveBeenCalledTimes(2);
    expect(fetchVersions).toHaveBeenLastCalledWith("w1", "c1");
  });

  it("fails without a directory and clears the detail", async () => {
    const onError = vi.fn();
    const record = scannedRecord("nowhere", {}, { paths: [] });
    const { result } = renderHook(() => useLoader([record], onError));
    act(() => result.current.open({ ...record, skill: deviceSkill("nowhere") }));
    await waitFor(() => expect(onError).toHaveBeenCalledTimes(1));
    expect((onError.mock.calls[0][0] as Error).message).toBe("设备技能缺少本地目录");
    expect(result.current.detail).toBeNull();
    expect(result.current.record).toBeNull();
    expect(bridge.callsOf("inspect_skill_manifest")).toEqual([]);
    // In the reader's language.
    useSettingsStore.setState({ locale: "en-US" });
    try {
      act(() => result.current.open({ ...record, skill: deviceSkill("nowhere") }));
      await waitFor(() => expect(onError).toHaveBeenCalledTimes(2));
      expect((onError.mock.calls[1][0] as Error).message).toBe("This device skill has no local folder.");
    } finally {
      useSettingsStore.setState({ ...DEFAULT_SETTINGS });
    }
  });

  describe("icon", () => {
    // The detail of one record, opened as the page opens it.
    function Detail({ record }: { record: DeviceSkillRecord }) {
      const { detail, record: shown, open } = useLoader([record]);
      useEffect(() => open(record), [open, record]);
      return detail ? <SkillDetailView detail={detail} record={shown} onClose={() => undefined} /> : null;
    }

    // Every case names its own pictures: the caches live as long as the window.
    const ref = (kind: string, digit: string) => `${kind}:${digit.repeat(64)}`;
    const STAGED_GONE = ref("local", "0");
    const PICTURE = /^blob:tarnix:\/\/localhost\/detail-\d+$/;
    let urls = 0;
    const created = URL.createObjectURL;
    beforeAll(() => {
      URL.createObjectURL = vi.fn(() => `blob:tarnix://localhost/detail-${++urls}`);
    });
    afterAll(() => {
      URL.createObjectURL = created;
    });
    beforeEach(() => {
      bridge.on("read_staged_skill_icon", (args) => ((args as { reference: string }).reference === STAGED_GONE ? Promise.reject("暂存图标不存在") : [1, 2, 3]));
      bridge.on("read_skill_file", (args) => ((args as { relativePath: string }).relativePath.startsWith("gone/") ? Promise.reject("文件不存在") : [4, 5, 6]));
    });

    it.each<[string, { icon: string; iconSource?: "author" | "custom"; declaredIcon?: string }, string | RegExp | null]>([
      ["a staged icon the user picked", { icon: ref("local", "1"), iconSource: "custom" }, PICTURE],
      ["an icon file inside the skill", { icon: "assets/detail-a.png" }, PICTURE],
      ["the declared file when the cloud icon cannot be read", { icon: ref("blob", "2"), iconSource: "custom", declaredIcon: "assets/detail-b.png" }, PICTURE],
      ["a web address", { icon: "https://cdn.example/detail.png" }, "https://cdn.example/detail.png"],
      ["the letter when the staged icon and the declared file are gone", { icon: STAGED_GONE, iconSource: "custom", declaredIcon: "gone/detail.png" }, null],
    ])("shows %s as the card does", async (_name, { icon, iconSource, declaredIcon }, src) => {
      const base = libraryRecord("demo", [], { displayIconSource: iconSource ?? null, declaredIcon: declaredIcon ?? null, cloudSkillId: "c1", workspaceId: "w1" });
      const record = { ...base, skill: { ...base.skill, icon } };
      const { container } = render(<Detail record={record} />);
      const shown = () => container.ownerDocument.querySelector(".skill-detail-page__icon .skill-icon__image")?.getAttribute("src") ?? null;
      if (src === null) {
        await waitFor(() => expect(bridge.callsOf("read_skill_file").map((call) => (call as { relativePath: string }).relativePath)).toContain("gone/detail.png"));
        await act(async () => {
          await Promise.resolve();
        });
        expect(container.ownerDocument.querySelector(".skill-detail-page__icon .skill-icon__glyph")?.textContent).toBe("D");
      } else {
        await waitFor(() => expect(shown()).toMatch(src));
      }
      expect(shown()).toEqual(src === null ? null : expect.stringMatching(src));
    });

    it("shows an icon just picked before the record holds it, and the record's own once it is taken back", async () => {
      const record = { ...libraryRecord("demo"), skill: { ...libraryRecord("demo").skill, icon: "https://cdn.example/own.png" } };
      const { result } = renderHook(() => useLoader([record]));
      act(() => result.current.open(record));
      await waitFor(() => expect(result.current.detail).not.toBeNull());
      const icon = () => {
        const { container, unmount } = render(<SkillDetailView detail={result.current.detail} record={record} onClose={() => undefined} />);
        const src = container.ownerDocument.querySelector(".skill-detail-page__icon .skill-icon__image")?.getAttribute("src");
        return { src, unmount };
      };
      act(() => result.current.updateIcon("https://cdn.example/picked.png"));
      const picked = icon();
      expect(picked.src).toBe("https://cdn.example/picked.png");
      picked.unmount();
      act(() => result.current.updateIcon(null));
      expect(icon().src).toBe("https://cdn.example/own.png");
    });
  });
});

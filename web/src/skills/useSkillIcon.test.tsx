// Which icon a skill shows and how its URL is found, with the backend's
// answers from a recording bridge.

import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { IMAGE_BYTE_LIMIT } from "./files/fileReader";
import { resolveSkillIcon, useSkillIcon, type SkillIconCandidate } from "./useSkillIcon";

let bridge: FakeBridge;
let urls = 0;
beforeAll(() => {
  URL.createObjectURL = vi.fn(() => `blob:tarnix://localhost/${++urls}`);
});
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => bridge.remove());

const local = (n: number) => `local:${String(n).repeat(64)}`;

describe("resolveSkillIcon", () => {
  const reader = async () => new Uint8Array();
  it.each<[string, SkillIconCandidate[], string | null, string | null, Record<string, unknown>]>([
    ["nothing", [], null, null, {}],
    [
      "a user's icon over the author's",
      [
        { icon: "assets/a.png", iconSource: "author", rootPath: "/a" },
        { icon: local(1), iconSource: "custom", workspaceId: "w", skillId: "s" },
      ],
      local(1),
      "assets/a.png",
      { rootPath: "/a", workspaceId: "w", skillId: "s" },
    ],
    [
      "without a source, a path counts as declared and a reference as custom",
      [{ icon: "assets/a.png", rootPath: "/a" }, { icon: "https://x.test/i.png", fileReader: reader }],
      "https://x.test/i.png",
      "assets/a.png",
      { rootPath: "/a", fileReader: reader },
    ],
    [
      "the declared text when no icon is declared",
      [{ icon: " ", declaredIcon: " assets/d.png ", rootPath: "/d" }, { skillId: "s2" }],
      "assets/d.png",
      "assets/d.png",
      { rootPath: "/d", skillId: "s2" },
    ],
    [
      "an author icon stays the declared path under a custom one",
      [{ icon: `blob:${"e".repeat(64)}`, iconSource: "custom", declaredIcon: "x.png" }, { icon: "y.png", iconSource: "author" }],
      `blob:${"e".repeat(64)}`,
      "y.png",
      {},
    ],
  ])("%s", (_name, candidates, reference, declaredIconPath, anchors) => {
    expect(resolveSkillIcon(candidates)).toEqual({ reference, declaredIconPath, anchors });
  });
});

describe("useSkillIcon", () => {
  it("falls back to the author's declared file when a staged icon is gone", async () => {
    bridge.on("read_staged_skill_icon", () => Promise.reject("暂存图标不存在"));
    bridge.on("read_skill_file", () => [9, 9, 9]);
    const { result } = renderHook(() => useSkillIcon(local(2), { rootPath: "/skills/demo", declaredIconPath: "assets/icon.png" }));
    await waitFor(() => expect(result.current).toMatch(/^blob:tarnix/));
    expect(bridge.callsOf("read_skill_file")).toEqual([{ rootPath: "/skills/demo", relativePath: "assets/icon.png", limit: IMAGE_BYTE_LIMIT + 1 }]);
  });

  it("shows a loaded staged picture at once, keeps the picture when a reload fails, and clears it for new inputs that fail", async () => {
    let bytes: unknown = [1, 2];
    bridge.on("read_staged_skill_icon", () => bytes);
    bridge.on("read_skill_file", () => Promise.reject("文件不存在"));
    const first = renderHook(() => useSkillIcon(local(3)));
    await waitFor(() => expect(first.result.current).not.toBeNull());
    const url = first.result.current;
    // Mounted again: the cached URL is the first value, before any read.
    const again = renderHook(() => useSkillIcon(local(3)));
    expect(again.result.current).toBe(url);

    const { result, rerender } = renderHook(({ ref, reload }) => useSkillIcon(ref, { rootPath: "/r" }, reload), {
      initialProps: { ref: "assets/icon.png", reload: 0 },
    });
    bridge.on("read_skill_file", () => [5]);
    rerender({ ref: "assets/icon.png", reload: 1 });
    await waitFor(() => expect(result.current).not.toBeNull());
    const shown = result.current;
    bridge.on("read_skill_file", () => Promise.reject("文件不存在"));
    rerender({ ref: "assets/icon.png", reload: 2 });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(result.current).toBe(shown);
    bytes = Promise.reject("暂存图标不存在");
    rerender({ ref: local(4), reload: 2 });
    expect(result.current).toBeNull();
    await act(async () => {
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(result.current).toBeNull();
  });
});

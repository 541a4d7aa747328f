// Saving picked icons and covers against the real dev cloud: a staged
// picture is uploaded before the cloud skill is written, and the library is
// told only after the service took the change.

import { renderHook, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installCloud } from "../cloud/index";
import { hashBytes } from "../cloud/operations/blobs";
import { openWindow, type TestWindow } from "../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { cachedCloudIcon, rememberCloudIcon } from "./media";
import { useSkillIcon } from "./useSkillIcon";
import { commitCloudSkillCover, commitCloudSkillIcon, saveIcon, type IconSaveRecord } from "./iconSaver";
import { useLibraryStore } from "../state/libraryStore";
import { IMAGE_BYTE_LIMIT } from "./files/fileReader";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;
let win: TestWindow;
let bridge: FakeBridge;
let ann: string;
// What happened, in order: bridge commands and cloud writes.
let steps: string[];

beforeAll(async () => {
  URL.createObjectURL = vi.fn(() => "blob:tarnix://localhost/icon");
  cloud = await startDevCloud();
  await cloud.admin("POST", "/seed", {
    users: [{ email: "ann@example.com" }],
    workspaces: [{ id: "team-a", name: "Ann's team", workspaceType: "team", owner: "ann@example.com" }],
    skills: [{ id: "sk-1", workspace: "team-a", name: "Pictured" }],
  });
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  ann = (await win.signIn("ann@example.com")).user.id;
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});

let staged: Uint8Array;
let hash: string;
beforeEach(async () => {
  steps = [];
  staged = new TextEncoder().encode(`picked ${Math.random()}`);
  hash = await hashBytes(staged);
  const record = (name: string) => (args: unknown) => void steps.push(`${name} ${JSON.stringify(args)}`);
  bridge = installFakeBridge({
    set_library_skill_icon_record: record("set_library_skill_icon_record"),
    mark_library_skill_listing_synced: record("mark_library_skill_listing_synced"),
    read_staged_skill_icon: () => (steps.push("read_staged_skill_icon"), Array.from(staged)),
    // The library is told only once the service holds the new picture.
    apply_cloud_skill_icon_to_library: async (args) => {
      steps.push(`apply_cloud_skill_icon_to_library cloud=${(await cloudSkill()).icon}`);
      return (args as { icon: string }).icon !== "";
    },
    apply_cloud_skill_cover_to_library: async () => {
      const skill = await cloudSkill();
      steps.push(`apply_cloud_skill_cover_to_library cloud=${skill.cover}/${skill.displayStyle}`);
      return true;
    },
  });
});
afterEach(async () => {
  bridge.remove();
  await cloud.clearFaults();
});

async function cloudSkill(): Promise<{ icon: string | null; cover: string | null; displayStyle: string }> {
  const res = await cloud.call("GET", "/v1/workspaces/team-a/skills", undefined, win.transport.session.access()!);
  return (res.body as { id: string; icon: string | null; cover: string | null; displayStyle: string }[]).find((s) => s.id === "sk-1")!;
}

async function cloudWrites(since: number): Promise<string[]> {
  return (await cloud.requests(since)).filter((r) => r.method !== "GET").map((r) => `${r.method} ${r.path.split("?")[0]}`);
}

const linked = (listingSyncState: "synced" | "stale" = "synced"): IconSaveRecord => ({
  library: {
    id: "lib-1",
    listingSyncState,
    attribution: { cloudSkillId: "sk-1", workspaceId: "team-a" } as NonNullable<IconSaveRecord["library"]>["attribution"],
  },
  paths: ["/home/ann/.agents/skills/pictured"],
});

describe("saveIcon", () => {
  it("records the icon in the library, uploads the staged picture, then writes the cloud skill and marks the listing synced", async () => {
    useLibraryStore.getState().setScannedSkills([{ path: "/home/ann/.agents/skills/pictured", icon: null } as never]);
    const since = await cloud.lastSeq();
    const outcomes: unknown[] = [];
    const changed: string[] = [];
    await saveIcon(
      {
        ownerUserId: ann,
        defaultWorkspaceId: null,
        onDetailIconChanged: (r) => changed.push(`detail ${r}`),
        onCloudSkillChanged: (s) => changed.push(`cloud ${s.icon as string}`),
        onOutcome: (o) => outcomes.push(o),
      },
      linked(),
      `local:${hash}`,
    );
    expect(outcomes).toEqual([{ ok: true }]);
    expect(steps).toEqual([
      `set_library_skill_icon_record {"librarySkillId":"lib-1","icon":"local:${hash}"}`,
      "read_staged_skill_icon",
      `mark_library_skill_listing_synced {"librarySkillId":"lib-1","ownerUserId":"${ann}"}`,
    ]);
    expect(await cloudWrites(since)).toEqual([`PUT /v1/blobs/${hash}`, "PATCH /v1/workspaces/team-a/skills/sk-1"]);
    expect((await cloudSkill()).icon).toBe(`blob:${hash}`);
    expect(changed).toEqual([`detail local:${hash}`, `cloud blob:${hash}`]);
    expect(useLibraryStore.getState().scannedSkills[0].icon).toBe(`local:${hash}`);
  });

  it("leaves a stale listing stale, and reports a refused cloud write after keeping the local changes", async () => {
    const outcomes: { ok: boolean }[] = [];
    await saveIcon({ ownerUserId: ann, defaultWorkspaceId: null, onOutcome: (o) => outcomes.push(o) }, linked("stale"), `local:${hash}`);
    expect(outcomes).toEqual([{ ok: true }]);
    expect(steps.some((s) => s.startsWith("mark_library_skill_listing_synced"))).toBe(false);

    await cloud.fault({ path: "/v1/workspaces/team-a/skills/sk-1", method: "PATCH", status: 400, code: "VALIDATION_ERROR", message: "不行" });
    steps = [];
    await saveIcon({ ownerUserId: ann, defaultWorkspaceId: null, onOutcome: (o) => outcomes.push(o) }, linked(), "assets/other.png");
    expect(outcomes[1]).toMatchObject({ ok: false });
    expect(steps).toEqual([`set_library_skill_icon_record {"librarySkillId":"lib-1","icon":"assets/other.png"}`]);
  });
});

describe("cloud picture commits", () => {
  const commit = (refreshDisplay = () => void steps.push("refresh display")) => ({
    ownerUserId: ann,
    workspaceId: "team-a",
    skillId: "sk-1",
    refreshDisplay,
  });

  it("writes the icon to the service, drops its cached display, refreshes, and only then tells the library", async () => {
    rememberCloudIcon("team-a", "sk-1", hash, new Uint8Array([1]));
    const since = await cloud.lastSeq();
    expect(await commitCloudSkillIcon(commit(), `local:${hash}`)).toBe(`blob:${hash}`);
    expect(await cloudWrites(since)).toEqual([`PUT /v1/blobs/${hash}`, "PATCH /v1/workspaces/team-a/skills/sk-1"]);
    expect(steps).toEqual(["read_staged_skill_icon", "refresh display", `apply_cloud_skill_icon_to_library cloud=blob:${hash}`]);
    expect(cachedCloudIcon("team-a", "sk-1", hash)).toBeUndefined();
  });

  it("writes the cover first and tells the library after", async () => {
    expect(await commitCloudSkillCover(commit(), `local:${hash}`, "cover")).toBe(`blob:${hash}`);
    expect(steps).toEqual(["read_staged_skill_icon", "refresh display", `apply_cloud_skill_cover_to_library cloud=blob:${hash}/cover`]);
  });

  it("keeps the service's change when the library cannot take it, and leaves the library alone without an account", async () => {
    bridge.on("apply_cloud_skill_icon_to_library", () => Promise.reject("数据库已锁定"));
    const saved: string[] = [];
    expect(await commitCloudSkillIcon({ ...commit(), onIconSaved: (r) => saved.push(r) }, `local:${hash}`)).toBe(`blob:${hash}`);
    expect(saved).toEqual([`blob:${hash}`]);
    expect((await cloudSkill()).icon).toBe(`blob:${hash}`);
    expect(await commitCloudSkillCover({ ...commit(), ownerUserId: null }, null, "icon")).toBeNull();
    expect(bridge.callsOf("apply_cloud_skill_cover_to_library")).toEqual([]);
    expect(await cloudSkill()).toMatchObject({ cover: null, displayStyle: "icon" });
  });

  it.each([
    ["the service refuses the write", () => cloud.fault({ path: "/v1/workspaces/team-a/skills/sk-1", method: "PATCH", status: 403, code: "FORBIDDEN", message: "无权限", always: true })],
    ["the staged picture is gone", () => bridge.on("read_staged_skill_icon", () => Promise.reject("暂存图标不存在"))],
  ])("leaves the library and the cloud skill as they were when %s", async (_name, arrange) => {
    const before = await cloudSkill();
    await arrange();
    await expect(commitCloudSkillIcon(commit(), `local:${hash}`)).rejects.toBeTruthy();
    await expect(commitCloudSkillCover(commit(), `local:${hash}`, "cover")).rejects.toBeTruthy();
    expect(steps.filter((s) => s.startsWith("apply") || s === "refresh display")).toEqual([]);
    expect(await cloudSkill()).toMatchObject({ icon: before.icon, cover: before.cover });
  });
});

describe("a cloud skill's icon on display", () => {
  it("is read from the service once, then from memory; a failed read falls back to the declared file", async () => {
    bridge.on("read_skill_file", () => [4, 4]);
    const icon = await commitCloudSkillIcon({ ownerUserId: ann, workspaceId: "team-a", skillId: "sk-1" }, `local:${hash}`);
    const iconReads = async (since: number) =>
      (await cloud.requests(since)).filter((r) => r.method === "GET" && r.path === "/v1/workspaces/team-a/skills/sk-1/icon").length;
    const since = await cloud.lastSeq();
    const options = { workspaceId: "team-a", skillId: "sk-1", rootPath: "/skills/pictured", declaredIconPath: "icon.png" };
    const first = renderHook(() => useSkillIcon(icon, options));
    await waitFor(() => expect(first.result.current).not.toBeNull());
    const again = renderHook(() => useSkillIcon(icon, options));
    expect(again.result.current).toBe(first.result.current);
    expect(await iconReads(since)).toBe(1);
    expect(bridge.callsOf("read_skill_file")).toEqual([]);

    // Another picture of the same skill that the service cannot give.
    await cloud.fault({ path: "/v1/workspaces/team-a/skills/sk-1/icon", method: "GET", status: 500, code: "INTERNAL_ERROR", message: "服务器错误", always: true });
    const failing = renderHook(() => useSkillIcon(`blob:${"f".repeat(64)}`, options));
    await waitFor(() => expect(bridge.callsOf("read_skill_file")).toEqual([{ rootPath: "/skills/pictured", relativePath: "icon.png", limit: IMAGE_BYTE_LIMIT + 1 }]));
    await waitFor(() => expect(failing.result.current).not.toBeNull());
  });
});

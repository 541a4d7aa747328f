// Removing skills from a space and sharing them, against the real dev cloud;
// the backend's commands answer through the recording bridge.

import { act, renderHook } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installCloud } from "../cloud/index";
import { getCatalog } from "../cloud/operations/skills";
import type { SkillCatalogItem } from "../cloud/records";
import { openWindow } from "../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useSpaceSkillRemoval, type SpaceRemovalOutcome } from "./useSpaceSkillRemoval";
import { useSpaceSkillShare, type SpaceShareOutcome } from "./useSpaceSkillShare";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const EMAIL = "removal@example.com";
const SLUGS = ["one", "two", "three", "four", "five"];
let cloud: DevCloud;
let userId: string;
let workspaceId: string;
let items: SkillCatalogItem[];
let bridge: FakeBridge;

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { personalWorkspaceId: string }[] }>("POST", "/seed", {
    users: [{ email: EMAIL }],
    skills: SLUGS.map((slug) => ({
      workspace: `personal:${EMAIL}`,
      name: slug,
      slug,
      versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: `# ${slug}\n` }] }],
    })),
  });
  workspaceId = seeded.users[0].personalWorkspaceId;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  userId = (await win.signIn(EMAIL)).user.id;
  const catalog = await getCatalog(workspaceId);
  items = SLUGS.map((slug) => catalog.find((item) => item.skill.slug === slug)!);
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(() => {
  bridge = installFakeBridge({ list_library_skills: () => [], "plugin:clipboard-manager|write_text": () => null });
});
afterEach(async () => {
  bridge.remove();
  vi.restoreAllMocks();
  await cloud.clearFaults();
});

const deletionsSince = async (seq: number) =>
  (await cloud.requests(seq)).filter((r) => r.method === "DELETE").map((r) => r.path.split("/").pop());

describe("removing a skill from a space", () => {
  function removal(order: string[], callbackThrows = false) {
    const outcomes: SpaceRemovalOutcome[] = [];
    const hook = renderHook(() =>
      useSpaceSkillRemoval({
        workspaceId,
        ownerUserId: userId,
        deployments: new Map(items.map((item) => [item.skill.id, { librarySkillId: `lib-${item.skill.slug}`, workspaceId, targets: [] }])),
        refresh: async () => void order.push("refresh"),
        onOutcome: (outcome) => {
          order.push(`outcome:${outcome.kind}`);
          outcomes.push(outcome);
        },
        onCloudRemoved: (ids) => {
          order.push(`cloud-removed:${ids.join(",")}`);
          if (callbackThrows) throw new Error("page gone");
        },
        onLocalChanged: () => void order.push("local-changed"),
      }),
    );
    return { ...hook, outcomes };
  }

  it.each([
    { action: "purge", item: 0, command: "remove_from_library", answer: null, keptLocal: 0 },
    { action: "detach", item: 1, command: "detach_space_skill_locally", answer: { keptInLibrary: true }, keptLocal: 1 },
    { action: "detach", item: 2, command: "detach_space_skill_locally", answer: null, keptLocal: 0 },
    { action: "purge", item: 3, command: "remove_from_library", fails: true, callbackThrows: true, keptLocal: 0 },
  ] as const)(
    "$action of skill $item: the cloud first, then the device, then the page (local failure: $fails)",
    async ({ action, item, command, keptLocal, ...c }) => {
      const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
      const order: string[] = [];
      const seq = await cloud.lastSeq();
      const skill = items[item].skill;
      bridge.on(command, async () => {
        order.push(`${command}:${(await deletionsSince(seq)).join(",")}`);
        if ("fails" in c) throw "本地删除失败";
        return "answer" in c ? c.answer : null;
      });
      bridge.on("list_library_skills", () => void order.push("library-views"));
      const { result, outcomes } = removal(order, "callbackThrows" in c);

      act(() => result.current.open(skill.id));
      expect(result.current.pendingIds).toEqual([skill.id]);
      let answer: Promise<boolean> = Promise.resolve(false);
      act(() => {
        answer = result.current.resolve(action);
      });
      expect(result.current).toMatchObject({ busy: true, pendingAction: action });
      const done = await act(() => answer);

      const local = `${command}:${skill.id}`;
      expect(order).toEqual([local, `cloud-removed:${skill.id}`, "library-views", "refresh", `outcome:${"fails" in c ? "error" : "success"}`, "local-changed"]);
      const args = bridge.callsOf(command)[0];
      expect(args).toEqual(action === "purge" ? { librarySkillId: `lib-${skill.slug}` } : { ownerUserId: userId, librarySkillId: `lib-${skill.slug}` });
      expect(bridge.callsOf("list_library_skills")).toMatchObject([{ ownerUserId: userId }]);
      expect(done).toBe(!("fails" in c));
      expect(outcomes).toEqual(["fails" in c ? { kind: "error", count: 1, error: "本地删除失败", keptLocal } : { kind: "success", count: 1, keptLocal }]);
      expect(result.current).toMatchObject({ pendingIds: [], busy: false, pendingAction: null });
      expect((await getCatalog(workspaceId)).map((entry) => entry.skill.id)).not.toContain(skill.id);
      if ("callbackThrows" in c) expect(logged).toHaveBeenCalledWith("[tarnix] cloud removal callback failed:", new Error("page gone"));
    },
  );

  it("keeps the dialog open and touches nothing on the device when the cloud refuses; closing waits while busy", async () => {
    const order: string[] = [];
    const skill = items[4].skill;
    await cloud.fault({ method: "DELETE", path: "/v1/workspaces/*/skills/*", status: 403, code: "FORBIDDEN", always: true });
    const { result, outcomes } = removal(order);
    act(() => result.current.open(skill.id));
    let answer: Promise<boolean> = Promise.resolve(true);
    act(() => {
      answer = result.current.resolve("purge");
      result.current.close();
    });
    expect(await act(() => answer)).toBe(false);

    expect(outcomes).toMatchObject([{ kind: "error", count: 1 }]);
    expect(order).toEqual(["outcome:error"]);
    expect(bridge.calls).toEqual([]);
    expect(result.current).toMatchObject({ pendingIds: [skill.id], busy: false, pendingAction: null });
    // A second resolve while nothing is pending, or without a space, does nothing.
    act(() => result.current.close());
    expect(await act(() => result.current.resolve("purge"))).toBe(false);
    expect(outcomes).toHaveLength(1);
  });
});

describe("sharing a space skill", () => {
  function share(space: string | null) {
    const outcomes: SpaceShareOutcome[] = [];
    const hook = renderHook(() => useSpaceSkillShare(space, (outcome) => outcomes.push(outcome)));
    return { ...hook, outcomes };
  }

  it.each([
    ["without a latest version", () => workspaceId, () => ({ ...items[0], latestVersion: null })],
    ["without a space", () => null, () => items[0]],
  ])("reports it unavailable %s and sends no request", async (_name, space, record) => {
    const seq = await cloud.lastSeq();
    const { result, outcomes } = share(space());
    const shared = record();
    await act(() => result.current.share(shared));
    expect(outcomes).toEqual([{ kind: "unavailable", record: shared, reason: "reference_missing" }]);
    expect(await cloud.requests(seq)).toEqual([]);
    expect(bridge.calls).toEqual([]);
  });

  it("makes an install link of the latest version and copies the share text", async () => {
    const seq = await cloud.lastSeq();
    const { result, outcomes } = share(workspaceId);
    // The skill the refused removal left in the space.
    const item = items[4];
    await act(() => result.current.share(item));
    expect(outcomes).toEqual([{ kind: "result", record: item, result: { ok: true } }]);
    const sent = (await cloud.requests(seq)).filter((r) => r.path === "/v1/install-prompts");
    expect(sent.map((r) => r.body)).toEqual([{ workspaceId, skillId: item.skill.id, versionId: item.latestVersion!.id }]);
    const [copied] = bridge.callsOf("plugin:clipboard-manager|write_text") as { text: string }[];
    expect(copied.text).toContain("「five」");
    expect(result.current.sharingId).toBeNull();
  });
});

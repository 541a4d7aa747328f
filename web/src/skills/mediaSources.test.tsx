// The app's picture sources against the real dev cloud: a cloud cover comes
// from the backend's media cache when it holds it, else from the service,
// and is then kept in the cache; a cover that cannot be had leaves the card
// with its letter. The bridge stands in for the backend's cache commands,
// keeping what it is given under its reference and refusing bytes that are
// not the ones the reference names, as the backend does.

import { cleanup, render, waitFor } from "@testing-library/react";
import { createHash } from "node:crypto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installCloud } from "../cloud/index";
import { openWindow, type TestWindow } from "../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { SkillMediaProvider } from "./coverLoader";
import { readCloudCover, skillMediaSources } from "./mediaSources";
import { SkillCard } from "./SkillCard";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;
let win: TestWindow;
let bridge: FakeBridge;
let workspaceId = "";
const EMAIL = "cora@example.com";
let cache: Map<string, number[]>;

let urls = 0;
beforeAll(async () => {
  URL.createObjectURL = vi.fn(() => `blob:tarnix://localhost/cover-${++urls}`);
  cloud = await startDevCloud();
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  await win.signIn(EMAIL);
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(() => {
  cache = new Map();
  bridge = installFakeBridge({
    read_cloud_media_cache: (args) => cache.get((args as { reference: string }).reference) ?? null,
    write_cloud_media_cache: (args) => {
      const { reference, bytes } = args as { reference: string; bytes: number[] };
      if (createHash("sha256").update(Uint8Array.from(bytes)).digest("hex") !== reference.slice("blob:".length)) {
        throw "素材字节与引用哈希不一致，拒绝落盘";
      }
      cache.set(reference, bytes);
      return null;
    },
  });
});
afterEach(async () => {
  cleanup();
  bridge.remove();
  await cloud.clearFaults();
});

let seeded = 0;
// A skill of the personal space with a cover of its own bytes.
async function skillWithCover(): Promise<{ skillId: string; reference: string; bytes: number[] }> {
  const bytes = [...Buffer.from(`cover picture ${++seeded} ${Math.random()}`)];
  const out = await cloud.admin<{ skills: { id: string; workspaceId: string }[] }>("POST", "/seed", {
    skills: [{ workspace: `personal:${EMAIL}`, name: `Covered ${seeded}`, cover: { base64: Buffer.from(bytes).toString("base64") } }],
  });
  workspaceId = out.skills[0].workspaceId;
  const reference = `blob:${createHash("sha256").update(Uint8Array.from(bytes)).digest("hex")}`;
  return { skillId: out.skills[0].id, reference, bytes };
}

const coverDownloads = async (since: number, skillId: string) =>
  (await cloud.requests(since)).filter((r) => r.method === "GET" && r.path === `/v1/workspaces/${workspaceId}/skills/${skillId}/cover`).length;

const request = (skillId: string, reference: string) => ({ reference, hash: reference.slice(5), workspaceId, skillId });

describe("cloud covers", () => {
  it("downloads a cover the cache does not hold and keeps it in the cache", async () => {
    const { skillId, reference, bytes } = await skillWithCover();
    const since = await cloud.lastSeq();
    expect([...(await readCloudCover(request(skillId, reference)))]).toEqual(bytes);
    expect(await coverDownloads(since, skillId)).toBe(1);
    await waitFor(() => expect(cache.get(reference)).toEqual(bytes));
    expect(bridge.callsOf("read_cloud_media_cache")).toEqual([{ reference }]);
  });

  it("shows a cover the cache holds without downloading it", async () => {
    const { skillId, reference, bytes } = await skillWithCover();
    cache.set(reference, bytes);
    const since = await cloud.lastSeq();
    const { container } = render(
      <SkillMediaProvider sources={skillMediaSources}>
        <SkillCard variant="cloud-personal" name="Covered" description="" coverReference={reference} workspaceId={workspaceId} cloudSkillId={skillId} />
      </SkillMediaProvider>,
    );
    await waitFor(() => expect(container.querySelector(".skill-card__cover-image")).not.toBeNull());
    expect(await coverDownloads(since, skillId)).toBe(0);
    expect(bridge.callsOf("write_cloud_media_cache")).toEqual([]);
  });

  it("downloads the cover when the cache cannot be read, and shows it when the cache cannot be written", async () => {
    const { skillId, reference, bytes } = await skillWithCover();
    bridge.on("read_cloud_media_cache", () => {
      throw "读取素材缓存失败: Permission denied";
    });
    bridge.on("write_cloud_media_cache", () => {
      throw "无法创建素材缓存目录: Permission denied";
    });
    expect([...(await readCloudCover(request(skillId, reference)))]).toEqual(bytes);
    await waitFor(() => expect(bridge.callsOf("write_cloud_media_cache")).toHaveLength(1));
  });

  it.each([
    ["a server failure", { status: 500, code: "INTERNAL_ERROR", message: "服务器错误" }],
    ["a cover the service lost", { status: 404, code: "COVER_NOT_FOUND", message: "技能封面不存在" }],
  ])("leaves the card with its letter after %s, caching nothing", async (_, fault) => {
    const { skillId, reference } = await skillWithCover();
    await cloud.fault({ method: "GET", path: `/v1/workspaces/${workspaceId}/skills/${skillId}/cover`, always: true, ...fault });
    const { container } = render(
      <SkillMediaProvider sources={skillMediaSources}>
        <SkillCard variant="cloud-team" name="lettered" description="" coverReference={reference} workspaceId={workspaceId} cloudSkillId={skillId} />
      </SkillMediaProvider>,
    );
    expect(container.querySelector(".skill-card__cover[data-pending]")).not.toBeNull();
    await waitFor(() => expect(container.querySelector(".skill-card__icon .skill-icon__glyph")?.textContent).toBe("L"));
    expect(container.querySelector(".skill-card__cover")).toBeNull();
    expect(bridge.callsOf("read_cloud_media_cache")).toEqual([{ reference }]);
    expect(bridge.callsOf("write_cloud_media_cache")).toEqual([]);
    expect(cache.size).toBe(0);
  });
});

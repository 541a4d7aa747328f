import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { countRender } from "../chrome/e2eHooks";
import type { SkillCatalogItem } from "../cloud/records";
import { translate, type TranslateFn } from "../i18n";
import { SkillMediaProvider, type SkillMediaSources } from "../skills/coverLoader";
import { CLOUD_SKILL_CARD_UNIT_HEIGHT } from "../skills/SkillCardMasonry";
import { SpaceSkillCard, SpaceSkillsSkeleton } from "./SpaceSkillCard";
import { removingTargetOf, SpaceSkillGrid } from "./SpaceSkillGrid";
import { spaceSkillUpdatedLabel, spaceSkillVersionLabel } from "./spaceSkillLabels";

vi.mock("../chrome/e2eHooks", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../chrome/e2eHooks")>()),
  countRender: vi.fn(),
}));

// jsdom lays nothing out: a wide, tall viewport so every card is in the page.
const restore: (() => void)[] = [];
beforeAll(() => {
  const width = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientWidth");
  const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientHeight");
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 1100 });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 2000 });
  const createObjectURL = URL.createObjectURL;
  let urls = 0;
  URL.createObjectURL = vi.fn(() => `blob:tarnix://localhost/space-${++urls}`);
  restore.push(() => {
    URL.createObjectURL = createObjectURL;
    if (width) Object.defineProperty(HTMLElement.prototype, "clientWidth", width);
    if (height) Object.defineProperty(HTMLElement.prototype, "clientHeight", height);
  });
});
afterAll(() => restore.forEach((undo) => undo()));
afterEach(cleanup);

const t: TranslateFn = (key, values) => translate("zh-CN", key, values);

function item(id: string, skill: Partial<SkillCatalogItem["skill"]> = {}, versionNo: string | null = "1.0.0"): SkillCatalogItem {
  return {
    skill: {
      id,
      workspaceId: "ws-1",
      createdByUserId: null,
      name: `Skill ${id}`,
      slug: id,
      description: `About ${id}`,
      visibility: null,
      latestVersionId: `${id}-v`,
      lifecycleStatus: "active",
      deprecationReason: null,
      replacementSkillId: null,
      icon: null,
      cover: null,
      displayStyle: "icon",
      iconTone: 3,
      tags: [],
      sourceKind: null,
      sourceKey: null,
      sourceUrl: null,
      sourceMeta: {},
      importChannel: null,
      updatedAt: null,
      ...skill,
    },
    latestVersion: {
      id: `${id}-v`,
      skillId: id,
      versionNo,
      baseVersionId: null,
      contentHash: `hash-${id}`,
      manifest: { rootPath: null, contentHash: `hash-${id}`, totalSize: 0, files: [], declaredIcon: null },
      releaseNotes: null,
      createdByUserId: null,
      createdByDisplayName: null,
      moderationStatus: null,
      remoteMode: null,
      createdAt: null,
    },
    installations: [],
  };
}

const NOW = Date.parse("2026-03-15T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

describe("space skill card labels", () => {
  it.each([
    ["30 seconds", ago(30_000), "刚刚更新"],
    ["5 minutes", ago(5 * MIN), "5分钟前更新"],
    ["3 hours", ago(3 * HOUR), "3小时前更新"],
    ["3 days", ago(3 * DAY), "3天前更新"],
    ["2 weeks", ago(15 * DAY), "2周前更新"],
    ["a month less a day counts in weeks", "2026-02-16T12:00:00Z", "3周前更新"],
    ["a calendar month", "2026-02-15T11:00:00Z", "1个月前更新"],
    ["11 months", "2025-04-01T12:00:00Z", "11个月前更新"],
    ["14 months", "2025-01-10T12:00:00Z", "1年前更新"],
    ["an invalid date", "not a date", null],
    ["no date", null, null],
  ])("updated %s ago", (_, updatedAt, expected) => {
    expect(spaceSkillUpdatedLabel(updatedAt, "zh-CN", t, NOW)).toBe(expected);
  });

  it.each([
    ["1.2.3", "v 1.2.3"],
    ["V2.0", "V2.0"],
    ["v1.4", "v1.4"],
    ["", null],
    [null, null],
  ])("version %j shows as %j", (versionNo, expected) => {
    expect(spaceSkillVersionLabel(versionNo)).toBe(expected);
  });

  it.each([
    ["s1:agent:claude", "s1", "agent:claude"],
    ["s1:agent:claude", "s10", null],
    ["s10:project:/a", "s1", null],
    ["s1", "s1", null],
    [null, "s1", null],
  ])("removing %j gives card %s the key %j", (removing, skillId, expected) => {
    expect(removingTargetOf(removing, skillId)).toBe(expected);
  });
});

describe("space skill card", () => {
  it("shows the first primary tag, the labels, an empty description's dash, badges and the trial", () => {
    const onTry = vi.fn();
    const record = item(
      "s1",
      { description: "", tags: ["code-review", "development", "ai-agent"], updatedAt: new Date(Date.now() - 30_000).toISOString() },
      "2.1.0",
    );
    render(
      <SpaceSkillCard
        record={record}
        variant="cloud-personal"
        menuLabel="更多操作"
        statusBadges={[{ kind: "update", text: "有新版本", title: "可更新到 2.1.0" }]}
        trial={{ busy: false, disabledReason: null, onTry }}
      />,
    );
    const card = screen.getByRole("button", { name: "Skill s1" });
    const chips = [...card.querySelectorAll(".skill-card__tag")].map((node) => node.textContent);
    expect(chips).toEqual(["开发编程", "刚刚更新", "v 2.1.0"]);
    expect(card.querySelector(".skill-card__description")?.textContent).toBe("—");
    expect(card.querySelector("span.skill-status-badge.skill-status-badge--update")?.textContent).toBe("有新版本");
    fireEvent.click(within(card).getByTestId("skill-trial-card-button"));
    expect(onTry).toHaveBeenCalledTimes(1);
    // Without deployment handlers there is no installed-targets row.
    expect(card.querySelector(".cloud-install")).toBeNull();
  });

  it("shows the loading skeleton as a labelled status", () => {
    render(<SpaceSkillsSkeleton label="正在加载个人空间" />);
    const status = screen.getByRole("status", { name: "正在加载个人空间" });
    expect(status.querySelectorAll(".space-skills-skeleton__card")).toHaveLength(6);
  });
});

describe("space skill grid", () => {
  const cover = (reference: string, displayStyle: "icon" | "cover" = "cover") => ({ cover: reference, displayStyle });

  it.each([
    ["a loaded cloud cover", cover("blob:aa"), "loads", 2],
    ["a cover that failed to load", cover("blob:bb"), "fails", 1],
    ["a cover in the icon style", cover("blob:cc", "icon"), "loads", 1],
    ["a picture that is no cover reference", cover("https://example.test/c.png"), "loads", 1],
  ] as const)("weighs %s", async (_, skill, outcome, weight) => {
    const readCloudCover = vi.fn<NonNullable<SkillMediaSources["readCloudCover"]>>(() =>
      outcome === "loads" ? Promise.resolve(new Uint8Array([1, 2, 3])) : Promise.reject(new Error("gone")),
    );
    render(
      <SkillMediaProvider sources={{ readCloudCover }}>
        <SpaceSkillGrid records={[item("s1", skill)]} variant="cloud-personal" menuLabel="更多操作" />
      </SkillMediaProvider>,
    );
    await act(async () => {});
    const slot = document.querySelector<HTMLElement>('[data-card-key="s1"]')!;
    const height = weight * CLOUD_SKILL_CARD_UNIT_HEIGHT + (weight - 1) * 8;
    expect(slot.style.height).toBe(`${height}px`);
    expect(slot.querySelector(".skill-card--cover") !== null).toBe(weight === 2);
    expect(slot.querySelector(".skill-card__cover-image") !== null).toBe(weight === 2);
  });

  it("gives each card its deployments, its part of the removing target and handlers bound to its record", () => {
    const records = [item("s1"), item("s10")];
    const target = (name: string) => ({ key: `project:/p/${name}`, kind: "project" as const, name });
    const onRemove = vi.fn();
    const onAdd = vi.fn();
    const onOpen = vi.fn();
    render(
      <SpaceSkillGrid
        records={records}
        variant="cloud-team"
        menuLabel="更多操作"
        deployments={{ s1: [target("alpha")], s10: [target("alpha"), target("beta")] }}
        removingTarget="s1:project:/p/alpha"
        onRemoveDeployment={onRemove}
        onAddDeployment={onAdd}
        onOpen={onOpen}
      />,
    );
    const first = screen.getByRole("button", { name: "Skill s1" });
    const second = screen.getByRole("button", { name: "Skill s10" });
    expect(within(first).getByRole("button", { name: "移除 alpha 的部署" })).toHaveProperty("disabled", true);
    expect(within(second).getByRole("button", { name: "移除 alpha 的部署" })).toHaveProperty("disabled", false);

    fireEvent.click(within(second).getByRole("button", { name: "移除 beta 的部署" }));
    expect(onRemove).toHaveBeenCalledWith(records[1], target("beta"));
    fireEvent.click(within(first).getByRole("button", { name: "安装到其他工具和项目" }));
    expect(onAdd).toHaveBeenCalledWith(records[0]);
    expect(onOpen).not.toHaveBeenCalled();
    fireEvent.click(second);
    expect(onOpen).toHaveBeenCalledWith(records[1]);
  });

  it("renders no card again for equal records rebuilt with new menu and trial functions", async () => {
    const grid = (records: SkillCatalogItem[]) => (
      <SpaceSkillGrid
        records={records}
        variant="cloud-personal"
        menuLabel="更多操作"
        menuItems={(record) => [{ label: "分享", onSelect: () => void record }]}
        trial={() => ({ busy: false, disabledReason: null, onTry: () => {} })}
        deployments={{ s1: [{ key: "agent:a", kind: "agent", toolType: "claude-code", name: "" }] }}
        onRemoveDeployment={() => {}}
        onAddDeployment={() => {}}
      />
    );
    const { rerender } = render(grid([item("s1"), item("s2")]));
    await act(async () => {});
    vi.mocked(countRender).mockClear();
    rerender(grid([item("s1"), item("s2")]));
    await act(async () => {});
    expect(vi.mocked(countRender).mock.calls.filter(([name]) => name === "skill-card")).toHaveLength(0);
  });
});

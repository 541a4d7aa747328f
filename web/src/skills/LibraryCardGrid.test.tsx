import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { DeviceSkillRecord } from "../model/deviceSkills";
import { countRender } from "../chrome/e2eHooks";
import { libraryRecord } from "../test/deviceRecords";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { SkillMediaProvider, type SkillMediaSources } from "./coverLoader";
import { cardKeys, LibraryCardGrid } from "./LibraryCardGrid";
import { SKILL_CARD_UNIT_HEIGHT } from "./SkillCardMasonry";

vi.mock("../chrome/e2eHooks", async (importOriginal) => ({ ...(await importOriginal<object>()), countRender: vi.fn() }));

const VIEWPORT = 320;
const WIDTH = 1100; // four columns

// jsdom lays nothing out: the scroller is VIEWPORT tall at the top of the
// window, and the masonry starts at the top of the scroller's content.
const restore: (() => void)[] = [];
beforeAll(() => {
  const width = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientWidth");
  const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientHeight");
  const rect = HTMLElement.prototype.getBoundingClientRect;
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => WIDTH });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => VIEWPORT });
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    const scroller = this.closest<HTMLElement>("[data-scroller]");
    const top = this.classList.contains("skill-card-masonry") && scroller ? -scroller.scrollTop : 0;
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  };
  restore.push(() => {
    if (width) Object.defineProperty(HTMLElement.prototype, "clientWidth", width);
    if (height) Object.defineProperty(HTMLElement.prototype, "clientHeight", height);
    HTMLElement.prototype.getBoundingClientRect = rect;
  });
});
afterAll(() => restore.forEach((undo) => undo()));
afterEach(() => {
  cleanup();
  vi.mocked(countRender).mockClear();
});

function record(index: number, overrides: Partial<DeviceSkillRecord["skill"]> = {}): DeviceSkillRecord {
  return {
    skill: {
      id: `id-${index}`,
      slug: `skill-${index}`,
      contentHash: `hash-${index}`,
      directoryHash: null,
      name: `Skill ${index}`,
      icon: null,
      description: `Does thing ${index}`,
      version: null,
      paths: [`/home/u/.claude/skills/skill-${index}`],
      observations: [],
      agentToolTypes: ["claude-code"],
      sources: [],
      projectRoots: [],
      createdAt: null,
      modifiedAt: null,
      ...overrides,
    },
    source: "local",
    actionState: "can_upload",
    pathStates: [],
    latestVersion: null,
    installations: [],
  };
}

const records = Array.from({ length: 1000 }, (_, index) => record(index));

function Grid({ list, onOpen = () => undefined }: { list: DeviceSkillRecord[]; onOpen?: (r: DeviceSkillRecord) => void }) {
  return (
    <div data-scroller style={{ overflowY: "auto" }}>
      <LibraryCardGrid
        records={list}
        variant="library"
        menuLabel="更多操作"
        onOpen={onOpen}
        action={(r) => ({ tone: "primary", label: "上传", onClick: () => onOpen(r) })}
        footer={(r) => <span className="skill-card__badge">{r.skill.name.length}</span>}
        menuItems={(r) => [{ label: "查看详情", onSelect: () => onOpen(r) }]}
      />
    </div>
  );
}

const shownNames = () => Array.from(document.querySelectorAll(".skill-card__name"), (node) => node.textContent);

describe("LibraryCardGrid", () => {
  it("renders only the cards near the viewport of a long list, and follows scrolling", () => {
    const { container } = render(<Grid list={records} />);
    const shown = shownNames();
    expect(shown).toContain("Skill 0");
    expect(shown.length).toBeLessThan(40);
    const masonry = container.querySelector<HTMLElement>(".skill-card-masonry")!;
    const rowStep = SKILL_CARD_UNIT_HEIGHT + 8;
    expect(masonry.style.height).toBe(`${250 * rowStep - 8}px`);

    const scroller = container.querySelector<HTMLElement>("[data-scroller]")!;
    scroller.scrollTop = 120 * rowStep;
    act(() => {
      fireEvent.scroll(scroller);
    });
    const after = shownNames();
    expect(after).not.toContain("Skill 0");
    // Row 120 holds cards 480 to 483, each in its own column.
    expect(after).toEqual(expect.arrayContaining(["Skill 480", "Skill 483"]));
    expect(after.length).toBeLessThan(40);
    const item = container.querySelector<HTMLElement>('[data-card-key="skill-481"]')!;
    expect(item.style.transform).toBe(`translateY(${120 * rowStep}px)`);
    expect(item.parentElement).toBe(container.querySelectorAll(".skill-card-masonry__column")[1]);
  });

  it("renders no card again when re-rendered with equal records and fresh callbacks", () => {
    const { rerender } = render(<Grid list={records.slice(0, 30)} />);
    const first = vi.mocked(countRender).mock.calls.filter(([name]) => name === "skill-card").length;
    expect(first).toBeGreaterThan(0);
    vi.mocked(countRender).mockClear();
    rerender(<Grid list={structuredClone(records.slice(0, 30))} onOpen={() => undefined} />);
    expect(vi.mocked(countRender).mock.calls.filter(([name]) => name === "skill-card")).toEqual([]);

    // A changed record renders its card alone.
    const changed = structuredClone(records.slice(0, 30));
    changed[3].skill.description = "New text";
    rerender(<Grid list={changed} />);
    expect(vi.mocked(countRender).mock.calls.filter(([name]) => name === "skill-card")).toHaveLength(1);
  });

  it("keeps calling the caller's latest handlers from cards that did not re-render", () => {
    const first = vi.fn();
    const latest = vi.fn();
    const list = records.slice(0, 4);
    const { rerender } = render(<Grid list={list} onOpen={first} />);
    rerender(<Grid list={structuredClone(list)} onOpen={latest} />);
    fireEvent.click(screen.getByRole("button", { name: "Skill 2" }));
    fireEvent.click(screen.getAllByRole("button", { name: "上传" })[1]);
    expect(first).not.toHaveBeenCalled();
    expect(latest.mock.calls.map(([r]) => r.skill.id)).toEqual(["id-2", "id-1"]);
  });

  describe("icons", () => {
    let bridge: FakeBridge;
    let urls = 0;
    const created = URL.createObjectURL;
    beforeAll(() => {
      URL.createObjectURL = vi.fn(() => `blob:tarnix://localhost/${++urls}`);
    });
    afterAll(() => {
      URL.createObjectURL = created;
    });
    beforeEach(() => {
      bridge = installFakeBridge();
      bridge.on("read_staged_skill_icon", (args) =>
        (args as { reference: string }).reference === STAGED_GONE ? Promise.reject("暂存图标不存在") : [1, 2, 3],
      );
      bridge.on("read_skill_file", (args) =>
        (args as { relativePath: string }).relativePath.startsWith("gone/") ? Promise.reject("文件不存在") : [4, 5, 6],
      );
    });
    afterEach(() => bridge.remove());

    // Every case names its own pictures: the caches live as long as the window.
    const ref = (kind: string, digit: string) => `${kind}:${digit.repeat(64)}`;
    const STAGED_GONE = ref("local", "0");
    const PICTURE = /^blob:tarnix:\/\/localhost\/\d+$/;
    interface IconCase {
      override?: string;
      icon?: string;
      iconSource?: "author" | "custom";
      declaredIcon?: string;
      cloud?: string;
      library?: boolean;
    }
    it.each<[string, IconCase, string | RegExp | null, string | null]>([
      ["a picked web icon before the skill's own", { override: "https://cdn.example/custom.png", icon: "https://a.example/i.png" }, "https://cdn.example/custom.png", null],
      ["a picked staged icon", { override: ref("local", "1"), icon: "https://a.example/i.png" }, PICTURE, null],
      ["a custom staged icon of the library", { library: true, icon: ref("local", "2"), iconSource: "custom" }, PICTURE, null],
      ["the declared file when a staged icon is gone", { library: true, icon: STAGED_GONE, iconSource: "custom", declaredIcon: "assets/a.png" }, PICTURE, "/lib/pdf:assets/a.png"],
      ["the declared file when a cloud icon cannot be fetched", { library: true, icon: ref("blob", "3"), iconSource: "custom", declaredIcon: "assets/b.png" }, PICTURE, "/lib/pdf:assets/b.png"],
      ["an icon file inside a scanned skill", { icon: "assets/c.png" }, PICTURE, "/home/u/.claude/skills/skill-1:assets/c.png"],
      ["the cloud icon when the skill's file cannot be read", { icon: "gone/icon.png", cloud: "blob:tarnix://localhost/5d2c" }, "blob:tarnix://localhost/5d2c", "/home/u/.claude/skills/skill-1:gone/icon.png"],
      ["the letter for a cloud icon of no cloud skill", { override: ref("blob", "4") }, null, null],
      ["the letter when the staged icon and the declared file are gone", { library: true, icon: STAGED_GONE, iconSource: "custom", declaredIcon: "gone/d.png" }, null, "/lib/pdf:gone/d.png"],
    ])("shows %s", async (_name, { override, icon, iconSource, declaredIcon, cloud, library }, src, fileRead) => {
      const base = record(1, { icon: icon ?? null });
      const one: DeviceSkillRecord = {
        ...base,
        library: {
          relPath: "pdf",
          libraryPath: library ? "/lib/pdf" : "",
          cloudSkillId: "c1",
          workspaceId: library ? "w1" : null,
          displayIconSource: iconSource ?? null,
          declaredIcon: declaredIcon ?? null,
        } as DeviceSkillRecord["library"],
      };
      const { container } = render(
        <LibraryCardGrid
          records={[one]}
          variant="library"
          menuLabel="更多操作"
          iconOverrides={override ? { "id-1": override } : undefined}
          cloudIcons={cloud ? { c1: cloud } : undefined}
        />,
      );
      const shown = () => container.querySelector(".skill-icon__image")?.getAttribute("src") ?? null;
      const reads = () => bridge.callsOf("read_skill_file").map((call) => {
        const { rootPath, relativePath } = call as { rootPath: string; relativePath: string };
        return `${rootPath}:${relativePath}`;
      });
      if (src === null) {
        await waitFor(() => expect(reads()).toEqual(fileRead ? [fileRead] : []));
        await act(async () => {
          await Promise.resolve();
        });
      } else {
        await waitFor(() => expect(shown()).toMatch(src));
        expect(reads()).toEqual(fileRead ? [fileRead] : []);
      }
      expect(shown()).toEqual(src === null ? null : expect.stringMatching(src));
      expect(container.querySelector(".skill-icon__glyph")!.textContent).toBe("S");
    });
  });

  it("keys cards by folder name, slug or id, falling back to the id on a clash", () => {
    const withLibrary = (index: number, relPath: string) => ({
      ...record(index),
      library: { relPath } as DeviceSkillRecord["library"],
    });
    expect(
      cardKeys([
        withLibrary(1, "tools/pdf"),
        withLibrary(2, ".spaces/w/pdf"),
        withLibrary(3, "docx"),
        record(4),
        record(5, { slug: null }),
      ]),
    ).toEqual(["id-1", "id-2", "docx", "skill-4", "id-5"]);
  });

  it.each([
    ["a loaded cloud cover in the cover style", "blob:aa", "cover", "loads", 2],
    ["a loaded cloud cover without a style", "blob:bb", null, "loads", 2],
    ["a cover that failed to load", "blob:cc", "cover", "fails", 1],
    ["a cover in the icon style", "blob:dd", "icon", "loads", 1],
    ["no cover", null, "cover", "loads", 1],
  ] as const)("weighs %s", async (_, coverBlobRef, displayStyle, outcome, weight) => {
    const readCloudCover = vi.fn<NonNullable<SkillMediaSources["readCloudCover"]>>(() =>
      outcome === "loads" ? Promise.resolve(new Uint8Array([1, 2, 3])) : Promise.reject(new Error("gone")),
    );
    URL.createObjectURL = vi.fn(() => `blob:tarnix://localhost/${coverBlobRef}`);
    const covered = libraryRecord("covered", [], { coverBlobRef, displayStyle, workspaceId: "ws-1", cloudSkillId: "sk-1" });
    render(
      <SkillMediaProvider sources={{ readCloudCover }}>
        <LibraryCardGrid records={[covered]} variant="library" menuLabel="更多操作" />
      </SkillMediaProvider>,
    );
    await act(async () => {});
    const slot = document.querySelector<HTMLElement>('[data-card-key="covered"]')!;
    expect(slot.style.height).toBe(`${weight * SKILL_CARD_UNIT_HEIGHT + (weight - 1) * 8}px`);
    expect(slot.querySelector(".skill-card__cover-image") !== null).toBe(weight === 2);
  });
});

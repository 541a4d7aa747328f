import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { SkillMediaProvider, type SkillMediaSources } from "./coverLoader";
import { SkillActionsMenu } from "./SkillActionsMenu";
import { FooterBadges, SkillCard, type SkillCardProps } from "./SkillCard";
import { SkillIcon } from "./SkillIcon";

let urls = 0;
beforeEach(() => {
  URL.createObjectURL = vi.fn(() => `blob:tarnix://localhost/${++urls}`);
});
afterEach(cleanup);

const HASH = "a".repeat(64);

function card(props: Partial<SkillCardProps> = {}, sources: SkillMediaSources = {}) {
  const onOpen = vi.fn();
  const view = render(
    <SkillMediaProvider sources={sources}>
      <SkillCard variant="library" name="PDF 工具" description="读取 PDF" onOpen={onOpen} {...props} />
    </SkillMediaProvider>,
  );
  return { onOpen, ...view };
}

const flush = () => act(async () => undefined);

describe("SkillCard", () => {
  it("opens on click, Enter and Space, but not from its action or menu", () => {
    const act1 = vi.fn();
    const { onOpen } = card({
      action: { tone: "primary", label: "上传", onClick: act1 },
      menu: <SkillActionsMenu label="更多操作" items={[{ label: "查看详情", onSelect: vi.fn() }]} />,
    });
    const article = screen.getByRole("button", { name: "PDF 工具" });
    fireEvent.click(article);
    fireEvent.keyDown(article, { key: "Enter" });
    fireEvent.keyDown(article, { key: " " });
    expect(onOpen).toHaveBeenCalledTimes(3);
    fireEvent.click(screen.getByRole("button", { name: "上传" }));
    fireEvent.click(screen.getByRole("button", { name: "更多操作" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "查看详情" }));
    expect(act1).toHaveBeenCalledTimes(1);
    expect(onOpen).toHaveBeenCalledTimes(3);
  });

  it("shows the badge row only on cloud cards, with two tags and the count of the rest", () => {
    const labels = { tags: ["开发编程", "代码审查", "Bug 修复", "测试生成"], updatedLabel: "3 天前", versionLabel: "v1.2" };
    const { container, unmount } = card({ ...labels, variant: "cloud-team" });
    expect(Array.from(container.querySelectorAll(".skill-card__tag")).map((n) => n.textContent)).toEqual([
      "开发编程",
      "代码审查",
      "+2",
      "3 天前",
      "v1.2",
    ]);
    expect(container.querySelector(".skill-card__footer")).toBeNull();
    unmount();
    expect(card({ ...labels, variant: "agent" }).container.querySelector(".skill-card__tag")).toBeNull();
  });

  it("shows a busy action as a disabled spinner", () => {
    card({ action: { tone: "success", busy: true, label: "更新中", onClick: vi.fn() } });
    const button = screen.getByRole("button", { name: "更新中" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.getAttribute("aria-busy")).toBe("true");
    expect(button.className).toContain("status-action--success");
  });

  it("falls back to the icon layout when the cover cannot be read", async () => {
    const readCloudCover = vi.fn(() => Promise.reject(new Error("404")));
    const { container } = card(
      { coverReference: `blob:${HASH}`, workspaceId: "w1", cloudSkillId: "s-fail", displayStyle: "cover" },
      { readCloudCover },
    );
    expect(container.querySelector(".skill-card__cover[data-pending]")).not.toBeNull();
    await flush();
    expect(container.querySelector(".skill-card__cover")).toBeNull();
    expect(container.querySelector(".skill-card__icon")).not.toBeNull();
  });

  it("reads a cloud cover once and shows it at once on the next mount", async () => {
    const readCloudCover = vi.fn(() => Promise.resolve(new Uint8Array([1, 2, 3])));
    const props = { coverReference: `blob:${HASH}`, workspaceId: "w1", cloudSkillId: "s-ok" };
    const first = card(props, { readCloudCover });
    await flush();
    const image = first.container.querySelector<HTMLImageElement>(".skill-card__cover-image")!;
    expect(readCloudCover).toHaveBeenCalledWith({ reference: `blob:${HASH}`, hash: HASH, workspaceId: "w1", skillId: "s-ok" });
    expect(first.container.querySelector(".skill-card__cover")!.hasAttribute("data-pending")).toBe(true);
    fireEvent.load(image);
    expect(first.container.querySelector(".skill-card__cover")!.hasAttribute("data-pending")).toBe(false);
    first.unmount();
    const second = card(props, { readCloudCover });
    const again = second.container.querySelector<HTMLImageElement>(".skill-card__cover-image")!;
    expect(again.getAttribute("src")).toBe(image.getAttribute("src"));
    expect(again.hasAttribute("data-loaded")).toBe(true);
    expect(second.container.querySelector(".skill-card__cover")!.hasAttribute("data-pending")).toBe(false);
    expect(readCloudCover).toHaveBeenCalledTimes(1);
  });

  it("shows the icon layout for a cover whose source is not available", () => {
    const { container } = card({ coverReference: `local:${HASH}` });
    expect(container.querySelector(".skill-card__cover")).toBeNull();
  });
});

describe("SkillIcon and FooterBadges", () => {
  it("shows the image once loaded over the glyph in its tone", () => {
    const { container } = render(<SkillIcon name="" tone={15} imageUrl="https://example.com/i.png" />);
    const glyph = container.querySelector(".skill-icon__glyph")!;
    expect(glyph.textContent).toBe("?");
    expect(glyph.getAttribute("data-skill-icon-tone")).toBe("1");
    const image = container.querySelector("img")!;
    expect(image.hasAttribute("data-loaded")).toBe(false);
    fireEvent.load(image);
    expect(image.hasAttribute("data-loaded")).toBe(true);
  });

  it("drops empty badge texts", () => {
    const { container } = render(<FooterBadges texts={["", null, "个人空间", undefined, "3 天前修改"]} />);
    expect(Array.from(container.querySelectorAll(".skill-card__badge")).map((n) => n.textContent)).toEqual([
      "个人空间",
      "3 天前修改",
    ]);
    cleanup();
    expect(render(<FooterBadges texts={["", null]} />).container.innerHTML).toBe("");
  });
});

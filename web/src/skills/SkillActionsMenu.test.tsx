import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { Dialog } from "../ui/Dialog";
import { placePopover } from "./popoverPlacement";
import { SkillActionsMenu, type SkillMenuItem } from "./SkillActionsMenu";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const viewport = { width: 1000, height: 700 };
const size = { width: 160, height: 120 };
const trigger = (top: number, left: number) => ({ top, bottom: top + 24, left, right: left + 24 });

describe("actions menu placement", () => {
  it.each([
    ["below, right-aligned", trigger(100, 500), { top: 128, left: 364, above: false }],
    ["above when 8 px would not remain below", trigger(549, 500), { top: 425, left: 364, above: true }],
    ["below while exactly 8 px remain", trigger(544, 500), { top: 572, left: 364, above: false }],
    ["left-aligned at the window's left edge", trigger(100, 20), { top: 128, left: 20, above: false }],
  ])("%s", (_name, rect, expected) => {
    expect(placePopover(rect, size, viewport)).toEqual(expected);
  });
});

describe("SkillActionsMenu", () => {
  function open(items: SkillMenuItem[] = [{ label: "打开目录", onSelect: vi.fn() }]) {
    render(<SkillActionsMenu label="更多操作" items={items} />);
    const button = screen.getByRole("button", { name: "更多操作" });
    fireEvent.click(button);
    return button;
  }

  it("opens above a trigger at the bottom of the window", () => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const r = this.getAttribute("role") === "menu" ? { top: 0, left: 0, width: 160, height: 120 } : { top: 730, left: 500, width: 24, height: 24 };
      return { ...r, bottom: r.top + r.height, right: r.left + r.width, x: r.left, y: r.top, toJSON: () => ({}) } as DOMRect;
    });
    const button = open();
    expect(button.getAttribute("aria-expanded")).toBe("true");
    const menu = screen.getByRole("menu");
    expect(menu.parentElement).toBe(document.body);
    expect(menu.style.top).toBe(`${730 - 4 - 120}px`);
    expect(menu.style.left).toBe(`${524 - 160}px`);
  });

  it("gives the focus back to its trigger when a confirmation opened from an item closes on Escape", () => {
    function Host() {
      const [confirming, setConfirming] = useState(false);
      return (
        <>
          <SkillActionsMenu label="更多操作" items={[{ label: "卸载", onSelect: () => setConfirming(true) }]} />
          <Dialog open={confirming} title="卸载技能" onClose={() => setConfirming(false)} actions={<button type="button">确认卸载</button>} />
        </>
      );
    }
    render(<Host />);
    const trigger = screen.getByRole("button", { name: "更多操作" });
    fireEvent.click(trigger);
    const item = screen.getByRole("menuitem", { name: "卸载" });
    item.focus();
    fireEvent.click(item);
    expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it("runs a chosen item after closing, skips disabled ones and puts dividers before marked items", () => {
    const run = vi.fn();
    const never = vi.fn();
    open([
      { label: "打开目录", onSelect: run },
      { label: "编辑", onSelect: never, disabled: true },
      { label: "卸载", onSelect: never, danger: true, separatorBefore: true },
    ]);
    const menu = screen.getByRole("menu");
    expect(Array.from(menu.children).map((node) => node.getAttribute("role"))).toEqual([
      "menuitem",
      "menuitem",
      "separator",
      "menuitem",
    ]);
    expect(screen.getByRole("menuitem", { name: "卸载" }).className).toContain("skill-actions-menu__item--danger");
    fireEvent.click(screen.getByRole("menuitem", { name: "编辑" }));
    expect(never).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("menuitem", { name: "打开目录" }));
    expect(run).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    ["a mouse press outside", () => fireEvent.mouseDown(document.body)],
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
  ])("closes on %s", (_name, close) => {
    const button = open();
    fireEvent.mouseDown(screen.getByRole("menuitem"));
    expect(screen.getByRole("menu")).toBeTruthy();
    act(() => {
      close();
    });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(button.getAttribute("aria-expanded")).toBe("false");
  });
});

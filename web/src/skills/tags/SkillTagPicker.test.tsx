import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { LocaleProvider, type Locale } from "../../i18n";
import { placeTagPanel, SkillTagPicker } from "./SkillTagPicker";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("tag panel placement", () => {
  const viewport = { width: 1000, height: 700 };
  const size = { width: 300, height: 200 };
  const trigger = (top: number, left = 100) => ({ top, bottom: top + 36, left });
  const short = { width: 1000, height: 300 };
  it.each([
    ["above when it fits there", trigger(400), viewport, { top: 192, left: 100 }],
    ["above at exactly 8 px from the top", trigger(216), viewport, { top: 8, left: 100 }],
    ["below when it does not fit above", trigger(215), viewport, { top: 259, left: 100 }],
    ["above, 8 px from the top, when it fits neither way", trigger(100), short, { top: 8, left: 100 }],
    ["left edge kept 8 px inside the right edge", trigger(400, 900), viewport, { top: 192, left: 692 }],
    ["left edge kept 8 px inside the left edge", trigger(400, 2), viewport, { top: 192, left: 8 }],
  ])("%s", (_name, rect, view, expected) => {
    expect(placeTagPanel(rect, size, view)).toEqual(expected);
  });
});

function Harness({ initial, onChange, locale = "zh-CN" }: { initial: string[]; onChange?: (tags: string[]) => void; locale?: Locale }) {
  const [value, setValue] = useState<string[]>(initial);
  return (
    <LocaleProvider locale={locale}>
      <SkillTagPicker
        id="tags"
        value={value}
        placeholder="选择标签"
        level1Title="一级分类"
        level2Title="二级标签"
        onChange={(next) => {
          onChange?.(next);
          setValue(next);
        }}
      />
      <button type="button">outside</button>
    </LocaleProvider>
  );
}

function trigger() {
  return document.querySelector<HTMLButtonElement>(".skill-tag-picker__trigger")!;
}

function panel() {
  return document.querySelector<HTMLElement>(".skill-tag-picker__panel");
}

function pill(label: string) {
  return [...document.querySelectorAll<HTMLButtonElement>(".skill-tag-picker__pill")].find((node) => node.textContent === label)!;
}

function option(label: string) {
  return screen.getByLabelText(label) as HTMLInputElement;
}

describe("SkillTagPicker", () => {
  it("builds the list primary first, then the secondary tags in the order chosen; another primary replaces it all", () => {
    const changes: string[][] = [];
    render(<Harness initial={[]} onChange={(next) => changes.push(next)} />);
    expect(trigger().className).toContain("skill-tag-picker__trigger--empty");
    expect(trigger().textContent).toBe("选择标签");
    fireEvent.click(trigger());
    expect(trigger().getAttribute("aria-expanded")).toBe("true");
    expect(panel()!.parentElement).toBe(document.body);
    expect([...panel()!.querySelectorAll(".skill-tag-picker__pill")].map((pill) => pill.textContent)).toHaveLength(12);
    expect(panel()!.querySelector(".skill-tag-picker__option")).toBeNull();

    fireEvent.click(pill("开发编程"));
    fireEvent.click(option("代码审查"));
    fireEvent.click(option("Bug 修复"));
    expect(changes.at(-1)).toEqual(["development", "code-review", "bug-fix"]);
    expect(trigger().textContent).toBe("开发编程 · 代码审查 · Bug 修复");
    expect(pill("开发编程").getAttribute("aria-pressed")).toBe("true");

    fireEvent.click(pill("教育学习"));
    expect(changes.at(-1)).toEqual(["education"]);

    fireEvent.click(pill("教育学习"));
    expect(changes.at(-1)).toEqual([]);
    expect(panel()!.querySelector(".skill-tag-picker__option")).toBeNull();
  });

  it("disables the other options while three are chosen, and enables them again when one is unchecked", () => {
    const onChange = vi.fn();
    render(<Harness initial={["development", "code-review", "bug-fix", "test-generation"]} onChange={onChange} />);
    fireEvent.click(trigger());
    const disabled = () => [...document.querySelectorAll(".skill-tag-picker__option--disabled")].map((node) => node.textContent);
    expect(disabled()).toEqual(["代码生成", "前端开发", "后端开发", "脚本工具", "Git 辅助"]);
    expect(option("代码生成").disabled).toBe(true);
    fireEvent.click(option("代码生成"));
    expect(onChange).not.toHaveBeenCalled();

    fireEvent.click(option("Bug 修复"));
    expect(onChange).toHaveBeenLastCalledWith(["development", "code-review", "test-generation"]);
    expect(disabled()).toEqual([]);
  });

  it("drops slugs outside the vocabulary at the next change and shows them as they are until then", () => {
    const onChange = vi.fn();
    render(<Harness initial={["old-tag", "development"]} onChange={onChange} />);
    expect(trigger().textContent).toBe("old-tag · 开发编程");
    fireEvent.click(trigger());
    fireEvent.click(option("代码审查"));
    expect(onChange).toHaveBeenLastCalledWith(["development", "code-review"]);
  });

  it("shows the English names in Japanese", () => {
    render(<Harness initial={["ai-agent"]} locale="ja-JP" />);
    expect(trigger().textContent).toBe("AI Agent");
    fireEvent.click(trigger());
    expect(pill("Data Analysis")).toBeDefined();
  });

  it("closes on a press outside, on the trigger again, and on Escape, which returns focus and goes no further", () => {
    const pageKeys = vi.fn();
    document.addEventListener("keydown", pageKeys);
    render(<Harness initial={[]} />);
    fireEvent.click(trigger());
    fireEvent.mouseDown(panel()!);
    expect(panel()).not.toBeNull();
    fireEvent.mouseDown(screen.getByRole("button", { name: "outside" }));
    expect(panel()).toBeNull();

    fireEvent.click(trigger());
    fireEvent.click(trigger());
    expect(panel()).toBeNull();

    fireEvent.click(trigger());
    pill("数据分析").focus();
    act(() => {
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    });
    expect(panel()).toBeNull();
    expect(document.activeElement).toBe(trigger());
    expect(pageKeys).not.toHaveBeenCalled();
    expect(trigger().getAttribute("aria-expanded")).toBe("false");
    document.removeEventListener("keydown", pageKeys);
  });

  it("opens as wide as the trigger and follows its width on resize", () => {
    let width = 320;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const r = this.classList.contains("skill-tag-picker__panel")
        ? { top: 0, left: 0, width, height: 200 }
        : { top: 500, left: 40, width, height: 36 };
      return { ...r, bottom: r.top + r.height, right: r.left + r.width, x: r.left, y: r.top, toJSON: () => ({}) } as DOMRect;
    });
    render(<Harness initial={[]} />);
    fireEvent.click(trigger());
    expect(panel()!.style.width).toBe("320px");
    expect(panel()!.style.top).toBe("292px");
    expect(panel()!.style.left).toBe("40px");
    width = 400;
    act(() => {
      window.dispatchEvent(new Event("resize"));
    });
    expect(panel()!.style.width).toBe("400px");
  });
});

import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { InstalledTargetsStrip, type InstallTargetChip } from "./InstalledTargetsStrip";
import { fittingChipCount } from "./stripFit";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// Label 40, chips 30, overflow and add 24, gaps 8.
const parts = { label: 40, chips: [30, 30, 30], overflow: 24, add: 24 };

describe("strip fitting", () => {
  it.each([
    ["everything fits", 40 + 90 + 24 + 4 * 8, 3],
    ["all but one, with the overflow button", 40 + 60 + 24 + 24 + 4 * 8, 2],
    ["one chip besides label, overflow and add", 40 + 30 + 24 + 24 + 3 * 8, 1],
    ["no chip", 40 + 24 + 24 + 2 * 8, 0],
    ["not even that", 50, 0],
  ])("%s", (_name, strip, count) => {
    expect(fittingChipCount({ ...parts, strip })).toBe(count);
  });

  it("shows every chip while something is not measured", () => {
    expect(fittingChipCount({ ...parts, strip: 0 })).toBe(3);
    expect(fittingChipCount({ ...parts, strip: 100, chips: [30, 0, 30] })).toBe(3);
    expect(fittingChipCount({ ...parts, strip: 100, add: null })).toBe(3);
  });

  it("leaves the label out of the sum when it is hidden", () => {
    expect(fittingChipCount({ ...parts, label: null, strip: 90 + 24 + 3 * 8 })).toBe(3);
  });
});

const targets: InstallTargetChip[] = [
  { key: "i-1", kind: "agent", toolType: "claude-code", name: "Claude Code" },
  { key: "i-2", kind: "agent", toolType: "roo-code", name: "Roo Code" },
  { key: "/w/app", kind: "project", name: "app" },
];

describe("InstalledTargetsStrip", () => {
  it("shows the chips that fit and lists the rest behind the overflow button", () => {
    const widths: Record<string, number> = {
      "cloud-install__label": 40,
      "cloud-install__chip": 30,
      "cloud-install__more": 24,
      "cloud-install__add": 24,
    };
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("cloud-install") ? 40 + 30 + 24 + 24 + 3 * 8 : 0;
    });
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const width = widths[this.classList[0]] ?? 0;
      return { top: 0, left: 0, bottom: 0, right: width, width, height: 0, x: 0, y: 0, toJSON: () => ({}) } as DOMRect;
    });
    const onRemove = vi.fn();
    const onCard = vi.fn();
    const { container } = render(
      <div onClick={onCard}>
        <InstalledTargetsStrip targets={targets} removingKey="/w/app" onRemove={onRemove} onAdd={vi.fn()} />
      </div>,
    );
    const strip = container.querySelector(".cloud-install")!;
    const shown = Array.from(strip.children).filter((node) => node.classList.contains("cloud-install__chip"));
    expect(shown).toHaveLength(1);
    // Claude Code's chip is its logo alone, named by its remove button.
    expect(shown[0].querySelector("img")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "查看其余已安装目标" }));
    const popover = screen.getByRole("dialog", { name: "查看其余已安装目标" });
    expect(Array.from(popover.querySelectorAll(".cloud-install__name"), (node) => node.textContent)).toEqual(["Roo Code", "app"]);
    expect((screen.getByRole("button", { name: "移除 app 的部署" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "移除 Roo Code 的部署" }));
    expect(onRemove).toHaveBeenCalledWith(targets[1]);
    expect(onCard).not.toHaveBeenCalled();
  });

  it.each([
    ["with targets", targets, "已安装"],
    ["without any", [], "未安装"],
  ])("labels the strip %s", (_name, shown, label) => {
    const { container } = render(<InstalledTargetsStrip targets={shown} onAdd={vi.fn()} />);
    const strip = container.querySelector(".cloud-install")!;
    expect(strip.querySelector(":scope > .cloud-install__label")?.textContent).toBe(label);
  });
});

import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { SkillCardMasonry } from "./SkillCardMasonry";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function Cards({ keys }: { keys: string[] }) {
  return <SkillCardMasonry keys={keys} unitHeight={100} renderCard={(index) => <div className="card">{keys[index]}</div>} />;
}

const item = (container: HTMLElement, key: string) => container.querySelector<HTMLElement>(`[data-card-key="${key}"]`);

describe("SkillCardMasonry", () => {
  it("animates only after the first screen, moves the cards that stay and lets a removed card leave over 200 ms", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    const { container, rerender } = render(<Cards keys={["a", "b", "c"]} />);
    const c = item(container, "c")!;
    expect(c.style.transform).toBe("translateY(216px)");
    expect(container.querySelector<HTMLElement>(".skill-card-masonry")!.style.height).toBe("316px");
    expect(container.querySelector(".skill-card-masonry--animated")).toBeNull();
    act(() => {
      vi.advanceTimersByTime(20);
    });
    expect(container.querySelector(".skill-card-masonry--animated")).not.toBeNull();
    expect(container.querySelector(".skill-card-masonry__item--entering")).toBeNull();

    rerender(<Cards keys={["a", "c"]} />);
    // Another change while b leaves does not keep it.
    rerender(<Cards keys={["c", "a"]} />);
    rerender(<Cards keys={["a", "c"]} />);
    expect(item(container, "c")).toBe(c);
    expect(c.style.transform).toBe("translateY(108px)");
    const leaving = container.querySelector(".skill-card-masonry__item--leaving");
    expect(leaving?.textContent).toBe("b");
    act(() => {
      vi.advanceTimersByTime(199);
    });
    expect(container.querySelector(".skill-card-masonry__item--leaving")).not.toBeNull();
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(container.querySelector(".skill-card-masonry__item--leaving")).toBeNull();
    expect(Array.from(container.querySelectorAll(".card"), (node) => node.textContent)).toEqual(["a", "c"]);

    // A card new to the list enters; the others do not.
    rerender(<Cards keys={["d", "a", "c"]} />);
    expect(Array.from(container.querySelectorAll(".skill-card-masonry__item--entering"), (node) => node.textContent)).toEqual(["d"]);
  });
});

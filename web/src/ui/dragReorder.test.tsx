import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { applySavedOrder, reorderVisibleSubset, useDragReorder } from "./dragReorder";

describe("saved order rules", () => {
  it("places ids the saved order does not know first or last", () => {
    expect(applySavedOrder(["a", "b", "c"], ["b", "a"], "first")).toEqual(["c", "b", "a"]);
    expect(applySavedOrder(["a", "b", "c"], ["b", "a"], "last")).toEqual(["b", "a", "c"]);
    expect(applySavedOrder(["a", "b"], [])).toEqual(["a", "b"]);
    expect(applySavedOrder(["a", "b"], ["b", "gone", "b", "a"])).toEqual(["b", "a"]);
  });

  it("rearranges only the visible ids of a full order", () => {
    expect(reorderVisibleSubset(["a", "x", "b", "c"], ["a", "b", "c"], ["c", "a", "b"])).toEqual(["c", "x", "a", "b"]);
  });
});

// Rows are 36 px high, 40 px apart, the first at the top of the window.
const ROW_STEP = 40;
const ROW_HEIGHT = 36;
const originalRect = Element.prototype.getBoundingClientRect;

beforeAll(() => {
  if (typeof window.PointerEvent === "undefined") {
    class FakePointerEvent extends MouseEvent {
      pointerId: number;
      pointerType: string;
      constructor(type: string, init: PointerEventInit = {}) {
        super(type, init);
        this.pointerId = init.pointerId ?? 0;
        this.pointerType = init.pointerType ?? "mouse";
      }
    }
    Object.defineProperty(window, "PointerEvent", { value: FakePointerEvent, configurable: true });
  }
  Element.prototype.getBoundingClientRect = function (this: Element) {
    const id = (this as HTMLElement).dataset?.reorderId;
    if (!id) return originalRect.call(this);
    const index = Array.from(this.parentElement!.children).indexOf(this);
    const top = index * ROW_STEP;
    return { top, bottom: top + ROW_HEIGHT, height: ROW_HEIGHT, left: 0, right: 100, width: 100, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  };
});
afterAll(() => {
  Element.prototype.getBoundingClientRect = originalRect;
});
afterEach(cleanup);

function List({ ids, onReorder, onRowClick }: { ids: string[]; onReorder(ids: string[]): void; onRowClick(id: string): void }) {
  const { containerRef, startDrag, consumeDragClick, draggedId } = useDragReorder(ids, onReorder);
  return (
    <ul ref={containerRef} data-dragged={draggedId ?? ""}>
      {ids.map((id) => (
        <li
          key={id}
          data-reorder-id={id}
          onPointerDown={(event) => startDrag(event, id)}
          onClick={() => {
            if (!consumeDragClick()) onRowClick(id);
          }}
        >
          {id}
        </li>
      ))}
    </ul>
  );
}

function setup() {
  const onReorder = vi.fn();
  const onRowClick = vi.fn();
  render(<List ids={["a", "b", "c"]} onReorder={onReorder} onRowClick={onRowClick} />);
  const press = (id: string, clientY: number) =>
    fireEvent.pointerDown(screen.getByText(id), { button: 0, clientY, pointerId: 1 });
  const move = (clientY: number) =>
    act(() => {
      window.dispatchEvent(new PointerEvent("pointermove", { clientY, pointerId: 1 }));
    });
  const release = () =>
    act(() => {
      window.dispatchEvent(new PointerEvent("pointerup", { pointerId: 1 }));
    });
  return { onReorder, onRowClick, press, move, release };
}

describe("useDragReorder", () => {
  it("does not start a drag for a 3 px jitter, and the click goes through", () => {
    const { onReorder, onRowClick, press, move, release } = setup();
    press("b", 50);
    move(53);
    expect(screen.getByRole("list").dataset.dragged).toBe("");
    release();
    fireEvent.click(screen.getByText("b"));
    expect(onRowClick).toHaveBeenCalledWith("b");
    expect(onReorder).not.toHaveBeenCalled();
  });

  it("starts at 4 px and Escape cancels without a new order; the ending click is swallowed once", () => {
    const { onReorder, onRowClick, press, move } = setup();
    press("a", 10);
    move(14);
    expect(screen.getByRole("list").dataset.dragged).toBe("a");
    move(95);
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(onReorder).not.toHaveBeenCalled();
    expect(screen.getByRole("list").dataset.dragged).toBe("");
    fireEvent.click(screen.getByText("a"));
    fireEvent.click(screen.getByText("a"));
    expect(onRowClick).toHaveBeenCalledTimes(1);
  });

  it("commits the current target when the window loses focus", () => {
    const { onReorder, press, move } = setup();
    press("a", 10);
    move(95);
    act(() => {
      window.dispatchEvent(new Event("blur"));
    });
    expect(onReorder).toHaveBeenCalledWith(["b", "c", "a"]);
  });

  it("moves a row up past the neighbours whose centres it passed, on release", () => {
    const { onReorder, press, move, release } = setup();
    press("c", 90);
    move(20);
    release();
    expect(onReorder).toHaveBeenLastCalledWith(["a", "c", "b"]);
    press("c", 90);
    move(5);
    release();
    expect(onReorder).toHaveBeenLastCalledWith(["c", "a", "b"]);
  });

  it("calls nothing when a row is dropped on its own place", () => {
    const { onReorder, press, move, release } = setup();
    press("a", 10);
    move(16);
    release();
    expect(onReorder).not.toHaveBeenCalled();
  });
});

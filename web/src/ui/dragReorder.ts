// Reordering list rows by dragging them, and the two rules that keep a saved
// order in step with a changing list. Rows are the container's elements with
// a "data-reorder-id" attribute.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";

export const ACTIVATION_PX = 4;
export const EDGE_ZONE_PX = 32;
export const MAX_SCROLL_SPEED = 14;
const SETTLE_MS = 200;
const SETTLE_GRACE_MS = 60;
const DRAGGING_CLASS = "tarnix-dragging";

// The current ids in the saved order: ids the saved order does not know go
// first (placement "first") or last, in their current order.
export function applySavedOrder(currentIds: string[], savedOrder: string[], placement: "first" | "last" = "first"): string[] {
  if (savedOrder.length === 0) return [...currentIds];
  const current = new Set(currentIds);
  const saved = new Set(savedOrder);
  const fresh = currentIds.filter((id) => !saved.has(id));
  const known: string[] = [];
  for (const id of savedOrder) if (current.has(id) && !known.includes(id)) known.push(id);
  return placement === "first" ? [...fresh, ...known] : [...known, ...fresh];
}

// The full order with the visible ids rearranged as `newVisibleOrder`; the
// others keep their places.
export function reorderVisibleSubset(fullOrder: string[], visibleIds: string[], newVisibleOrder: string[]): string[] {
  const visible = new Set(visibleIds);
  let next = 0;
  return fullOrder.map((id) => (visible.has(id) ? newVisibleOrder[next++] : id));
}

interface Slot {
  id: string;
  row: HTMLElement;
  top: number;
  height: number;
  centre: number;
}

interface Drag {
  id: string;
  pointerId: number;
  startY: number;
  y: number;
  grabOffset: number;
  active: boolean;
  order: string[];
  slots: Slot[];
  step: number;
  startIndex: number;
  targetIndex: number;
  scroller: HTMLElement | null;
  scrollStart: number;
  frame: number | null;
  cleanup: () => void;
}

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function rowsOf(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>("[data-reorder-id]"));
}

// The nearest ancestor that scrolls vertically and has more content than room.
function scrollContainerOf(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if ((overflow === "auto" || overflow === "scroll") && node.scrollHeight > node.clientHeight) return node;
  }
  return null;
}

export interface DragReorder {
  containerRef: (node: HTMLElement | null) => void;
  draggedId: string | null;
  startDrag(event: ReactPointerEvent<HTMLElement>, id: string): void;
  consumeDragClick(): boolean;
}

// Moves every row to where the drag puts it and records the target index.
function shiftRows(d: Drag): void {
  const scrollDelta = d.scroller ? d.scroller.scrollTop - d.scrollStart : 0;
  const dragSlot = d.slots[d.startIndex];
  const centre = d.y - d.grabOffset + dragSlot.height / 2 + scrollDelta;
  d.targetIndex = d.slots.filter((slot, i) => i !== d.startIndex && slot.centre < centre).length;
  d.slots.forEach((slot, i) => {
    let shift = 0;
    if (i === d.startIndex) shift = d.y - d.startY + scrollDelta;
    else if (d.targetIndex > d.startIndex && i > d.startIndex && i <= d.targetIndex) shift = -d.step;
    else if (d.targetIndex < d.startIndex && i >= d.targetIndex && i < d.startIndex) shift = d.step;
    slot.row.style.transform = shift === 0 ? "" : `translateY(${shift}px)`;
  });
}

export function useDragReorder(ids: string[], onReorder: (ids: string[]) => void): DragReorder {
  const container = useRef<HTMLElement | null>(null);
  const [draggedId, setDraggedId] = useState<string | null>(null);
  const drag = useRef<Drag | null>(null);
  const dragged = useRef(false);
  const latest = useRef({ ids, onReorder });
  latest.current = { ids, onReorder };
  const pendingSettle = useRef<Map<string, number> | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const frames = useRef(new Set<number>());

  const frame = (fn: () => void) => {
    const id = requestAnimationFrame(() => {
      frames.current.delete(id);
      fn();
    });
    frames.current.add(id);
  };
  const later = (fn: () => void, ms: number) => {
    const id = setTimeout(() => {
      timers.current.delete(id);
      fn();
    }, ms);
    timers.current.add(id);
  };

  // Each row glides from its recorded screen position to its new one.
  const settle = useCallback(() => {
    const recorded = pendingSettle.current;
    pendingSettle.current = null;
    const node = container.current;
    if (!recorded || !node) return;
    const rows = rowsOf(node);
    const moved: HTMLElement[] = [];
    for (const row of rows) {
      row.style.transition = "";
      row.style.transform = "";
    }
    if (reducedMotion()) return;
    for (const row of rows) {
      const before = recorded.get(row.dataset.reorderId ?? "");
      if (before === undefined) continue;
      const delta = before - row.getBoundingClientRect().top;
      if (Math.abs(delta) < 0.5) continue;
      row.style.transform = `translateY(${delta}px)`;
      moved.push(row);
    }
    if (moved.length === 0) return;
    frame(() => {
      for (const row of moved) {
        row.style.transition = "transform var(--tarnix-motion-standard) var(--tarnix-ease-emphasized)";
        row.style.transform = "";
      }
      later(() => {
        for (const row of moved) row.style.transition = "";
      }, SETTLE_MS + SETTLE_GRACE_MS);
    });
  }, []);

  useLayoutEffect(() => {
    if (pendingSettle.current) settle();
  }, [ids, settle]);

  const autoScroll = useCallback((d: Drag) => {
    const scroller = d.scroller;
    if (!scroller || d.frame !== null || scroller.clientHeight <= 2 * EDGE_ZONE_PX) return;
    const step = () => {
      d.frame = null;
      if (drag.current !== d) return;
      const rect = scroller.getBoundingClientRect();
      const nearTop = (EDGE_ZONE_PX - (d.y - rect.top)) / EDGE_ZONE_PX;
      const nearBottom = (EDGE_ZONE_PX - (rect.bottom - d.y)) / EDGE_ZONE_PX;
      const near = Math.max(nearTop, nearBottom);
      if (near <= 0) return;
      const amount = Math.max(1, Math.round(MAX_SCROLL_SPEED * Math.min(near, 1)));
      const before = scroller.scrollTop;
      scroller.scrollTop = before + (nearTop > nearBottom ? -amount : amount);
      shiftRows(d);
      if (scroller.scrollTop !== before) d.frame = requestAnimationFrame(step);
    };
    d.frame = requestAnimationFrame(step);
  }, []);

  const end = useCallback(
    (commit: boolean) => {
      const d = drag.current;
      if (!d) return;
      drag.current = null;
      d.cleanup();
      if (!d.active) return;
      document.documentElement.classList.remove(DRAGGING_CLASS);
      dragged.current = true;
      const positions = new Map<string, number>();
      for (const slot of d.slots) positions.set(slot.id, slot.row.getBoundingClientRect().top);
      pendingSettle.current = positions;
      setDraggedId(null);
      if (commit && d.targetIndex !== d.startIndex) {
        const order = [...d.order];
        order.splice(d.startIndex, 1);
        order.splice(d.targetIndex, 0, d.id);
        latest.current.onReorder(order);
        // Settles when the new order renders; a caller that keeps the old
        // order still gets its rows back in place.
        frame(() => frame(() => settle()));
      } else {
        frame(() => settle());
      }
    },
    [settle],
  );

  const startDrag = useCallback(
    (event: ReactPointerEvent<HTMLElement>, id: string) => {
      if (event.button !== 0 || drag.current) return;
      const node = container.current;
      const order = latest.current.ids;
      if (!node || !order.includes(id)) return;
      const rows = rowsOf(node);
      const slots: Slot[] = rows.map((row) => {
        const rect = row.getBoundingClientRect();
        return { id: row.dataset.reorderId ?? "", row, top: rect.top, height: rect.height, centre: rect.top + rect.height / 2 };
      });
      const startIndex = slots.findIndex((slot) => slot.id === id);
      if (startIndex < 0) return;
      const step =
        slots.length >= 2 ? Math.max(1, Math.round(slots[1].top - slots[0].top)) : slots[0].height + 4;
      const scroller = scrollContainerOf(node);
      const pointerTarget = event.currentTarget;
      const pointerId = event.pointerId;

      const onMove = (e: PointerEvent) => {
        const d = drag.current;
        if (!d || e.pointerId !== d.pointerId) return;
        d.y = e.clientY;
        if (!d.active) {
          if (Math.abs(d.y - d.startY) < ACTIVATION_PX) return;
          d.active = true;
          document.documentElement.classList.add(DRAGGING_CLASS);
          const motion = reducedMotion() ? "" : "transform var(--tarnix-motion-fast) var(--tarnix-ease-standard)";
          for (const slot of d.slots) slot.row.style.transition = slot.id === d.id ? "none" : motion;
          setDraggedId(d.id);
        }
        shiftRows(d);
        if (d.scroller) {
          const rect = d.scroller.getBoundingClientRect();
          if (d.y - rect.top < EDGE_ZONE_PX || rect.bottom - d.y < EDGE_ZONE_PX) autoScroll(d);
        }
      };
      const onUp = (e: PointerEvent) => {
        if (drag.current && e.pointerId === drag.current.pointerId) end(true);
      };
      const onCancel = (e: PointerEvent) => {
        if (drag.current && e.pointerId === drag.current.pointerId) end(false);
      };
      const onKey = (e: KeyboardEvent) => {
        if (e.key === "Escape") end(false);
      };
      const onBlur = () => end(true);
      window.addEventListener("pointermove", onMove);
      window.addEventListener("pointerup", onUp);
      window.addEventListener("pointercancel", onCancel);
      window.addEventListener("keydown", onKey);
      window.addEventListener("blur", onBlur);
      try {
        pointerTarget.setPointerCapture?.(pointerId);
      } catch {
        // the window listeners still end the drag
      }
      const d: Drag = {
        id,
        pointerId,
        startY: event.clientY,
        y: event.clientY,
        grabOffset: event.clientY - slots[startIndex].top,
        active: false,
        order: [...order],
        slots,
        step,
        startIndex,
        targetIndex: startIndex,
        scroller,
        scrollStart: scroller?.scrollTop ?? 0,
        frame: null,
        cleanup: () => {
          window.removeEventListener("pointermove", onMove);
          window.removeEventListener("pointerup", onUp);
          window.removeEventListener("pointercancel", onCancel);
          window.removeEventListener("keydown", onKey);
          window.removeEventListener("blur", onBlur);
          if (d.frame !== null) cancelAnimationFrame(d.frame);
          d.frame = null;
        },
      };
      drag.current = d;
    },
    [end, autoScroll],
  );

  const consumeDragClick = useCallback(() => {
    const was = dragged.current;
    dragged.current = false;
    return was;
  }, []);

  useEffect(() => {
    const allTimers = timers.current;
    const allFrames = frames.current;
    return () => {
      const d = drag.current;
      drag.current = null;
      d?.cleanup();
      document.documentElement.classList.remove(DRAGGING_CLASS);
      for (const id of allTimers) clearTimeout(id);
      for (const id of allFrames) cancelAnimationFrame(id);
    };
  }, []);

  const containerRef = useCallback((node: HTMLElement | null) => {
    container.current = node;
  }, []);

  return { containerRef, draggedId, startDrag, consumeDragClick };
}

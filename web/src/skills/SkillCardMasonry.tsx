import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";

import { cx } from "../ui/classNames";
import {
  cardsInBand,
  COLUMN_GAP,
  masonryColumnCount,
  masonryHeight,
  placeCards,
  slotHeight,
  type MasonrySlot,
} from "./masonry";
import "./skills.css";

// Height of a one-unit card (icon layout); a cover card is two units tall.
// The card styles hold their contents to these heights.
export const SKILL_CARD_UNIT_HEIGHT = 156;
export const CLOUD_SKILL_CARD_UNIT_HEIGHT = 184;
export const MASONRY_ANIMATION_MS = 200;

export interface SkillCardMasonryProps {
  // One identity per card, in order.
  keys: readonly string[];
  // One per card; 1 when absent.
  weights?: readonly number[];
  renderCard: (index: number) => ReactNode;
  unitHeight?: number;
  className?: string;
}

function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === "auto" || overflowY === "scroll" || overflowY === "overlay") return node;
  }
  return null;
}

interface Band {
  from: number;
  to: number;
}

interface Leaving {
  key: string;
  slot: MasonrySlot;
  node: ReactNode;
}

// The skill cards in columns of 260 px (gap 8 px), each card going to the
// column with the least weight so far. Only the cards near the scroll
// viewport (one screen above and below it) are in the page; the columns keep
// the full height so the scroll range is that of the whole list.
export function SkillCardMasonry({
  keys,
  weights,
  renderCard,
  unitHeight = SKILL_CARD_UNIT_HEIGHT,
  className,
}: SkillCardMasonryProps) {
  const containerRef = useRef<HTMLDivElement | null>(null);
  const [availableColumns, setAvailableColumns] = useState<number | null>(null);
  const [animated, setAnimated] = useState(false);
  const [band, setBand] = useState<Band | null>(null);
  const step = unitHeight + COLUMN_GAP;

  // Width: before the first paint and on every resize.
  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const measure = () => setAvailableColumns(masonryColumnCount(container.clientWidth));
    measure();
    if (typeof ResizeObserver !== "undefined") {
      const observer = new ResizeObserver(measure);
      observer.observe(container);
      return () => observer.disconnect();
    }
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, []);

  // Transitions, and the cards of the overscan, only once the first placement
  // has been painted: the first screen renders no more than it shows.
  const measured = availableColumns !== null;
  useEffect(() => {
    if (!measured) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const later = () => {
      timer = setTimeout(() => setAnimated(true), 0);
    };
    const frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(later) : undefined;
    if (frame === undefined) later();
    return () => {
      if (frame !== undefined) cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [measured]);

  // The part of the masonry in the viewport and, once the first screen is
  // painted, one viewport above and below it; in the masonry's own
  // coordinates, rounded to whole card units so scrolling within a unit
  // renders nothing.
  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const scroller = scrollParent(container);
    const update = () => {
      const viewportTop = scroller ? scroller.getBoundingClientRect().top : 0;
      const viewportHeight = (scroller ? scroller.clientHeight : 0) || window.innerHeight;
      const offset = container.getBoundingClientRect().top - viewportTop;
      const overscan = animated ? viewportHeight : 0;
      const from = Math.floor((-offset - overscan) / step) * step;
      const to = Math.ceil((-offset + viewportHeight + overscan) / step) * step;
      setBand((previous) => (previous && previous.from === from && previous.to === to ? previous : { from, to }));
    };
    update();
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    const observer = typeof ResizeObserver !== "undefined" && scroller ? new ResizeObserver(update) : null;
    observer?.observe(scroller!);
    return () => {
      target.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
      observer?.disconnect();
    };
  }, [step, animated]);

  const layout = useMemo(
    () =>
      placeCards(
        keys.map((_, index) => weights?.[index] ?? 1),
        availableColumns ?? 1,
      ),
    [keys, weights, availableColumns],
  );
  const visible = useMemo(
    () => (band ? cardsInBand(layout, unitHeight, band.from, band.to) : []),
    [layout, unitHeight, band],
  );

  // Cards new to the list (not those merely scrolled into view) play the
  // entering transition during their first 200 ms.
  const births = useRef({ keys, at: new Map<string, number>() });
  if (births.current.keys !== keys) {
    const before = new Set(births.current.keys);
    const now = performance.now();
    const at = new Map<string, number>();
    for (const [key, time] of births.current.at) if (now - time < MASONRY_ANIMATION_MS) at.set(key, time);
    if (animated) for (const key of keys) if (!before.has(key)) at.set(key, now);
    births.current = { keys, at };
  }
  const entering = (key: string) => {
    const born = births.current.at.get(key);
    return born !== undefined && performance.now() - born < MASONRY_ANIMATION_MS;
  };

  // Cards that left the list stay for the length of their leaving transition.
  const rendered = useRef(new Map<string, { slot: MasonrySlot; node: ReactNode }>());
  const [leaving, setLeaving] = useState<Leaving[]>([]);
  const previousKeys = useRef<readonly string[]>(keys);
  const leaveTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    if (previousKeys.current === keys) return;
    const present = new Set(keys);
    const gone: Leaving[] = [];
    for (const [key, entry] of rendered.current) if (!present.has(key)) gone.push({ key, ...entry });
    previousKeys.current = keys;
    if (!animated || gone.length === 0) return;
    setLeaving((current) => [...current.filter((item) => !present.has(item.key)), ...gone]);
    // Each batch leaves on its own clock, whatever changes in between.
    const timer = setTimeout(() => {
      leaveTimers.current.delete(timer);
      const goneItems = new Set(gone);
      setLeaving((current) => current.filter((item) => !goneItems.has(item)));
    }, MASONRY_ANIMATION_MS);
    leaveTimers.current.add(timer);
  }, [keys, animated]);
  useEffect(() => {
    const timers = leaveTimers.current;
    return () => timers.forEach(clearTimeout);
  }, []);

  const columns: ReactNode[][] = Array.from({ length: layout.columns }, () => []);
  const nextRendered = new Map<string, { slot: MasonrySlot; node: ReactNode }>();
  const itemStyle = (slot: MasonrySlot): CSSProperties => ({
    height: slotHeight(slot.weight, unitHeight),
    transform: `translateY(${slot.unit * step}px)`,
  });
  for (const index of visible) {
    const key = keys[index];
    const slot = layout.slots[index];
    const node = renderCard(index);
    nextRendered.set(key, { slot, node });
    columns[slot.column].push(
      <div
        key={key}
        className={cx("skill-card-masonry__item", entering(key) && "skill-card-masonry__item--entering")}
        style={itemStyle(slot)}
        data-card-key={key}
      >
        {node}
      </div>,
    );
  }
  for (const item of leaving) {
    if (nextRendered.has(item.key) || item.slot.column >= layout.columns) continue;
    columns[item.slot.column].push(
      <div
        key={`leaving:${item.key}`}
        className="skill-card-masonry__item skill-card-masonry__item--leaving"
        style={itemStyle(item.slot)}
        aria-hidden="true"
      >
        {item.node}
      </div>,
    );
  }
  // Remembered after the render is committed, for the leaving transition.
  useEffect(() => {
    rendered.current = nextRendered;
  });

  const count = layout.columns;
  return (
    <div
      ref={containerRef}
      className={cx("skill-card-masonry", animated && "skill-card-masonry--animated", className)}
      style={{ height: masonryHeight(layout, unitHeight) }}
      data-columns={count}
    >
      {columns.map((items, column) => (
        <div
          key={column}
          className="skill-card-masonry__column"
          style={{
            left: `calc((100% + ${COLUMN_GAP}px) * ${column} / ${count})`,
            width: `calc((100% - ${(count - 1) * COLUMN_GAP}px) / ${count})`,
          }}
        >
          {items}
        </div>
      ))}
    </div>
  );
}

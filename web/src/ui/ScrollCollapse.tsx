import { useEffect, useRef, useState, type ReactNode } from "react";

import { cx } from "./classNames";

export interface CollapseState {
  collapsed: boolean;
  reference: number;
}

const TOP_ZONE = 4;
const STEP = 8;
const END_SLACK = 1;

// One scroll position applied to the header's state.
export function nextCollapseState(
  state: CollapseState,
  position: number,
  maxScroll: number,
): CollapseState {
  if (position <= TOP_ZONE) return { collapsed: false, reference: position };
  if (position > maxScroll) return { collapsed: state.collapsed, reference: maxScroll };
  const moved = position - state.reference;
  if (moved >= STEP) return { collapsed: true, reference: position };
  if (moved <= -STEP) {
    if (state.collapsed && maxScroll - position <= END_SLACK) return { collapsed: true, reference: position };
    return { collapsed: false, reference: position };
  }
  return state;
}

// Collapses its content while the user scrolls the watched element down,
// and expands it again on scrolling up.
export function ScrollCollapse({
  scrollElement,
  resetKey,
  children,
  className,
}: {
  scrollElement: HTMLElement | null;
  resetKey?: unknown;
  children: ReactNode;
  className?: string;
}) {
  const [collapsed, setCollapsed] = useState(false);
  const contentRef = useRef<HTMLDivElement | null>(null);
  const focusBeforeCollapse = useRef<HTMLElement | null>(null);

  useEffect(() => {
    setCollapsed(false);
    if (!scrollElement) return;
    let state: CollapseState = { collapsed: false, reference: scrollElement.scrollTop };
    const onScroll = () => {
      const max = Math.max(0, scrollElement.scrollHeight - scrollElement.clientHeight);
      const next = nextCollapseState(state, scrollElement.scrollTop, max);
      if (next.collapsed !== state.collapsed) setCollapsed(next.collapsed);
      state = next;
    };
    scrollElement.addEventListener("scroll", onScroll, { passive: true });
    return () => scrollElement.removeEventListener("scroll", onScroll);
  }, [scrollElement, resetKey]);

  useEffect(() => {
    const content = contentRef.current;
    if (!content) return;
    if (collapsed) {
      const active = document.activeElement;
      focusBeforeCollapse.current = active instanceof HTMLElement && content.contains(active) ? active : null;
      content.setAttribute("inert", "");
    } else {
      content.removeAttribute("inert");
      const previous = focusBeforeCollapse.current;
      focusBeforeCollapse.current = null;
      if (previous && previous.isConnected) previous.focus();
    }
  }, [collapsed]);

  return (
    <div ref={contentRef} className={cx("ui-scroll-collapse", collapsed && "ui-scroll-collapse--collapsed", className)} aria-hidden={collapsed || undefined}>
      {children}
    </div>
  );
}

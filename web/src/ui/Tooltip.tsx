import {
  cloneElement,
  isValidElement,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ReactElement,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";

import { cx } from "./classNames";

export type TooltipSide = "top" | "bottom" | "left" | "right";

const GAP = 8;
const MARGIN = 8;
const ARROW_INSET = 16;
const WARM_WINDOW_MS = 500;

// When any tooltip opened less than 500 ms ago, the next one opens at once.
let lastOpenedAt = Number.NEGATIVE_INFINITY;

const OPPOSITE: Record<TooltipSide, TooltipSide> = { top: "bottom", bottom: "top", left: "right", right: "left" };

export interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

export interface TooltipPlacement {
  side: TooltipSide;
  top: number;
  left: number;
  arrow: number;
}

const clamp = (value: number, min: number, max: number) => Math.max(min, Math.min(max, value));

// Where a tooltip of the given size goes next to the anchor: the requested
// side when it fits within the window margins, else the opposite side;
// centred along the side, then kept inside the window.
export function placeTooltip(
  anchor: Rect,
  size: { width: number; height: number },
  requested: TooltipSide,
  viewport: { width: number; height: number },
): TooltipPlacement {
  const { width: w, height: h } = size;
  const fits: Record<TooltipSide, boolean> = {
    top: anchor.top - GAP - h >= MARGIN,
    bottom: anchor.top + anchor.height + GAP + h <= viewport.height - MARGIN,
    left: anchor.left - GAP - w >= MARGIN,
    right: anchor.left + anchor.width + GAP + w <= viewport.width - MARGIN,
  };
  const side = fits[requested] ? requested : OPPOSITE[requested];
  let top: number;
  let left: number;
  if (side === "top" || side === "bottom") {
    top = side === "top" ? anchor.top - GAP - h : anchor.top + anchor.height + GAP;
    left = anchor.left + anchor.width / 2 - w / 2;
  } else {
    left = side === "left" ? anchor.left - GAP - w : anchor.left + anchor.width + GAP;
    top = anchor.top + anchor.height / 2 - h / 2;
  }
  top = clamp(top, MARGIN, viewport.height - h - MARGIN);
  left = clamp(left, MARGIN, viewport.width - w - MARGIN);
  const arrow =
    side === "top" || side === "bottom"
      ? clamp(anchor.left + anchor.width / 2 - left, ARROW_INSET, w - ARROW_INSET)
      : clamp(anchor.top + anchor.height / 2 - top, ARROW_INSET, h - ARROW_INSET);
  return { side, top, left, arrow };
}

export interface TooltipProps {
  content: ReactNode;
  placement?: TooltipSide;
  delayDuration?: number;
  closeDuration?: number;
  disabled?: boolean;
  children: ReactElement;
}

function accessibleName(element: Element): string {
  return (element.getAttribute("aria-label") ?? element.textContent ?? "").trim();
}

function keyboardFocus(element: Element): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    return true;
  }
}

type Handler = ((event: never) => void) | undefined;

export function Tooltip({
  content,
  placement = "top",
  delayDuration = 400,
  closeDuration = 80,
  disabled = false,
  children,
}: TooltipProps) {
  const id = useId();
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<TooltipPlacement | null>(null);
  const anchorRef = useRef<HTMLElement | null>(null);
  const tipRef = useRef<HTMLDivElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const cancel = () => {
    if (timer.current !== undefined) clearTimeout(timer.current);
    timer.current = undefined;
  };
  const show = useCallback(() => {
    cancel();
    const now = Date.now();
    if (now - lastOpenedAt < WARM_WINDOW_MS) {
      lastOpenedAt = now;
      setOpen(true);
      return;
    }
    timer.current = setTimeout(() => {
      timer.current = undefined;
      lastOpenedAt = Date.now();
      setOpen(true);
    }, delayDuration);
  }, [delayDuration]);
  const hide = useCallback(
    (delay: number) => {
      cancel();
      if (delay <= 0) {
        setOpen(false);
        return;
      }
      timer.current = setTimeout(() => {
        timer.current = undefined;
        setOpen(false);
      }, delay);
    },
    [],
  );

  useEffect(() => cancel, []);
  useEffect(() => {
    if (!open) setPosition(null);
  }, [open]);

  const layout = useCallback(() => {
    const anchor = anchorRef.current;
    const tip = tipRef.current;
    if (!anchor || !tip) return;
    const rect = anchor.getBoundingClientRect();
    const next = placeTooltip(
      rect,
      { width: tip.offsetWidth, height: tip.offsetHeight },
      placement,
      { width: window.innerWidth, height: window.innerHeight },
    );
    tip.style.top = `${next.top}px`;
    tip.style.left = `${next.left}px`;
    tip.style.setProperty("--ui-tooltip-arrow", `${next.arrow}px`);
    setPosition((previous) => (previous && previous.side === next.side ? previous : next));
  }, [placement]);

  useLayoutEffect(() => {
    if (!open) return;
    layout();
    window.addEventListener("scroll", layout, true);
    window.addEventListener("resize", layout);
    return () => {
      window.removeEventListener("scroll", layout, true);
      window.removeEventListener("resize", layout);
    };
  }, [open, layout]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") hide(0);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open, hide]);

  const empty = content === null || content === undefined || content === "" || content === false;
  if (disabled || empty || !isValidElement(children)) return children;

  const childProps = children.props as Record<string, unknown>;
  const chain =
    (own: Handler, mine: (event: never) => void) =>
    (event: never) => {
      (own as ((e: never) => void) | undefined)?.(event);
      mine(event);
    };
  const handlers = {
    onPointerEnter: chain(childProps.onPointerEnter as Handler, (event: PointerEvent) => {
      if (event.pointerType !== "touch") show();
    }),
    onPointerLeave: chain(childProps.onPointerLeave as Handler, () => hide(closeDuration)),
    onPointerDown: chain(childProps.onPointerDown as Handler, () => hide(0)),
    onFocus: chain(childProps.onFocus as Handler, (event: FocusEvent) => {
      if (event.target instanceof Element && keyboardFocus(event.target)) show();
    }),
    onBlur: chain(childProps.onBlur as Handler, () => hide(closeDuration)),
  };
  const describe =
    open && !(typeof content === "string" && anchorRef.current && accessibleName(anchorRef.current) === content.trim());

  const setAnchor = (node: HTMLElement | null) => {
    anchorRef.current = node;
  };
  const childDisabled = childProps.disabled === true;
  const trigger = childDisabled ? (
    <span className="ui-tooltip-anchor" ref={setAnchor} {...handlers} aria-describedby={describe ? id : undefined}>
      {children}
    </span>
  ) : (
    cloneElement(children as ReactElement<Record<string, unknown>>, {
      ...handlers,
      ref: (node: HTMLElement | null) => {
        setAnchor(node);
        const own = (children as unknown as { ref?: unknown }).ref;
        if (typeof own === "function") own(node);
        else if (own && typeof own === "object") (own as { current: unknown }).current = node;
      },
      "aria-describedby": describe ? id : childProps["aria-describedby"],
    })
  );

  return (
    <>
      {trigger}
      {open &&
        createPortal(
          <div
            ref={tipRef}
            id={id}
            role="tooltip"
            className={cx("ui-tooltip", position ? `ui-tooltip--${position.side}` : "ui-tooltip--measuring")}
          >
            {content}
          </div>,
          document.body,
        )}
    </>
  );
}

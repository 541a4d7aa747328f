// One overlay scrollbar for the whole document, drawn at the right edge of
// whatever element the user is scrolling; it fades in while scrolling and out
// shortly after. Elements inside ".tarnix-scrollbar-hidden" never get it.

export const MIN_THUMB = 28;
export const FADE_IN_MS = 150;
export const IDLE_MS = 300;
export const FADE_OUT_MS = 300;
export const TICK_MS = 16;
export const TRACK_WIDTH = 8;

// Thumb height and offset for a target of visible height `visible`, content
// height `content` and scroll offset `scroll` on a track of height `track`;
// null when there is nothing to scroll.
export function thumbGeometry(
  visible: number,
  content: number,
  scroll: number,
  track: number,
): { height: number; offset: number } | null {
  if (content <= visible || track === 0) return null;
  const height = Math.max(MIN_THUMB, (track * visible) / content);
  const offset = ((track - height) * scroll) / (content - visible);
  return { height, offset };
}

export function installOverlayScrollbar(doc: Document = document): () => void {
  const win = doc.defaultView as Window;
  const track = doc.createElement("div");
  track.className = "tarnix-overlay-scrollbar";
  track.setAttribute("aria-hidden", "true");
  const thumb = doc.createElement("div");
  thumb.className = "tarnix-overlay-scrollbar__thumb";
  track.appendChild(thumb);
  doc.body.appendChild(track);

  let target: Element | null = null;
  let observer: ResizeObserver | null = null;
  let opacity = 0;
  let animation: { from: number; to: number; start: number; duration: number } | null = null;
  let tickTimer: ReturnType<typeof setTimeout> | null = null;
  let hideTimer: ReturnType<typeof setTimeout> | null = null;

  const setOpacity = (value: number) => {
    opacity = value;
    thumb.style.opacity = String(Math.round(value * 100) / 100);
  };
  setOpacity(0);

  const layout = () => {
    const geometry = target
      ? (() => {
          const rect = target.getBoundingClientRect();
          const isRoot = target === doc.documentElement;
          const top = isRoot ? 0 : rect.top;
          const height = isRoot ? win.innerHeight : rect.height;
          const right = isRoot ? win.innerWidth : rect.right;
          const g = thumbGeometry(target.clientHeight, target.scrollHeight, target.scrollTop, height);
          return g && { top, height, right, thumbHeight: g.height, offset: g.offset };
        })()
      : null;
    if (!geometry) {
      track.style.height = "0px";
      thumb.style.height = "0px";
      return;
    }
    track.style.top = `${geometry.top}px`;
    track.style.left = `${geometry.right - TRACK_WIDTH}px`;
    track.style.height = `${geometry.height}px`;
    thumb.style.height = `${geometry.thumbHeight}px`;
    thumb.style.transform = `translateY(${geometry.offset}px)`;
  };

  const tick = () => {
    tickTimer = null;
    if (!animation) return;
    const p = Math.min(1, Math.max(0, (Date.now() - animation.start) / animation.duration));
    if (p >= 1) {
      setOpacity(animation.to);
      animation = null;
      return;
    }
    const eased = 1 - (1 - p) ** 3;
    setOpacity(animation.from + (animation.to - animation.from) * eased);
    tickTimer = setTimeout(tick, TICK_MS);
  };

  const fadeTo = (value: number) => {
    if (opacity === value && !animation) return;
    animation = { from: opacity, to: value, start: Date.now(), duration: value > opacity ? FADE_IN_MS : FADE_OUT_MS };
    if (!tickTimer) tickTimer = setTimeout(tick, TICK_MS);
  };

  const cancelHide = () => {
    if (hideTimer) clearTimeout(hideTimer);
    hideTimer = null;
  };

  const observe = (element: Element | null) => {
    observer?.disconnect();
    observer = null;
    if (element && typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver(layout);
      observer.observe(element);
    }
  };

  const onScroll = (event: Event) => {
    const scrolled = event.target === doc || event.target === doc.body ? doc.documentElement : event.target;
    if (!(scrolled instanceof Element)) return;
    if (scrolled.closest(".tarnix-scrollbar-hidden")) {
      target = null;
      observe(null);
      layout();
      cancelHide();
      fadeTo(0);
      return;
    }
    if (scrolled !== target) {
      target = scrolled;
      observe(scrolled);
    }
    layout();
    cancelHide();
    fadeTo(1);
    hideTimer = setTimeout(() => {
      hideTimer = null;
      fadeTo(0);
    }, IDLE_MS);
  };

  doc.addEventListener("scroll", onScroll, { capture: true, passive: true });
  win.addEventListener("resize", layout);
  return () => {
    doc.removeEventListener("scroll", onScroll, { capture: true });
    win.removeEventListener("resize", layout);
    observe(null);
    cancelHide();
    if (tickTimer) clearTimeout(tickTimer);
    track.remove();
  };
}

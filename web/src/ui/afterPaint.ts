// Runs `fn` once the page has painted the frame in progress: after two
// animation frames. A page that is hidden (a window not shown yet) paints no
// frames, so there it runs at once. Returns a function that cancels it.
export function afterPaint(fn: () => void): () => void {
  if (typeof requestAnimationFrame !== "function" || document.visibilityState === "hidden") {
    fn();
    return () => undefined;
  }
  let second = 0;
  const first = requestAnimationFrame(() => {
    second = requestAnimationFrame(fn);
  });
  return () => {
    cancelAnimationFrame(first);
    cancelAnimationFrame(second);
  };
}

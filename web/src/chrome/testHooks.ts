// Hooks the end-to-end suite reads. They are off unless local storage holds
// "tarnix.e2e-hooks" = "1" when the page loads (the suite sets it and
// reloads), so a normal window pays one branch per call.

declare global {
  interface Window {
    __tarnixRenderCounts?: Record<string, number>;
  }
}

function hooksEnabled(): boolean {
  try {
    return typeof localStorage !== "undefined" && localStorage.getItem("tarnix.e2e-hooks") === "1";
  } catch {
    return false;
  }
}

const enabled = hooksEnabled();

// Counts one render of the component `name` in window.__tarnixRenderCounts.
export function countRender(name: string): void {
  if (!enabled) return;
  const counts = (window.__tarnixRenderCounts ??= {});
  counts[name] = (counts[name] ?? 0) + 1;
}

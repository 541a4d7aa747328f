// Hooks the end-to-end suite reads. A release build has none of them (the
// build leaves them out: config/buildFlags.ts); in a test build they are off
// unless local storage holds "tarnix.e2e-hooks" = "1" when the page loads
// (the suite sets it and reloads), so a normal window pays one branch per
// call.

import { TEST_HOOKS_BUILT, testHooksRequested } from "../config/buildFlags";

declare global {
  interface Window {
    __tarnixRenderCounts?: Record<string, number>;
    __tarnixHooks?: Record<string, unknown>;
    __tarnixClockOffsetMs?: number;
  }
}

const enabled = TEST_HOOKS_BUILT && testHooksRequested();

// Counts one render of the component `name` in window.__tarnixRenderCounts.
export function countRender(name: string): void {
  if (!enabled) return;
  const counts = (window.__tarnixRenderCounts ??= {});
  counts[name] = (counts[name] ?? 0) + 1;
}

// Hands what `make` answers to the suite as window.__tarnixHooks[name], for
// actions the interface offers no control for yet.
export function exposeToTests(name: string, make: () => unknown): void {
  if (!enabled) return;
  (window.__tarnixHooks ??= {})[name] = make();
}

// The clock of the page's periodic upkeep: Date.now, moved forward by
// window.__tarnixClockOffsetMs when the suite sets it (so a spacing between
// attempts can pass without waiting for it).
export function upkeepNow(): number {
  return enabled ? Date.now() + (window.__tarnixClockOffsetMs ?? 0) : Date.now();
}

// Whether the suite turned the hooks on for this page.
export function testHooksEnabled(): boolean {
  return enabled;
}

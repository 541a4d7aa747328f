// The automatic update checks of the main window: the downloaded update is
// restored when the window mounts, then checks run while automatic checking
// is on, the first after firstCheckDelay and each later one six hours after
// the previous one ended.

import { useEffect } from "react";

import { exposeToTests } from "../chrome/e2eHooks";
import { useSettingsStore } from "../state/settingsStore";
import { CHECK_INTERVAL_MS, firstCheckDelay, readLastSuccessfulCheck, updateSource, useUpdaterStore } from "./updaterStore";

export interface SchedulerClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realClock: SchedulerClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => window.setTimeout(run, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

// The pending check of the running schedule, which the end-to-end suite may
// bring forward (so the first check does not cost it half a minute).
let pendingCheck: (() => void) | null = null;

// Runs the automatic checks until the returned function stops them.
export function startUpdateSchedule(clock: SchedulerClock = realClock): () => void {
  let stopped = false;
  let handle: unknown = null;
  const arm = (ms: number) => {
    const run = () => {
      pendingCheck = null;
      handle = null;
      void useUpdaterStore
        .getState()
        .checkForUpdate()
        .catch(() => undefined)
        .finally(() => {
          if (!stopped) arm(CHECK_INTERVAL_MS);
        });
    };
    pendingCheck = () => {
      clock.clearTimeout(handle);
      run();
    };
    handle = clock.setTimeout(run, ms);
  };
  arm(firstCheckDelay(clock.now(), readLastSuccessfulCheck()));
  return () => {
    stopped = true;
    pendingCheck = null;
    if (handle !== null) clock.clearTimeout(handle);
  };
}

export function useUpdateScheduler(clock?: SchedulerClock): void {
  const autoCheck = useSettingsStore((state) => state.autoCheckUpdate);
  useEffect(() => {
    void useUpdaterStore.getState().restorePendingUpdate();
    exposeToTests("runUpdateCheckNow", () => () => pendingCheck?.());
  }, []);
  useEffect(() => {
    if (!autoCheck || updateSource().releaseEndpoint === "") return;
    return startUpdateSchedule(clock);
  }, [autoCheck, clock]);
}

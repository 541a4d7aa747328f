// Keeps the backend's directory watcher on the current scan sources and
// rescans (silently, one rescan at a time) when watched directories change.

import { useEffect, useRef } from "react";

import { configureScanWatcher } from "../bridge/commands";
import { listenWhileMounted } from "../bridge/core";
import { useTranslation } from "../i18n";
import { afterFirstScreen } from "../state/firstScreen";
import { useSettingsStore } from "../state/settingsStore";
import { useToast } from "../ui/Toast";
import { runSilentScan, signedInUserId } from "./scan";

// Quiet time after the last change before the rescan starts.
export const RESCAN_DEBOUNCE_MS = 240;

function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// Mounted once by the main window's shell.
export function useScanSourceWatcher(): void {
  const { t, locale } = useTranslation();
  const { showToast } = useToast();
  const sources = useSettingsStore((state) => state.scanSources);
  const owner = signedInUserId();

  // Read by timers and listeners, which outlive a render.
  const warn = useRef((): void => undefined);
  useEffect(() => {
    warn.current = () => void showToast(t("scan.watcherFailed"), "warning");
  }, [showToast, t]);

  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const rescan = useRef({ running: false, pending: false });
  const lastFailure = useRef<string | null>(null);
  const lastSources = useRef<string | null>(null);
  // Starts (or restarts) the debounce; a no-op while unmounted.
  const schedule = useRef<() => void>(() => undefined);

  useEffect(() => {
    const configure = () => configureScanWatcher(useSettingsStore.getState().scanSources);

    const runRescans = async () => {
      const state = rescan.current;
      if (state.running) {
        state.pending = true;
        return;
      }
      state.running = true;
      try {
        do {
          state.pending = false;
          await runSilentScan({ afterCurrent: true }).catch(() => undefined);
          await configure().catch(() => undefined);
        } while (state.pending);
      } finally {
        state.running = false;
      }
    };

    schedule.current = () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        void runRescans();
      }, RESCAN_DEBOUNCE_MS);
    };

    const stopListening = listenWhileMounted(
      "scan-sources-changed",
      () => schedule.current(),
      () => warn.current(),
    );
    return () => {
      stopListening();
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      schedule.current = () => undefined;
    };
  }, []);

  useEffect(() => {
    let active = true;
    // At start the watcher is set up once the first screen painted, for
    // the sources as they stand then: a set-up asked for while it waited
    // and since replaced by another is not sent as well.
    afterFirstScreen(() => (active ? configureScanWatcher(sources) : Promise.resolve(0))).then(
      () => {
        if (active) lastFailure.current = null;
      },
      (error: unknown) => {
        if (!active) return;
        const message = failureText(error);
        if (message !== lastFailure.current) warn.current();
        lastFailure.current = message;
      },
    );
    const serialized = JSON.stringify(sources);
    if (lastSources.current !== null && lastSources.current !== serialized) schedule.current();
    lastSources.current = serialized;
    return () => {
      active = false;
    };
  }, [sources, owner, locale]);
}

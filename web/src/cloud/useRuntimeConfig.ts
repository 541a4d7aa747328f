// Keeps a window's runtime configuration fresh: a fetch at mount, every
// minute, and on focus at most once a minute. Each window root mounts it.

import { useCallback, useEffect, useSyncExternalStore } from "react";

import { runtimeConfigStoreOf } from "./index";
import { RUNTIME_CONFIG_INTERVAL_MS, type RuntimeConfig, type RuntimeConfigStore } from "./runtimeConfig";

export interface RuntimeConfigView {
  config: RuntimeConfig;
  version: number;
  refreshRuntimeConfig(): Promise<boolean>;
}

export function useRuntimeConfig(store: RuntimeConfigStore = runtimeConfigStoreOf()): RuntimeConfigView {
  const version = useSyncExternalStore(
    useCallback((listener: () => void) => store.subscribe(listener), [store]),
    () => store.version(),
  );
  const config = useSyncExternalStore(
    useCallback((listener: () => void) => store.subscribe(listener), [store]),
    () => store.get(),
  );
  useEffect(() => {
    void store.refresh();
    const timer = setInterval(() => void store.refresh(), RUNTIME_CONFIG_INTERVAL_MS);
    const onFocus = () => void store.refreshOnFocus();
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [store]);
  return { config, version, refreshRuntimeConfig: useCallback(() => store.refresh(), [store]) };
}

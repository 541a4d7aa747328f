// When a window fetches its runtime configuration (the client's own timers,
// faked).

import { act, renderHook } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";

import { RuntimeConfigStore } from "./runtimeConfig";
import { useRuntimeConfig } from "./useRuntimeConfig";

afterEach(() => {
  vi.useRealTimers();
});

it("fetches at mount, every minute, on focus at most once a minute, and redraws on a change", async () => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
  let version = 0;
  const fetched = vi.fn(async () => new Response(JSON.stringify({ active: true, version, config: {} })));
  const store = new RuntimeConfigStore({ baseUrls: () => ["http://cloud.test"], fetch: () => fetched as unknown as typeof fetch });
  const { result, unmount } = renderHook(() => useRuntimeConfig(store));
  await act(async () => undefined);
  expect(fetched).toHaveBeenCalledTimes(1);
  version = 4;
  await act(async () => {
    vi.advanceTimersByTime(60_000);
    await Promise.resolve();
  });
  await act(async () => undefined);
  expect(fetched).toHaveBeenCalledTimes(2);
  expect(result.current.version).toBe(4);
  await act(async () => {
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("focus"));
  });
  expect(fetched).toHaveBeenCalledTimes(3);
  unmount();
  await act(async () => {
    vi.advanceTimersByTime(120_000);
  });
  expect(fetched).toHaveBeenCalledTimes(3);
});

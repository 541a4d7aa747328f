// The system phase: the stored copy, the three attempts and the focus
// refresh (the retry pauses on fake timers, the refresh spacing on a clock
// the test moves).

import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import {
  installSystemPhaseSource,
  SYSTEM_PHASE_STORAGE_KEY,
  SystemPhaseSource,
  useSystemPhase,
  type SystemPhaseDeps,
} from "./systemPhase";

let clock = 0;
function world(answers: (() => unknown)[]) {
  const attemptsAt: number[] = [];
  let index = 0;
  const deps: SystemPhaseDeps = {
    fetchPhase: async (timeoutMs) => {
      expect(timeoutMs).toBe(10_000);
      attemptsAt.push(Date.now());
      const answer = answers[Math.min(index++, answers.length - 1)];
      return answer();
    },
    storage: () => localStorage,
    now: () => clock,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  };
  return { source: new SystemPhaseSource(deps), attemptsAt };
}
const fail = () => {
  throw new Error("offline");
};

beforeEach(() => {
  localStorage.clear();
  clock = 0;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  vi.setSystemTime(new Date("2026-03-01T00:00:00Z"));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  installSystemPhaseSource(new SystemPhaseSource());
});

it.each([
  ["missing", null, null],
  ["unparsable", "{nope", null],
  ["not an object", '"beta"', null],
  ["unknown phase", '{"phase":"alpha","betaEndsAt":null}', null],
  ["ended beta", '{"phase":"beta","betaEndsAt":"2026-02-28T00:00:00Z"}', null],
  ["running beta", '{"phase":"beta","betaEndsAt":"2026-04-01T00:00:00Z"}', { phase: "beta", betaEndsAt: "2026-04-01T00:00:00Z" }],
  ["ga without an end", '{"phase":"ga"}', { phase: "ga", betaEndsAt: null }],
])("a stored record that is %s reads as %j", (_name, stored, expected) => {
  if (stored !== null) localStorage.setItem(SYSTEM_PHASE_STORAGE_KEY, stored);
  expect(world([fail]).source.cachedPhase()).toEqual(expected);
});

it("tries three times, 1 s then 3 s apart, and the first valid answer wins and is stored", async () => {
  const { source, attemptsAt } = world([fail, () => ({ phase: "omega" }), () => ({ phase: "beta", betaEndsAt: null }), fail]);
  const result = source.refresh();
  await vi.advanceTimersByTimeAsync(999);
  expect(attemptsAt).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(1);
  expect(attemptsAt).toHaveLength(2);
  await vi.advanceTimersByTimeAsync(2_999);
  expect(attemptsAt).toHaveLength(2);
  await vi.advanceTimersByTimeAsync(1);
  expect(await result).toEqual({ phase: "beta", betaEndsAt: null });
  const start = attemptsAt[0];
  expect(attemptsAt.map((at) => at - start)).toEqual([0, 1_000, 4_000]);
  expect(JSON.parse(localStorage.getItem(SYSTEM_PHASE_STORAGE_KEY)!)).toEqual({ phase: "beta", betaEndsAt: null });
});

it("gives up after three failures and keeps the stored value; a second caller joins the running fetch", async () => {
  localStorage.setItem(SYSTEM_PHASE_STORAGE_KEY, '{"phase":"beta","betaEndsAt":null}');
  const { source, attemptsAt } = world([fail]);
  const first = source.refresh();
  const joined = source.refresh();
  await vi.advanceTimersByTimeAsync(10_000);
  expect(await first).toBeNull();
  expect(await joined).toBeNull();
  expect(attemptsAt).toHaveLength(3);
  expect(source.cachedPhase()).toEqual({ phase: "beta", betaEndsAt: null });
});

it("the hook asks at mount and on focus at most once a minute, and a failed ask keeps the shown phase", async () => {
  let phase: unknown = { phase: "beta", betaEndsAt: null };
  const { source, attemptsAt } = world([() => phase]);
  installSystemPhaseSource(source);
  const { result } = renderHook(() => useSystemPhase());
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(attemptsAt).toHaveLength(1);
  expect(result.current?.phase).toBe("beta");

  phase = { phase: "ga", betaEndsAt: null };
  clock += 59_999;
  await act(async () => {
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
  });
  expect(attemptsAt).toHaveLength(1);
  expect(result.current?.phase).toBe("beta");

  clock += 1;
  await act(async () => {
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
  });
  expect(attemptsAt).toHaveLength(2);
  expect(result.current?.phase).toBe("ga");

  phase = "garbage";
  clock += 60_000;
  await act(async () => {
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(4_000);
  });
  expect(attemptsAt).toHaveLength(5);
  expect(result.current?.phase).toBe("ga");
});

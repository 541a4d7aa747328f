// Device registration, heartbeat and agent-tools report against the real
// dev cloud; the 60-second heartbeat runs on fake interval timers.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { AgentDetection } from "../bridge/map/scan";
import { installCloud } from "../cloud/index";
import { openWindow, type TestWindow } from "../test/cloudWindow";
import { readDeviceScanSources, writeDeviceScanSources } from "./scanSources";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import * as devices from "../cloud/operations/devices";
import { CallsInFlight } from "../test/callsInFlight";
import { AgentToolsReporter, currentDeviceName, DeviceHeartbeat, HEARTBEAT_INTERVAL_MS, loadMachineName, registerDevice, startHeartbeat } from "./cloudDevice";
import { installFakeBridge } from "../test/fakeBridge";
import { useSettingsStore } from "./settingsStore";
import { DEVICE_ID_KEY, getDeviceId, replaceDeviceId } from "./deviceId";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;
let win: TestWindow;
let userId: string;

beforeAll(async () => {
  cloud = await startDevCloud();
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  userId = (await win.signIn("device@example.com")).user.id;
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(async () => {
  localStorage.clear();
  await cloud.clearFaults();
});
afterEach(() => {
  vi.useRealTimers();
});

async function deviceRequests(since: number) {
  return (await cloud.requests(since)).filter((r) => r.path.startsWith("/v1/devices/"));
}

const agent = (instanceId: string, toolType: string): AgentDetection => ({
  instanceId,
  toolType,
  version: "1.0.0",
  adapter: toolType,
  skillDirs: [`/home/u/.${toolType}/skills`],
  configDir: `/home/u/.${toolType}`,
  binaryPath: null,
  detectionSources: [],
});

// The heartbeat's real registration and beat, watched: `settled()` resolves
// once every tick started so far has handled its answers.
function watchedHeartbeat() {
  const calls = new CallsInFlight();
  return {
    calls,
    deps: { register: calls.watch(() => registerDevice(currentDeviceName())), beat: calls.watch(devices.sendHeartbeat) },
  };
}

describe("device registration", () => {
  it("goes by the name chosen in the settings, else the machine's own, never by a label for this device", async () => {
    const bridge = installFakeBridge({ get_machine_name: () => " studio-pc \n" });
    try {
      await loadMachineName();
      const named: [string | null, string][] = [
        [null, "studio-pc"],
        ["  书房电脑 ", "书房电脑"],
        ["   ", "studio-pc"],
      ];
      for (const [chosen, name] of named) {
        useSettingsStore.getState().setDeviceName(chosen);
        for (const locale of ["zh-CN", "en-US"] as const) {
          useSettingsStore.getState().setLocale(locale);
          expect([chosen, locale, currentDeviceName()]).toEqual([chosen, locale, name]);
        }
      }
      useSettingsStore.getState().setDeviceName("书房电脑");
      const since = await cloud.lastSeq();
      const { calls, deps } = watchedHeartbeat();
      const stop = startHeartbeat(userId, { ...deps, visible: () => true });
      await calls.settled();
      stop();
      expect((await deviceRequests(since))[0].body).toMatchObject({ name: "书房电脑" });
    } finally {
      useSettingsStore.getState().setDeviceName(null);
      useSettingsStore.getState().setLocale("zh-CN");
      bridge.remove();
    }
  });

  it("creates the id on first use, registers it once and sends heartbeats every 60 s while visible", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBeNull();
    const since = await cloud.lastSeq();
    let visible = true;
    const { calls, deps } = watchedHeartbeat();
    const stop = startHeartbeat(userId, { ...deps, visible: () => visible });
    const count = async (path: string) => (await deviceRequests(since)).filter((r) => r.path.endsWith(path)).length;
    await calls.settled();
    const id = getDeviceId();
    let requests = await deviceRequests(since);
    expect(requests.map((r) => `${r.method} ${r.path}`)).toEqual([`POST /v1/devices/register`, `POST /v1/devices/${id}/heartbeat`]);
    expect(requests[0].body).toEqual({ deviceId: id, name: currentDeviceName(), os: expect.any(String), clientVersion: "0.7.4" });
    expect(requests[1].headers["x-client-version"]).toBe("0.7.4");

    // Nothing more until a full minute has passed. A tick calls the
    // registration or the beat before it first waits, so none pending after
    // the clock moved means none started.
    vi.advanceTimersByTime(59_999);
    await calls.settled();
    expect(calls.count).toBe(2);
    expect(await count("/heartbeat")).toBe(1);
    vi.advanceTimersByTime(1);
    await calls.settled();
    expect(await count("/heartbeat")).toBe(2);
    // Hidden: the tick does nothing; visible again: one at once.
    visible = false;
    vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS);
    document.dispatchEvent(new Event("visibilitychange"));
    await calls.settled();
    expect(calls.count).toBe(3);
    expect(await count("/heartbeat")).toBe(2);
    visible = true;
    window.dispatchEvent(new Event("focus"));
    await calls.settled();
    expect(await count("/heartbeat")).toBe(3);
    stop();
    vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS * 3);
    window.dispatchEvent(new Event("focus"));
    await calls.settled();
    expect(calls.count).toBe(4);
    requests = await deviceRequests(since);
    expect(requests.filter((r) => r.path.endsWith("/register"))).toHaveLength(1);
    expect(await count("/heartbeat")).toBe(3);
  });

  it("sends nothing without an account", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const since = await cloud.lastSeq();
    const { calls, deps } = watchedHeartbeat();
    const stop = startHeartbeat(null, deps);
    vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS * 2);
    window.dispatchEvent(new Event("focus"));
    await calls.settled();
    stop();
    expect(calls.count).toBe(0);
    expect(await deviceRequests(since)).toEqual([]);
  });

  it("a 404 on registration gives a new id that keeps this device's scan sources; the next heartbeat uses it", async () => {
    const old = getDeviceId();
    const sources = [{ path: "/home/u/project-a", kind: "project" }];
    writeDeviceScanSources(old, sources);
    writeDeviceScanSources("other-machine", [{ path: "/elsewhere", kind: "project" }]);
    await cloud.fault({ preset: "register-404" });
    const since = await cloud.lastSeq();

    const id = await registerDevice("当前设备");
    expect(id).not.toBe(old);
    expect(getDeviceId()).toBe(id);
    expect(readDeviceScanSources(id)).toEqual(sources);
    expect(readDeviceScanSources("other-machine")).toEqual([{ path: "/elsewhere", kind: "project" }]);

    const { calls, deps } = watchedHeartbeat();
    const stop = startHeartbeat(userId, deps);
    await calls.settled();
    stop();
    const registered = (await deviceRequests(since)).map((r) => [r.path, (r.body as { deviceId?: string } | null)?.deviceId ?? null]);
    expect(registered).toEqual([
      ["/v1/devices/register", old],
      ["/v1/devices/register", id],
      ["/v1/devices/register", id],
      [`/v1/devices/${id}/heartbeat`, null],
    ]);
  });

  it("overlapping registrations of the same id and name send one request; a later one sends its own", async () => {
    const since = await cloud.lastSeq();
    const [a, b] = await Promise.all([registerDevice("当前设备"), registerDevice("当前设备")]);
    expect(b).toBe(a);
    expect((await deviceRequests(since)).map((r) => r.path)).toEqual(["/v1/devices/register"]);
    await Promise.all([registerDevice("当前设备"), registerDevice("Brevandor desktop")]);
    expect((await deviceRequests(since)).map((r) => (r.body as { name: string }).name)).toEqual(["当前设备", "当前设备", "Brevandor desktop"]);
  });

  it("two callers refused with the same id share one replacement and lose no scan source", () => {
    const old = getDeviceId();
    writeDeviceScanSources(old, [{ path: "/home/u/p", kind: "project" }]);
    const first = replaceDeviceId(old);
    expect(replaceDeviceId(old)).toBe(first);
    expect(readDeviceScanSources(first)).toEqual([{ path: "/home/u/p", kind: "project" }]);
  });

  it("a tick while one is in flight is dropped, not queued", async () => {
    let answer!: () => void;
    const beat = vi.fn(() => new Promise<void>((resolve) => (answer = resolve)));
    const heartbeat = new DeviceHeartbeat({ visible: () => true, register: async () => "id-1", beat });
    const first = heartbeat.tick();
    await vi.waitFor(() => expect(beat).toHaveBeenCalledTimes(1));
    await heartbeat.tick();
    expect(beat).toHaveBeenCalledTimes(1);
    answer();
    await first;
    const next = heartbeat.tick();
    await vi.waitFor(() => expect(beat).toHaveBeenCalledTimes(2));
    answer();
    await next;
  });

  it("a 404 on a heartbeat makes the next tick register again", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const since = await cloud.lastSeq();
    await cloud.fault({ preset: "heartbeat-404" });
    const { calls, deps } = watchedHeartbeat();
    const stop = startHeartbeat(userId, deps);
    const paths = async () => (await deviceRequests(since)).map((r) => r.path.replace(/[0-9a-f-]{36}/, "ID"));
    // The first tick has had its 404 before the clock moves: a tick still
    // in flight would drop the next one.
    await calls.settled();
    expect(await paths()).toEqual(["/v1/devices/register", "/v1/devices/ID/heartbeat"]);
    vi.advanceTimersByTime(HEARTBEAT_INTERVAL_MS);
    await calls.settled();
    stop();
    expect(await paths()).toEqual(["/v1/devices/register", "/v1/devices/ID/heartbeat", "/v1/devices/register", "/v1/devices/ID/heartbeat"]);
  });

  it("reports the agent tools when the set of instances or the account changes", async () => {
    const reporter = new AgentToolsReporter();
    const since = await cloud.lastSeq();
    const reports = async () => (await deviceRequests(since)).filter((r) => r.path.endsWith("/agent-tools"));
    await reporter.update(null, [agent("claude-code:default", "claude-code")]);
    await reporter.update(userId, []);
    await reporter.update(userId, [agent("claude-code:default", "claude-code"), agent("codex:default", "codex")]);
    expect((await reports()).map((r) => (r.body as { instanceId: string }).instanceId)).toEqual(["claude-code:default", "codex:default"]);
    expect((await reports())[0].body).toEqual({
      instanceId: "claude-code:default",
      toolType: "claude-code",
      version: "1.0.0",
      adapter: "claude-code",
      configDir: "/home/u/.claude-code",
      skillDirs: ["/home/u/.claude-code/skills"],
    });
    // Same pairs in another order, or a changed version: nothing new.
    await reporter.update(userId, [{ ...agent("codex:default", "codex"), version: "2" }, agent("claude-code:default", "claude-code")]);
    expect(await reports()).toHaveLength(2);
    await reporter.update(userId, [agent("codex:default", "codex")]);
    expect(await reports()).toHaveLength(3);
    // A failed registration forgets the key, so the same set reports again.
    await cloud.fault({ preset: "register-404", times: 2 });
    await reporter.update(userId, [agent("cursor:default", "cursor")]);
    expect(await reports()).toHaveLength(3);
    await reporter.update(userId, [agent("cursor:default", "cursor")]);
    expect(await reports()).toHaveLength(4);
  });
});

// This installation as a device of the cloud service: its registration under
// the signed-in account, the heartbeat that marks it alive while the main
// window is visible, and the report of the agent tools detected on it.

import { useEffect } from "react";

import { invoke, isDesktop } from "../bridge/core";
import type { AgentDetection } from "../bridge/map/scan";
import { isApiError } from "../errors/cloudErrors";
import * as devices from "../cloud/operations/devices";
import { useDetectedAgentsStore } from "./libraryStore";
import { useSettingsStore } from "./settingsStore";
import { signedInUserId } from "../cloud/signedInUser";
import { getDeviceId, replaceDeviceId } from "./deviceId";

export const HEARTBEAT_INTERVAL_MS = 60_000;

function platformText(): string {
  const text = typeof navigator === "undefined" ? "" : navigator.platform;
  return text === "" ? "unknown" : text;
}

const isNotFound = (error: unknown) => isApiError(error) && error.status === 404;

// Registrations that overlap with one of the same id, name and account
// share its request: the heartbeat and the agent-tools report both start
// with a registration when an account signs in.
const registering = new Map<string, Promise<string>>();

// Registers this device under the current account with `name` and answers
// the id registered. A 404 means the service does not accept the id: it is
// replaced (the device's local data goes with it) and registered once more.
export function registerDevice(name: string): Promise<string> {
  const deviceId = getDeviceId();
  const key = [deviceId, name, signedInUserId() ?? ""].join("\u0000");
  const running = registering.get(key);
  if (running) return running;
  const started = register(deviceId, name).finally(() => registering.delete(key));
  registering.set(key, started);
  return started;
}

async function register(deviceId: string, name: string): Promise<string> {
  const os = platformText();
  try {
    await devices.registerDevice({ deviceId, name, os });
    return deviceId;
  } catch (error) {
    if (!isNotFound(error)) throw error;
  }
  const next = replaceDeviceId(deviceId);
  await devices.registerDevice({ deviceId: next, name, os });
  return next;
}

// The name a machine that tells none goes by.
export const FALLBACK_DEVICE_NAME = "Brevandor desktop";

let machineName: string | null = null;
let machineNameRead: Promise<string | null> | null = null;

// Reads the machine's name from the backend once (each window at its start,
// before anything registers); none outside the desktop app or when the
// system tells none.
export function loadMachineName(): Promise<string | null> {
  machineNameRead ??= (isDesktop() ? invoke("get_machine_name") : Promise.resolve(null)).then(
    (name) => (machineName = typeof name === "string" && name.trim() !== "" ? name.trim() : null),
    () => null,
  );
  return machineNameRead;
}

// The machine's name as read at the start, or null.
export function machineDeviceName(): string | null {
  return machineName;
}

// The name this device registers under and its versions carry, the same
// for every registration: the one chosen in the settings, else the
// machine's own name.
export function currentDeviceName(): string {
  return useSettingsStore.getState().deviceName?.trim() || machineName || FALLBACK_DEVICE_NAME;
}

export interface HeartbeatDeps {
  visible(): boolean;
  register(): Promise<string>;
  beat(deviceId: string): Promise<void>;
}

// One account's heartbeat in one window. A tick does nothing while hidden or
// while another tick is in flight; a 404 makes the next tick register again.
export class DeviceHeartbeat {
  private deviceId: string | null = null;
  private inFlight = false;

  constructor(private readonly deps: HeartbeatDeps) {}

  async tick(): Promise<void> {
    if (!this.deps.visible() || this.inFlight) return;
    this.inFlight = true;
    try {
      this.deviceId ??= await this.deps.register();
      await this.deps.beat(this.deviceId);
    } catch (error) {
      if (isNotFound(error)) this.deviceId = null;
    } finally {
      this.inFlight = false;
    }
  }
}

const documentVisible = () => typeof document === "undefined" || document.visibilityState !== "hidden";

// Starts the heartbeat of `accountId` (nothing without one): a tick at once,
// every 60 s, when the document becomes visible and when the window gains
// focus while visible. The answer stops it.
export function startHeartbeat(accountId: string | null, deps: Partial<HeartbeatDeps> = {}): () => void {
  if (accountId === null) return () => undefined;
  const heartbeat = new DeviceHeartbeat({
    visible: deps.visible ?? documentVisible,
    register: deps.register ?? (() => registerDevice(currentDeviceName())),
    beat: deps.beat ?? devices.sendHeartbeat,
  });
  const tick = () => void heartbeat.tick();
  const onVisibility = () => {
    if (documentVisible()) tick();
  };
  tick();
  const timer = setInterval(tick, HEARTBEAT_INTERVAL_MS);
  document.addEventListener("visibilitychange", onVisibility);
  window.addEventListener("focus", onVisibility);
  return () => {
    clearInterval(timer);
    document.removeEventListener("visibilitychange", onVisibility);
    window.removeEventListener("focus", onVisibility);
  };
}

export function useDeviceHeartbeat(accountId: string | null): void {
  useEffect(() => startHeartbeat(accountId), [accountId]);
}

// The key of a report: the account, then each agent's instance and tool type
// (sorted), joined with NUL.
export function reportKey(accountId: string, agents: readonly AgentDetection[]): string {
  const parts = agents.map((agent) => `${agent.instanceId}:${agent.toolType}`).sort();
  return [accountId, ...parts].join("\u0000");
}

// Reports the detected agent tools when the account or the set of
// (instance, tool type) pairs changed since the last report started.
export class AgentToolsReporter {
  private lastKey: string | null = null;

  constructor(
    private readonly deps: {
      register(): Promise<string>;
      report(deviceId: string, tool: devices.AgentToolReport): Promise<void>;
    } = { register: () => registerDevice(currentDeviceName()), report: devices.reportAgentTool },
  ) {}

  // Resolves when the report (if one started) is done; never fails.
  async update(accountId: string | null, agents: readonly AgentDetection[]): Promise<void> {
    if (accountId === null || agents.length === 0) return;
    const key = reportKey(accountId, agents);
    if (key === this.lastKey) return;
    this.lastKey = key;
    let deviceId: string;
    try {
      deviceId = await this.deps.register();
    } catch {
      if (this.lastKey === key) this.lastKey = null;
      return;
    }
    for (const agent of agents) {
      await this.deps
        .report(deviceId, {
          instanceId: agent.instanceId,
          toolType: agent.toolType,
          version: agent.version,
          adapter: agent.adapter,
          configDir: agent.configDir,
          skillDirs: agent.skillDirs,
        })
        .catch(() => undefined);
    }
  }
}

export function useAgentToolsReport(accountId: string | null): void {
  useEffect(() => {
    if (accountId === null) return;
    const reporter = new AgentToolsReporter();
    const run = (agents: AgentDetection[]) => void reporter.update(accountId, agents);
    run(useDetectedAgentsStore.getState().detectedAgents);
    return useDetectedAgentsStore.subscribe((state, previous) => {
      if (state.detectedAgents !== previous.detectedAgents) run(state.detectedAgents);
    });
  }, [accountId]);
}

// Devices: registration, heartbeat and the detected agent tools.

import { nothing } from "../decode";
import { CLIENT_VERSION, send, seg } from "./common";

export interface DeviceRegistration {
  deviceId: string;
  name: string;
  os: string;
}

export function registerDevice(device: DeviceRegistration): Promise<void> {
  return send(nothing, "POST", "/v1/devices/register", { ...device, clientVersion: CLIENT_VERSION });
}

export function sendHeartbeat(deviceId: string): Promise<void> {
  return send(nothing, "POST", `/v1/devices/${seg(deviceId)}/heartbeat`, undefined, undefined, {
    headers: { "X-Client-Version": CLIENT_VERSION },
  });
}

export interface AgentToolReport {
  instanceId: string;
  toolType: string;
  version: string | null;
  adapter: string | null;
  configDir: string | null;
  skillDirs: string[];
}

export function reportAgentTool(deviceId: string, tool: AgentToolReport): Promise<void> {
  return send(nothing, "POST", `/v1/devices/${seg(deviceId)}/agent-tools`, { ...tool });
}

// Devices: registration under the signed-in account, heartbeats and the
// agent tools detected on each device. A device id is bound to the account
// that registered it.

import { HttpError, noContent, parseJsonBody, requireObject, text, textList } from '../http.mjs';
import { requireUser } from '../session.mjs';
import { keyMap } from '../store.mjs';

// The device of a path, registered under the signed-in user; 404 otherwise,
// which tells the client to register again.
export function requireDevice(ctx, deviceId) {
  const user = requireUser(ctx);
  const device = ctx.store.state.devices[deviceId];
  if (!device || device.userId !== user.id) throw new HttpError(404, 'DEVICE_NOT_FOUND', '设备未注册');
  return device;
}

export function register(router) {
  router.add('POST', '/v1/devices/register', (ctx) => {
    const user = requireUser(ctx);
    const body = requireObject(parseJsonBody(ctx.body));
    const deviceId = text(body, 'deviceId', { required: true, max: 100 });
    const name = text(body, 'name', { max: 200 }) ?? '';
    const os = text(body, 'os', { max: 200 }) ?? 'unknown';
    const clientVersion = text(body, 'clientVersion', { max: 50 }) ?? null;
    const now = ctx.store.nowIso();
    const existing = ctx.store.state.devices[deviceId];
    // A device id belongs to the account that registered it first: another
    // account may not take it over (with its installations and agent tools).
    // The 404 tells the client to make a new id and register that one.
    if (existing && existing.userId !== user.id) throw new HttpError(404, 'DEVICE_NOT_FOUND', '设备未注册');
    ctx.store.state.devices[deviceId] = {
      id: deviceId,
      userId: user.id,
      name,
      os,
      clientVersion,
      registeredAt: existing?.registeredAt ?? now,
      lastSeenAt: now,
      agentTools: existing?.agentTools ?? keyMap(),
    };
    return noContent();
  });

  router.add('POST', '/v1/devices/{deviceId}/heartbeat', (ctx) => {
    const device = requireDevice(ctx, ctx.params.deviceId);
    device.lastSeenAt = ctx.store.nowIso();
    const version = ctx.headers['x-client-version'];
    if (typeof version === 'string' && version.length <= 50) device.clientVersion = version;
    return noContent();
  });

  router.add('POST', '/v1/devices/{deviceId}/agent-tools', (ctx) => {
    const device = requireDevice(ctx, ctx.params.deviceId);
    const body = requireObject(parseJsonBody(ctx.body));
    const instanceId = text(body, 'instanceId', { required: true, max: 200 });
    device.agentTools[instanceId] = {
      instanceId,
      toolType: text(body, 'toolType', { required: true, max: 100 }),
      version: text(body, 'version', { max: 100 }) ?? null,
      adapter: text(body, 'adapter', { max: 100 }) ?? null,
      configDir: text(body, 'configDir', { max: 4096 }) ?? null,
      skillDirs: textList(body, 'skillDirs', { max: 100, itemMax: 4096 }) ?? [],
      reportedAt: ctx.store.nowIso(),
    };
    return noContent();
  });
}

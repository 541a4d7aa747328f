// Installations of cloud skills on devices, uninstall reports, install
// prompts, skill trials and version conflicts.

import { HttpError, badRequest, json, noContent, oneOf, parseJsonBody, requireObject, text, textList } from '../http.mjs';
import { requireUser } from '../session.mjs';
import { newId, newToken } from '../store.mjs';
import { requireDevice } from './devices.mjs';
import { addVersion, checkManifest, latestVersion, requireSkill } from './skills.mjs';
import { WRITER_ROLES, requireMembership } from './workspaces.mjs';

function requireInstallation(ctx) {
  const user = requireUser(ctx);
  const inst = ctx.store.state.installations[ctx.params.installationId];
  if (!inst || ctx.store.state.devices[inst.deviceId]?.userId !== user.id) {
    throw new HttpError(404, 'INSTALLATION_NOT_FOUND', '安装记录不存在');
  }
  return inst;
}

function placeFields(body) {
  return {
    deviceId: text(body, 'deviceId', { required: true, max: 100 }),
    instanceId: text(body, 'instanceId', { required: true, max: 200 }),
    localPath: text(body, 'localPath', { required: true, max: 4096 }),
  };
}

export function register(router) {
  router.add('POST', '/v1/workspaces/{workspaceId}/skills/{skillId}/installations', (ctx) => {
    const { skill } = requireSkill(ctx, ctx.params.workspaceId, ctx.params.skillId);
    const place = placeFields(requireObject(parseJsonBody(ctx.body)));
    const device = requireDevice(ctx, place.deviceId);
    const now = ctx.store.nowIso();
    let inst = Object.values(ctx.store.state.installations).find(
      (i) =>
        i.skillId === skill.id &&
        i.deviceId === place.deviceId &&
        i.instanceId === place.instanceId &&
        i.localPath === place.localPath,
    );
    if (!inst) {
      inst = {
        id: newId(),
        skillId: skill.id,
        workspaceId: skill.workspaceId,
        ...place,
        installedVersionId: null,
        baseHash: null,
        createdAt: now,
      };
      ctx.store.state.installations[inst.id] = inst;
    }
    inst.toolType = device.agentTools[place.instanceId]?.toolType ?? inst.toolType ?? null;
    inst.status = 'pending';
    inst.errorCode = null;
    inst.updatedAt = now;
    return json({ id: inst.id }, 201);
  });

  router.add('POST', '/v1/installations/{installationId}/ack', (ctx) => {
    const inst = requireInstallation(ctx);
    const body = requireObject(parseJsonBody(ctx.body));
    const versionId = text(body, 'versionId', { required: true, max: 100 });
    const contentHash = text(body, 'contentHash', { required: true, max: 64 });
    const version = ctx.store.state.versions[versionId];
    if (!version || version.skillId !== inst.skillId) throw new HttpError(404, 'VERSION_NOT_FOUND', '版本不存在');
    if (version.contentHash !== contentHash) throw badRequest('contentHash 与版本不符', { field: 'contentHash' });
    inst.status = 'installed';
    inst.installedVersionId = versionId;
    inst.baseHash = contentHash;
    inst.updatedAt = ctx.store.nowIso();
    return noContent();
  });

  router.add('POST', '/v1/installations/{installationId}/fail', (ctx) => {
    const inst = requireInstallation(ctx);
    const body = requireObject(parseJsonBody(ctx.body));
    inst.status = 'failed';
    inst.errorCode = text(body, 'errorCode', { max: 100 }) ?? null;
    inst.updatedAt = ctx.store.nowIso();
    return noContent();
  });

  router.add('POST', '/v1/workspaces/{workspaceId}/skills/{skillId}/installations/uninstall', (ctx) => {
    const { skill } = requireSkill(ctx, ctx.params.workspaceId, ctx.params.skillId);
    const place = placeFields(requireObject(parseJsonBody(ctx.body)));
    requireDevice(ctx, place.deviceId);
    for (const inst of Object.values(ctx.store.state.installations)) {
      if (
        inst.skillId === skill.id &&
        inst.deviceId === place.deviceId &&
        inst.instanceId === place.instanceId &&
        inst.localPath === place.localPath
      ) {
        delete ctx.store.state.installations[inst.id];
      }
    }
    return noContent();
  });

  router.add('POST', '/v1/install-prompts', (ctx) => {
    const body = requireObject(parseJsonBody(ctx.body));
    const workspaceId = text(body, 'workspaceId', { required: true, max: 100 });
    const skillId = text(body, 'skillId', { required: true, max: 100 });
    const versionId = text(body, 'versionId', { required: true, max: 100 });
    const { skill, user } = requireSkill(ctx, workspaceId, skillId);
    const version = ctx.store.state.versions[versionId];
    if (!version || version.skillId !== skill.id || version.moderationStatus !== 'approved') {
      throw new HttpError(404, 'VERSION_NOT_FOUND', '版本不存在或尚未通过审核');
    }
    const token = newToken('ip');
    const expiresAt = new Date(ctx.store.now() + ctx.store.config.installPromptTtlSeconds * 1000).toISOString();
    ctx.store.state.installPrompts[newId()] = { skillId, versionId, userId: user.id, expiresAt };
    return json({ installUrl: `${ctx.origin}/v1/install/${token}`, expiresAt }, 201);
  });

  router.add('POST', '/v1/skill-trials', (ctx) => {
    const body = requireObject(parseJsonBody(ctx.body));
    const workspaceId = text(body, 'workspaceId', { required: true, max: 100 });
    const skillIds = textList(body, 'skillIds', { max: 20, itemMax: 100 });
    if (!skillIds || skillIds.length === 0) throw badRequest('缺少字段 skillIds', { field: 'skillIds' });
    const { user } = requireMembership(ctx, workspaceId);
    for (const id of skillIds) {
      const skill = requireSkill(ctx, workspaceId, id).skill;
      if (!latestVersion(ctx.store, skill)) throw new HttpError(400, 'SKILL_NO_VERSION', '暂无可试用的版本');
    }
    const token = newToken('tr');
    ctx.store.state.skillTrials[newId()] = { workspaceId, skillIds, userId: user.id, createdAt: ctx.store.nowIso() };
    return json({ useUrl: `${ctx.origin}/v1/use/${token}` }, 201);
  });

  router.add('GET', '/v1/conflicts', (ctx) => {
    const user = requireUser(ctx);
    const conflicts = Object.values(ctx.store.state.conflicts)
      .filter((c) => c.userId === user.id)
      .sort((a, b) => b.createdAt.localeCompare(a.createdAt))
      .map((c) => ({
        id: c.id,
        status: c.status,
        skillId: c.skillId,
        workspaceId: c.workspaceId,
        localHash: c.localHash,
        remoteHash: c.remoteHash,
        baseVersionId: c.baseVersionId,
        remoteVersionId: c.remoteVersionId,
        resolution: c.resolution ?? null,
        // The version the device meant to make, and the device.
        localVersionNo: c.localVersionNo ?? null,
        deviceId: c.deviceId ?? null,
        deviceName: (c.deviceId && ctx.store.state.devices[c.deviceId]?.userId === user.id ? ctx.store.state.devices[c.deviceId].name : null) || null,
        createdAt: c.createdAt,
      }));
    return json(conflicts);
  });

  // keep_local makes the local side the skill's new version; keep_remote
  // closes the conflict and leaves the cloud as it is.
  router.add('POST', '/v1/conflicts/{conflictId}/resolve', (ctx) => {
    const user = requireUser(ctx);
    const conflict = ctx.store.state.conflicts[ctx.params.conflictId];
    if (!conflict || conflict.userId !== user.id) throw new HttpError(404, 'CONFLICT_NOT_FOUND', '冲突不存在');
    const body = requireObject(parseJsonBody(ctx.body));
    const resolution = oneOf(body, 'resolution', ['keep_local', 'keep_remote'], { required: true });
    if (conflict.status !== 'pending') throw new HttpError(409, 'CONFLICT_RESOLVED', '冲突已处理');
    if (resolution === 'keep_local') {
      // Keeping the local side writes a version now, with the rights the
      // account has now: it must still write skills in that space (it may
      // have left, or the skill may be gone) and still read every blob of
      // its manifest.
      const { skill } = requireSkill(ctx, conflict.workspaceId, conflict.skillId, WRITER_ROLES);
      const latest = latestVersion(ctx.store, skill);
      if (latest?.contentHash !== conflict.localHash) {
        addVersion(ctx.store, {
          skill,
          user,
          manifest: checkManifest(ctx.store, user, conflict.localManifest),
          versionNo: conflict.localVersionNo,
          releaseNotes: conflict.releaseNotes,
          baseVersionId: skill.latestVersionId,
          deviceId: conflict.deviceId,
          moderation: ctx.app.faults.moderation,
        });
      }
    }
    conflict.status = 'resolved';
    conflict.resolution = resolution;
    conflict.resolvedAt = ctx.store.nowIso();
    return noContent();
  });
}

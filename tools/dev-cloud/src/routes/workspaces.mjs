// Workspaces, their members, invitations and join codes.

import { randomInt } from 'node:crypto';
import {
  HttpError,
  SHA256_HEX,
  badRequest,
  bytes,
  forbidden,
  json,
  noContent,
  notFound,
  oneOf,
  parseJsonBody,
  requireObject,
  sniffImageType,
  text,
} from '../http.mjs';
import { mayReadBlob } from '../blobAccess.mjs';
import { toInvite, toMember, toWorkspace } from '../records.mjs';
import { requireUser } from '../session.mjs';
import { keyMap, newId } from '../store.mjs';

export const ROLES = ['owner', 'admin', 'member', 'viewer'];
export const WRITER_ROLES = ['owner', 'admin', 'member'];
const CODE_ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

export function createWorkspaceRecord(store, { id, workspaceType, name, description, avatarBlobHash, ownerId, isDefault }) {
  const now = store.nowIso();
  const ws = {
    id: id ?? newId(),
    workspaceType,
    name,
    description: description ?? null,
    avatarBlobHash: avatarBlobHash ?? null,
    isDefault: Boolean(isDefault),
    ownerUserId: ownerId,
    members: keyMap({ [ownerId]: { role: 'owner', joinedAt: now } }),
    createdAt: now,
    updatedAt: now,
  };
  store.state.workspaces[ws.id] = ws;
  return ws;
}

// Removes a workspace with everything that lives in it.
export function deleteWorkspaceRecord(store, ws) {
  const s = store.state;
  for (const skill of Object.values(s.skills)) {
    if (skill.workspaceId === ws.id) deleteSkillRecord(store, skill);
  }
  for (const inv of Object.values(s.invitations)) {
    if (inv.workspaceId === ws.id) delete s.invitations[inv.id];
  }
  delete s.workspaces[ws.id];
}

export function deleteSkillRecord(store, skill) {
  const s = store.state;
  for (const v of Object.values(s.versions)) if (v.skillId === skill.id) delete s.versions[v.id];
  for (const i of Object.values(s.installations)) if (i.skillId === skill.id) delete s.installations[i.id];
  for (const c of Object.values(s.conflicts)) if (c.skillId === skill.id) delete s.conflicts[c.id];
  delete s.skills[skill.id];
}

// The workspace and the user's role in it; 404 when the user is no member,
// so that a space one cannot see looks like one that does not exist.
export function requireMembership(ctx, workspaceId, allowedRoles = ROLES) {
  const user = requireUser(ctx);
  const ws = ctx.store.state.workspaces[workspaceId];
  const membership = ws?.members[user.id];
  if (!ws || !membership) throw notFound('空间不存在或你已无权访问');
  if (!allowedRoles.includes(membership.role)) throw forbidden();
  return { ws, user, role: membership.role };
}

export function workspacesOf(store, userId) {
  return Object.values(store.state.workspaces)
    .filter((ws) => ws.members[userId])
    .sort((a, b) => {
      const personal = (ws) => (ws.workspaceType === 'personal' ? 0 : 1);
      return (
        personal(a) - personal(b) ||
        a.members[userId].joinedAt.localeCompare(b.members[userId].joinedAt) ||
        a.createdAt.localeCompare(b.createdAt)
      );
    });
}

export function personalWorkspaceOf(store, userId) {
  return Object.values(store.state.workspaces).find(
    (ws) => ws.workspaceType === 'personal' && ws.ownerUserId === userId,
  );
}

function ownedTeams(store, userId) {
  return Object.values(store.state.workspaces).filter(
    (ws) => ws.workspaceType !== 'personal' && ws.members[userId]?.role === 'owner',
  ).length;
}

// A picture the user names: a blob the user may read (blobAccess.mjs).
function avatarHash(store, user, body) {
  const hash = body.avatarBlobHash;
  if (hash === undefined || hash === null) return hash;
  if (typeof hash !== 'string' || !SHA256_HEX.test(hash)) {
    throw badRequest('avatarBlobHash 必须是 64 位小写十六进制 SHA-256', { field: 'avatarBlobHash' });
  }
  if (!mayReadBlob(store, user.id, hash)) throw badRequest('头像图片尚未上传', { field: 'avatarBlobHash' });
  return hash;
}

export function makeInviteCode(store) {
  const taken = new Set(Object.values(store.state.invitations).map((i) => i.code));
  for (;;) {
    let code = '';
    for (let i = 0; i < 6; i += 1) code += CODE_ALPHABET[randomInt(CODE_ALPHABET.length)];
    if (!taken.has(code)) return code;
  }
}

export function createInvitation(store, { ws, role, createdBy, origin, code }) {
  for (const inv of Object.values(store.state.invitations)) {
    if (inv.workspaceId === ws.id && !inv.endedAt) inv.endedAt = store.nowIso();
  }
  const c = code ?? makeInviteCode(store);
  const inv = {
    id: newId(),
    workspaceId: ws.id,
    role,
    code: c,
    url: `${origin}/join?code=${c}`,
    createdBy,
    createdAt: store.nowIso(),
    expiresAt: new Date(store.now() + store.config.invitationTtlSeconds * 1000).toISOString(),
    endedAt: null,
  };
  store.state.invitations[inv.id] = inv;
  return inv;
}

function activeInvitation(store, wsId) {
  const now = store.now();
  return Object.values(store.state.invitations).find(
    (inv) => inv.workspaceId === wsId && !inv.endedAt && Date.parse(inv.expiresAt) > now,
  );
}

// Whether an actor of one role may change or remove a member of another.
function mayManage(actorRole, targetRole) {
  if (targetRole === 'owner') return false;
  if (actorRole === 'owner') return true;
  return actorRole === 'admin' && targetRole !== 'admin';
}

export function register(router) {
  router.add('GET', '/v1/workspaces', (ctx) => {
    const user = requireUser(ctx);
    return json(workspacesOf(ctx.store, user.id).map((ws) => toWorkspace(ws, user.id)));
  });

  router.add('POST', '/v1/workspaces', (ctx) => {
    const user = requireUser(ctx);
    const body = requireObject(parseJsonBody(ctx.body));
    const name = text(body, 'name', { required: true, max: 80 });
    const workspaceType = oneOf(body, 'workspaceType', ['team', 'creator'], { required: true });
    const description = text(body, 'description', { max: 500 });
    const avatarBlobHash = avatarHash(ctx.store, user, body);
    const max = ctx.store.config.maxFreeCreations;
    if (max > 0 && ownedTeams(ctx.store, user.id) >= max) {
      throw new HttpError(403, 'TEAM_QUOTA_EXCEEDED', '免费团队数量已达上限，更多团队即将开放');
    }
    const ws = createWorkspaceRecord(ctx.store, {
      workspaceType,
      name,
      description: description || null,
      avatarBlobHash,
      ownerId: user.id,
    });
    return json(toWorkspace(ws, user.id), 201);
  });

  router.add('GET', '/v1/workspaces/team-quota', (ctx) => {
    const user = requireUser(ctx);
    return json({ maxFreeCreations: ctx.store.config.maxFreeCreations, ownedTeams: ownedTeams(ctx.store, user.id) });
  });

  router.add('PATCH', '/v1/workspaces/{workspaceId}', (ctx) => {
    const { ws, user } = requireMembership(ctx, ctx.params.workspaceId, ['owner', 'admin']);
    const body = requireObject(parseJsonBody(ctx.body));
    const name = text(body, 'name', { max: 80 });
    if (name === '') throw badRequest('空间名称不能为空', { field: 'name' });
    const description = text(body, 'description', { max: 500 });
    const avatar = avatarHash(ctx.store, user, body);
    if (name !== undefined && name !== null) ws.name = name;
    if (description !== undefined) ws.description = description || null;
    if (avatar !== undefined) ws.avatarBlobHash = avatar;
    ws.updatedAt = ctx.store.nowIso();
    return json(toWorkspace(ws, user.id));
  });

  router.add('DELETE', '/v1/workspaces/{workspaceId}', (ctx) => {
    const { ws } = requireMembership(ctx, ctx.params.workspaceId, ['owner']);
    if (ws.isDefault || ws.workspaceType === 'personal') throw forbidden('默认空间不能解散');
    deleteWorkspaceRecord(ctx.store, ws);
    return noContent();
  });

  router.add('GET', '/v1/workspaces/{workspaceId}/avatar', (ctx) => {
    const { ws } = requireMembership(ctx, ctx.params.workspaceId);
    const data = ws.avatarBlobHash && ctx.store.getBlob(ws.avatarBlobHash);
    if (!data) throw new HttpError(404, 'AVATAR_NOT_FOUND', '空间头像不存在');
    return { ...bytes(data, sniffImageType(data)), headers: { 'Cache-Control': 'no-store' } };
  });

  router.add('GET', '/v1/workspaces/{workspaceId}/members', (ctx) => {
    const { ws } = requireMembership(ctx, ctx.params.workspaceId);
    const members = Object.entries(ws.members)
      .map(([userId, m]) => ({ user: ctx.store.state.users[userId], m }))
      .filter(({ user }) => user)
      .sort((a, b) => (a.m.role === 'owner' ? -1 : b.m.role === 'owner' ? 1 : a.m.joinedAt.localeCompare(b.m.joinedAt)))
      .map(({ user, m }) => toMember(user, m));
    return json(members);
  });

  router.add('PATCH', '/v1/workspaces/{workspaceId}/members/{userId}', (ctx) => {
    const { ws, user, role } = requireMembership(ctx, ctx.params.workspaceId, ['owner', 'admin']);
    const body = requireObject(parseJsonBody(ctx.body));
    const newRole = oneOf(body, 'role', ['admin', 'member', 'viewer'], { required: true });
    const target = ws.members[ctx.params.userId];
    if (!target) throw new HttpError(404, 'MEMBER_NOT_FOUND', '该成员不在空间中');
    if (ctx.params.userId === user.id || !mayManage(role, target.role)) throw forbidden();
    if (role === 'admin' && newRole === 'admin') throw forbidden('管理员不能授予管理员角色');
    target.role = newRole;
    ws.updatedAt = ctx.store.nowIso();
    return noContent();
  });

  router.add('DELETE', '/v1/workspaces/{workspaceId}/members/{userId}', (ctx) => {
    const { ws, user, role } = requireMembership(ctx, ctx.params.workspaceId, ['owner', 'admin']);
    const target = ws.members[ctx.params.userId];
    if (!target) throw new HttpError(404, 'MEMBER_NOT_FOUND', '该成员不在空间中');
    if (ctx.params.userId === user.id || !mayManage(role, target.role)) throw forbidden();
    delete ws.members[ctx.params.userId];
    ws.updatedAt = ctx.store.nowIso();
    return noContent();
  });

  router.add('POST', '/v1/workspaces/{workspaceId}/transfer-ownership', (ctx) => {
    const { ws, user } = requireMembership(ctx, ctx.params.workspaceId, ['owner']);
    if (ws.isDefault || ws.workspaceType === 'personal') throw forbidden('默认空间不能转让所有权');
    const body = requireObject(parseJsonBody(ctx.body));
    const targetId = text(body, 'userId', { required: true });
    if (targetId === user.id) throw badRequest('不能把所有权转让给自己');
    if (!ws.members[targetId]) throw new HttpError(404, 'MEMBER_NOT_FOUND', '该成员不在空间中');
    ws.members[targetId].role = 'owner';
    ws.members[user.id].role = 'admin';
    ws.ownerUserId = targetId;
    ws.updatedAt = ctx.store.nowIso();
    return noContent();
  });

  router.add('POST', '/v1/workspaces/{workspaceId}/leave', (ctx) => {
    const { ws, user, role } = requireMembership(ctx, ctx.params.workspaceId);
    if (ws.workspaceType === 'personal') throw forbidden('不能退出个人空间');
    if (role === 'owner') throw new HttpError(409, 'OWNER_MUST_TRANSFER', '所有者需要先转让所有权');
    delete ws.members[user.id];
    ws.updatedAt = ctx.store.nowIso();
    return noContent();
  });

  router.add('GET', '/v1/workspaces/{workspaceId}/invite-link', (ctx) => {
    const { ws } = requireMembership(ctx, ctx.params.workspaceId, ['owner', 'admin']);
    const inv = activeInvitation(ctx.store, ws.id);
    return inv ? json(toInvite(inv)) : noContent();
  });

  router.add('POST', '/v1/workspaces/{workspaceId}/invite-code', (ctx) => {
    const { ws, user, role } = requireMembership(ctx, ctx.params.workspaceId, ['owner', 'admin']);
    if (ws.workspaceType === 'personal') throw forbidden('个人空间不能邀请成员');
    const body = requireObject(parseJsonBody(ctx.body));
    const inviteRole = oneOf(body, 'role', ['admin', 'member', 'viewer'], { required: true });
    if (inviteRole === 'admin' && role !== 'owner') throw forbidden('只有所有者可以邀请管理员');
    const inv = createInvitation(ctx.store, { ws, role: inviteRole, createdBy: user.id, origin: ctx.origin });
    return json(toInvite(inv), 201);
  });

  router.add('DELETE', '/v1/workspaces/{workspaceId}/invite-link/{invitationId}', (ctx) => {
    const { ws } = requireMembership(ctx, ctx.params.workspaceId, ['owner', 'admin']);
    const inv = ctx.store.state.invitations[ctx.params.invitationId];
    if (!inv || inv.workspaceId !== ws.id) throw new HttpError(404, 'INVITATION_NOT_FOUND', '邀请不存在');
    if (!inv.endedAt) inv.endedAt = ctx.store.nowIso();
    return noContent();
  });

  router.add('POST', '/v1/invite-code/join', (ctx) => {
    const user = requireUser(ctx);
    const body = requireObject(parseJsonBody(ctx.body));
    const code = text(body, 'code', { required: true, max: 40 })
      .toUpperCase()
      .replace(/[\s_-]/g, '');
    const now = ctx.store.now();
    const inv = Object.values(ctx.store.state.invitations).find(
      (i) => i.code === code && !i.endedAt && Date.parse(i.expiresAt) > now,
    );
    const ws = inv && ctx.store.state.workspaces[inv.workspaceId];
    if (!ws) throw new HttpError(400, 'INVALID_INVITE_CODE', '邀请码无效或已过期');
    let joined = false;
    if (!ws.members[user.id]) {
      ws.members[user.id] = { role: inv.role, joinedAt: ctx.store.nowIso() };
      ws.updatedAt = ctx.store.nowIso();
      joined = true;
    }
    return json({ workspace: toWorkspace(ws, user.id), joined });
  });
}

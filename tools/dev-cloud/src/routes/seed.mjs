// The seed document of POST /__dev/seed (README.md describes its shape) and
// the preset avatars a fresh service starts with.

import { deflateSync } from 'node:zlib';
import { HttpError, badRequest } from '../http.mjs';
import { buildManifest } from '../records.mjs';
import { newId, sha256Hex } from '../store.mjs';
import { createUser, findUser } from './auth.mjs';
import { addVersion, createSkillRecord } from './skills.mjs';
import { ROLES, createInvitation, createWorkspaceRecord, personalWorkspaceOf } from './workspaces.mjs';

export const CONFIG_KEYS = [
  'accessTokenTtlSeconds',
  'refreshTokenTtlSeconds',
  'verificationCodeTtlSeconds',
  'verificationRetryAfterSeconds',
  'deviceFlowIntervalSeconds',
  'deviceFlowExpiresInSeconds',
  'githubVerificationUri',
  'publicUrl',
  'invitationTtlSeconds',
  'installPromptTtlSeconds',
  'uploadSessionTtlSeconds',
  'maxFreeCreations',
  'maxManifestFiles',
  'maxManifestBytes',
  'maxBlobBytes',
  'reviewRetryAfterSeconds',
  'runtimeConfig',
  'systemPhase',
  'recognizeAnswer',
  'recognizeAnswersByImage',
];

export function applyConfig(store, changes) {
  if (changes === null || typeof changes !== 'object' || Array.isArray(changes)) {
    throw badRequest('config 必须是 JSON 对象');
  }
  const entries = Object.entries(changes);
  for (const [key, value] of entries) {
    if (!CONFIG_KEYS.includes(key)) throw badRequest(`未知的配置项：${key}`);
    if (typeof store.config[key] === 'number' && !(Number.isFinite(value) && value >= 0)) {
      throw badRequest(`配置项 ${key} 必须是非负数`);
    }
    if (
      key === 'recognizeAnswersByImage' &&
      (value === null || typeof value !== 'object' || Array.isArray(value) || Object.keys(value).some((h) => !/^[0-9a-f]{64}$/.test(h)))
    ) {
      throw badRequest(`配置项 ${key} 必须是以图片 SHA-256 为键的对象`);
    }
  }
  for (const [key, value] of entries) store.config[key] = value;
  return store.config;
}

function blobOf(store, spec, what) {
  let data;
  if (typeof spec?.text === 'string') data = Buffer.from(spec.text, 'utf8');
  else if (typeof spec?.base64 === 'string') data = Buffer.from(spec.base64, 'base64');
  else throw badRequest(`${what} 需要 text 或 base64`);
  return store.putBlob(sha256Hex(data), data);
}

// A picture field of a seeded record: a text as it stands, or a blob given
// as { text | base64 } stored and named "blob:<sha256>".
function mediaOf(store, value, what) {
  if (value === undefined || value === null || typeof value === 'string') return value;
  return `blob:${blobOf(store, value, what)}`;
}

function userRef(store, ref, what) {
  const user =
    store.state.users[ref] ??
    (typeof ref === 'string' ? findUser(store, { email: ref, phone: ref, githubLogin: ref }) : undefined);
  if (!user) throw badRequest(`${what} 引用了不存在的用户：${ref}`);
  return user;
}

function workspaceRef(store, ref, what) {
  if (typeof ref === 'string' && ref.startsWith('personal:')) {
    const ws = personalWorkspaceOf(store, userRef(store, ref.slice(9), what).id);
    if (ws) return ws;
  }
  const ws = store.state.workspaces[ref];
  if (!ws) throw badRequest(`${what} 引用了不存在的空间：${ref}`);
  return ws;
}

function list(doc, key) {
  const value = doc[key] ?? [];
  if (!Array.isArray(value)) throw badRequest(`seed.${key} 必须是列表`);
  return value;
}

export function applySeed(store, doc, origin) {
  if (doc === null || typeof doc !== 'object' || Array.isArray(doc)) throw badRequest('seed 必须是 JSON 对象');
  const out = { users: [], workspaces: [], skills: [], blobs: [], systemAssets: [] };
  if (doc.config) applyConfig(store, doc.config);

  for (const b of list(doc, 'blobs')) out.blobs.push(blobOf(store, b, 'blobs[]'));

  for (const a of list(doc, 'systemAssets')) {
    if (typeof a.key !== 'string' || !a.key) throw badRequest('systemAssets[] 需要 key');
    const asset = { id: a.id ?? newId(), key: a.key, type: a.type ?? 'user_avatar', blobHash: blobOf(store, a, 'systemAssets[]') };
    store.state.systemAssets[asset.id] = asset;
    out.systemAssets.push({ id: asset.id, key: asset.key, blobRef: `blob:${asset.blobHash}` });
  }

  for (const u of list(doc, 'users')) {
    if (!u.email && !u.phone && !u.githubLogin) throw badRequest('users[] 需要 email、phone 或 githubLogin');
    if (u.id && store.state.users[u.id]) throw new HttpError(409, 'CONFLICT', `用户已存在：${u.id}`);
    if (findUser(store, u)) throw new HttpError(409, 'CONFLICT', `用户已存在：${u.email ?? u.phone ?? u.githubLogin}`);
    const user = createUser(store, {
      ...u,
      email: u.email?.toLowerCase(),
      avatarUrl: mediaOf(store, u.avatarUrl, 'users[].avatarUrl'),
    });
    out.users.push({
      id: user.id,
      email: user.email,
      phone: user.phone,
      githubLogin: user.githubLogin,
      personalWorkspaceId: personalWorkspaceOf(store, user.id).id,
    });
  }

  for (const w of list(doc, 'workspaces')) {
    if (!['team', 'creator'].includes(w.workspaceType ?? 'team')) throw badRequest('workspaces[].workspaceType 只能是 team 或 creator');
    if (typeof w.name !== 'string' || !w.name.trim()) throw badRequest('workspaces[] 需要 name');
    if (w.id && store.state.workspaces[w.id]) throw new HttpError(409, 'CONFLICT', `空间已存在：${w.id}`);
    const owner = userRef(store, w.owner, 'workspaces[].owner');
    const avatar = w.avatar ? blobOf(store, w.avatar, 'workspaces[].avatar') : null;
    const ws = createWorkspaceRecord(store, {
      id: w.id,
      workspaceType: w.workspaceType ?? 'team',
      name: w.name.trim(),
      description: w.description,
      avatarBlobHash: avatar,
      ownerId: owner.id,
      isDefault: w.isDefault,
    });
    for (const m of w.members ?? []) {
      const member = userRef(store, m.user, 'workspaces[].members[].user');
      if (!ROLES.includes(m.role ?? 'member') || m.role === 'owner') throw badRequest('members[].role 只能是 admin、member 或 viewer');
      ws.members[member.id] = { role: m.role ?? 'member', joinedAt: store.nowIso() };
    }
    let invitation;
    if (w.invitation) {
      if (w.invitation.code !== undefined && !/^[0-9ABCDEFGHJKMNPQRSTVWXYZ]{6}$/.test(w.invitation.code)) {
        throw badRequest('invitation.code 必须是 6 位邀请码');
      }
      invitation = createInvitation(store, {
        ws,
        role: w.invitation.role ?? 'member',
        createdBy: w.invitation.createdBy ? userRef(store, w.invitation.createdBy, 'invitation.createdBy').id : owner.id,
        origin,
        code: w.invitation.code,
      });
    }
    out.workspaces.push({ id: ws.id, name: ws.name, invitationCode: invitation?.code });
  }

  for (const s of list(doc, 'skills')) {
    const ws = workspaceRef(store, s.workspace, 'skills[].workspace');
    const creator = s.createdBy ? userRef(store, s.createdBy, 'skills[].createdBy') : store.state.users[ws.ownerUserId];
    if (typeof s.name !== 'string' || !s.name.trim()) throw badRequest('skills[] 需要 name');
    const slug = s.slug ?? s.name.trim().toLowerCase().replace(/[^a-z0-9._]+/g, '-').replace(/^[-.]+|[-.]+$/g, '');
    if (!slug || Object.values(store.state.skills).some((k) => k.workspaceId === ws.id && k.slug === slug)) {
      throw new HttpError(409, 'SLUG_CONFLICT', `技能标识无效或已被占用：${slug}`);
    }
    const skill = createSkillRecord(store, {
      id: s.id,
      workspaceId: ws.id,
      userId: creator.id,
      slug,
      name: s.name.trim(),
      description: s.description,
      icon: mediaOf(store, s.icon, 'skills[].icon'),
      cover: mediaOf(store, s.cover, 'skills[].cover'),
      displayStyle: s.displayStyle,
      iconTone: s.iconTone,
      tags: s.tags,
      sourceKind: s.source?.kind,
      sourceKey: s.source?.key,
      sourceUrl: s.source?.url,
      sourceMeta: s.source?.meta,
      importChannel: s.source?.channel,
    });
    const versions = [];
    for (const v of s.versions ?? []) {
      if (!Array.isArray(v.files)) throw badRequest('versions[].files 必须是列表');
      const entries = v.files.map((f) => {
        if (typeof f.path !== 'string' || !f.path) throw badRequest('files[] 需要 path');
        const hash = blobOf(store, f, `files[${f.path}]`);
        return { path: f.path, data: store.getBlob(hash), executable: f.executable };
      });
      const manifest = buildManifest(slug, entries);
      const version = addVersion(store, {
        skill,
        user: creator,
        manifest,
        versionNo: v.versionNo ?? '1.0.0',
        releaseNotes: v.releaseNotes,
        baseVersionId: skill.latestVersionId,
        moderation:
          v.moderationStatus === 'pending'
            ? { pendingPolls: v.pendingPolls ?? 0, outcome: v.outcome ?? 'approved', labels: v.labels ?? [] }
            : null,
      });
      if (v.moderationStatus === 'rejected') {
        version.moderationStatus = 'rejected';
        version.review = { labels: v.labels ?? [] };
      }
      const { id, versionNo, contentHash, moderationStatus } = version;
      versions.push({ id, versionNo, contentHash, moderationStatus });
    }
    out.skills.push({ id: skill.id, slug, workspaceId: ws.id, latestVersionId: skill.latestVersionId, versions });
  }
  return out;
}

// A solid square PNG, for the preset avatars.
function solidPng(size, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;
  header[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: size }, () => [r, g, b]).flat())]);
  const pixels = Buffer.concat(Array.from({ length: size }, () => row));
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(pixels)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const PRESET_AVATAR_COLOURS = [
  [84, 95, 254],
  [241, 111, 51],
  [168, 191, 85],
  [107, 61, 245],
];

// Gives a service without system assets its four preset avatars.
export function ensurePresetAvatars(store) {
  if (Object.keys(store.state.systemAssets).length > 0) return;
  PRESET_AVATAR_COLOURS.forEach((colour, i) => {
    const data = solidPng(96, colour);
    const hash = store.putBlob(sha256Hex(data), data);
    const id = newId();
    store.state.systemAssets[id] = { id, key: `avatar-${String(i + 1).padStart(2, '0')}`, type: 'user_avatar', blobHash: hash };
  });
}

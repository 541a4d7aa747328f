// Accounts and sign-in: verification codes (answered with `developmentCode`),
// the GitHub device flow (completed through the admin surface's approve
// call), token refresh and revoke, the user name and the avatar.

import { randomInt } from 'node:crypto';
import {
  HttpError,
  SHA256_HEX,
  badRequest,
  bytes,
  json,
  noContent,
  oneOf,
  parseJsonBody,
  requireObject,
  sniffImageType,
  text,
} from '../http.mjs';
import { mayReadBlob } from '../blobAccess.mjs';
import { toUser } from '../records.mjs';
import { issueSession, refreshSession, requireUser, revokeSession } from '../session.mjs';
import { newId, newToken, sha256Hex } from '../store.mjs';
import { createWorkspaceRecord } from './workspaces.mjs';

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const PHONE = /^\+[1-9]\d{7,14}$/;
const MAX_CODE_ATTEMPTS = 5;
const USER_CODE_ALPHABET = 'BCDFGHJKLMNPQRSTVWXZ';

export function findUser(store, { email, phone, githubLogin }) {
  return Object.values(store.state.users).find(
    (u) =>
      (email && u.email === email) ||
      (phone && u.phone === phone) ||
      (githubLogin && u.githubLogin?.toLowerCase() === githubLogin.toLowerCase()),
  );
}

// A new account with its personal space (the account's default space).
export function createUser(store, fields) {
  const user = {
    id: fields.id ?? newId(),
    username: fields.username ?? null,
    email: fields.email ?? null,
    phone: fields.phone ?? null,
    githubLogin: fields.githubLogin ?? null,
    avatarUrl: fields.avatarUrl ?? null,
    createdAt: store.nowIso(),
  };
  store.state.users[user.id] = user;
  createWorkspaceRecord(store, {
    id: fields.personalWorkspaceId,
    workspaceType: 'personal',
    name: '个人空间',
    ownerId: user.id,
    isDefault: true,
  });
  return user;
}

function normaliseTarget(channel, raw) {
  if (channel === 'email') {
    const email = raw.trim().toLowerCase();
    if (!EMAIL.test(email)) throw badRequest('请输入有效的邮箱地址', { field: 'target' });
    return email;
  }
  const phone = raw.replace(/[\s()-]/g, '');
  if (!PHONE.test(phone)) throw badRequest('请输入包含国家或地区码的手机号', { field: 'target' });
  return phone;
}

function userCode() {
  let code = '';
  for (let i = 0; i < 8; i += 1) code += USER_CODE_ALPHABET[randomInt(USER_CODE_ALPHABET.length)];
  return `${code.slice(0, 4)}-${code.slice(4)}`;
}

// Approves (or denies) a pending device flow, found by its user code or,
// without one, the newest pending flow. Signs in (or creates) the GitHub
// account given by `githubLogin`.
export function approveDeviceFlow(store, { userCode: code, githubLogin, email, username, deny }) {
  const pending = Object.values(store.state.deviceFlows)
    .filter((f) => f.status === 'pending' && f.expiresAt > store.now())
    .sort((a, b) => b.createdAt - a.createdAt);
  const wanted = typeof code === 'string' ? code.trim().toUpperCase() : undefined;
  const flow = wanted ? pending.find((f) => f.userCode === wanted) : pending[0];
  if (!flow) throw new HttpError(404, 'DEVICE_FLOW_NOT_FOUND', '没有等待授权的 GitHub 登录');
  if (deny) {
    flow.status = 'denied';
    return { userCode: flow.userCode, status: 'denied' };
  }
  const login = githubLogin ?? 'dev-octocat';
  if (typeof login !== 'string' || !/^[A-Za-z0-9-]{1,39}$/.test(login)) {
    throw badRequest('githubLogin 无效');
  }
  const user = findUser(store, { githubLogin: login }) ?? createUser(store, { githubLogin: login, email, username });
  flow.status = 'approved';
  flow.userId = user.id;
  return { userCode: flow.userCode, status: 'approved', userId: user.id };
}

export function register(router) {
  router.add('POST', '/v1/auth/verification-code', (ctx) => {
    const body = requireObject(parseJsonBody(ctx.body));
    const channel = oneOf(body, 'channel', ['phone', 'email'], { required: true });
    const target = normaliseTarget(channel, text(body, 'target', { required: true, max: 254 }));
    const code = String(randomInt(1000000)).padStart(6, '0');
    ctx.store.state.verificationCodes[`${channel}:${target}`] = {
      codeHash: sha256Hex(code),
      expiresAt: ctx.store.now() + ctx.store.config.verificationCodeTtlSeconds * 1000,
      attempts: 0,
    };
    return json({ retryAfterSeconds: ctx.store.config.verificationRetryAfterSeconds, developmentCode: code });
  });

  router.add('POST', '/v1/auth/verification-session', (ctx) => {
    const body = requireObject(parseJsonBody(ctx.body));
    const channel = oneOf(body, 'channel', ['phone', 'email'], { required: true });
    const target = normaliseTarget(channel, text(body, 'target', { required: true, max: 254 }));
    const code = text(body, 'code', { required: true, max: 16 });
    const key = `${channel}:${target}`;
    const entry = ctx.store.state.verificationCodes[key];
    if (!entry || entry.expiresAt <= ctx.store.now() || entry.attempts >= MAX_CODE_ATTEMPTS) {
      delete ctx.store.state.verificationCodes[key];
      throw new HttpError(400, 'INVALID_CODE', '验证码错误或已过期');
    }
    if (entry.codeHash !== sha256Hex(code)) {
      entry.attempts += 1;
      throw new HttpError(400, 'INVALID_CODE', '验证码错误或已过期');
    }
    delete ctx.store.state.verificationCodes[key];
    const who = channel === 'email' ? { email: target } : { phone: target };
    const user = findUser(ctx.store, who) ?? createUser(ctx.store, who);
    return json(issueSession(ctx.store, user));
  });

  router.add('POST', '/v1/auth/github/device', (ctx) => {
    const deviceCode = newToken('dc');
    const flow = {
      id: newId(),
      deviceCodeHash: sha256Hex(deviceCode),
      userCode: userCode(),
      status: 'pending',
      createdAt: ctx.store.now(),
      expiresAt: ctx.store.now() + ctx.store.config.deviceFlowExpiresInSeconds * 1000,
    };
    ctx.store.state.deviceFlows[flow.id] = flow;
    return json({
      deviceCode,
      userCode: flow.userCode,
      verificationUri: ctx.store.config.githubVerificationUri ?? `${ctx.origin}/__dev/device`,
      interval: ctx.store.config.deviceFlowIntervalSeconds,
      expiresIn: ctx.store.config.deviceFlowExpiresInSeconds,
    });
  });

  router.add('POST', '/v1/auth/github/device/session', (ctx) => {
    const body = requireObject(parseJsonBody(ctx.body));
    const deviceCode = text(body, 'deviceCode', { required: true, max: 200 });
    const hash = sha256Hex(deviceCode);
    const flow = Object.values(ctx.store.state.deviceFlows).find((f) => f.deviceCodeHash === hash);
    if (!flow || flow.status === 'consumed') {
      throw new HttpError(400, 'INVALID_DEVICE_CODE', 'GitHub 登录请求无效，请重新发起登录');
    }
    if (flow.expiresAt <= ctx.store.now()) {
      throw new HttpError(400, 'DEVICE_CODE_EXPIRED', 'GitHub 授权已过期，请重新发起登录');
    }
    if (flow.status === 'denied') throw new HttpError(400, 'ACCESS_DENIED', 'GitHub 授权已被拒绝');
    if (flow.status === 'pending') {
      return json({ status: 'pending', retryAfterSeconds: ctx.store.config.deviceFlowIntervalSeconds });
    }
    const user = ctx.store.state.users[flow.userId];
    flow.status = 'consumed';
    return json({ status: 'complete', session: issueSession(ctx.store, user) });
  });

  router.add('POST', '/v1/auth/refresh', (ctx) => {
    const body = requireObject(parseJsonBody(ctx.body));
    const token = body.refreshToken;
    if (typeof token !== 'string' || !token) {
      throw new HttpError(400, 'VALIDATION_ERROR', '缺少字段 refreshToken');
    }
    return json(refreshSession(ctx.store, token));
  });

  router.add('POST', '/v1/auth/revoke', (ctx) => {
    const body = requireObject(parseJsonBody(ctx.body));
    if (typeof body.refreshToken === 'string') revokeSession(ctx.store, body.refreshToken);
    return noContent();
  });

  router.add('PATCH', '/v1/auth/me/username', (ctx) => {
    const user = requireUser(ctx);
    const body = requireObject(parseJsonBody(ctx.body));
    const username = text(body, 'username', { required: true, max: 64 }).replace(/\s+/g, ' ');
    if ([...username].length > 32) throw badRequest('用户名最多 32 个字符', { field: 'username' });
    user.username = username;
    return json(toUser(user));
  });

  router.add('PATCH', '/v1/auth/me/avatar', (ctx) => {
    const user = requireUser(ctx);
    const body = requireObject(parseJsonBody(ctx.body));
    const avatarUrl = text(body, 'avatarUrl', { max: 2048 });
    if (!avatarUrl) {
      user.avatarUrl = null;
      return json(toUser(user));
    }
    if (avatarUrl.startsWith('blob:')) {
      const hash = avatarUrl.slice(5);
      if (!SHA256_HEX.test(hash) || !mayReadBlob(ctx.store, user.id, hash)) {
        throw badRequest('头像图片尚未上传', { field: 'avatarUrl' });
      }
    } else if (avatarUrl.startsWith('local:')) {
      throw badRequest('本机图片引用不能写入云端', { field: 'avatarUrl' });
    } else if (!/^https?:\/\//i.test(avatarUrl)) {
      const known = Object.values(ctx.store.state.systemAssets).some(
        (a) => a.key === avatarUrl || `blob:${a.blobHash}` === avatarUrl,
      );
      if (!known) throw badRequest('未知的系统头像', { field: 'avatarUrl' });
    }
    user.avatarUrl = avatarUrl;
    return json(toUser(user));
  });

  router.add('GET', '/v1/users/{userId}/avatar', (ctx) => {
    requireUser(ctx);
    const user = ctx.store.state.users[ctx.params.userId];
    const ref = user?.avatarUrl;
    let data;
    if (ref?.startsWith('blob:')) data = ctx.store.getBlob(ref.slice(5));
    if (!data) throw new HttpError(404, 'AVATAR_NOT_FOUND', '头像不存在');
    return { ...bytes(data, sniffImageType(data)), headers: { 'Cache-Control': 'no-store' } };
  });
}

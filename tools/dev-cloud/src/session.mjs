// Access and refresh tokens. The store keeps only their SHA-256, never the
// tokens themselves. An access token lives `accessTokenTtlSeconds` on the
// service clock; a refresh token is single-use: refreshing rotates it, and a
// rotated or revoked one is refused from then on.

import { HttpError } from './http.mjs';
import { toUser } from './records.mjs';
import { newId, newToken, sha256Hex } from './store.mjs';

export function issueSession(store, user, familyId = newId()) {
  const now = store.now();
  const accessToken = newToken('at');
  const refreshToken = newToken('rt');
  const accessExpiresAt = now + store.config.accessTokenTtlSeconds * 1000;
  store.state.accessTokens[sha256Hex(accessToken)] = {
    userId: user.id,
    familyId,
    expiresAt: accessExpiresAt,
  };
  store.state.refreshTokens[sha256Hex(refreshToken)] = {
    userId: user.id,
    familyId,
    status: 'active',
    createdAt: now,
    expiresAt: now + store.config.refreshTokenTtlSeconds * 1000,
  };
  prune(store);
  return {
    accessToken,
    refreshToken,
    expiresAt: new Date(accessExpiresAt).toISOString(),
    user: toUser(user),
  };
}

// Rotates a refresh token into a new session; refuses an unknown, rotated,
// revoked or expired one with 401.
export function refreshSession(store, refreshToken) {
  const record = store.state.refreshTokens[sha256Hex(refreshToken)];
  const user = record && store.state.users[record.userId];
  if (!record || !user || record.status !== 'active' || record.expiresAt <= store.now()) {
    throw new HttpError(401, 'INVALID_REFRESH_TOKEN', '登录已失效，请重新登录');
  }
  record.status = 'rotated';
  record.rotatedAt = store.now();
  return issueSession(store, user, record.familyId);
}

// Ends the session a refresh token belongs to: the token and every access
// token of its family stop working. Unknown tokens change nothing.
export function revokeSession(store, refreshToken) {
  const record = store.state.refreshTokens[sha256Hex(refreshToken)];
  if (!record) return;
  for (const r of Object.values(store.state.refreshTokens)) {
    if (r.familyId === record.familyId && r.status === 'active') r.status = 'revoked';
  }
  for (const [hash, a] of Object.entries(store.state.accessTokens)) {
    if (a.familyId === record.familyId) delete store.state.accessTokens[hash];
  }
}

function bearer(ctx) {
  const header = ctx.headers.authorization;
  if (header === undefined) return undefined;
  const m = /^Bearer\s+(\S+)\s*$/i.exec(header);
  return m ? m[1] : '';
}

function userOfToken(ctx, token) {
  const record = token ? ctx.store.state.accessTokens[sha256Hex(token)] : undefined;
  if (!record) throw new HttpError(401, 'UNAUTHORIZED', '未登录或登录已失效');
  if (record.expiresAt <= ctx.store.now()) {
    throw new HttpError(401, 'TOKEN_EXPIRED', '登录已过期，请重新登录');
  }
  const user = ctx.store.state.users[record.userId];
  if (!user) throw new HttpError(401, 'UNAUTHORIZED', '未登录或登录已失效');
  return user;
}

// The signed-in user of a request; 401 without a valid bearer token.
export function requireUser(ctx) {
  if (!ctx.user) ctx.user = userOfToken(ctx, bearer(ctx));
  return ctx.user;
}

// The user when the request carries a bearer token, else null; a token that
// is sent but not valid is still refused with 401.
export function optionalUser(ctx) {
  const token = bearer(ctx);
  if (token === undefined) return null;
  return requireUser(ctx);
}

// Drops expired access tokens and refresh tokens no longer usable.
function prune(store) {
  const now = store.now();
  for (const [hash, a] of Object.entries(store.state.accessTokens)) {
    if (a.expiresAt <= now) delete store.state.accessTokens[hash];
  }
  for (const [hash, r] of Object.entries(store.state.refreshTokens)) {
    if (r.expiresAt <= now) delete store.state.refreshTokens[hash];
  }
}

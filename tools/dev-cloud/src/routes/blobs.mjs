// The content-addressed blob store and upload sessions. A blob's address is
// the SHA-256 of its bytes: a PUT whose bytes hash to another address is
// refused and stores nothing. Reading a blob, or learning that the service
// holds it, takes the right to read it (blobAccess.mjs); a blob the asking
// account may not read is answered as one the service does not hold.

import {
  HttpError,
  SHA256_HEX,
  badRequest,
  bytes,
  json,
  noContent,
  parseJsonBody,
  requireObject,
  text,
} from '../http.mjs';
import { mayReadBlob } from '../blobAccess.mjs';
import { requireUser } from '../session.mjs';
import { newId, sha256Hex } from '../store.mjs';
import { WRITER_ROLES, requireMembership } from './workspaces.mjs';

function blobHash(ctx) {
  const hash = ctx.params.sha256;
  if (!SHA256_HEX.test(hash)) {
    throw new HttpError(400, 'INVALID_BLOB_HASH', 'Blob 地址必须是 64 位小写十六进制 SHA-256');
  }
  return hash;
}

function requireSession(ctx, sessionId) {
  const user = requireUser(ctx);
  const session = ctx.store.state.uploadSessions[sessionId];
  if (!session || session.userId !== user.id) throw new HttpError(404, 'UPLOAD_SESSION_NOT_FOUND', '上传会话不存在');
  return session;
}

function openSession(ctx, session) {
  if (session.status !== 'open' || session.expiresAt <= ctx.store.now()) {
    throw new HttpError(409, 'UPLOAD_SESSION_CLOSED', '上传会话已结束');
  }
  return session;
}

// A session's uploaded hashes as a set, beside its stored list: a transfer of
// thousands of blobs looks each one up. Made again from the list for a
// session record it has not seen (a reloaded or rolled-back state).
const uploadedSets = new WeakMap();
function uploadedSet(session) {
  let set = uploadedSets.get(session);
  if (!set || set.size !== session.uploaded.length) {
    set = new Set(session.uploaded);
    uploadedSets.set(session, set);
  }
  return set;
}

export function register(router) {
  router.add('PUT', '/v1/blobs/{sha256}', (ctx) => {
    const user = requireUser(ctx);
    const hash = blobHash(ctx);
    const sessionId = ctx.query.get('session_id');
    const session = sessionId ? openSession(ctx, requireSession(ctx, sessionId)) : undefined;
    if (ctx.body.length > ctx.store.config.maxBlobBytes) {
      throw new HttpError(413, 'BLOB_TOO_LARGE', 'Blob 超过大小上限', { limit: ctx.store.config.maxBlobBytes });
    }
    const actual = sha256Hex(ctx.body);
    if (actual !== hash) {
      throw new HttpError(400, 'BLOB_HASH_MISMATCH', '内容校验失败：SHA-256 与地址不一致', { expected: hash, actual });
    }
    ctx.store.putBlob(hash, ctx.body, user.id);
    const uploaded = session && uploadedSet(session);
    if (uploaded && !uploaded.has(hash)) {
      uploaded.add(hash);
      session.uploaded.push(hash);
    }
    return noContent();
  });

  router.add('GET', '/v1/blobs/{sha256}', (ctx) => {
    const user = requireUser(ctx);
    const hash = blobHash(ctx);
    const data = mayReadBlob(ctx.store, user.id, hash) ? ctx.store.getBlob(hash) : undefined;
    if (!data) throw new HttpError(404, 'BLOB_NOT_FOUND', 'Blob 不存在');
    return bytes(data);
  });

  router.add('POST', '/v1/upload-sessions', (ctx) => {
    const user = requireUser(ctx);
    const body = requireObject(parseJsonBody(ctx.body));
    const workspaceId = text(body, 'workspace_id', { required: true, max: 100 });
    requireMembership(ctx, workspaceId, WRITER_ROLES);
    const idempotencyKey = text(body, 'idempotency_key', { max: 300 }) ?? null;
    if (!Array.isArray(body.manifest)) throw badRequest('manifest 必须是列表', { field: 'manifest' });
    const files = body.manifest.map((f) => {
      if (!f || !SHA256_HEX.test(f.hash ?? '') || !Number.isSafeInteger(f.size) || f.size < 0 || typeof f.path !== 'string') {
        throw badRequest('manifest 中有无效的文件条目', { field: 'manifest' });
      }
      return { hash: f.hash, size: f.size, path: f.path };
    });
    const now = ctx.store.now();
    let session =
      idempotencyKey &&
      Object.values(ctx.store.state.uploadSessions).find(
        (s) => s.userId === user.id && s.idempotencyKey === idempotencyKey && s.status === 'open' && s.expiresAt > now,
      );
    if (!session) {
      session = {
        id: newId(),
        userId: user.id,
        workspaceId,
        idempotencyKey,
        files,
        uploaded: [],
        status: 'open',
        createdAt: now,
        expiresAt: now + ctx.store.config.uploadSessionTtlSeconds * 1000,
      };
      ctx.store.state.uploadSessions[session.id] = session;
    }
    const held = new Set([...new Set(files.map((f) => f.hash))].filter((h) => mayReadBlob(ctx.store, user.id, h)));
    return json({ session_id: session.id, needs_upload: files.some((f) => !held.has(f.hash)), skipped: [...held] }, 201);
  });

  router.add('POST', '/v1/upload-sessions/{sessionId}/complete', (ctx) => {
    const session = requireSession(ctx, ctx.params.sessionId);
    if (session.status === 'completed') return noContent();
    openSession(ctx, session);
    const missing = session.files.filter((f) => !mayReadBlob(ctx.store, session.userId, f.hash)).map((f) => f.path);
    if (missing.length > 0) {
      throw new HttpError(400, 'BLOBS_MISSING', '有文件内容尚未上传', { files: missing.slice(0, 100) });
    }
    session.status = 'completed';
    session.completedAt = ctx.store.now();
    return noContent();
  });

  router.add('DELETE', '/v1/upload-sessions/{sessionId}', (ctx) => {
    const session = requireSession(ctx, ctx.params.sessionId);
    if (session.status === 'open') session.status = 'cancelled';
    return noContent();
  });
}

// Service and system operations: the client runtime configuration, the
// system phase, system assets (the preset avatars), telemetry batches, error
// reports and screenshot recognition.

import { HttpError, badRequest, bytes, json, noContent, parseJsonBody, parseMultipart, requireObject, sniffImageType } from '../http.mjs';
import { optionalUser, requireUser } from '../session.mjs';
import { newId, sha256Hex } from '../store.mjs';

const MAX_TELEMETRY_BATCH = 50;
const MAX_RECOGNIZE_IMAGES = 6;
const MAX_RECOGNIZE_BYTES = 8 * 1024 * 1024;

function telemetry(kind) {
  return (ctx) => {
    optionalUser(ctx);
    const body = requireObject(parseJsonBody(ctx.body));
    if (!Array.isArray(body.events)) throw badRequest('events 必须是列表', { field: 'events' });
    if (body.events.length > MAX_TELEMETRY_BATCH) {
      throw new HttpError(413, 'BATCH_TOO_LARGE', `每批最多 ${MAX_TELEMETRY_BATCH} 条事件`, {
        count: body.events.length,
        limit: MAX_TELEMETRY_BATCH,
      });
    }
    if (body.events.some((e) => e === null || typeof e !== 'object' || Array.isArray(e))) {
      throw badRequest('每条事件必须是 JSON 对象', { field: 'events' });
    }
    ctx.store.addTelemetry(kind, body.events);
    return noContent();
  };
}

export function register(router) {
  router.add('GET', '/v1/client/runtime-config', (ctx) => json(ctx.store.config.runtimeConfig));

  router.add('GET', '/v1/system/phase', (ctx) => json(ctx.store.config.systemPhase));

  router.add('GET', '/v1/system-assets', (ctx) => {
    requireUser(ctx);
    const type = ctx.query.get('type');
    const assets = Object.values(ctx.store.state.systemAssets)
      .filter((a) => !type || a.type === type)
      .sort((a, b) => a.key.localeCompare(b.key))
      .map((a) => ({ id: a.id, key: a.key, type: a.type, blobRef: `blob:${a.blobHash}` }));
    return json(assets);
  });

  router.add('GET', '/v1/system-assets/{assetId}/content', (ctx) => {
    requireUser(ctx);
    const asset = ctx.store.state.systemAssets[ctx.params.assetId];
    const data = asset && ctx.store.getBlob(asset.blobHash);
    if (!data) throw new HttpError(404, 'ASSET_NOT_FOUND', '系统资源不存在');
    return { ...bytes(data, sniffImageType(data)), headers: { 'Cache-Control': 'max-age=86400' } };
  });

  router.add('POST', '/v1/telemetry/error-prompts', telemetry('errorPrompts'));
  router.add('POST', '/v1/telemetry/feature-usage', telemetry('featureUsage'));

  router.add('POST', '/v1/client-error-reports', (ctx) => {
    const user = optionalUser(ctx);
    const body = requireObject(parseJsonBody(ctx.body));
    if (body.schema !== 1) throw badRequest('schema 必须是 1', { field: 'schema' });
    requireObject(body.event ?? null, 'event ');
    if (body.recentRequests !== undefined && !Array.isArray(body.recentRequests)) {
      throw badRequest('recentRequests 必须是列表', { field: 'recentRequests' });
    }
    if (typeof body.userNote === 'string' && body.userNote.length > 2000) {
      throw badRequest('userNote 最多 2000 个字符', { field: 'userNote' });
    }
    const reportId = newId();
    ctx.store.state.errorReports[reportId] = {
      id: reportId,
      userId: user?.id ?? null,
      receivedAt: ctx.store.nowIso(),
      report: body,
    };
    return json({ reportId }, 201);
  });

  router.add('POST', '/v1/skill-import/recognize', (ctx) => {
    optionalUser(ctx);
    ctx.dirty = false;
    const parts = parseMultipart(ctx.body, ctx.headers['content-type']);
    const images = parts.filter((p) => p.name === 'images');
    if (images.length === 0) throw badRequest('缺少图片');
    const total = images.reduce((sum, p) => sum + p.data.length, 0);
    if (images.length > MAX_RECOGNIZE_IMAGES || total > MAX_RECOGNIZE_BYTES) {
      throw new HttpError(413, 'PAYLOAD_TOO_LARGE', '图片过大或数量过多', {
        count: images.length,
        limit: MAX_RECOGNIZE_IMAGES,
      });
    }
    if (images.some((p) => sniffImageType(p.data) === 'application/octet-stream')) {
      throw badRequest('只能识别 PNG、JPEG 或 WebP 图片');
    }
    // The answers seeded for these pictures (merged when several have one),
    // else the default answer.
    const hashes = images.map((p) => sha256Hex(p.data));
    if (ctx.recorded) ctx.recorded.images = hashes;
    const byImage = ctx.store.config.recognizeAnswersByImage ?? {};
    const answers = hashes.filter((h) => Object.hasOwn(byImage, h)).map((h) => byImage[h]);
    if (answers.length === 0) return json(ctx.store.config.recognizeAnswer);
    if (answers.length === 1) return json(answers[0]);
    return json({
      candidates: answers.flatMap((a) => a?.candidates ?? []),
      warnings: answers.flatMap((a) => a?.warnings ?? []),
    });
  });
}

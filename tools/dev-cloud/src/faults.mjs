// The fault registry: answers that tests ask for before they send the request
// that should meet them. A fault matches a method, a path pattern ("*" stands
// for one segment, a trailing "/**" for any rest) and optionally the port the
// request came in on; it either answers an error at once, or holds the
// request for `delayMs` first (then answers the error, or serves the request
// normally when no status is given), or cuts the connection unanswered
// (`drop`). Each fault applies `times` times
// (default 1) or, with `always`, until it is cleared. Faults never apply to
// CORS preflights, so that the client sees the faulted answer itself.
//
// The moderation mode is kept here too: versions created while it is set
// wait `pendingPolls` review polls and are then approved or rejected.

import { badRequest } from './http.mjs';

export const PRESETS = {
  'register-404': {
    method: 'POST',
    path: '/v1/devices/register',
    status: 404,
    code: 'NOT_FOUND',
    message: '设备不存在',
  },
  'heartbeat-404': {
    method: 'POST',
    path: '/v1/devices/*/heartbeat',
    status: 404,
    code: 'NOT_FOUND',
    message: '设备不存在',
  },
  'upload-sessions-404': {
    path: '/v1/upload-sessions/**',
    status: 404,
    code: 'NOT_FOUND',
    message: '上传会话服务不可用',
  },
  'create-skill-409': {
    method: 'POST',
    path: '/v1/workspaces/*/skills',
    status: 409,
    code: 'SLUG_CONFLICT',
    message: '该技能标识已被占用',
  },
  'create-workspace-409': {
    method: 'POST',
    path: '/v1/workspaces',
    status: 409,
    code: 'CONFLICT',
    message: '空间创建冲突，请稍后重试',
  },
  'blob-429': {
    path: '/v1/blobs/*',
    status: 429,
    code: 'RATE_LIMITED',
    message: '请求过于频繁，请稍后重试',
    retryAfter: 1,
  },
  'blob-503': {
    path: '/v1/blobs/*',
    status: 503,
    code: 'UNAVAILABLE',
    message: '服务暂时不可用，请稍后重试',
    retryAfter: 1,
  },
  slow: { delayMs: 10000 },
  hang: { delayMs: 24 * 3600 * 1000 },
};

function compilePath(pattern) {
  if (typeof pattern !== 'string' || !pattern.startsWith('/')) {
    throw badRequest('故障的 path 必须以 / 开头');
  }
  let rest = '';
  let body = pattern;
  if (body.endsWith('/**')) {
    body = body.slice(0, -3);
    rest = '(?:/.*)?';
  }
  const source = body
    .split('/')
    .map((s) => (s === '*' ? '[^/]+' : s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')))
    .join('/');
  return new RegExp(`^${source}${rest}/?$`);
}

export class FaultRegistry {
  constructor() {
    this.faults = [];
    this.moderation = null;
    this.nextId = 1;
  }

  // Adds one fault from its description (a preset name under `preset`, with
  // any field overridden); answers the stored fault.
  add(spec) {
    if (spec === null || typeof spec !== 'object') throw badRequest('故障描述必须是 JSON 对象');
    const preset = spec.preset === undefined ? {} : PRESETS[spec.preset];
    if (!preset) throw badRequest(`未知的故障预设：${spec.preset}`);
    const merged = { ...preset, ...spec };
    if (merged.path === undefined) throw badRequest('故障缺少 path');
    if (merged.status === undefined && merged.delayMs === undefined && !merged.drop) {
      throw badRequest('故障需要 status、delayMs 或 drop');
    }
    if (merged.status !== undefined && !(Number.isInteger(merged.status) && merged.status >= 400 && merged.status <= 599)) {
      throw badRequest('故障的 status 必须是 400 到 599 的整数');
    }
    const times = merged.always ? Infinity : (merged.times ?? 1);
    if (!(times === Infinity || (Number.isInteger(times) && times > 0))) {
      throw badRequest('故障的 times 必须是正整数');
    }
    const fault = {
      id: this.nextId++,
      preset: spec.preset,
      method: merged.method?.toUpperCase(),
      path: merged.path,
      regex: compilePath(merged.path),
      port: merged.port,
      status: merged.status,
      code: merged.code === undefined && merged.status ? 'INJECTED_FAULT' : merged.code,
      message: merged.message === undefined && merged.status ? `注入的故障（${merged.status}）` : merged.message,
      emptyBody: Boolean(merged.emptyBody),
      drop: Boolean(merged.drop),
      details: merged.details ?? {},
      retryAfter: merged.retryAfter,
      delayMs: merged.delayMs,
      remaining: times,
      hits: 0,
    };
    this.faults.push(fault);
    return describe(fault);
  }

  // The first fault that matches a request, counted as used; or undefined.
  take(method, path, port) {
    const fault = this.faults.find(
      (f) =>
        f.remaining > 0 &&
        (f.method === undefined || f.method === method) &&
        (f.port === undefined || f.port === port) &&
        f.regex.test(path),
    );
    if (!fault) return undefined;
    fault.remaining -= 1;
    fault.hits += 1;
    if (fault.remaining === 0) this.faults = this.faults.filter((f) => f !== fault);
    return fault;
  }

  setModeration(spec) {
    if (spec === null) {
      this.moderation = null;
      return;
    }
    const pendingPolls = spec.pendingPolls ?? 0;
    if (!Number.isInteger(pendingPolls) || pendingPolls < 0) {
      throw badRequest('moderation.pendingPolls 必须是非负整数');
    }
    if (!['approved', 'rejected'].includes(spec.outcome ?? 'approved')) {
      throw badRequest('moderation.outcome 必须是 approved 或 rejected');
    }
    this.moderation = {
      pendingPolls,
      outcome: spec.outcome ?? 'approved',
      labels: Array.isArray(spec.labels) ? spec.labels.map(String) : [],
      riskLevel: spec.riskLevel,
    };
  }

  clear() {
    this.faults = [];
    this.moderation = null;
  }

  list() {
    return { faults: this.faults.map(describe), moderation: this.moderation };
  }
}

function describe(fault) {
  const { regex, remaining, ...rest } = fault;
  return { ...rest, remaining: remaining === Infinity ? 'always' : remaining };
}

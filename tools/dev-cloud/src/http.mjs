// Request and answer helpers shared by every route: the error value with the
// service's error body, JSON and byte answers, body decoding and the field
// checks of request bodies.

export class HttpError extends Error {
  // status: HTTP status; code: the service's error code; details: extra keys
  // of the error body (labels, files, riskLevel, count, limit, total, ...);
  // headers: extra answer headers (Retry-After).
  constructor(status, code, message, details = {}, headers = {}) {
    super(message);
    this.status = status;
    this.code = code;
    this.details = details;
    this.headers = headers;
  }
}

export const badRequest = (message, details) =>
  new HttpError(400, 'VALIDATION_ERROR', message, details);
export const notFound = (message) => new HttpError(404, 'NOT_FOUND', message);
export const forbidden = (message = '没有权限执行此操作') =>
  new HttpError(403, 'FORBIDDEN', message);

// The error body every non-2xx answer carries: `code`, `message` and the
// details at the top level, where the client's error mapping reads them.
// A code or message given as null is left out (a fault may answer without
// either).
export function errorBody(code, message, details = {}) {
  const body = {};
  if (code !== null && code !== undefined) body.code = code;
  if (message !== null && message !== undefined) body.message = message;
  return { ...body, ...details };
}

export const json = (body, status = 200) => ({ status, json: body });
export const noContent = () => ({ status: 204 });
export const bytes = (data, contentType = 'application/octet-stream') => ({
  status: 200,
  bytes: data,
  contentType,
});

// The request body as JSON: an empty body is an empty object; anything that
// does not parse is refused.
export function parseJsonBody(buffer) {
  if (!buffer || buffer.length === 0) return {};
  try {
    return JSON.parse(buffer.toString('utf8'));
  } catch {
    throw new HttpError(400, 'BAD_REQUEST', '请求体不是有效的 JSON');
  }
}

export function requireObject(value, what = '请求体') {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw badRequest(`${what}必须是 JSON 对象`);
  }
  return value;
}

// Text field: trimmed; `required` refuses an absent or empty value; `max`
// bounds its length in code points. Absent optional fields give undefined.
export function text(body, key, { required = false, max = 10000, trim = true } = {}) {
  const value = body[key];
  if (value === undefined || value === null) {
    if (required) throw badRequest(`缺少字段 ${key}`, { field: key });
    return value;
  }
  if (typeof value !== 'string') throw badRequest(`字段 ${key} 必须是文本`, { field: key });
  const out = trim ? value.trim() : value;
  if (required && out.length === 0) throw badRequest(`字段 ${key} 不能为空`, { field: key });
  if ([...out].length > max) throw badRequest(`字段 ${key} 超出长度限制（${max}）`, { field: key });
  return out;
}

export function oneOf(body, key, allowed, { required = false } = {}) {
  const value = body[key];
  if (value === undefined || value === null) {
    if (required) throw badRequest(`缺少字段 ${key}`, { field: key });
    return undefined;
  }
  if (!allowed.includes(value)) {
    throw badRequest(`字段 ${key} 的取值无效：${String(value).slice(0, 40)}`, { field: key });
  }
  return value;
}

export function bool(body, key, fallback = false) {
  const value = body[key];
  if (value === undefined || value === null) return fallback;
  if (typeof value !== 'boolean') throw badRequest(`字段 ${key} 必须是布尔值`, { field: key });
  return value;
}

export function textList(body, key, { max = 100, itemMax = 200 } = {}) {
  const value = body[key];
  if (value === undefined || value === null) return undefined;
  if (!Array.isArray(value) || value.some((v) => typeof v !== 'string')) {
    throw badRequest(`字段 ${key} 必须是文本列表`, { field: key });
  }
  if (value.length > max) throw badRequest(`字段 ${key} 最多 ${max} 项`, { field: key });
  if (value.some((v) => v.length > itemMax)) {
    throw badRequest(`字段 ${key} 的某一项过长`, { field: key });
  }
  return value;
}

export const SHA256_HEX = /^[0-9a-f]{64}$/;

// multipart/form-data: the parts with their headers' name, file name, type
// and bytes. Refuses a body that does not follow the boundary framing.
export function parseMultipart(buffer, contentType) {
  const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType || '');
  if (!match) throw new HttpError(400, 'BAD_REQUEST', '请求不是 multipart/form-data');
  const boundary = Buffer.from(`--${match[1] || match[2]}`);
  const parts = [];
  let pos = buffer.indexOf(boundary);
  if (pos < 0) throw new HttpError(400, 'BAD_REQUEST', 'multipart 请求体格式错误');
  for (;;) {
    pos += boundary.length;
    if (buffer.slice(pos, pos + 2).toString() === '--') break;
    if (buffer.slice(pos, pos + 2).toString() !== '\r\n') {
      throw new HttpError(400, 'BAD_REQUEST', 'multipart 请求体格式错误');
    }
    pos += 2;
    const headerEnd = buffer.indexOf('\r\n\r\n', pos);
    const next = buffer.indexOf(boundary, pos);
    if (headerEnd < 0 || next < 0 || headerEnd > next) {
      throw new HttpError(400, 'BAD_REQUEST', 'multipart 请求体格式错误');
    }
    const headers = buffer.slice(pos, headerEnd).toString('utf8');
    const data = buffer.slice(headerEnd + 4, next - 2);
    const disposition = /content-disposition:([^\r\n]*)/i.exec(headers)?.[1] ?? '';
    parts.push({
      name: /\bname="([^"]*)"/i.exec(disposition)?.[1] ?? '',
      filename: /\bfilename="([^"]*)"/i.exec(disposition)?.[1],
      type: /content-type:\s*([^\r\n]*)/i.exec(headers)?.[1]?.trim(),
      data,
    });
    pos = next;
  }
  return parts;
}

// The media type of picture bytes by their signature.
export function sniffImageType(data) {
  if (data.length >= 8 && data.slice(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]))) {
    return 'image/png';
  }
  if (data.length >= 3 && data[0] === 0xff && data[1] === 0xd8 && data[2] === 0xff) return 'image/jpeg';
  if (data.length >= 12 && data.slice(0, 4).toString() === 'RIFF' && data.slice(8, 12).toString() === 'WEBP') {
    return 'image/webp';
  }
  return 'application/octet-stream';
}

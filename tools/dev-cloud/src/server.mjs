// The HTTP side: one listener per port on 127.0.0.1, all serving one store.
// Every request goes through the same pipeline: refuse a Host or Origin
// that is not this machine's, read the body, record it, answer CORS
// preflights, hand /__dev/ to the admin surface, apply any fault that
// matches, route, write the state when it may have changed, and only then
// answer: what a client is told was saved is on disk.

import http from 'node:http';
import { FaultRegistry } from './faults.mjs';
import { HttpError, errorBody } from './http.mjs';
import { Router } from './router.mjs';
import { Store } from './store.mjs';
import * as admin from './routes/admin.mjs';
import * as auth from './routes/auth.mjs';
import * as blobs from './routes/blobs.mjs';
import * as devices from './routes/devices.mjs';
import * as installations from './routes/installations.mjs';
import * as skills from './routes/skills.mjs';
import * as system from './routes/system.mjs';
import * as workspaces from './routes/workspaces.mjs';

const MAX_BODY = 80 * 1024 * 1024;
const REQUEST_LOG_KEEP = 10000;
const RECORDED_BODY_MAX = 1024 * 1024;

// The headers the cloud client sends, allowed by every preflight.
export const ALLOWED_HEADERS = [
  'Authorization',
  'Content-Type',
  'X-Request-Id',
  'X-Client-Version',
  'X-Tarnix-Review',
];
const ALLOWED_METHODS = 'GET, POST, PUT, PATCH, DELETE, OPTIONS';
// Date: the answer's time on the service clock (shifted by /__dev/clock),
// which the client judges a token's expiry by.
const EXPOSED_HEADERS = 'Date, Retry-After, X-Request-Id';

// The service answers this machine only. A web page in a browser here can
// still send requests to it: its Origin is then the page's, and a page that
// rebinds its own host name to 127.0.0.1 sends its host name as Host. So a
// request is served only when its Host names the loopback address, and its
// Origin, when it has one, is the app's own (the interface's custom scheme,
// backend/app/app_config.h kAppOrigin) or a page served from loopback (the
// interface's dev server, the device page under /__dev/). Clients that are
// no web page (the app's backend, Node, curl) send no Origin.
const APP_ORIGIN = 'tarnix://localhost';
const LOOPBACK_HOST = /^(?:127\.0\.0\.1|localhost|\[::1\])(?::\d{1,5})?$/i;
const LOOPBACK_ORIGIN = /^https?:\/\/(?:127\.0\.0\.1|localhost|\[::1\])(?::\d{1,5})?$/i;

export const hostAllowed = (host) => typeof host === 'string' && LOOPBACK_HOST.test(host);
export const originAllowed = (origin) =>
  origin === undefined || origin === APP_ORIGIN || (typeof origin === 'string' && LOOPBACK_ORIGIN.test(origin));

export class DevCloud {
  constructor({ ports, dataDir }) {
    this.requestedPorts = ports;
    this.store = new Store(dataDir);
    this.faults = new FaultRegistry();
    this.requests = [];
    this.requestSeq = 0;
    this.listeners = new Map(); // port -> { server, sockets, down }
    this.timers = new Set();
    this.router = new Router();
    for (const family of [auth, devices, workspaces, skills, blobs, installations, system]) {
      family.register(this.router);
    }
    this.adminRouter = new Router();
    admin.register(this.adminRouter);
  }

  // Listens on every requested port (0: a free one); answers the ports.
  async start() {
    const ports = [];
    for (const requested of this.requestedPorts) {
      ports.push(await this.listen(requested));
    }
    this.ports = ports;
    return ports;
  }

  listen(port) {
    // The port a request came in on, known once listening (no request comes
    // before that).
    let listening = port;
    const server = http.createServer((req, res) => this.handle(req, res, listening));
    // An idle connection stays open for a minute. A client whose event loop
    // is held up for seconds on a busy machine (a test process rendering)
    // may still send on a connection the service closed a moment ago, and
    // the request fails with "other side closed".
    server.keepAliveTimeout = 60_000;
    server.headersTimeout = 65_000;
    const sockets = new Set();
    server.on('connection', (socket) => {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
    });
    return new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', () => {
        server.off('error', reject);
        const actual = server.address().port;
        listening = actual;
        this.listeners.set(actual, { server, sockets, down: false });
        resolve(actual);
      });
    });
  }

  // Takes one port down: it stops listening and its open connections are
  // cut, so a client meets a refused connection there. The connection that
  // asked (when it came in on that port) is cut once its answer is sent.
  async portDown(port, asking) {
    const entry = this.listeners.get(port);
    if (!entry) throw new HttpError(400, 'VALIDATION_ERROR', `未监听端口 ${port}`);
    if (entry.down) return;
    if ([...this.listeners.values()].filter((l) => !l.down).length === 1) {
      throw new HttpError(400, 'VALIDATION_ERROR', '不能关闭最后一个监听端口');
    }
    entry.down = true;
    entry.server.close();
    for (const socket of entry.sockets) {
      if (socket === asking?.req.socket) asking.res.on('finish', () => socket.destroy());
      else socket.destroy();
    }
  }

  async portUp(port) {
    const entry = this.listeners.get(port);
    if (!entry || !entry.down) return;
    this.listeners.delete(port);
    await this.listen(port);
  }

  portStates() {
    return [...this.listeners.entries()].map(([port, l]) => ({ port, up: !l.down }));
  }

  async stop() {
    this.store.close();
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    await Promise.all(
      [...this.listeners.values()]
        .filter((l) => !l.down)
        .map(
          (l) =>
            new Promise((resolve) => {
              l.server.close(() => resolve());
              l.server.closeAllConnections();
              for (const socket of l.sockets) socket.destroy();
            }),
        ),
    );
  }

  origin(port) {
    return this.store.config.publicUrl || `http://127.0.0.1:${port}`;
  }

  record(req, url, body, port) {
    const entry = {
      seq: ++this.requestSeq,
      at: new Date().toISOString(),
      port,
      method: req.method,
      path: url.pathname + url.search,
      headers: { ...req.headers },
      body: recordedBody(body, req.headers['content-type']),
      bodySize: body.length,
    };
    this.requests.push(entry);
    if (this.requests.length > REQUEST_LOG_KEEP) this.requests.splice(0, this.requests.length - REQUEST_LOG_KEEP);
    return entry;
  }

  delay(ms, res) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.timers.delete(timer);
        resolve(true);
      }, ms);
      this.timers.add(timer);
      res.on('close', () => {
        if (!res.writableFinished) {
          clearTimeout(timer);
          this.timers.delete(timer);
          resolve(false);
        }
      });
    });
  }

  async handle(req, res, port) {
    // Refused before anything is read, recorded or done, and without CORS
    // headers: the page that sent it cannot read the answer either.
    const refusal = !hostAllowed(req.headers.host)
      ? ['HOST_NOT_ALLOWED', '只接受发往本机回环地址的请求']
      : !originAllowed(req.headers.origin)
        ? ['ORIGIN_NOT_ALLOWED', '不接受来自其他网页的请求']
        : undefined;
    if (refusal) {
      req.resume();
      send(res, 403, { Connection: 'close' }, { json: errorBody(...refusal) });
      return;
    }
    const cors = corsHeaders(req);
    let url;
    try {
      url = new URL(req.url, 'http://127.0.0.1');
    } catch {
      send(res, 400, cors, { json: errorBody('BAD_REQUEST', '请求地址无效') });
      return;
    }
    let body;
    try {
      body = await readBody(req);
    } catch (error) {
      if (error instanceof HttpError) {
        send(res, error.status, cors, { json: errorBody(error.code, error.message) });
      }
      return;
    }
    const isAdmin = url.pathname === '/__dev' || url.pathname.startsWith('/__dev/');
    const recorded = isAdmin ? undefined : this.record(req, url, body, port);

    if (req.method === 'OPTIONS') {
      send(res, 204, {
        ...cors,
        'Access-Control-Allow-Methods': ALLOWED_METHODS,
        'Access-Control-Allow-Headers': ALLOWED_HEADERS.join(', '),
        'Access-Control-Max-Age': '600',
      });
      return;
    }

    const ctx = {
      req,
      res,
      method: req.method,
      path: url.pathname,
      query: url.searchParams,
      headers: req.headers,
      body,
      port,
      origin: this.origin(port),
      store: this.store,
      app: this,
      // This request's entry in the request record (a route may add to it).
      recorded,
      dirty: !['GET', 'HEAD'].includes(req.method),
    };
    const requestId = req.headers['x-request-id'];
    if (typeof requestId === 'string' && requestId.length <= 200) cors['X-Request-Id'] = requestId;
    cors.Date = new Date(this.store.now()).toUTCString();

    // The answer (status, headers, result) once the request has been served.
    let answer;
    let served = false;
    try {
      if (!isAdmin) {
        const fault = this.faults.take(req.method, url.pathname, port);
        if (fault) {
          if (fault.delayMs) {
            const answered = await this.delay(fault.delayMs, res);
            if (!answered) return;
          }
          if (fault.drop) {
            // The connection is cut without an answer: the client meets a
            // network failure, as with a service that went away mid-request.
            req.socket.destroy();
            return;
          }
          if (fault.status) {
            const headers = { ...cors };
            if (fault.retryAfter !== undefined) headers['Retry-After'] = String(fault.retryAfter);
            send(res, fault.status, headers, fault.emptyBody ? {} : { json: errorBody(fault.code, fault.message, fault.details) });
            return;
          }
        }
      }
      const match = (isAdmin ? this.adminRouter : this.router).match(req.method, url.pathname);
      if (!match) throw new HttpError(404, 'ROUTE_NOT_FOUND', `没有这个接口：${req.method} ${url.pathname}`);
      if (match.methodMismatch) {
        throw new HttpError(405, 'METHOD_NOT_ALLOWED', `接口不支持 ${req.method}`);
      }
      ctx.params = match.params;
      served = true;
      const result = await match.handler(ctx);
      answer = [result.status ?? 200, { ...cors, ...(result.headers ?? {}) }, result];
    } catch (error) {
      if (error instanceof HttpError) {
        answer = [error.status, { ...cors, ...error.headers }, { json: errorBody(error.code, error.message, error.details) }];
      } else {
        console.error(`dev-cloud: ${req.method} ${url.pathname}: ${error?.stack ?? error}`);
        answer = [500, cors, { json: errorBody('INTERNAL_ERROR', '服务器内部错误') }];
      }
    }
    if (served && ctx.dirty) {
      // Failed requests are saved too: some leave records on purpose (a
      // conflict, a wrong code's attempt).
      try {
        this.store.save();
      } catch (error) {
        console.error(`dev-cloud: cannot write the state: ${error.message}`);
        answer = [500, cors, { json: errorBody('INTERNAL_ERROR', '服务器无法保存数据') }];
      }
    }
    if (answer && !res.writableEnded && !res.destroyed) send(res, ...answer);
  }
}

// CORS headers for a request whose Origin (if any) is allowed: that origin
// is named; without one there is nothing to allow.
function corsHeaders(req) {
  const headers = { 'Access-Control-Expose-Headers': EXPOSED_HEADERS, Vary: 'Origin' };
  if (req.headers.origin) headers['Access-Control-Allow-Origin'] = req.headers.origin;
  return headers;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new HttpError(413, 'BODY_TOO_LARGE', '请求体过大'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    // A body that came in one piece is that piece (the parser gives each
    // piece its own memory): no copy.
    req.on('end', () => resolve(chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, size)));
    req.on('error', reject);
  });
}

function send(res, status, headers, result = {}) {
  if (res.headersSent) return;
  let payload;
  const out = { ...headers };
  if (result.json !== undefined) {
    payload = Buffer.from(JSON.stringify(result.json));
    out['Content-Type'] = 'application/json; charset=utf-8';
  } else if (result.bytes !== undefined) {
    payload = result.bytes;
    out['Content-Type'] = result.contentType ?? 'application/octet-stream';
  } else if (result.html !== undefined) {
    payload = Buffer.from(result.html);
    out['Content-Type'] = 'text/html; charset=utf-8';
    // A page of the service (the device page approves sign-ins) is never
    // shown inside another page, which could lead a person's clicks there.
    out['Content-Security-Policy'] = "frame-ancestors 'none'";
    out['X-Frame-Options'] = 'DENY';
  }
  if (status === 204) payload = undefined;
  // Every answer states its length, an empty one included: the web view's
  // network layer closes a keep-alive connection after an answer without one
  // (a 204 to a preflight or a blob upload), so each blob of an upload
  // would cost two new connections.
  out['Content-Length'] = String(payload ? payload.length : 0);
  res.writeHead(status, out);
  res.end(payload);
}

// A request body as the request log keeps it: JSON parsed, other UTF-8 text
// as text, anything else as base64 (at most 1 MiB of it).
function recordedBody(body, contentType = '') {
  if (body.length === 0) return null;
  if (/json/i.test(contentType)) {
    try {
      return JSON.parse(body.toString('utf8'));
    } catch {
      // fall through: kept as text
    }
  }
  // Declared bytes are not decoded as text (an upload sends thousands).
  if (!/octet-stream|image\//i.test(contentType)) {
    const textBody = body.toString('utf8');
    if (!textBody.includes('\uFFFD')) return textBody;
    if (/multipart\//i.test(contentType)) return body.toString('latin1').slice(0, RECORDED_BODY_MAX);
  }
  return base64Record(body);
}

// { base64, truncated }, the base64 made when the log is first read: most
// recorded bodies are never looked at.
function base64Record(body) {
  const kept = body.subarray(0, RECORDED_BODY_MAX);
  let text;
  const record = {};
  Object.defineProperty(record, 'base64', {
    enumerable: true,
    get: () => (text ??= kept.toString('base64')),
  });
  record.truncated = body.length > RECORDED_BODY_MAX;
  return record;
}

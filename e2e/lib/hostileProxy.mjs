// A loopback HTTP proxy in front of the loopback cloud service
// (tools/dev-cloud) that misbehaves on request: a test points the app at the
// proxy instead of the service and sets rules that answer chosen requests
// the way a broken or hostile service would. Requests no rule takes pass
// through to the service unchanged.
//
//   const proxy = await startHostileProxy(cloud.base);
//   home.env.TARNIX_CLOUD_BASE_URLS = proxy.base;
//   const rule = proxy.rule({ method: "GET", path: "/v1/skills" }, { redirect: "/elsewhere" });
//   ... proxy.count("/v1/skills") ... rule.hits ... rule.sent ...
//   rule.remove();            // or proxy.clear() for all rules
//   await proxy.close();
//
// A rule matches on the method (a string, any method when left out; never a
// CORS preflight unless it names OPTIONS) and the path without its query (a
// string for the exact path, a RegExp, or a function of the path). `times`
// limits how often it answers, after which the request goes on to the next
// rule or the service. The newest rule is tried first. Answers:
//
//   { redirect: LOCATION, status = 301 }    a redirect (LOCATION relative to
//                                           the proxy or absolute)
//   { status, json }                        a custom status with a JSON body
//   { status, body, contentType }           a custom status with raw bytes
//   { oversized: BYTES, declare = true }    a JSON answer of BYTES bytes,
//                                           written as the client reads it
//                                           (never held in memory); with
//                                           `declare` its Content-Length
//                                           says so up front
//   { stall: PREFIX = "" }                  the head and PREFIX, then nothing
//                                           more until the client gives up
//   { trickle: CHUNK, everyMs, bytes }      CHUNK every `everyMs`, `bytes`
//                                           in all (endless when left out)
//   { pass: true }                          through to the service (useful
//                                           to count, or to shadow a rule)
//
// Every answer may add `headers` and `status`; every answer the proxy makes
// itself carries the CORS headers the service would send, so the web view
// reads it as it would read the service's own. A rule records `hits` (the
// requests it answered), `sent` (body bytes written so far) and `closed`
// (answers the client hung up on before their end).
import { createServer, request as httpRequest } from "node:http";

const EXPOSED_HEADERS = "Retry-After, X-Request-Id";
const FILL = 64 * 1024;

function corsHeaders(req) {
  const headers = { "Access-Control-Expose-Headers": EXPOSED_HEADERS, Vary: "Origin" };
  if (req.headers.origin) headers["Access-Control-Allow-Origin"] = req.headers.origin;
  return headers;
}

function pathMatches(pattern, path) {
  if (pattern === undefined) return true;
  if (typeof pattern === "string") return pattern === path;
  if (pattern instanceof RegExp) return pattern.test(path);
  return Boolean(pattern(path));
}

function methodMatches(method, requested) {
  if (method === undefined || method === "*") return requested !== "OPTIONS";
  return method.toUpperCase() === requested;
}

// Writes `total` bytes of one JSON document ({"items":["xxx…", …]}) to
// `res` as fast as the client reads them.
function streamOversized(res, total, rule, onDone) {
  const head = Buffer.from('{"items":[');
  const tail = Buffer.from('"x"]}');
  const piece = Buffer.from(`"${"x".repeat(FILL - 4)}",`);
  let written = 0;
  const write = () => {
    while (!res.destroyed) {
      let chunk;
      if (written === 0) chunk = head;
      else if (total - written <= tail.length) chunk = tail.subarray(tail.length - (total - written));
      else if (total - written - tail.length >= piece.length) chunk = piece;
      else chunk = Buffer.alloc(total - written - tail.length, 0x20); // blanks before the end
      written += chunk.length;
      rule.sent += chunk.length;
      if (written >= total) {
        res.end(chunk);
        onDone();
        return;
      }
      if (!res.write(chunk)) {
        res.once("drain", write);
        return;
      }
    }
  };
  write();
}

export async function startHostileProxy(upstream) {
  const target = new URL(upstream);
  const rules = [];
  const requests = [];
  const sockets = new Set();
  const timers = new Set();

  const answer = (req, res, rule, path) => {
    const a = rule.answer;
    const headers = { ...corsHeaders(req), ...(a.headers ?? {}) };
    let finished = false;
    res.on("close", () => {
      if (!finished) rule.closed += 1;
    });
    const done = () => {
      finished = true;
    };
    if (a.redirect !== undefined) {
      const location = new URL(a.redirect, `http://${req.headers.host ?? `127.0.0.1:${target.port}`}${path}`).href;
      res.writeHead(a.status ?? 301, { ...headers, Location: location, "Content-Length": "0" });
      res.end(done);
      return;
    }
    if (a.json !== undefined || a.body !== undefined) {
      const body = a.json !== undefined ? Buffer.from(JSON.stringify(a.json)) : Buffer.from(a.body);
      const type = a.json !== undefined ? "application/json" : (a.contentType ?? "application/octet-stream");
      res.writeHead(a.status ?? 200, { "Content-Type": type, "Content-Length": String(body.length), ...headers });
      rule.sent += body.length;
      res.end(body, done);
      return;
    }
    if (a.oversized !== undefined) {
      const declared = a.declare === false ? {} : { "Content-Length": String(a.oversized) };
      res.writeHead(a.status ?? 200, { "Content-Type": "application/json", ...declared, ...headers });
      streamOversized(res, a.oversized, rule, done);
      return;
    }
    if (a.stall !== undefined) {
      res.writeHead(a.status ?? 200, { "Content-Type": "application/json", ...headers });
      const prefix = Buffer.from(String(a.stall));
      rule.sent += prefix.length;
      if (prefix.length > 0) res.write(prefix);
      else res.flushHeaders();
      return; // held open until the client or close() ends it
    }
    if (a.trickle !== undefined) {
      res.writeHead(a.status ?? 200, { "Content-Type": "application/json", ...headers });
      const chunk = Buffer.from(String(a.trickle));
      let left = a.bytes ?? Infinity;
      const timer = setInterval(() => {
        if (res.destroyed) {
          clearInterval(timer);
          timers.delete(timer);
          return;
        }
        const part = left >= chunk.length ? chunk : chunk.subarray(0, left);
        left -= part.length;
        rule.sent += part.length;
        if (left <= 0) {
          clearInterval(timer);
          timers.delete(timer);
          res.end(part, done);
        } else res.write(part);
      }, a.everyMs ?? 200);
      timers.add(timer);
      res.on("close", () => {
        clearInterval(timer);
        timers.delete(timer);
      });
      return;
    }
    res.writeHead(500, { "Content-Type": "text/plain", ...headers });
    res.end("hostile proxy: a rule without an answer", done);
  };

  const pass = (req, res) => {
    const out = httpRequest(
      {
        host: target.hostname,
        port: target.port,
        method: req.method,
        path: req.url,
        headers: req.headers,
      },
      (up) => {
        res.writeHead(up.statusCode ?? 502, up.statusMessage, up.rawHeaders);
        up.pipe(res);
      },
    );
    out.on("error", () => res.destroy());
    res.on("close", () => out.destroy());
    req.pipe(out);
  };

  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://proxy");
    const path = url.pathname;
    const method = (req.method ?? "GET").toUpperCase();
    requests.push({ method, path, query: url.search, at: Date.now() });
    const rule = rules.find((r) => (r.times === undefined || r.hits < r.times) && methodMatches(r.method, method) && pathMatches(r.path, path));
    if (rule) rule.hits += 1;
    if (!rule || rule.answer.pass) {
      pass(req, res);
      return;
    }
    // The request body is not wanted; read it so the connection stays usable.
    req.resume();
    answer(req, res, rule, path);
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();

  return {
    base: `http://127.0.0.1:${port}`,
    port,
    // Every request in arrival order: { method, path, query, at } (`at` in
    // epoch milliseconds).
    requests,
    // Adds a rule; answers it (with hits, sent, closed and remove()).
    rule({ method, path, times } = {}, answer = { pass: true }) {
      const rule = { method, path, times, answer, hits: 0, sent: 0, closed: 0 };
      rule.remove = () => {
        const at = rules.indexOf(rule);
        if (at >= 0) rules.splice(at, 1);
      };
      rules.unshift(rule);
      return rule;
    },
    // Removes every rule: from now on everything passes through.
    clear() {
      rules.length = 0;
    },
    // The requests seen for `path` (exact, RegExp or function as in a rule)
    // with `method` (any but CORS preflights when left out).
    count(path, method) {
      return requests.filter((r) => methodMatches(method, r.method) && pathMatches(path, r.path)).length;
    },
    // Ends every connection (stalled answers included) and stops listening.
    close() {
      for (const timer of timers) clearInterval(timer);
      timers.clear();
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

// Only this machine is answered: a web page elsewhere (a foreign Origin) or
// a host name rebound to 127.0.0.1 (a foreign Host) gets nothing done and
// nothing to read, the admin surface included.

import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { startCloud } from './helpers.mjs';

let cloud;
let port;
before(async () => {
  cloud = await startCloud();
  port = cloud.ports[0];
  await cloud.signIn('origins@example.com');
});
after(() => cloud.stop());

// A request with exactly these headers (fetch would not send a Host of our
// choosing); answers the status, headers and parsed JSON body.
function raw(method, urlPath, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers, setHost: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        resolve({ status: res.statusCode, headers: res.headers, body: text && /json/.test(res.headers['content-type'] ?? '') ? JSON.parse(text) : text });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

const jsonHeaders = (extra) => ({ Host: `127.0.0.1:${port}`, 'Content-Type': 'application/json', ...extra });

// What a page could be after: a token for any account, the request record
// (with live tokens), a sign-in code, and the rest of the surface.
const attempts = [
  ['POST', '/__dev/session', { user: 'origins@example.com' }],
  ['GET', '/__dev/requests'],
  ['GET', '/__dev/state'],
  ['POST', '/__dev/reset', {}],
  ['POST', '/v1/auth/verification-code', { channel: 'email', target: 'origins@example.com' }],
  ['OPTIONS', '/__dev/session'],
  ['OPTIONS', '/v1/workspaces'],
];

test('a foreign Origin is refused with 403 before anything is done, recorded or allowed', async () => {
  const origins = [
    'https://evil.example',
    'null',
    'http://127.0.0.1.evil.example',
    'http://localhost.evil.example:8080',
    'http://evil.example:8080',
    'https://127.0.0.1@evil.example',
    'tarnix://evil',
    'tarnix://localhost.evil',
    'file://',
  ];
  const before = await cloud.admin('GET', '/requests');
  const sessions = (await cloud.admin('GET', '/state')).sessions.access;
  for (const origin of origins) {
    for (const [method, urlPath, body] of attempts) {
      const headers = jsonHeaders({ Origin: origin, 'Access-Control-Request-Method': 'POST' });
      const res = await raw(method, urlPath, headers, body && JSON.stringify(body));
      const what = `${origin} ${method} ${urlPath}`;
      assert.equal(res.status, 403, what);
      assert.equal(res.body.code, 'ORIGIN_NOT_ALLOWED', what);
      assert.equal(res.headers['access-control-allow-origin'], undefined, what);
      assert.doesNotMatch(JSON.stringify(res.body), /at_|rt_|developmentCode/, what);
    }
  }
  const state = await cloud.admin('GET', '/state');
  assert.equal(state.sessions.access, sessions, 'no session was made');
  assert.equal(Object.keys(state.users).length, 1, 'nothing was reset');
  assert.deepEqual((await cloud.admin('GET', '/requests')).requests, before.requests, 'nothing was recorded');
});

test('a Host that does not name the loopback address is refused with 403, whatever the Origin', async () => {
  const hosts = ['evil.example', `evil.example:${port}`, `127.0.0.1.evil.example:${port}`, `localhost.evil:${port}`, `127.0.0.1@evil.example:${port}`, '10.0.0.1', ''];
  const sessions = (await cloud.admin('GET', '/state')).sessions.access;
  for (const host of hosts) {
    for (const origin of [undefined, `http://${host}`, 'tarnix://localhost']) {
      for (const [method, urlPath, body] of attempts) {
        const headers = jsonHeaders({ Host: host, ...(origin ? { Origin: origin } : {}) });
        const res = await raw(method, urlPath, headers, body && JSON.stringify(body));
        const what = `${host} ${origin} ${method} ${urlPath}`;
        assert.equal(res.status, 403, what);
        assert.equal(res.body.code, 'HOST_NOT_ALLOWED', what);
        assert.equal(res.headers['access-control-allow-origin'], undefined, what);
      }
    }
  }
  assert.equal((await cloud.admin('GET', '/state')).sessions.access, sessions);
});

test("the app's own origin, loopback pages and clients without an Origin are served, on every loopback Host", async () => {
  const cases = [
    [`127.0.0.1:${port}`, undefined],
    [`localhost:${port}`, undefined],
    [`[::1]:${port}`, undefined],
    [`127.0.0.1:${port}`, 'tarnix://localhost'],
    [`127.0.0.1:${port}`, 'http://localhost:1423'],
    [`localhost:${port}`, `http://127.0.0.1:${port}`],
    [`127.0.0.1:${port}`, `http://[::1]:${port}`],
    [`127.0.0.1:${port}`, 'https://localhost'],
  ];
  for (const [host, origin] of cases) {
    const what = `${host} ${origin}`;
    const headers = jsonHeaders({ Host: host, ...(origin ? { Origin: origin } : {}) });
    const signedIn = await raw('POST', '/__dev/session', headers, JSON.stringify({ user: 'origins@example.com' }));
    assert.equal(signedIn.status, 200, what);
    assert.match(signedIn.body.accessToken, /^at_/, what);
    assert.equal(signedIn.headers['access-control-allow-origin'], origin, what);
    const spaces = await raw('GET', '/v1/workspaces', { ...headers, Authorization: `Bearer ${signedIn.body.accessToken}` });
    assert.equal(spaces.status, 200, what);
    const preflight = await raw('OPTIONS', '/v1/workspaces', { ...headers, 'Access-Control-Request-Method': 'POST' });
    assert.equal(preflight.status, 204, what);
    assert.equal(preflight.headers['access-control-allow-origin'], origin, what);
  }
});

test('the device page cannot be framed by another page', async () => {
  const page = await raw('GET', '/__dev/device', { Host: `127.0.0.1:${port}` });
  assert.equal(page.status, 200);
  assert.match(page.body, /<form/);
  assert.equal(page.headers['content-security-policy'], "frame-ancestors 'none'");
  assert.equal(page.headers['x-frame-options'], 'DENY');
});

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { sha256, startCloud } from './helpers.mjs';

let cloud;
let token;
let ws;
const deviceId = '0f6c2d0e-8a4b-4c61-9a55-3c2b9d7e1f20';
before(async () => {
  cloud = await startCloud({ ports: [0, 0] });
  token = (await cloud.signIn('faults@example.com')).accessToken;
  ws = (await cloud.personalWorkspace(token)).id;
  await cloud.ok('POST', '/v1/devices/register', { token, json: { deviceId, name: 'pc', os: 'Linux', clientVersion: '0.7.4' } });
});
after(() => cloud.stop());

const blob = Buffer.from('fault blob');
const requests = {
  register: () => cloud.request('POST', '/v1/devices/register', { token, json: { deviceId, name: 'pc', os: 'Linux', clientVersion: '0.7.4' } }),
  heartbeat: () => cloud.request('POST', `/v1/devices/${deviceId}/heartbeat`, { token, headers: { 'X-Client-Version': '0.7.4' } }),
  uploadSession: () =>
    cloud.request('POST', '/v1/upload-sessions', {
      token,
      json: { workspace_id: ws, manifest: [{ hash: sha256(blob), size: blob.length, path: 'a.md' }], idempotency_key: `${ws}:x` },
    }),
  createSkill: () => cloud.request('POST', `/v1/workspaces/${ws}/skills`, { token, json: { name: 'n', slug: `s-${Math.random()}`, visibility: 'private' } }),
  putBlob: () => cloud.request('PUT', `/v1/blobs/${sha256(blob)}`, { token, body: blob }),
  getBlob: () => cloud.request('GET', `/v1/blobs/${sha256(blob)}`, { token }),
  members: () => cloud.request('GET', `/v1/workspaces/${ws}/members`, { token }),
  icon: () => cloud.request('GET', `/v1/workspaces/${ws}/skills/none/icon`, { token }),
};

test('each fault mode answers as asked, the given number of times, then the service answers normally', async () => {
  const cases = [
    { fault: { preset: 'register-404' }, call: 'register', status: 404, code: 'NOT_FOUND', after: 204 },
    { fault: { preset: 'heartbeat-404' }, call: 'heartbeat', status: 404, code: 'NOT_FOUND', after: 204 },
    { fault: { preset: 'upload-sessions-404' }, call: 'uploadSession', status: 404, code: 'NOT_FOUND', after: 201 },
    { fault: { preset: 'create-skill-409' }, call: 'createSkill', status: 409, code: 'SLUG_CONFLICT', after: 201 },
    { fault: { preset: 'blob-429', times: 2, retryAfter: 2 }, call: 'putBlob', status: 429, retryAfter: '2', repeat: 2, after: 204 },
    { fault: { preset: 'blob-503', retryAfter: 'Wed, 21 Oct 2026 07:28:00 GMT' }, call: 'getBlob', status: 503, retryAfter: 'Wed, 21 Oct 2026 07:28:00 GMT', after: 200 },
    { fault: { method: 'GET', path: '/v1/workspaces/*/skills/**', status: 500, code: 'INTERNAL_ERROR' }, call: 'getBlob', status: 200, after: 200 },
    { fault: { path: '/v1/workspaces/*/members', status: 404, code: null, message: null }, call: 'members', status: 404, body: {}, after: 200 },
    { fault: { path: '/v1/workspaces/*/skills/*/icon', status: 404, emptyBody: true }, call: 'icon', status: 404, body: Buffer.alloc(0), after: 404 },
  ];
  for (const c of cases) {
    await cloud.admin('POST', '/faults', c.fault);
    for (let i = 0; i < (c.repeat ?? 1); i += 1) {
      const res = await requests[c.call]();
      assert.equal(res.status, c.status, `${JSON.stringify(c.fault)} try ${i}`);
      if (c.code) assert.equal(res.body.code, c.code);
      if (c.body) assert.deepEqual(res.body, c.body);
      if (c.retryAfter) {
        assert.equal(res.headers.get('retry-after'), c.retryAfter);
        assert.match(res.headers.get('access-control-expose-headers'), /Retry-After/);
      }
    }
    assert.equal((await requests[c.call]()).status, c.after, `after ${JSON.stringify(c.fault)}`);
    await cloud.admin('DELETE', '/faults');
  }
  // Without the fault, an unknown device answers 404 on its heartbeat by itself.
  const unknown = await cloud.request('POST', '/v1/devices/9d1f8b2a-0000-4000-8000-000000000000/heartbeat', { token });
  assert.equal(unknown.status, 404);
});

test('a slow answer outlasts the client time-out, and the request log shows what was sent', async () => {
  await cloud.admin('POST', '/faults', { preset: 'slow', method: 'GET', path: '/v1/workspaces', delayMs: 5000 });
  const started = Date.now();
  await assert.rejects(cloud.request('GET', '/v1/workspaces', { token, signal: AbortSignal.timeout(200) }), /timeout|aborted/i);
  assert.ok(Date.now() - started < 4000);
  assert.equal((await cloud.request('GET', '/v1/workspaces', { token })).status, 200);

  const { requests: log } = await cloud.admin('GET', '/requests');
  const sent = log.filter((r) => r.path === '/v1/auth/verification-session');
  assert.equal(sent.length, 1);
  assert.equal(sent[0].method, 'POST');
  assert.equal(sent[0].body.target, 'faults@example.com');
  assert.ok(log.some((r) => r.headers.authorization === `Bearer ${token}`));
  assert.ok(log.every((r) => !r.path.startsWith('/__dev')));
});

test('with one port taken down, requests to it fail to connect and the other port serves the same state', async () => {
  const [a, b] = cloud.bases;
  assert.equal((await cloud.request('GET', '/v1/workspaces', { token, base: b })).status, 200);
  await cloud.ok('POST', '/__dev/faults', { json: { portDown: cloud.ports[0] }, base: b });
  await assert.rejects(cloud.request('GET', '/v1/workspaces', { token, base: a }), /fetch failed/);
  const viaB = await cloud.request('GET', '/v1/workspaces', { token, base: b });
  assert.equal(viaB.body[0].id, ws);

  // A port can hang instead: it accepts and never answers.
  await cloud.ok('DELETE', '/__dev/faults', { base: b });
  assert.equal((await cloud.request('GET', '/v1/workspaces', { token, base: a })).status, 200);
  await cloud.admin('POST', '/faults', { preset: 'hang', path: '/v1/**', port: cloud.ports[0], always: true });
  await assert.rejects(cloud.request('GET', '/v1/workspaces', { token, base: a, signal: AbortSignal.timeout(200) }));
  assert.equal((await cloud.request('GET', '/v1/workspaces', { token, base: b })).status, 200);
  await cloud.admin('DELETE', '/faults');
});

test('a dropped request meets a cut connection instead of an answer, and is still recorded', async () => {
  const since = (await cloud.admin('GET', '/requests')).requests.at(-1).seq;
  await cloud.admin('POST', '/faults', { method: 'GET', path: '/v1/workspaces/*/members', drop: true, times: 2 });
  for (let i = 0; i < 2; i += 1) await assert.rejects(requests.members(), /fetch failed/);
  assert.equal((await requests.members()).status, 200);
  const { requests: log } = await cloud.admin('GET', `/requests?since=${since}`);
  assert.equal(log.filter((r) => r.path === `/v1/workspaces/${ws}/members`).length, 3);
  await assert.rejects(cloud.admin('POST', '/faults', { path: '/v1/workspaces' }), /400/);
});

test('the request log keeps each body as sent: JSON parsed, text as text, bytes as base64', async () => {
  const binary = Buffer.from([0xff, 0x00, 0xfe, 0x41]);
  const textBytes = Buffer.from('plain words');
  const cases = [
    { body: binary, type: 'application/octet-stream', want: { base64: binary.toString('base64'), truncated: false } },
    { body: textBytes, type: 'application/octet-stream', want: { base64: textBytes.toString('base64'), truncated: false } },
    { body: textBytes, type: 'image/png', want: { base64: textBytes.toString('base64'), truncated: false } },
    { body: binary, type: 'text/plain', want: { base64: binary.toString('base64'), truncated: false } },
    { body: textBytes, type: 'text/plain', want: 'plain words' },
    { body: Buffer.from('{"a":1}'), type: 'application/json', want: { a: 1 } },
  ];
  const since = (await cloud.admin('GET', '/requests')).requests.at(-1).seq;
  for (const c of cases) {
    await cloud.request('PUT', `/v1/blobs/${sha256(c.body)}`, { token, body: c.body, headers: { 'Content-Type': c.type } });
  }
  const { requests: log } = await cloud.admin('GET', `/requests?since=${since}`);
  assert.deepEqual(
    log.map((r) => r.body),
    cases.map((c) => c.want),
  );
});

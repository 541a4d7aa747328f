import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { sha256, startCloud } from './helpers.mjs';

// Every operation the client calls, as method and path (ids are stand-ins).
const CATALOGUE = `
POST /v1/auth/verification-code
POST /v1/auth/verification-session
POST /v1/auth/github/device
POST /v1/auth/github/device/session
POST /v1/auth/refresh
POST /v1/auth/revoke
PATCH /v1/auth/me/avatar
PATCH /v1/auth/me/username
GET /v1/users/U/avatar
POST /v1/devices/register
POST /v1/devices/D/heartbeat
POST /v1/devices/D/agent-tools
GET /v1/workspaces
POST /v1/workspaces
GET /v1/workspaces/team-quota
PATCH /v1/workspaces/W
DELETE /v1/workspaces/W
GET /v1/workspaces/W/avatar?v=1
GET /v1/workspaces/W/members
PATCH /v1/workspaces/W/members/U
DELETE /v1/workspaces/W/members/U
POST /v1/workspaces/W/transfer-ownership
POST /v1/workspaces/W/leave
GET /v1/workspaces/W/invite-link
POST /v1/workspaces/W/invite-code
DELETE /v1/workspaces/W/invite-link/I
POST /v1/invite-code/join
GET /v1/workspaces/W/skills
POST /v1/workspaces/W/skills
PATCH /v1/workspaces/W/skills/S
DELETE /v1/workspaces/W/skills/S
GET /v1/workspaces/W/skills/S/versions
POST /v1/workspaces/W/skills/S/versions
GET /v1/workspaces/W/skills/S/versions/V/review
POST /v1/workspaces/W/skills/publish-from-personal
GET /v1/workspaces/W/skill-catalog
GET /v1/workspaces/W/skills/sync-index
GET /v1/workspaces/W/skills/S/icon
GET /v1/workspaces/W/skills/S/cover
PUT /v1/blobs/${'0'.repeat(64)}
GET /v1/blobs/${'0'.repeat(64)}
POST /v1/upload-sessions
POST /v1/upload-sessions/X/complete
DELETE /v1/upload-sessions/X
POST /v1/workspaces/W/skills/S/installations
POST /v1/installations/I/ack
POST /v1/installations/I/fail
POST /v1/workspaces/W/skills/S/installations/uninstall
POST /v1/install-prompts
POST /v1/skill-trials
GET /v1/conflicts
POST /v1/conflicts/C/resolve
GET /v1/client/runtime-config
GET /v1/system/phase
GET /v1/system-assets?type=user_avatar
GET /v1/system-assets/A/content
POST /v1/telemetry/error-prompts
POST /v1/telemetry/feature-usage
POST /v1/client-error-reports
POST /v1/skill-import/recognize
`
  .trim()
  .split('\n')
  .map((line) => line.split(' '));

let cloud;
before(async () => {
  cloud = await startCloud();
});
after(() => cloud.stop());

test('every catalogue operation is served and answers errors in the service error shape', async () => {
  for (const [method, path] of CATALOGUE) {
    const res = await cloud.request(method, path, { body: method === 'GET' ? undefined : '{}', headers: { 'Content-Type': 'application/json' } });
    const where = `${method} ${path} -> ${res.status} ${JSON.stringify(res.body)}`;
    assert.notEqual(res.body?.code, 'ROUTE_NOT_FOUND', where);
    assert.notEqual(res.status, 405, where);
    if (res.status >= 400) {
      assert.equal(typeof res.body.code, 'string', where);
      assert.equal(typeof res.body.message, 'string', where);
    }
  }
});

test('telemetry takes batches of at most 50; a sent but invalid token is refused, no token is accepted', async () => {
  const events = (n) => Array.from({ length: n }, (_, i) => ({ event_id: `e${i}`, surface: 'toast', occurrences: 1 }));
  const post = (n, token) => cloud.request('POST', '/v1/telemetry/error-prompts', { token, json: { events: events(n) }, headers: { 'x-client-version': '0.7.4' } });
  assert.equal((await post(50)).status, 204);
  assert.equal((await post(51)).status, 413);
  assert.equal((await post(1, 'at_not-a-token')).status, 401);
  const report = await cloud.ok('POST', '/v1/client-error-reports', {
    json: { schema: 1, deviceId: 'd', event: { eventId: 'e', code: 'x' }, recentRequests: [] },
  });
  assert.match(report.reportId, /^[0-9a-f-]{36}$/);
  const config = await cloud.ok('GET', '/v1/client/runtime-config');
  assert.deepEqual(Object.keys(config).sort(), ['active', 'config', 'version']);
  await cloud.admin('POST', '/config', { runtimeConfig: { active: true, version: 3, config: { requestTimeoutMs: 999 } } });
  assert.deepEqual(await cloud.ok('GET', '/v1/client/runtime-config'), { active: true, version: 3, config: { requestTimeoutMs: 999 } });
});

test('screenshot recognition checks the multipart form and answers the configured result', async () => {
  const png = Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), Buffer.alloc(32)]);
  const form = (parts) => {
    const data = new FormData();
    for (const [name, bytes, type] of parts) data.append(name, new Blob([bytes], { type }), 'screenshot.webp');
    return data;
  };
  const send = (parts) => cloud.request('POST', '/v1/skill-import/recognize', { body: form(parts) });
  await cloud.admin('POST', '/config', { recognizeAnswer: { candidates: [{ name: 'pdf', sourceUrl: 'https://example.com/pdf' }], warnings: ['w'] } });
  const ok = await send([['images', png, 'image/webp']]);
  assert.equal(ok.status, 200);
  assert.deepEqual(ok.body.candidates.map((c) => c.name), ['pdf']);
  assert.equal((await send(Array.from({ length: 7 }, () => ['images', png, 'image/webp']))).body.code, 'PAYLOAD_TOO_LARGE');
  assert.equal((await send([['images', Buffer.from('not a picture'), 'image/webp']])).status, 400);
  assert.equal((await send([['other', png, 'image/webp']])).status, 400);
});

test('recognition answers by picture hash, else the default, and records each picture sent', async () => {
  const picture = (n) => Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), Buffer.alloc(32, n)]);
  const [first, second, unknown] = [picture(1), picture(2), picture(3)];
  const answer = (name) => ({ candidates: [{ name, installCommand: `npx skills add acme/${name}` }], warnings: [`w-${name}`] });
  await cloud.admin('POST', '/config', {
    recognizeAnswer: answer('default'),
    recognizeAnswersByImage: { [sha256(first)]: answer('first'), [sha256(second)]: answer('second') },
  });
  await cloud.admin('DELETE', '/requests');
  const cases = [
    { pictures: [first], names: ['first'], warnings: ['w-first'] },
    { pictures: [unknown], names: ['default'], warnings: ['w-default'] },
    { pictures: [unknown, second, first], names: ['second', 'first'], warnings: ['w-second', 'w-first'] },
  ];
  for (const { pictures, names, warnings } of cases) {
    const data = new FormData();
    for (const bytes of pictures) data.append('images', new Blob([bytes], { type: 'image/png' }), 'screenshot.png');
    const res = await cloud.request('POST', '/v1/skill-import/recognize', { body: data });
    assert.equal(res.status, 200);
    assert.deepEqual(res.body.candidates.map((c) => c.name), names);
    assert.deepEqual(res.body.warnings, warnings);
  }
  const { requests } = await cloud.admin('GET', '/requests');
  assert.deepEqual(
    requests.filter((r) => r.path === '/v1/skill-import/recognize').map((r) => r.images),
    cases.map((c) => c.pictures.map(sha256)),
  );
  const refused = await cloud.request('POST', '/__dev/config', { json: { recognizeAnswersByImage: { 'not-a-hash': {} } } });
  assert.equal(refused.status, 400);
});

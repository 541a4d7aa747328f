import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startCloud } from './helpers.mjs';

let cloud;
before(async () => {
  cloud = await startCloud();
});
after(() => cloud.stop());

test('code sign-in answers a session whose tokens work, for a new account with its personal space', async () => {
  const sent = await cloud.ok('POST', '/v1/auth/verification-code', { json: { channel: 'email', target: ' Ann@Example.com ' } });
  assert.match(sent.developmentCode, /^\d{6}$/);
  assert.equal(typeof sent.retryAfterSeconds, 'number');

  const wrong = await cloud.request('POST', '/v1/auth/verification-session', {
    json: { channel: 'email', target: 'ann@example.com', code: sent.developmentCode === '000000' ? '111111' : '000000' },
  });
  assert.equal(wrong.status, 400);
  assert.equal(wrong.body.code, 'INVALID_CODE');

  const session = await cloud.ok('POST', '/v1/auth/verification-session', {
    json: { channel: 'email', target: 'ann@example.com', code: sent.developmentCode },
  });
  assert.ok(session.accessToken && session.refreshToken && Date.parse(session.expiresAt) > Date.now());
  assert.deepEqual(Object.keys(session.user).sort(), ['avatarUrl', 'email', 'githubLogin', 'id', 'phone', 'username']);
  assert.equal(session.user.email, 'ann@example.com');
  assert.equal(session.user.username, null);

  const spaces = await cloud.ok('GET', '/v1/workspaces', { token: session.accessToken });
  assert.deepEqual(
    spaces.map((w) => [w.workspaceType, w.role, w.isDefault]),
    [['personal', 'owner', true]],
  );
  // The code is single-use, and the same address signs in to the same account.
  const reused = await cloud.request('POST', '/v1/auth/verification-session', {
    json: { channel: 'email', target: 'ann@example.com', code: sent.developmentCode },
  });
  assert.equal(reused.status, 400);
  assert.equal((await cloud.signIn('ann@example.com')).user.id, session.user.id);

  const renamed = await cloud.ok('PATCH', '/v1/auth/me/username', { token: session.accessToken, json: { username: ' Ann  Lee ' } });
  assert.equal(renamed.username, 'Ann Lee');
});

test('access tokens expire on the service clock; refresh tokens rotate and the old one is refused', async () => {
  await cloud.admin('POST', '/config', { accessTokenTtlSeconds: 60 });
  const first = await cloud.signIn('rot@example.com');
  const me = (token) => cloud.request('GET', '/v1/workspaces', { token });
  assert.equal((await me(first.accessToken)).status, 200);

  await cloud.admin('POST', '/clock', { advanceSeconds: 61 });
  const expired = await me(first.accessToken);
  assert.equal(expired.status, 401);
  assert.equal(expired.body.code, 'TOKEN_EXPIRED');

  const second = await cloud.ok('POST', '/v1/auth/refresh', { json: { refreshToken: first.refreshToken } });
  assert.notEqual(second.refreshToken, first.refreshToken);
  assert.equal(second.user.id, first.user.id);
  assert.equal((await me(second.accessToken)).status, 200);

  const replay = await cloud.request('POST', '/v1/auth/refresh', { json: { refreshToken: first.refreshToken } });
  assert.equal(replay.status, 401);
  assert.equal(replay.body.code, 'INVALID_REFRESH_TOKEN');
  // A rejected replay does not end the rotated session.
  const third = await cloud.ok('POST', '/v1/auth/refresh', { json: { refreshToken: second.refreshToken } });

  await cloud.ok('POST', '/v1/auth/revoke', { json: { refreshToken: third.refreshToken } });
  assert.equal((await me(third.accessToken)).status, 401);
  assert.equal((await cloud.request('POST', '/v1/auth/refresh', { json: { refreshToken: third.refreshToken } })).status, 401);
  await cloud.admin('POST', '/config', { accessTokenTtlSeconds: 900 });
});

test('the GitHub device flow stays pending until approved on the admin surface, then completes once', async () => {
  const flow = await cloud.ok('POST', '/v1/auth/github/device');
  assert.match(flow.userCode, /^[A-Z]{4}-[A-Z]{4}$/);
  assert.ok(flow.verificationUri.startsWith(cloud.base));
  assert.ok(flow.interval >= 1 && flow.expiresIn > 0);
  const poll = () => cloud.request('POST', '/v1/auth/github/device/session', { json: { deviceCode: flow.deviceCode } });

  const pending = await poll();
  assert.equal(pending.status, 200);
  assert.equal(pending.body.status, 'pending');
  assert.equal(pending.body.retryAfterSeconds, flow.interval);

  await cloud.admin('POST', '/device-flow/approve', { userCode: flow.userCode, githubLogin: 'octo-dev' });
  const done = await poll();
  assert.equal(done.body.status, 'complete');
  assert.equal(done.body.session.user.githubLogin, 'octo-dev');
  assert.equal((await cloud.request('GET', '/v1/workspaces', { token: done.body.session.accessToken })).status, 200);
  assert.equal((await poll()).status, 400);

  // Expired on the service clock.
  const late = await cloud.ok('POST', '/v1/auth/github/device');
  await cloud.admin('POST', '/clock', { advanceSeconds: late.expiresIn + 1 });
  const gone = await cloud.request('POST', '/v1/auth/github/device/session', { json: { deviceCode: late.deviceCode } });
  assert.equal(gone.body.code, 'DEVICE_CODE_EXPIRED');
});

test('CORS preflights allow the headers the client sends, and answers expose Retry-After', async () => {
  const res = await fetch(`${cloud.base}/v1/blobs/${'a'.repeat(64)}`, {
    method: 'OPTIONS',
    headers: {
      Origin: 'tarnix://localhost',
      'Access-Control-Request-Method': 'PUT',
      'Access-Control-Request-Headers': 'authorization,content-type,x-request-id,x-client-version,x-tarnix-review',
    },
  });
  assert.equal(res.status, 204);
  assert.equal(res.headers.get('access-control-allow-origin'), 'tarnix://localhost');
  const allowed = res.headers.get('access-control-allow-headers').toLowerCase().split(/,\s*/);
  for (const h of ['authorization', 'content-type', 'x-request-id', 'x-client-version', 'x-tarnix-review']) {
    assert.ok(allowed.includes(h), h);
  }
  assert.match(res.headers.get('access-control-allow-methods'), /PATCH/);

  const answer = await cloud.request('GET', '/v1/workspaces', { headers: { Origin: 'tarnix://localhost', 'X-Request-Id': 'req-1' } });
  assert.equal(answer.status, 401);
  assert.match(answer.headers.get('access-control-expose-headers'), /Retry-After/);
  assert.equal(answer.headers.get('x-request-id'), 'req-1');
});

test('every answer states its time on the service clock in an exposed Date header', async () => {
  const { now } = await cloud.admin('GET', '/clock');
  const answer = await cloud.request('GET', '/v1/workspaces', { headers: { Origin: 'tarnix://localhost' } });
  assert.match(answer.headers.get('access-control-expose-headers'), /\bDate\b/);
  // A second's precision, on the service clock (moved by the tests before).
  assert.ok(Math.abs(Date.parse(answer.headers.get('date')) - Date.parse(now)) < 5_000, answer.headers.get('date'));
});

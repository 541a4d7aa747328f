import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { pushVersion, startCloud } from './helpers.mjs';

test('with --data the service starts again with what it held, tokens and blobs included', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dev-cloud-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));

  let cloud = await startCloud({ data: dir });
  const session = await cloud.signIn('keep@example.com');
  const token = session.accessToken;
  const ws = (await cloud.personalWorkspace(token)).id;
  const team = await cloud.ok('POST', '/v1/workspaces', { token, json: { name: 'Kept', workspaceType: 'team' } });
  const skill = await cloud.ok('POST', `/v1/workspaces/${ws}/skills`, { token, json: { name: 'k', slug: 'k', visibility: 'private' } });
  const version = await pushVersion(cloud, token, ws, skill, '1.0.0', [{ path: 'SKILL.md', text: 'kept bytes' }]);
  await cloud.admin('POST', '/clock', { advanceSeconds: 30 });
  assert.equal(await cloud.stop(), 0);

  // Nothing of the tokens is written in the clear.
  const stateText = fs.readFileSync(path.join(dir, 'state.json'), 'utf8');
  assert.ok(!stateText.includes(session.accessToken) && !stateText.includes(session.refreshToken));
  assert.equal(fs.statSync(path.join(dir, 'state.json')).mode & 0o777, 0o600);
  assert.deepEqual(fs.readdirSync(dir).filter((f) => f.endsWith('.tmp')), []);

  cloud = await startCloud({ data: dir });
  try {
    await assert.rejects(startCloud({ data: dir }), /in use by another dev-cloud/);
    const spaces = await cloud.ok('GET', '/v1/workspaces', { token });
    assert.deepEqual(spaces.map((w) => w.id), [ws, team.id]);
    const [entry] = await cloud.ok('GET', `/v1/workspaces/${ws}/skills/sync-index`, { token });
    assert.equal(entry.latestVersionId, version.id);
    const file = await cloud.request('GET', `/v1/blobs/${version.manifest.files[0].blobHash}`, { token });
    assert.equal(file.body.toString(), 'kept bytes');
    const clock = await cloud.admin('GET', '/clock');
    assert.equal(clock.offsetMs, 30000);
    const refreshed = await cloud.ok('POST', '/v1/auth/refresh', { json: { refreshToken: session.refreshToken } });
    assert.equal(refreshed.user.id, session.user.id);
  } finally {
    await cloud.stop();
  }
});

// Each request below is answered, and the service is killed (SIGKILL, so
// nothing runs after) as soon as the answer has arrived; started again on
// the same directory, it holds what it answered as saved. Temporary files
// of writes cut short are cleared when it starts.
test('what was answered as saved survives kill -9 right after the answer; stale temporary files are cleared at start', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'dev-cloud-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'blobs'), { recursive: true });
  for (const stale of ['state.json.4242.0badf00d.tmp', `blobs/${'e'.repeat(64)}.4242.0badf00d.tmp`]) {
    fs.writeFileSync(path.join(dir, stale), 'half written');
  }

  let cloud = await startCloud({ data: dir });
  t.after(() => cloud.kill());
  const tmpFiles = () =>
    [dir, path.join(dir, 'blobs')].flatMap((d) => fs.readdirSync(d).filter((f) => f.endsWith('.tmp')));
  assert.deepEqual(tmpFiles(), []);

  // Kills the service the moment `step` has its answer and starts it again.
  const answeredThenKilled = async (step) => {
    const answer = await step();
    await cloud.kill();
    cloud = await startCloud({ data: dir });
    return answer;
  };

  const session = await answeredThenKilled(() => cloud.signIn('crash@example.com'));
  const token = session.accessToken;
  const ws = (await cloud.personalWorkspace(token)).id;
  const steps = [
    // [what, request, check after the restart]
    ['a space', () => cloud.ok('POST', '/v1/workspaces', { token, json: { name: 'Kept', workspaceType: 'team' } }),
      async (team) => assert.ok((await cloud.ok('GET', '/v1/workspaces', { token })).some((w) => w.id === team.id))],
    ['a blob', () => cloud.putBlob(token, Buffer.from('blob bytes after a crash')),
      async (hash) => assert.equal((await cloud.ok('GET', `/v1/blobs/${hash}`, { token })).toString(), 'blob bytes after a crash')],
    ['a skill', () => cloud.ok('POST', `/v1/workspaces/${ws}/skills`, { token, json: { name: 'k', slug: 'k' } }),
      async (skill) => assert.ok((await cloud.ok('GET', `/v1/workspaces/${ws}/skills`, { token })).some((s) => s.id === skill.id))],
    ['a version', async () => {
      const [skill] = await cloud.ok('GET', `/v1/workspaces/${ws}/skills`, { token });
      return pushVersion(cloud, token, ws, skill, '1.0.0', [{ path: 'SKILL.md', text: 'versioned bytes' }]);
    }, async (version) => {
      const [entry] = await cloud.ok('GET', `/v1/workspaces/${ws}/skills/sync-index`, { token });
      assert.equal(entry.latestVersionId, version.id);
      assert.equal((await cloud.ok('GET', `/v1/blobs/${version.manifest.files[0].blobHash}`, { token })).toString(), 'versioned bytes');
    }],
    ['a device', () => cloud.ok('POST', '/v1/devices/register', { token, json: { deviceId: 'crash-device', name: 'n', os: 'Linux' } }),
      () => cloud.ok('POST', '/v1/devices/crash-device/heartbeat', { token })],
    ['a user name', () => cloud.ok('PATCH', '/v1/auth/me/username', { token, json: { username: 'Crash Test' } }),
      async () => assert.equal((await cloud.admin('GET', '/state')).users[session.user.id].username, 'Crash Test')],
    ['a refreshed session', () => cloud.ok('POST', '/v1/auth/refresh', { json: { refreshToken: session.refreshToken } }),
      async (next) => {
        assert.equal((await cloud.request('POST', '/v1/auth/refresh', { json: { refreshToken: session.refreshToken } })).status, 401);
        assert.equal((await cloud.ok('POST', '/v1/auth/refresh', { json: { refreshToken: next.refreshToken } })).user.id, session.user.id);
      }],
    ['a reset', () => cloud.admin('POST', '/reset', {}),
      async () => {
        assert.equal((await cloud.request('GET', '/v1/workspaces', { token })).status, 401);
        assert.deepEqual(Object.keys((await cloud.admin('GET', '/state')).users), []);
        const fresh = (await cloud.signIn('after-reset@example.com')).accessToken;
        const presets = await cloud.ok('GET', '/v1/system-assets?type=user_avatar', { token: fresh });
        assert.equal(presets.length, 4);
        for (const preset of presets) await cloud.ok('GET', `/v1/system-assets/${preset.id}/content`, { token: fresh });
        assert.deepEqual(fs.readdirSync(path.join(dir, 'blobs')).sort(), presets.map((p) => p.blobRef.slice(5)).sort());
      }],
  ];
  for (const [what, step, check] of steps) {
    const answer = await answeredThenKilled(step);
    await t.test(what, () => check(answer));
  }
  assert.deepEqual(tmpFiles(), []);
});

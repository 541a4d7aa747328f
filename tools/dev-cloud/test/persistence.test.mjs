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

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { manifestOf, pushVersion, sha256, startCloud } from './helpers.mjs';

let cloud;
let token;
let ws;
before(async () => {
  cloud = await startCloud();
  token = (await cloud.signIn('skills@example.com')).accessToken;
  ws = (await cloud.personalWorkspace(token)).id;
});
after(() => cloud.stop());

const createSkill = (slug, extra = {}) =>
  cloud.request('POST', `/v1/workspaces/${ws}/skills`, {
    token,
    json: { name: slug, slug, description: 'd', tags: [], visibility: 'private', ...extra },
  });

test('a blob PUT is refused unless its bytes hash to its address, and stores nothing then', async () => {
  const data = Buffer.from('hello blob');
  const wrong = sha256(Buffer.from('other bytes'));
  const refused = await cloud.request('PUT', `/v1/blobs/${wrong}`, { token, body: data });
  assert.equal(refused.status, 400);
  assert.equal(refused.body.code, 'BLOB_HASH_MISMATCH');
  assert.equal((await cloud.request('GET', `/v1/blobs/${wrong}`, { token })).status, 404);
  assert.equal((await cloud.request('PUT', `/v1/blobs/NOT-A-HASH`, { token, body: data })).status, 400);

  const hash = await cloud.putBlob(token, data);
  const back = await cloud.request('GET', `/v1/blobs/${hash}`, { token });
  assert.equal(back.status, 200);
  assert.deepEqual(back.body, data);
  assert.equal((await cloud.request('PUT', `/v1/blobs/${hash}`, { body: data })).status, 401);
});

// The web view's network layer drops a keep-alive connection after an
// answer that does not state its length, which would cost an upload two new
// connections per blob (its preflight and its PUT).
test('empty answers state their length: a preflight and a blob upload', async () => {
  const data = Buffer.from('length of nothing');
  const answers = {
    preflight: await cloud.request('OPTIONS', `/v1/blobs/${sha256(data)}`, {
      headers: { Origin: 'tarnix://localhost', 'Access-Control-Request-Method': 'PUT' },
    }),
    upload: await cloud.request('PUT', `/v1/blobs/${sha256(data)}`, {
      token,
      body: data,
      headers: { 'Content-Type': 'application/octet-stream' },
    }),
  };
  for (const [what, answer] of Object.entries(answers)) {
    assert.equal(answer.status, 204, what);
    assert.equal(answer.headers.get('content-length'), '0', what);
    assert.equal(answer.body.length, 0, what);
  }
});

test('a second version moves latestVersionId, the sync index and the catalogue together', async () => {
  const created = await createSkill('pdf-tools');
  assert.equal(created.status, 201);
  const skill = created.body;
  assert.equal(skill.latestVersionId, null);
  assert.equal(skill.displayStyle, 'icon');

  const v1 = await pushVersion(cloud, token, ws, skill, '1.0.0', [{ path: 'SKILL.md', text: '# v1' }]);
  assert.equal(v1.moderationStatus, 'approved');
  const v2 = await pushVersion(cloud, token, ws, { ...skill, latestVersionId: v1.id }, '1.1.0', [
    { path: 'SKILL.md', text: '# v2' },
    { path: 'notes.md', text: 'n' },
  ]);
  assert.equal(v2.baseVersionId, v1.id);

  const listed = await cloud.ok('GET', `/v1/workspaces/${ws}/skills`, { token });
  assert.equal(listed.find((s) => s.id === skill.id).latestVersionId, v2.id);
  const index = await cloud.ok('GET', `/v1/workspaces/${ws}/skills/sync-index`, { token });
  const entry = index.find((e) => e.skillId === skill.id);
  assert.deepEqual(
    [entry.latestVersionId, entry.latestVersionNo, entry.latestContentHash, entry.slug],
    [v2.id, '1.1.0', v2.contentHash, 'pdf-tools'],
  );
  const catalog = await cloud.ok('GET', `/v1/workspaces/${ws}/skill-catalog`, { token });
  const item = catalog.find((i) => i.skill.id === skill.id);
  assert.equal(item.latestVersion.id, v2.id);
  assert.equal(item.latestVersion.manifest.files.length, 2);
  assert.deepEqual(item.installations, []);
  const versions = await cloud.ok('GET', `/v1/workspaces/${ws}/skills/${skill.id}/versions`, { token });
  assert.deepEqual(versions.map((v) => v.versionNo).sort(), ['1.0.0', '1.1.0']);

  // A version built on a stale base is a conflict the client can resolve.
  // The conflict names both sides: the version it met, the number the
  // device meant to make, and the device by the name it registered.
  await cloud.putBlob(token, Buffer.from('mine'));
  const laptop = '0c2d7e51-8f3a-4b6e-a1d2-7e9f3c5b8a10';
  await cloud.ok('POST', '/v1/devices/register', { token, json: { deviceId: laptop, name: 'laptop', os: 'Linux', clientVersion: '0.7.4' } });
  const stale = await cloud.request('POST', `/v1/workspaces/${ws}/skills/${skill.id}/versions`, {
    token,
    json: { ...staleBody(), baseVersionId: v1.id, deviceId: laptop },
  });
  assert.equal(stale.status, 409);
  assert.equal(stale.body.code, 'VERSION_CONFLICT');
  const [conflict] = await cloud.ok('GET', '/v1/conflicts', { token });
  assert.equal(conflict.status, 'pending');
  assert.equal(conflict.skillId, skill.id);
  assert.deepEqual(
    [conflict.remoteVersionId, conflict.localVersionNo, conflict.deviceId, conflict.deviceName],
    [v2.id, '1.2.0', laptop, 'laptop'],
  );
  assert.deepEqual([v2.deviceId, v2.deviceName], [null, null]);
  await cloud.ok('POST', `/v1/conflicts/${conflict.id}/resolve`, { token, json: { resolution: 'keep_local' } });
  const after = await cloud.ok('GET', `/v1/workspaces/${ws}/skills/sync-index`, { token });
  assert.equal(after.find((e) => e.skillId === skill.id).latestContentHash, conflict.localHash);
  const kept = (await cloud.ok('GET', `/v1/workspaces/${ws}/skills/${skill.id}/versions`, { token })).find((v) => v.contentHash === conflict.localHash);
  assert.deepEqual([kept.versionNo, kept.deviceId, kept.deviceName], ['1.2.0', laptop, 'laptop']);

  // Installations of this account's devices appear in the catalogue.
  const deviceId = '5b8f1a44-1c55-4a7e-9d53-2f1f0c3a9b10';
  await cloud.ok('POST', '/v1/devices/register', { token, json: { deviceId, name: 'pc', os: 'Linux', clientVersion: '0.7.4' } });
  const { id } = await cloud.ok('POST', `/v1/workspaces/${ws}/skills/${skill.id}/installations`, {
    token,
    json: { deviceId, instanceId: 'claude-1', localPath: '/home/u/.claude/skills/pdf-tools' },
  });
  await cloud.ok('POST', `/v1/installations/${id}/ack`, { token, json: { versionId: v2.id, contentHash: v2.contentHash } });
  const installed = (await cloud.ok('GET', `/v1/workspaces/${ws}/skill-catalog`, { token })).find((i) => i.skill.id === skill.id);
  assert.deepEqual(
    installed.installations.map((i) => [i.status, i.installedVersionId]),
    [['installed', v2.id]],
  );
  await cloud.ok('POST', `/v1/workspaces/${ws}/skills/${skill.id}/installations/uninstall`, {
    token,
    json: { deviceId, instanceId: 'claude-1', localPath: '/home/u/.claude/skills/pdf-tools' },
  });
  const removed = (await cloud.ok('GET', `/v1/workspaces/${ws}/skill-catalog`, { token })).find((i) => i.skill.id === skill.id);
  assert.deepEqual(removed.installations, []);
});

function staleBody() {
  const { manifest } = manifestOf('pdf-tools', [{ path: 'SKILL.md', text: '# v1' }, { path: 'local.md', text: 'mine' }]);
  return { contentHash: manifest.contentHash, manifest, versionNo: '1.2.0', releaseNotes: null };
}

test('a version is refused when its blobs are missing or its hash does not add up', async () => {
  const skill = (await createSkill('strict')).body;
  const { manifest } = manifestOf('strict', [{ path: 'SKILL.md', text: 'never uploaded' }]);
  const cases = [
    [{ contentHash: manifest.contentHash, manifest }, 'BLOBS_MISSING'],
    [{ contentHash: manifest.contentHash, manifest: { ...manifest, contentHash: 'f'.repeat(64) } }, 'MANIFEST_HASH_MISMATCH'],
    [{ contentHash: manifest.contentHash, manifest: { ...manifest, files: [manifest.files[0], { ...manifest.files[0], path: 'a.zip' }] } }, 'MANIFEST_DISALLOWED_EXTENSIONS'],
  ];
  for (const [body, code] of cases) {
    const res = await cloud.request('POST', `/v1/workspaces/${ws}/skills/${skill.id}/versions`, {
      token,
      json: { baseVersionId: null, versionNo: '1.0.0', ...body },
    });
    assert.equal(res.body.code, code);
  }
  const list = await cloud.ok('GET', `/v1/workspaces/${ws}/skills`, { token });
  assert.equal(list.find((s) => s.id === skill.id).latestVersionId, null);
});

// The paths the client refuses to install (its unsafe-path and
// duplicate-path checks) are refused when the version is made, with every
// blob uploaded and every hash adding up: only the paths are wrong.
test('a version whose paths no client can install is refused: unsafe pieces, absolute paths, duplicates, no SKILL.md', async () => {
  const skill = (await createSkill('paths')).body;
  const cases = [
    [''],
    ['   '],
    ['/etc/passwd'],
    ['\\server\\share'],
    ['docs\\guide.md'],
    ['C:/guide.md'],
    ['c:guide.md'],
    ['./SKILL.md'],
    ['docs/./guide.md'],
    ['docs//guide.md'],
    ['docs/'],
    ['../SKILL.md'],
    ['docs/../../x'],
    ['..'],
    ['a\0b'],
    ['SKILL.md', 'SKILL.md'],
    ['docs', 'docs/guide.md'],
    ['docs/a', 'docs/a/b/c.md'],
  ];
  for (const paths of cases) {
    const { manifest, blobs } = manifestOf('paths', paths.map((p, i) => ({ path: p, text: `file ${i}` })));
    for (const data of blobs) await cloud.putBlob(token, data);
    const res = await cloud.request('POST', `/v1/workspaces/${ws}/skills/${skill.id}/versions`, {
      token,
      json: { baseVersionId: null, versionNo: '1.0.0', contentHash: manifest.contentHash, manifest },
    });
    assert.deepEqual([res.status, res.body.code], [400, 'VALIDATION_ERROR'], JSON.stringify(paths));
    assert.match(res.body.message, /不安全路径|重复路径/, JSON.stringify(paths));
  }
  assert.equal((await cloud.ok('GET', `/v1/workspaces/${ws}/skills/${skill.id}/versions`, { token })).length, 0);

  // Every blob uploaded and every hash adding up, but no top-level SKILL.md:
  // no client could use the version.
  for (const paths of [['README.md'], ['docs/SKILL.md', 'notes.md'], ['skill.md'], ['SKILL.md.bak']]) {
    const { manifest, blobs } = manifestOf('paths', paths.map((p, i) => ({ path: p, text: `file ${i}` })));
    for (const data of blobs) await cloud.putBlob(token, data);
    const res = await cloud.request('POST', `/v1/workspaces/${ws}/skills/${skill.id}/versions`, {
      token,
      json: { baseVersionId: null, versionNo: '1.0.0', contentHash: manifest.contentHash, manifest },
    });
    assert.deepEqual([res.status, res.body.code, res.body.message, res.body.files], [400, 'VALIDATION_ERROR', '技能缺少 SKILL.md', ['SKILL.md']], JSON.stringify(paths));
  }
  assert.equal((await cloud.ok('GET', `/v1/workspaces/${ws}/skills/${skill.id}/versions`, { token })).length, 0);

  // Nested paths, dots inside names and a file beside a like-named folder are fine.
  const files = ['SKILL.md', 'docs/guide.md', 'docs/guide.md.bak', '.hidden/a..b', 'docs-old/x.md'].map((p) => ({ path: p, text: p }));
  const version = await pushVersion(cloud, token, ws, skill, '1.0.0', files);
  assert.deepEqual(version.manifest.files.map((f) => f.path).sort(), files.map((f) => f.path).sort());
});

test('a taken slug answers 409, and the skill picture operations answer the current picture', async () => {
  const png = Buffer.from('89504e470d0a1a0a0000', 'hex');
  const icon = await cloud.putBlob(token, png);
  const first = await createSkill('same', { icon: `blob:${icon}` });
  assert.equal(first.status, 201);
  const again = await createSkill('same');
  assert.equal(again.status, 409);
  assert.equal(again.body.code, 'SLUG_CONFLICT');
  assert.equal((await createSkill('local-icon', { icon: `local:${icon}` })).status, 400);

  const picture = await cloud.request('GET', `/v1/workspaces/${ws}/skills/${first.body.id}/icon`, { token });
  assert.deepEqual(picture.body, png);
  const none = await cloud.request('GET', `/v1/workspaces/${ws}/skills/${first.body.id}/cover`, { token });
  assert.equal(none.status, 404);
  assert.ok(none.body.message);
  const patched = await cloud.ok('PATCH', `/v1/workspaces/${ws}/skills/${first.body.id}`, {
    token,
    json: { cover: `blob:${icon}`, displayStyle: 'cover' },
  });
  assert.equal(patched.cover, `blob:${icon}`);
  assert.equal((await cloud.request('GET', `/v1/workspaces/${ws}/skills/${first.body.id}/cover`, { token })).status, 200);
});

test('moderation: a version stays pending for N polls, then is approved (and becomes latest) or rejected with labels', async () => {
  const cases = [
    { outcome: 'approved', labels: [] },
    { outcome: 'rejected', labels: ['political_x', 'customized'] },
  ];
  for (const { outcome, labels } of cases) {
    await cloud.admin('POST', '/faults', { moderation: { pendingPolls: 2, outcome, labels } });
    const skill = (await createSkill(`mod-${outcome}`)).body;
    const version = await pushVersion(cloud, token, ws, skill, '1.0.0', [{ path: 'SKILL.md', text: outcome }]);
    assert.equal(version.moderationStatus, 'pending');
    const review = () => cloud.ok('GET', `/v1/workspaces/${ws}/skills/${skill.id}/versions/${version.id}/review`, { token });
    const latest = async () => (await cloud.ok('GET', `/v1/workspaces/${ws}/skills`, { token })).find((s) => s.id === skill.id).latestVersionId;
    for (let i = 0; i < 2; i += 1) {
      const pending = await review();
      assert.equal(pending.status, 'pending');
      assert.ok(pending.retryAfterSeconds > 0);
      assert.equal(await latest(), null);
    }
    const decided = await review();
    assert.equal(decided.status, outcome);
    assert.deepEqual(decided.labels, labels);
    assert.equal(await latest(), outcome === 'approved' ? version.id : null);
  }
  await cloud.admin('DELETE', '/faults');
});

test('publishing from the personal space copies the skill, answers 202 under review and refuses a different target without overwrite', async () => {
  const team = await cloud.ok('POST', '/v1/workspaces', { token, json: { name: 'Pub', workspaceType: 'team' } });
  const skill = (await createSkill('pub-skill')).body;
  const v1 = await pushVersion(cloud, token, ws, skill, '1.0.0', [{ path: 'SKILL.md', text: 'pub 1' }]);
  const publish = (overwrite, headers = {}) =>
    cloud.request('POST', `/v1/workspaces/${team.id}/skills/publish-from-personal`, {
      token,
      headers,
      json: { sourceSkillId: skill.id, overwrite },
    });
  const first = await publish(false);
  assert.equal(first.status, 201);
  assert.equal(first.body.slug, 'pub-skill');
  const index = await cloud.ok('GET', `/v1/workspaces/${team.id}/skills/sync-index`, { token });
  assert.equal(index[0].latestContentHash, v1.contentHash);

  await pushVersion(cloud, token, ws, { ...skill, latestVersionId: v1.id }, '1.1.0', [{ path: 'SKILL.md', text: 'pub 2' }]);
  const conflict = await publish(false);
  assert.equal(conflict.status, 409);
  assert.equal(conflict.body.code, 'PUBLISH_TARGET_CONFLICT');

  await cloud.admin('POST', '/faults', { moderation: { pendingPolls: 0, outcome: 'approved' } });
  const pending = await publish(true, { 'x-tarnix-review': '1' });
  assert.equal(pending.status, 202);
  assert.deepEqual(Object.keys(pending.body).sort(), ['retryAfterSeconds', 'skillId', 'versionId']);
  const decided = await cloud.ok('GET', `/v1/workspaces/${team.id}/skills/${pending.body.skillId}/versions/${pending.body.versionId}/review`, { token });
  assert.equal(decided.status, 'approved');
  await cloud.admin('DELETE', '/faults');
});

test('an upload session skips the blobs already held and completes once every blob arrived', async () => {
  const held = Buffer.from('held already');
  const fresh = Buffer.from('sent in the session');
  await cloud.putBlob(token, held);
  const manifest = [
    { hash: sha256(held), size: held.length, path: 'a.md' },
    { hash: sha256(fresh), size: fresh.length, path: 'b.md' },
  ];
  const open = () => cloud.ok('POST', '/v1/upload-sessions', { token, json: { workspace_id: ws, manifest, idempotency_key: `${ws}:k` } });
  const session = await open();
  assert.deepEqual(session.skipped, [sha256(held)]);
  assert.equal(session.needs_upload, true);
  assert.equal((await open()).session_id, session.session_id);

  const early = await cloud.request('POST', `/v1/upload-sessions/${session.session_id}/complete`, { token });
  assert.equal(early.body.code, 'BLOBS_MISSING');
  assert.deepEqual(early.body.files, ['b.md']);
  await cloud.ok('PUT', `/v1/blobs/${sha256(fresh)}?session_id=${encodeURIComponent(session.session_id)}`, { token, body: fresh });
  await cloud.ok('POST', `/v1/upload-sessions/${session.session_id}/complete`, { token });
  assert.equal((await cloud.request('PUT', `/v1/blobs/${sha256(fresh)}?session_id=${session.session_id}`, { token, body: fresh })).status, 409);
  await cloud.ok('DELETE', `/v1/upload-sessions/${session.session_id}`, { token });
  assert.equal((await cloud.request('DELETE', '/v1/upload-sessions/unknown', { token })).status, 404);
});

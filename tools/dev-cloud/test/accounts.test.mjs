// What one account can reach of another's: blobs only through a use they
// share (a space both are members of, a published avatar or system asset),
// and never another account's device.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { contentHashOf } from '../src/records.mjs';
import { manifestOf, pushVersion, startCloud } from './helpers.mjs';

let cloud;
let ann; // { token, id, personal }
let bob;
let eve;

async function account(email) {
  const session = await cloud.signIn(email);
  return { token: session.accessToken, id: session.user.id, personal: (await cloud.personalWorkspace(session.accessToken)).id };
}

before(async () => {
  cloud = await startCloud();
  ann = await account('ann@example.com');
  bob = await account('bob@example.com');
  eve = await account('eve@example.com');
});
after(() => cloud.stop());

const PNG = (tag) => Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), Buffer.from(tag)]);
const readBlob = (who, hash) => cloud.request('GET', `/v1/blobs/${hash}`, { token: who.token });

// Every way an account could name a blob held for someone else: each must
// answer as if the service did not hold it.
async function assertNoReach(who, hash, what) {
  const direct = await readBlob(who, hash);
  assert.deepEqual([direct.status, direct.body.code], [404, 'BLOB_NOT_FOUND'], `${what}: GET by hash`);
  const avatar = await cloud.request('PATCH', '/v1/auth/me/avatar', { token: who.token, json: { avatarUrl: `blob:${hash}` } });
  assert.equal(avatar.status, 400, `${what}: as the account's avatar`);
  const space = await cloud.request('POST', '/v1/workspaces', { token: who.token, json: { name: 'Mine', workspaceType: 'team', avatarBlobHash: hash } });
  assert.equal(space.status, 400, `${what}: as a space's avatar`);
  const personal = await cloud.request('PATCH', `/v1/workspaces/${who.personal}`, { token: who.token, json: { avatarBlobHash: hash } });
  assert.equal(personal.status, 400, `${what}: as the personal space's avatar`);
  const slug = `probe-${Math.random().toString(36).slice(2, 8)}`;
  for (const key of ['icon', 'cover']) {
    const made = await cloud.request('POST', `/v1/workspaces/${who.personal}/skills`, { token: who.token, json: { name: slug, slug: `${slug}-${key}`, [key]: `blob:${hash}` } });
    assert.equal(made.status, 400, `${what}: as a new skill's ${key}`);
  }
  const skill = await cloud.ok('POST', `/v1/workspaces/${who.personal}/skills`, { token: who.token, json: { name: slug, slug } });
  for (const key of ['icon', 'cover']) {
    const patched = await cloud.request('PATCH', `/v1/workspaces/${who.personal}/skills/${skill.id}`, { token: who.token, json: { [key]: `blob:${hash}` } });
    assert.equal(patched.status, 400, `${what}: as a skill's ${key}`);
  }
  const files = [{ path: 'SKILL.md', blobHash: hash, size: (await cloud.admin('GET', '/state')).blobs[hash].size }];
  const manifest = { rootPath: slug, contentHash: contentHashOf(files), totalSize: files[0].size, files };
  const version = await cloud.request('POST', `/v1/workspaces/${who.personal}/skills/${skill.id}/versions`, {
    token: who.token,
    json: { contentHash: manifest.contentHash, manifest, versionNo: '1.0.0' },
  });
  assert.deepEqual([version.status, version.body.code], [400, 'BLOBS_MISSING'], `${what}: as a version's file`);
  // A version of the account's own file whose manifest declares the blob as
  // its icon: refused, and the icon is not served when kept otherwise.
  const own = manifestOf(slug, [{ path: 'SKILL.md', text: `own ${slug}` }]);
  await cloud.putBlob(who.token, own.blobs[0]);
  const declared = await cloud.request('POST', `/v1/workspaces/${who.personal}/skills/${skill.id}/versions`, {
    token: who.token,
    json: { contentHash: own.manifest.contentHash, manifest: { ...own.manifest, declaredIcon: `blob:${hash}` }, versionNo: '1.0.0' },
  });
  assert.equal(declared.status, 400, `${what}: as a version's declared icon`);
  const icon = await cloud.request('GET', `/v1/workspaces/${who.personal}/skills/${skill.id}/icon`, { token: who.token });
  assert.equal(icon.status, 404, `${what}: the skill's icon`);
  const session = await cloud.ok('POST', '/v1/upload-sessions', {
    token: who.token,
    json: { workspace_id: who.personal, manifest: [{ path: 'SKILL.md', hash, size: files[0].size }] },
  });
  assert.deepEqual([session.needs_upload, session.skipped], [true, []], `${what}: an upload session's skipped list`);
  const complete = await cloud.request('POST', `/v1/upload-sessions/${session.session_id}/complete`, { token: who.token });
  assert.equal(complete.body.code, 'BLOBS_MISSING', `${what}: completing an upload session`);
  await cloud.ok('DELETE', `/v1/workspaces/${who.personal}/skills/${skill.id}`, { token: who.token });
}

test("an account reaches no blob of another's by its hash: not read, not as a picture, not in a manifest or upload session", async () => {
  const secret = Buffer.from('ann private notes');
  const hash = await cloud.putBlob(ann.token, secret);
  await assertNoReach(bob, hash, 'bob');
  // Ann's own uses all work, so the refusals above are about who asks.
  assert.deepEqual((await readBlob(ann, hash)).body, secret);
  const session = await cloud.ok('POST', '/v1/upload-sessions', {
    token: ann.token,
    json: { workspace_id: ann.personal, manifest: [{ path: 'SKILL.md', hash, size: secret.length }] },
  });
  assert.deepEqual([session.needs_upload, session.skipped], [false, [hash]]);

  // Sending the bytes proves Bob holds them: then he may use them too.
  await cloud.putBlob(bob.token, secret);
  assert.deepEqual((await readBlob(bob, hash)).body, secret);
});

test('members read what their spaces use, published avatars and system assets are read by anyone, and leaving ends it', async () => {
  const team = await cloud.ok('POST', '/v1/workspaces', { token: ann.token, json: { name: 'Shared', workspaceType: 'team' } });
  const icon = await cloud.putBlob(ann.token, PNG('icon'));
  const cover = await cloud.putBlob(ann.token, PNG('cover'));
  const teamAvatar = await cloud.putBlob(ann.token, PNG('team'));
  const annAvatar = await cloud.putBlob(ann.token, PNG('ann'));
  await cloud.ok('PATCH', `/v1/workspaces/${team.id}`, { token: ann.token, json: { avatarBlobHash: teamAvatar } });
  await cloud.ok('PATCH', '/v1/auth/me/avatar', { token: ann.token, json: { avatarUrl: `blob:${annAvatar}` } });
  const skill = await cloud.ok('POST', `/v1/workspaces/${team.id}/skills`, {
    token: ann.token,
    json: { name: 'Shared', slug: 'shared', icon: `blob:${icon}`, cover: `blob:${cover}` },
  });
  const version = await pushVersion(cloud, ann.token, team.id, skill, '1.0.0', [{ path: 'SKILL.md', text: 'shared text' }]);
  const file = version.manifest.files[0].blobHash;

  const invite = await cloud.ok('POST', `/v1/workspaces/${team.id}/invite-code`, { token: ann.token, json: { role: 'viewer' } });
  await cloud.ok('POST', '/v1/invite-code/join', { token: bob.token, json: { code: invite.code } });
  for (const hash of [file, icon, cover, teamAvatar, annAvatar]) assert.equal((await readBlob(bob, hash)).status, 200, hash);
  assert.equal((await cloud.request('GET', `/v1/workspaces/${team.id}/skills/${skill.id}/icon`, { token: bob.token })).status, 200);
  assert.equal((await cloud.request('GET', `/v1/workspaces/${team.id}/avatar`, { token: bob.token })).status, 200);
  // A member may take a picture the space shows as his own avatar.
  await cloud.ok('PATCH', '/v1/auth/me/avatar', { token: bob.token, json: { avatarUrl: `blob:${icon}` } });

  // Eve is in no space of Ann's: the avatars are published, the rest is not.
  assert.deepEqual((await cloud.ok('GET', `/v1/users/${ann.id}/avatar`, { token: eve.token })), PNG('ann'));
  assert.equal((await readBlob(eve, annAvatar)).status, 200);
  const [preset] = await cloud.ok('GET', '/v1/system-assets?type=user_avatar', { token: eve.token });
  assert.equal((await readBlob(eve, preset.blobRef.slice(5))).status, 200);
  await cloud.ok('PATCH', '/v1/auth/me/avatar', { token: eve.token, json: { avatarUrl: preset.blobRef } });
  for (const hash of [file, cover, teamAvatar]) await assertNoReach(eve, hash, `eve ${hash}`);

  await cloud.ok('POST', `/v1/workspaces/${team.id}/leave`, { token: bob.token });
  for (const hash of [file, cover, teamAvatar]) assert.equal((await readBlob(bob, hash)).status, 404, hash);
});

test("a device id stays with the account that registered it: another account cannot take it or see its installations", async () => {
  const device = { deviceId: 'dev-shared-1', name: "Ann's laptop", os: 'Linux' };
  await cloud.ok('POST', '/v1/devices/register', { token: ann.token, json: device });
  await cloud.ok('POST', `/v1/devices/${device.deviceId}/agent-tools`, {
    token: ann.token,
    json: { instanceId: 'claude-code:default', toolType: 'claude-code', configDir: '/home/ann/.claude', skillDirs: ['/home/ann/.claude/skills'] },
  });
  const skill = await cloud.ok('POST', `/v1/workspaces/${ann.personal}/skills`, { token: ann.token, json: { name: 'Placed', slug: 'placed' } });
  await cloud.ok('POST', `/v1/workspaces/${ann.personal}/skills/${skill.id}/installations`, {
    token: ann.token,
    json: { deviceId: device.deviceId, instanceId: 'claude-code:default', localPath: '/home/ann/.claude/skills/placed' },
  });

  for (const [method, urlPath, json] of [
    ['POST', '/v1/devices/register', { ...device, name: 'Taken' }],
    ['POST', `/v1/devices/${device.deviceId}/heartbeat`],
    ['POST', `/v1/devices/${device.deviceId}/agent-tools`, { instanceId: 'x', toolType: 'codex' }],
  ]) {
    const res = await cloud.request(method, urlPath, { token: eve.token, json });
    assert.deepEqual([res.status, res.body.code], [404, 'DEVICE_NOT_FOUND'], `${method} ${urlPath}`);
  }
  // Eve's own catalogue shows nothing of Ann's device; her own id works.
  for (const item of await cloud.ok('GET', `/v1/workspaces/${eve.personal}/skill-catalog`, { token: eve.token })) {
    assert.deepEqual(item.installations, []);
  }
  await cloud.ok('POST', '/v1/devices/register', { token: eve.token, json: { ...device, deviceId: 'dev-eve-1' } });

  // Ann's device is as she left it, and registering again keeps its tools.
  await cloud.ok('POST', '/v1/devices/register', { token: ann.token, json: device });
  await cloud.ok('POST', `/v1/devices/${device.deviceId}/heartbeat`, { token: ann.token });
  const { devices } = await cloud.admin('GET', '/state');
  assert.deepEqual([devices[device.deviceId].userId, devices[device.deviceId].name], [ann.id, "Ann's laptop"]);
  assert.deepEqual(Object.keys(devices[device.deviceId].agentTools), ['claude-code:default']);
  const [item] = await cloud.ok('GET', `/v1/workspaces/${ann.personal}/skill-catalog`, { token: ann.token });
  assert.deepEqual(item.installations.map((i) => i.localPath), ['/home/ann/.claude/skills/placed']);
});

// A conflict kept as local is a version written when it is resolved, so it
// takes the rights the account has then: after leaving the space there is
// nothing it may write there.
test('keeping the local side of a conflict needs write access to the space when it is resolved', async () => {
  const team = await cloud.ok('POST', '/v1/workspaces', { token: ann.token, json: { name: 'Conflicts', workspaceType: 'team' } });
  const invite = await cloud.ok('POST', `/v1/workspaces/${team.id}/invite-code`, { token: ann.token, json: { role: 'member' } });
  await cloud.ok('POST', '/v1/invite-code/join', { token: bob.token, json: { code: invite.code } });
  const skill = await cloud.ok('POST', `/v1/workspaces/${team.id}/skills`, { token: ann.token, json: { name: 'Contested', slug: 'contested' } });
  const v1 = await pushVersion(cloud, ann.token, team.id, skill, '1.0.0', [{ path: 'SKILL.md', text: 'ann' }]);
  const { manifest, blobs } = manifestOf(skill.slug, [{ path: 'SKILL.md', text: 'bob' }]);
  for (const data of blobs) await cloud.putBlob(bob.token, data);
  const stale = await cloud.request('POST', `/v1/workspaces/${team.id}/skills/${skill.id}/versions`, {
    token: bob.token,
    json: { baseVersionId: null, contentHash: manifest.contentHash, manifest, versionNo: '1.0.1' },
  });
  assert.equal(stale.body.code, 'VERSION_CONFLICT');

  await cloud.ok('DELETE', `/v1/workspaces/${team.id}/members/${bob.id}`, { token: ann.token });
  const resolved = await cloud.request('POST', `/v1/conflicts/${stale.body.conflictId}/resolve`, { token: bob.token, json: { resolution: 'keep_local' } });
  assert.deepEqual([resolved.status, resolved.body.code], [404, 'NOT_FOUND']);
  const state = await cloud.admin('GET', '/state');
  assert.equal(state.conflicts[stale.body.conflictId].status, 'pending');
  assert.deepEqual(Object.values(state.versions).filter((v) => v.skillId === skill.id).map((v) => v.id), [v1.id]);
});

test("a version's manifest is kept and served with its known keys only", async () => {
  const hash = await cloud.putBlob(ann.token, PNG('ann declared'));
  const team = await cloud.ok('POST', '/v1/workspaces', { token: bob.token, json: { name: 'Bob team', workspaceType: 'team' } });
  const skill = await cloud.ok('POST', `/v1/workspaces/${team.id}/skills`, { token: bob.token, json: { name: 'Kept', slug: 'kept' } });
  const { manifest, blobs } = manifestOf('kept', [{ path: 'SKILL.md', text: 'kept text' }]);
  for (const data of blobs) await cloud.putBlob(bob.token, data);
  const sent = { ...manifest, smuggled: `blob:${hash}`, files: manifest.files.map((f) => ({ ...f, note: 'x' })) };
  const version = await cloud.ok('POST', `/v1/workspaces/${team.id}/skills/${skill.id}/versions`, {
    token: bob.token,
    json: { contentHash: manifest.contentHash, manifest: sent, versionNo: '1.0.0' },
  });
  assert.deepEqual(version.manifest, manifest);
  const [listed] = await cloud.ok('GET', `/v1/workspaces/${team.id}/skills/${skill.id}/versions`, { token: bob.token });
  assert.deepEqual(listed.manifest, manifest);

  const state = await cloud.admin('GET', '/state');
  assert.deepEqual(state.versions[version.id].manifest, manifest);
});

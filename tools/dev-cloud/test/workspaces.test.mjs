import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startCloud } from './helpers.mjs';

let cloud;
let owner;
let guest;
before(async () => {
  cloud = await startCloud();
  owner = await cloud.signIn('owner@example.com');
  guest = await cloud.signIn('guest@example.com');
});
after(() => cloud.stop());

test('create a team, join it by code, rename it and disband it', async () => {
  const avatar = await cloud.putBlob(owner.accessToken, Buffer.from('52494646000000005745425056503820', 'hex'));
  const team = await cloud.ok('POST', '/v1/workspaces', {
    token: owner.accessToken,
    json: { name: ' Alpha ', workspaceType: 'team', description: 'desc', avatarBlobHash: avatar },
  });
  assert.deepEqual(
    [team.name, team.workspaceType, team.role, team.memberCount, team.isDefault],
    ['Alpha', 'team', 'owner', 1, false],
  );
  assert.ok(team.avatarUrl.startsWith(`/v1/workspaces/${team.id}/avatar`));
  assert.equal((await cloud.request('GET', team.avatarUrl, { token: owner.accessToken })).status, 200);

  const invite = await cloud.ok('POST', `/v1/workspaces/${team.id}/invite-code`, { token: owner.accessToken, json: { role: 'member' } });
  assert.match(invite.code, /^[0-9ABCDEFGHJKMNPQRSTVWXYZ]{6}$/);
  assert.equal(new URL(invite.url).pathname, '/join');
  assert.deepEqual(await cloud.ok('GET', `/v1/workspaces/${team.id}/invite-link`, { token: owner.accessToken }), invite);

  // Before joining, the team's paths look like a space that does not exist.
  const hidden = await cloud.request('GET', `/v1/workspaces/${team.id}/members`, { token: guest.accessToken });
  assert.equal(hidden.status, 404);
  assert.equal(hidden.body.code, 'NOT_FOUND');

  const joined = await cloud.ok('POST', '/v1/invite-code/join', { token: guest.accessToken, json: { code: invite.code.toLowerCase() } });
  assert.deepEqual([joined.joined, joined.workspace.id, joined.workspace.role, joined.workspace.memberCount], [true, team.id, 'member', 2]);
  const again = await cloud.ok('POST', '/v1/invite-code/join', { token: guest.accessToken, json: { code: invite.code } });
  assert.equal(again.joined, false);
  const guestSpaces = await cloud.ok('GET', '/v1/workspaces', { token: guest.accessToken });
  assert.deepEqual(guestSpaces.map((w) => w.workspaceType), ['personal', 'team']);

  const members = await cloud.ok('GET', `/v1/workspaces/${team.id}/members`, { token: guest.accessToken });
  assert.deepEqual(members.map((m) => [m.email, m.role]), [['owner@example.com', 'owner'], ['guest@example.com', 'member']]);
  // A member manages nobody; the owner may.
  const refused = await cloud.request('PATCH', `/v1/workspaces/${team.id}/members/${owner.user.id}`, { token: guest.accessToken, json: { role: 'viewer' } });
  assert.equal(refused.status, 403);
  await cloud.ok('PATCH', `/v1/workspaces/${team.id}/members/${guest.user.id}`, { token: owner.accessToken, json: { role: 'viewer' } });

  const renamed = await cloud.ok('PATCH', `/v1/workspaces/${team.id}`, { token: owner.accessToken, json: { name: 'Beta', description: '' } });
  assert.deepEqual([renamed.name, renamed.description], ['Beta', null]);

  await cloud.ok('DELETE', `/v1/workspaces/${team.id}/invite-link/${invite.id}`, { token: owner.accessToken });
  const ended = await cloud.request('GET', `/v1/workspaces/${team.id}/invite-link`, { token: owner.accessToken });
  assert.equal(ended.status, 204);
  assert.equal((await cloud.request('POST', '/v1/invite-code/join', { token: guest.accessToken, json: { code: invite.code } })).status, 400);

  assert.equal((await cloud.request('DELETE', `/v1/workspaces/${team.id}`, { token: guest.accessToken })).status, 403);
  await cloud.ok('DELETE', `/v1/workspaces/${team.id}`, { token: owner.accessToken });
  assert.deepEqual((await cloud.ok('GET', '/v1/workspaces', { token: guest.accessToken })).map((w) => w.workspaceType), ['personal']);
  const personal = await cloud.personalWorkspace(owner.accessToken);
  assert.equal((await cloud.request('DELETE', `/v1/workspaces/${personal.id}`, { token: owner.accessToken })).status, 403);
});

test('an invitation expires on the service clock; the team quota counts owned teams', async () => {
  await cloud.admin('POST', '/config', { maxFreeCreations: 1 });
  const quota0 = await cloud.ok('GET', '/v1/workspaces/team-quota', { token: guest.accessToken });
  assert.deepEqual(quota0, { maxFreeCreations: 1, ownedTeams: 0 });
  const circle = await cloud.ok('POST', '/v1/workspaces', { token: guest.accessToken, json: { name: 'Circle', workspaceType: 'creator' } });
  const over = await cloud.request('POST', '/v1/workspaces', { token: guest.accessToken, json: { name: 'Two', workspaceType: 'team' } });
  assert.equal(over.status, 403);
  assert.equal(over.body.code, 'TEAM_QUOTA_EXCEEDED');
  await cloud.admin('POST', '/config', { maxFreeCreations: 0 });

  const invite = await cloud.ok('POST', `/v1/workspaces/${circle.id}/invite-code`, { token: guest.accessToken, json: { role: 'viewer' } });
  await cloud.admin('POST', '/clock', { advanceSeconds: 7 * 24 * 3600 + 1 });
  const fresh = await cloud.admin('POST', '/session', { user: 'owner@example.com' });
  const late = await cloud.request('POST', '/v1/invite-code/join', { token: fresh.accessToken, json: { code: invite.code } });
  assert.equal(late.body.code, 'INVALID_INVITE_CODE');
});

test('seeded accounts, spaces and members are what the service answers', async () => {
  const seeded = await cloud.admin('POST', '/seed', {
    users: [{ email: 'seed-a@example.com', username: 'A' }, { githubLogin: 'seed-b' }],
    workspaces: [
      { id: 'team-one', name: 'Team One', owner: 'seed-a@example.com', members: [{ user: 'seed-b', role: 'admin' }], invitation: { code: 'ABC123', role: 'member' } },
      { name: 'Circle', workspaceType: 'creator', owner: 'seed-b' },
    ],
    skills: [{ workspace: 'team-one', name: 'Seeded Skill', versions: [{ versionNo: '1.0.0', files: [{ path: 'SKILL.md', text: '---\nicon: icon.png\n---\n' }] }] }],
  });
  assert.equal(seeded.workspaces[0].invitationCode, 'ABC123');
  const session = await cloud.admin('POST', '/session', { user: 'seed-b' });
  const spaces = await cloud.ok('GET', '/v1/workspaces', { token: session.accessToken });
  assert.deepEqual(spaces.map((w) => [w.workspaceType, w.role]), [['personal', 'owner'], ['team', 'admin'], ['creator', 'owner']]);
  const [item] = await cloud.ok('GET', '/v1/workspaces/team-one/skill-catalog', { token: session.accessToken });
  assert.equal(item.skill.slug, 'seeded-skill');
  assert.equal(item.latestVersion.id, seeded.skills[0].latestVersionId);
  assert.equal(item.latestVersion.manifest.declaredIcon, 'icon.png');
});

test('ids from requests are plain keys: "__proto__" names no member, device or record', async () => {
  const token = (await cloud.signIn('keys@example.com')).accessToken;
  const team = await cloud.ok('POST', '/v1/workspaces', { token, json: { name: 'Keys', workspaceType: 'team' } });
  const member = await cloud.request('PATCH', `/v1/workspaces/${team.id}/members/__proto__`, { token, json: { role: 'viewer' } });
  assert.equal(member.status, 404);
  assert.equal(member.body.code, 'MEMBER_NOT_FOUND');
  assert.equal((await cloud.request('DELETE', `/v1/workspaces/__proto__`, { token })).status, 404);

  const device = { name: 'pc', os: 'Linux', clientVersion: '0.7.4' };
  await cloud.ok('POST', '/v1/devices/register', { token, json: { deviceId: '__proto__', ...device } });
  await cloud.ok('POST', '/v1/devices/__proto__/heartbeat', { token });
  // Another id the account never registered is still unknown.
  assert.equal((await cloud.request('POST', '/v1/devices/never-registered/heartbeat', { token })).status, 404);
  const spaces = await cloud.ok('GET', '/v1/workspaces', { token });
  assert.ok(spaces.every((w) => w.role === 'owner'));
});

test('a refused change changes nothing: a seed document and a space update apply whole or not at all', async () => {
  const bad = await cloud.request('POST', '/__dev/seed', {
    json: { users: [{ email: 'half@example.com' }], workspaces: [{ name: 'Half', owner: 'nobody@example.com' }] },
  });
  assert.equal(bad.status, 400);
  assert.equal((await cloud.request('POST', '/__dev/session', { json: { user: 'half@example.com' } })).status, 404);

  const token = (await cloud.signIn('whole@example.com')).accessToken;
  const team = await cloud.ok('POST', '/v1/workspaces', { token, json: { name: 'Whole', workspaceType: 'team' } });
  const refused = await cloud.request('PATCH', `/v1/workspaces/${team.id}`, {
    token,
    json: { name: 'Renamed', avatarBlobHash: 'f'.repeat(64) },
  });
  assert.equal(refused.status, 400);
  const [, kept] = await cloud.ok('GET', '/v1/workspaces', { token });
  assert.equal(kept.name, 'Whole');
});

// Who may read a blob. Blobs are addressed by the SHA-256 of their bytes, so
// a hash alone proves nothing: an account reads a blob only when
//   - it sent the bytes itself (it is one of the blob's uploaders),
//   - a workspace it is a member of uses the blob: a file of one of its
//     skills' versions, a skill's icon or cover, the workspace's avatar,
//   - or the blob is published: a system asset, or an account's avatar
//     (served to every signed-in account by /v1/users/{id}/avatar).
// Every place that names a blob on an account's behalf (an avatar, an icon,
// a cover, a manifest file, the icon a version's manifest declares, an
// upload session's "skipped" list) asks the same question, so a blob never
// reaches an account through another use. A declared icon is text from a
// client's SKILL.md: it is asked about, never a use that grants reading.

// The blob hashes of a manifest as a set, kept beside the manifest object
// (a manifest is never changed once kept).
const manifestHashes = new WeakMap();

function hashesOf(manifest) {
  let set = manifestHashes.get(manifest);
  if (!set) {
    set = new Set((manifest?.files ?? []).map((f) => f?.blobHash));
    if (manifest && typeof manifest === 'object') manifestHashes.set(manifest, set);
  }
  return set;
}

export function mayReadBlob(store, userId, hash) {
  const state = store.state;
  const record = state.blobs[hash];
  if (!record) return false;
  if (record.uploaders?.includes(userId)) return true;
  const ref = `blob:${hash}`;
  for (const asset of Object.values(state.systemAssets)) if (asset.blobHash === hash) return true;
  for (const user of Object.values(state.users)) if (user.avatarUrl === ref) return true;
  const spaces = new Set();
  for (const ws of Object.values(state.workspaces)) {
    if (!ws.members[userId]) continue;
    if (ws.avatarBlobHash === hash) return true;
    spaces.add(ws.id);
  }
  if (spaces.size === 0) return false;
  const skills = new Set();
  for (const skill of Object.values(state.skills)) {
    if (!spaces.has(skill.workspaceId)) continue;
    if (skill.icon === ref || skill.cover === ref) return true;
    skills.add(skill.id);
  }
  for (const version of Object.values(state.versions)) {
    if (skills.has(version.skillId) && hashesOf(version.manifest).has(hash)) return true;
  }
  return false;
}

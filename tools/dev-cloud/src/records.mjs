// The records as the service answers them (AuthUser, CloudWorkspace,
// WorkspaceMember, WorkspaceInvite, CloudSkill, CloudSkillVersion,
// CloudInstallation, SkillCatalogItem, SyncIndexEntry) and the content
// manifest rules they rest on.

import { createHash } from 'node:crypto';

export function toUser(user) {
  return {
    id: user.id,
    username: user.username ?? null,
    email: user.email ?? null,
    phone: user.phone ?? null,
    githubLogin: user.githubLogin ?? null,
    avatarUrl: user.avatarUrl ?? null,
  };
}

// The name shown for a user: the user name, else the GitHub login, the mail
// box name or "用户" and the phone's last four digits.
export function displayName(user) {
  const name = (user.username ?? '').trim().replace(/\s+/g, ' ');
  if (name) return name;
  if (user.githubLogin?.trim()) return user.githubLogin.trim();
  if (user.email?.trim()) return user.email.trim().split('@')[0];
  if (user.phone?.trim()) return `用户${user.phone.trim().slice(-4)}`;
  return '';
}

export function workspaceAvatarPath(ws) {
  return ws.avatarBlobHash ? `/v1/workspaces/${ws.id}/avatar?v=${ws.avatarBlobHash.slice(0, 16)}` : null;
}

export function toWorkspace(ws, userId) {
  return {
    id: ws.id,
    workspaceType: ws.workspaceType,
    name: ws.name,
    role: ws.members[userId]?.role ?? null,
    memberCount: Object.keys(ws.members).length,
    updatedAt: ws.updatedAt,
    description: ws.description ?? null,
    avatarUrl: workspaceAvatarPath(ws),
    isDefault: Boolean(ws.isDefault),
  };
}

export function toMember(user, membership) {
  return {
    userId: user.id,
    username: user.username ?? null,
    email: user.email ?? null,
    githubLogin: user.githubLogin ?? null,
    avatarUrl: user.avatarUrl ?? null,
    role: membership.role,
    joinedAt: membership.joinedAt,
  };
}

export function toInvite(inv) {
  return {
    id: inv.id,
    role: inv.role,
    code: inv.code,
    url: inv.url,
    expiresAt: inv.expiresAt,
    createdBy: inv.createdBy,
    workspaceId: inv.workspaceId,
  };
}

export function toSkill(skill) {
  return {
    id: skill.id,
    workspaceId: skill.workspaceId,
    createdByUserId: skill.createdByUserId,
    name: skill.name,
    slug: skill.slug,
    description: skill.description ?? null,
    visibility: skill.visibility,
    latestVersionId: skill.latestVersionId ?? null,
    lifecycleStatus: skill.lifecycleStatus,
    deprecationReason: skill.deprecationReason ?? null,
    replacementSkillId: skill.replacementSkillId ?? null,
    icon: skill.icon ?? null,
    cover: skill.cover ?? null,
    displayStyle: skill.displayStyle ?? (skill.cover ? 'cover' : 'icon'),
    iconTone: skill.iconTone ?? null,
    tags: skill.tags ?? [],
    sourceKind: skill.sourceKind ?? null,
    sourceKey: skill.sourceKey ?? null,
    sourceUrl: skill.sourceUrl ?? null,
    sourceMeta: skill.sourceMeta ?? {},
    importChannel: skill.importChannel ?? null,
    createdAt: skill.createdAt,
    updatedAt: skill.updatedAt,
  };
}

export function toVersion(version) {
  return {
    id: version.id,
    skillId: version.skillId,
    versionNo: version.versionNo,
    baseVersionId: version.baseVersionId ?? null,
    contentHash: version.contentHash,
    manifest: version.manifest,
    releaseNotes: version.releaseNotes ?? null,
    createdByUserId: version.createdByUserId,
    createdByDisplayName: version.createdByDisplayName ?? null,
    // The device that sent the version, and the name it registered under.
    deviceId: version.deviceId ?? null,
    deviceName: version.deviceName ?? null,
    moderationStatus: version.moderationStatus,
    remoteMode: version.remoteMode ?? null,
    createdAt: version.createdAt,
  };
}

export function toInstallation(inst) {
  return {
    id: inst.id,
    skillId: inst.skillId,
    workspaceId: inst.workspaceId,
    deviceId: inst.deviceId,
    instanceId: inst.instanceId,
    toolType: inst.toolType ?? null,
    localPath: inst.localPath,
    status: inst.status,
    installedVersionId: inst.installedVersionId ?? null,
    baseHash: inst.baseHash ?? null,
    updatedAt: inst.updatedAt,
  };
}

export function toSyncIndexEntry(skill, latest) {
  const shaped = toSkill(skill);
  return {
    skillId: skill.id,
    workspaceId: skill.workspaceId,
    slug: skill.slug,
    name: skill.name,
    description: shaped.description,
    latestVersionId: latest?.id ?? null,
    latestVersionNo: latest?.versionNo ?? null,
    latestContentHash: latest?.contentHash ?? null,
    icon: shaped.icon,
    cover: shaped.cover,
    displayStyle: shaped.displayStyle,
    tags: shaped.tags,
  };
}

// The content hash of a manifest's files in the order given: SHA-256 over,
// per file, the path's UTF-8 bytes, 0x00, the blob hash text, 0x00 and the
// size as 8 bytes little-endian.
export function contentHashOf(files) {
  const hash = createHash('sha256');
  for (const file of files) {
    hash.update(Buffer.from(file.path, 'utf8'));
    hash.update(Buffer.from([0]));
    hash.update(Buffer.from(file.blobHash, 'ascii'));
    hash.update(Buffer.from([0]));
    const size = Buffer.alloc(8);
    size.writeBigUInt64LE(BigInt(file.size));
    hash.update(size);
  }
  return hash.digest('hex');
}

const MIME_BY_EXTENSION = {
  json: 'application/json',
  yaml: 'application/yaml',
  yml: 'application/yaml',
  md: 'text/markdown',
  txt: 'text/plain',
  js: 'text/plain',
  ts: 'text/plain',
  jsx: 'text/plain',
  tsx: 'text/plain',
  rs: 'text/plain',
  py: 'text/plain',
  sh: 'text/plain',
};

export function mimeOf(filePath) {
  const name = filePath.split('/').pop();
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return undefined;
  return MIME_BY_EXTENSION[name.slice(dot + 1)];
}

// The icon that SKILL.md's front matter declares, or undefined.
export function declaredIconOf(text) {
  const lines = text.split('\n').map((l) => l.replace(/\r$/, ''));
  if (lines[0]?.trim() !== '---') return undefined;
  let icon;
  for (const line of lines.slice(1)) {
    if (line.trim() === '---') break;
    const colon = line.indexOf(':');
    if (colon < 0 || line.slice(0, colon).trim().toLowerCase() !== 'icon') continue;
    const value = line
      .slice(colon + 1)
      .trim()
      .replace(/^["']|["']$/g, '')
      .trim();
    icon = value || undefined;
  }
  return icon;
}

const compareBytes = (a, b) => Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));

// A manifest of files given as { path, data, executable }: sorted by path,
// each with its blob hash, size, media type and execute flag.
export function buildManifest(rootPath, entries) {
  const sorted = [...entries].sort((a, b) => compareBytes(a.path, b.path));
  const files = sorted.map((entry) => {
    const file = {
      path: entry.path,
      blobHash: createHash('sha256').update(entry.data).digest('hex'),
      size: entry.data.length,
    };
    const mime = mimeOf(entry.path);
    if (mime) file.mime = mime;
    file.executable = Boolean(entry.executable);
    return file;
  });
  const manifest = {
    rootPath,
    contentHash: contentHashOf(files),
    totalSize: files.reduce((sum, f) => sum + f.size, 0),
    files,
  };
  const skillMd = sorted.find((e) => e.path.toLowerCase() === 'skill.md');
  const icon = skillMd ? declaredIconOf(skillMd.data.toString('utf8')) : undefined;
  if (icon) manifest.declaredIcon = icon;
  return manifest;
}

export const BLOCKED_EXTENSIONS = new Set(
  (
    'zip zipx 7z rar tar gz tgz gzip bz2 tbz2 tbz xz txz zst tzst lz lzma lzo cab arj iso dmg ace z ' +
    'exe msi app deb rpm apk ipa jar war ear bin dll so dylib o a wasm pyc pyo class'
  ).split(' '),
);

export function blockedExtension(filePath) {
  const name = filePath.split(/[/\\]/).pop();
  const dot = name.lastIndexOf('.');
  if (dot < 0 || dot === name.length - 1) return false;
  return BLOCKED_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

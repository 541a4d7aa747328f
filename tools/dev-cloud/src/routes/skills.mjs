// Cloud skills and their versions, content review, publishing from the
// personal space, the skill catalogue, the sync index, icons and covers.
//
// One rule keeps them consistent: a skill's `latestVersionId` is its newest
// approved version. Creating a version that needs no review moves it at
// once; a version under review moves it when the review approves it. The
// catalogue and the sync index are read from the same records, so they
// follow in the same request.

import {
  HttpError,
  SHA256_HEX,
  badRequest,
  bool,
  bytes,
  forbidden,
  json,
  noContent,
  oneOf,
  parseJsonBody,
  requireObject,
  sniffImageType,
  text,
  textList,
} from '../http.mjs';
import {
  blockedExtension,
  contentHashOf,
  displayName,
  toInstallation,
  toSkill,
  toSyncIndexEntry,
  toVersion,
} from '../records.mjs';
import { mayReadBlob } from '../blobAccess.mjs';
import { newId } from '../store.mjs';
import { WRITER_ROLES, deleteSkillRecord, personalWorkspaceOf, requireMembership } from './workspaces.mjs';

const VERSION_NO = /^\d+\.\d+\.\d+$/;

export function requireSkill(ctx, workspaceId, skillId, roles) {
  const found = requireMembership(ctx, workspaceId, roles);
  const skill = ctx.store.state.skills[skillId];
  if (!skill || skill.workspaceId !== found.ws.id) throw new HttpError(404, 'SKILL_NOT_FOUND', '技能不存在');
  return { ...found, skill };
}

// Version ids by skill beside the versions record, built on first use and
// told of every version added (addVersion is the only writer); ids of
// deleted versions are dropped when read. Listing a skill's versions then
// does not walk every version of the service.
const versionIndexes = new WeakMap();

function versionIndex(store) {
  const versions = store.state.versions;
  let index = versionIndexes.get(versions);
  if (!index) {
    index = new Map();
    for (const v of Object.values(versions)) {
      if (!index.has(v.skillId)) index.set(v.skillId, []);
      index.get(v.skillId).push(v.id);
    }
    versionIndexes.set(versions, index);
  }
  return index;
}

function versionsOfSkill(store, skillId) {
  const versions = store.state.versions;
  return (versionIndex(store).get(skillId) ?? []).map((id) => versions[id]).filter((v) => v?.skillId === skillId);
}

export function latestVersion(store, skill) {
  return skill.latestVersionId ? store.state.versions[skill.latestVersionId] ?? null : null;
}

function skillsOf(store, workspaceId) {
  // Newest first; records stamped within the same millisecond keep their
  // order of creation, newest first too (a stable sort of the reversed list).
  return Object.values(store.state.skills)
    .filter((s) => s.workspaceId === workspaceId)
    .reverse()
    .sort((a, b) => b.updatedAt.localeCompare(a.updatedAt));
}

// A media reference as the skill records keep it: "blob:" with a blob the
// user may read, an http(s) address, or (icons only) a path inside the
// skill. "local:" references name pictures on one device and are refused.
function mediaRef(store, user, body, key, { pathAllowed }) {
  const value = body[key];
  if (value === undefined) return undefined;
  if (value === null) return null;
  if (typeof value !== 'string' || value.length > 2048) throw badRequest(`字段 ${key} 必须是文本`, { field: key });
  const ref = value.trim();
  if (!ref) return null;
  if (ref.startsWith('local:')) throw badRequest(`字段 ${key} 不能是本机图片引用`, { field: key });
  if (ref.startsWith('blob:')) {
    const hash = ref.slice(5);
    if (!SHA256_HEX.test(hash) || !mayReadBlob(store, user.id, hash)) {
      throw badRequest(`字段 ${key} 引用的图片尚未上传`, { field: key });
    }
    return ref;
  }
  if (/^https?:\/\//i.test(ref) || pathAllowed) return ref;
  throw badRequest(`字段 ${key} 必须是 blob: 引用或网址`, { field: key });
}

function iconTone(body) {
  const tone = body.iconTone;
  if (tone === undefined) return undefined;
  if (tone === null) return null;
  if (!Number.isInteger(tone) || tone < 1 || tone > 12) throw badRequest('iconTone 必须是 1 到 12 的整数', { field: 'iconTone' });
  return tone;
}

// The listing fields of a create or update body that are present.
function listingFields(store, user, body) {
  const fields = {};
  const name = text(body, 'name', { max: 120 });
  if (name !== undefined && name !== null) {
    if (!name) throw badRequest('技能名称不能为空', { field: 'name' });
    fields.name = name;
  }
  const description = text(body, 'description', { max: 2000 });
  if (description !== undefined) fields.description = description || null;
  const tags = textList(body, 'tags', { max: 20, itemMax: 64 });
  if (tags !== undefined) fields.tags = tags;
  const icon = mediaRef(store, user, body, 'icon', { pathAllowed: true });
  if (icon !== undefined) fields.icon = icon;
  const cover = mediaRef(store, user, body, 'cover', { pathAllowed: false });
  if (cover !== undefined) fields.cover = cover;
  const displayStyle = oneOf(body, 'displayStyle', ['icon', 'cover']);
  if (displayStyle !== undefined) fields.displayStyle = displayStyle;
  const tone = iconTone(body);
  if (tone !== undefined) fields.iconTone = tone;
  return fields;
}

function sourceFields(body) {
  const source = body.source;
  if (source === undefined || source === null) return {};
  requireObject(source, 'source ');
  const kind = text(source, 'kind', { max: 40 });
  const key = text(source, 'key', { max: 2048 });
  const url = text(source, 'url', { max: 4096 });
  const channel = text(source, 'channel', { max: 40 });
  const meta = source.meta;
  if (meta !== undefined && meta !== null && (typeof meta !== 'object' || Array.isArray(meta))) {
    throw badRequest('source.meta 必须是 JSON 对象', { field: 'source' });
  }
  return {
    sourceKind: kind ?? null,
    sourceKey: key ?? null,
    sourceUrl: url ?? null,
    sourceMeta: meta ?? {},
    importChannel: channel ?? null,
  };
}

export function createSkillRecord(store, { workspaceId, userId, slug, id, ...fields }) {
  const now = store.nowIso();
  const skill = {
    id: id ?? newId(),
    workspaceId,
    createdByUserId: userId,
    name: fields.name,
    slug,
    description: fields.description ?? null,
    visibility: fields.visibility ?? 'private',
    latestVersionId: null,
    lifecycleStatus: 'active',
    deprecationReason: null,
    replacementSkillId: null,
    icon: fields.icon ?? null,
    cover: fields.cover ?? null,
    displayStyle: fields.displayStyle ?? null,
    iconTone: fields.iconTone ?? null,
    tags: fields.tags ?? [],
    sourceKind: fields.sourceKind ?? null,
    sourceKey: fields.sourceKey ?? null,
    sourceUrl: fields.sourceUrl ?? null,
    sourceMeta: fields.sourceMeta ?? {},
    importChannel: fields.importChannel ?? null,
    createdAt: now,
    updatedAt: now,
  };
  store.state.skills[skill.id] = skill;
  return skill;
}

function slugTaken(store, workspaceId, slug) {
  return Object.values(store.state.skills).some((s) => s.workspaceId === workspaceId && s.slug === slug);
}

// A manifest path the client can write under the skill's directory, by the
// rules it checks before installing: not blank, relative (no leading "/" or
// "\", no drive letter, no ":" as second character), "/" as the only
// separator, and no empty, "." or ".." piece (so no "./a", "a//b" or "a/").
// NUL cannot be in a file name at all.
export function installablePath(filePath) {
  if (typeof filePath !== 'string' || filePath.trim() === '') return false;
  if (filePath.startsWith('/') || filePath.includes('\\') || filePath.includes('\0')) return false;
  if (filePath.length > 1 && filePath[1] === ':') return false;
  return filePath.split('/').every((piece) => piece !== '' && piece !== '.' && piece !== '..');
}

// The first path of `paths` that another names again, or that another uses
// as a directory ("a" beside "a/b"): such a manifest cannot be written out.
function clashingPath(paths) {
  const files = new Set();
  for (const p of paths) {
    if (files.has(p)) return p;
    files.add(p);
  }
  for (const p of paths) {
    for (let slash = p.indexOf('/'); slash > 0; slash = p.indexOf('/', slash + 1)) {
      if (files.has(p.slice(0, slash))) return p.slice(0, slash);
    }
  }
  return undefined;
}

// Checks a manifest against the blob store, the limits and the paths a
// client can install; answers it as it will be kept. A file whose blob the
// user may not read counts as not uploaded.
export function checkManifest(store, user, manifest) {
  requireObject(manifest, 'manifest ');
  if (!Array.isArray(manifest.files)) throw badRequest('manifest.files 必须是列表', { field: 'manifest' });
  const files = manifest.files;
  const maxFiles = store.config.maxManifestFiles;
  if (files.length > maxFiles) {
    throw new HttpError(413, 'MANIFEST_TOO_MANY_FILES', `技能文件数超过上限（${maxFiles}）`, {
      count: files.length,
      limit: maxFiles,
    });
  }
  for (const f of files) {
    if (!f || typeof f.path !== 'string') throw badRequest('manifest 中有无效的文件条目', { field: 'manifest' });
    if (!installablePath(f.path)) {
      throw badRequest(`Manifest 包含不安全路径: ${f.path.slice(0, 300)}`, { field: 'manifest', files: [f.path] });
    }
    if (
      typeof f.blobHash !== 'string' ||
      !SHA256_HEX.test(f.blobHash) ||
      !Number.isSafeInteger(f.size) ||
      f.size < 0
    ) {
      throw badRequest('manifest 中有无效的文件条目', { field: 'manifest' });
    }
  }
  const clash = clashingPath(files.map((f) => f.path));
  if (clash !== undefined) {
    throw badRequest(`Manifest 包含重复路径: ${clash.slice(0, 300)}`, { field: 'manifest', files: [clash] });
  }
  // A version no client could install: every skill has its SKILL.md at the top.
  if (!files.some((f) => f.path === 'SKILL.md')) {
    throw badRequest('技能缺少 SKILL.md', { field: 'manifest', files: ['SKILL.md'] });
  }
  const total = files.reduce((sum, f) => sum + f.size, 0);
  const maxBytes = store.config.maxManifestBytes;
  if (total > maxBytes) {
    throw new HttpError(413, 'MANIFEST_TOO_LARGE', '技能内容体积超过上限', { total, limit: maxBytes });
  }
  const blocked = files.map((f) => f.path).filter(blockedExtension).sort();
  if (blocked.length > 0) {
    throw new HttpError(422, 'MANIFEST_DISALLOWED_EXTENSIONS', '技能包含无法合规审核的压缩或二进制文件', {
      files: blocked,
    });
  }
  if (manifest.totalSize !== total) throw badRequest('manifest.totalSize 与文件大小之和不符', { field: 'manifest' });
  if (manifest.contentHash !== contentHashOf(files)) {
    throw new HttpError(400, 'MANIFEST_HASH_MISMATCH', 'Manifest 内容哈希校验失败');
  }
  const missing = files
    .filter((f) => !mayReadBlob(store, user.id, f.blobHash) || store.state.blobs[f.blobHash].size !== f.size)
    .map((f) => f.path);
  if (missing.length > 0) {
    throw new HttpError(400, 'BLOBS_MISSING', '有文件内容尚未上传', { files: missing.slice(0, 100) });
  }
  return keptManifest(store, user, manifest);
}

// The manifest as it is kept and served to the space's members: its known
// keys only (anything else a client sent is dropped, never passed on). A
// declared icon is text from SKILL.md; one that names a blob must name a
// blob the poster may read, as a skill's icon must.
function keptManifest(store, user, manifest) {
  const kept = {};
  if (typeof manifest.rootPath === 'string') kept.rootPath = manifest.rootPath;
  kept.contentHash = manifest.contentHash;
  kept.totalSize = manifest.totalSize;
  kept.files = manifest.files.map((f) => ({
    path: f.path,
    blobHash: f.blobHash,
    size: f.size,
    mime: typeof f.mime === 'string' ? f.mime.slice(0, 255) : null,
    executable: f.executable === true,
  }));
  const icon = manifest.declaredIcon;
  if (icon !== undefined && icon !== null) {
    if (typeof icon !== 'string' || icon.length > 2048) {
      throw badRequest('manifest.declaredIcon 必须是文本', { field: 'manifest' });
    }
    const ref = icon.trim();
    if (ref.startsWith('blob:') && !(SHA256_HEX.test(ref.slice(5)) && mayReadBlob(store, user.id, ref.slice(5)))) {
      throw badRequest('字段 manifest.declaredIcon 引用的图片尚未上传', { field: 'manifest' });
    }
    if (ref) kept.declaredIcon = icon;
  }
  return kept;
}

// Adds a version to a skill. Under the moderation mode the version waits for
// review; otherwise it is approved and becomes the skill's latest.
export function addVersion(store, { skill, user, manifest, versionNo, releaseNotes, baseVersionId, deviceId, source, moderation }) {
  const version = {
    id: newId(),
    skillId: skill.id,
    versionNo,
    baseVersionId: baseVersionId ?? null,
    contentHash: manifest.contentHash,
    manifest,
    releaseNotes: releaseNotes ?? null,
    createdByUserId: user.id,
    createdByDisplayName: displayName(user) || null,
    moderationStatus: moderation ? 'pending' : 'approved',
    remoteMode: null,
    deviceId: deviceId ?? null,
    deviceName: (deviceId && store.state.devices[deviceId]?.userId === user.id ? store.state.devices[deviceId].name : null) || null,
    source: source ?? null,
    createdAt: store.nowIso(),
  };
  if (moderation) {
    version.review = {
      pollsLeft: moderation.pendingPolls,
      outcome: moderation.outcome,
      labels: moderation.labels,
      riskLevel: moderation.riskLevel,
    };
  }
  const index = versionIndex(store);
  store.state.versions[version.id] = version;
  if (!index.has(skill.id)) index.set(skill.id, []);
  index.get(skill.id).push(version.id);
  if (!moderation) {
    skill.latestVersionId = version.id;
    skill.updatedAt = version.createdAt;
  }
  return version;
}

function reviewAnswer(store, version) {
  if (version.moderationStatus === 'approved') return { status: 'approved', labels: [] };
  if (version.moderationStatus === 'rejected') {
    const answer = { status: 'rejected', labels: version.review?.labels ?? [] };
    if (version.review?.riskLevel) answer.riskLevel = version.review.riskLevel;
    return answer;
  }
  return { status: 'pending', labels: [], retryAfterSeconds: store.config.reviewRetryAfterSeconds };
}

// One review poll: a pending version counts down its polls, then takes its
// outcome; an approved version becomes its skill's latest.
function pollReview(store, skill, version) {
  if (version.moderationStatus !== 'pending') return;
  if (version.review.pollsLeft > 0) {
    version.review.pollsLeft -= 1;
    return;
  }
  version.moderationStatus = version.review.outcome;
  version.reviewedAt = store.nowIso();
  if (version.moderationStatus === 'approved') {
    skill.latestVersionId = version.id;
    skill.updatedAt = version.reviewedAt;
  }
}

function installationsFor(store, skill, userId) {
  return Object.values(store.state.installations)
    .filter((i) => i.skillId === skill.id && store.state.devices[i.deviceId]?.userId === userId)
    .map(toInstallation);
}

// The picture `which` of `skill` as `userId` may read it: a blob it names
// (the skill's own reference, or the declared icon of its latest version)
// only when the reader may read that blob.
function skillPicture(store, userId, skill, which) {
  let ref = skill[which];
  if (which === 'icon' && !ref) ref = latestVersion(store, skill)?.manifest?.declaredIcon?.trim();
  if (!ref || /^https?:\/\//i.test(ref)) return undefined;
  const readable = (hash) => (mayReadBlob(store, userId, hash) ? store.getBlob(hash) : undefined);
  if (ref.startsWith('blob:')) return readable(ref.slice(5));
  if (which !== 'icon') return undefined;
  const file = latestVersion(store, skill)?.manifest?.files?.find((f) => f.path === ref);
  return file ? readable(file.blobHash) : undefined;
}

export function register(router) {
  router.add('GET', '/v1/workspaces/{workspaceId}/skills', (ctx) => {
    const { ws } = requireMembership(ctx, ctx.params.workspaceId);
    return json(skillsOf(ctx.store, ws.id).map(toSkill));
  });

  router.add('GET', '/v1/workspaces/{workspaceId}/skill-catalog', (ctx) => {
    const { ws, user } = requireMembership(ctx, ctx.params.workspaceId);
    return json(
      skillsOf(ctx.store, ws.id).map((skill) => {
        const latest = latestVersion(ctx.store, skill);
        return {
          skill: toSkill(skill),
          latestVersion: latest ? toVersion(latest) : null,
          installations: installationsFor(ctx.store, skill, user.id),
        };
      }),
    );
  });

  router.add('GET', '/v1/workspaces/{workspaceId}/skills/sync-index', (ctx) => {
    const { ws } = requireMembership(ctx, ctx.params.workspaceId);
    return json(skillsOf(ctx.store, ws.id).map((s) => toSyncIndexEntry(s, latestVersion(ctx.store, s))));
  });

  router.add('POST', '/v1/workspaces/{workspaceId}/skills/publish-from-personal', (ctx) => {
    const { ws, user } = requireMembership(ctx, ctx.params.workspaceId, WRITER_ROLES);
    if (ws.workspaceType === 'personal') throw badRequest('只能发布到团队空间或技能圈');
    const body = requireObject(parseJsonBody(ctx.body));
    const sourceSkillId = text(body, 'sourceSkillId', { required: true, max: 100 });
    const overwrite = bool(body, 'overwrite');
    const personal = personalWorkspaceOf(ctx.store, user.id);
    const source = ctx.store.state.skills[sourceSkillId];
    if (!source || source.workspaceId !== personal?.id) {
      throw new HttpError(404, 'SOURCE_SKILL_NOT_FOUND', '个人空间中没有这个技能');
    }
    const sourceVersion = latestVersion(ctx.store, source);
    if (!sourceVersion) throw new HttpError(400, 'SOURCE_SKILL_NO_VERSION', '该技能暂无可发布的版本');
    const listing = {
      name: source.name,
      description: source.description,
      icon: source.icon,
      cover: source.cover,
      displayStyle: source.displayStyle,
      iconTone: source.iconTone,
      tags: [...source.tags],
    };
    let target = Object.values(ctx.store.state.skills).find((s) => s.workspaceId === ws.id && s.slug === source.slug);
    if (target) {
      const targetLatest = latestVersion(ctx.store, target);
      if (targetLatest?.contentHash === sourceVersion.contentHash) return json(toSkill(target));
      if (targetLatest && !overwrite) {
        throw new HttpError(409, 'PUBLISH_TARGET_CONFLICT', '目标空间已有同名技能，内容与当前版本不同');
      }
      Object.assign(target, listing);
    } else {
      target = createSkillRecord(ctx.store, {
        workspaceId: ws.id,
        userId: user.id,
        slug: source.slug,
        ...listing,
        sourceKind: source.sourceKind,
        sourceKey: source.sourceKey,
        sourceUrl: source.sourceUrl,
        sourceMeta: source.sourceMeta,
        importChannel: source.importChannel,
      });
    }
    const review = ctx.headers['x-tarnix-review'] === '1' ? ctx.app.faults.moderation : null;
    const version = addVersion(ctx.store, {
      skill: target,
      user,
      manifest: structuredClone(sourceVersion.manifest),
      versionNo: sourceVersion.versionNo,
      releaseNotes: sourceVersion.releaseNotes,
      baseVersionId: target.latestVersionId,
      moderation: review,
    });
    target.updatedAt = ctx.store.nowIso();
    if (version.moderationStatus === 'pending') {
      return json(
        { skillId: target.id, versionId: version.id, retryAfterSeconds: ctx.store.config.reviewRetryAfterSeconds },
        202,
      );
    }
    return json(toSkill(target), 201);
  });

  router.add('POST', '/v1/workspaces/{workspaceId}/skills', (ctx) => {
    const { ws, user } = requireMembership(ctx, ctx.params.workspaceId, WRITER_ROLES);
    const body = requireObject(parseJsonBody(ctx.body));
    const slug = text(body, 'slug', { required: true, max: 128 });
    if (/[\s/\\]/.test(slug)) throw badRequest('技能标识不能包含空白或斜杠', { field: 'slug' });
    const fields = listingFields(ctx.store, user, body);
    if (!fields.name) throw badRequest('缺少字段 name', { field: 'name' });
    const visibility = oneOf(body, 'visibility', ['private', 'workspace', 'public']) ?? 'private';
    if (slugTaken(ctx.store, ws.id, slug)) {
      throw new HttpError(409, 'SLUG_CONFLICT', '该技能标识已被占用，请换一个名称或标识');
    }
    const skill = createSkillRecord(ctx.store, {
      workspaceId: ws.id,
      userId: user.id,
      slug,
      visibility,
      ...fields,
      ...sourceFields(body),
    });
    return json(toSkill(skill), 201);
  });

  router.add('PATCH', '/v1/workspaces/{workspaceId}/skills/{skillId}', (ctx) => {
    const { skill, user } = requireSkill(ctx, ctx.params.workspaceId, ctx.params.skillId, WRITER_ROLES);
    const body = requireObject(parseJsonBody(ctx.body));
    Object.assign(skill, listingFields(ctx.store, user, body));
    skill.updatedAt = ctx.store.nowIso();
    return json(toSkill(skill));
  });

  router.add('DELETE', '/v1/workspaces/{workspaceId}/skills/{skillId}', (ctx) => {
    const { skill, user, role } = requireSkill(ctx, ctx.params.workspaceId, ctx.params.skillId, WRITER_ROLES);
    if (role === 'member' && skill.createdByUserId !== user.id) throw forbidden('只能删除自己创建的技能');
    deleteSkillRecord(ctx.store, skill);
    return noContent();
  });

  router.add('GET', '/v1/workspaces/{workspaceId}/skills/{skillId}/versions', (ctx) => {
    const { skill } = requireSkill(ctx, ctx.params.workspaceId, ctx.params.skillId);
    const versions = versionsOfSkill(ctx.store, skill.id)
      .reverse()
      .sort((a, b) => b.createdAt.localeCompare(a.createdAt));
    return json(versions.map(toVersion));
  });

  router.add('POST', '/v1/workspaces/{workspaceId}/skills/{skillId}/versions', (ctx) => {
    const { skill, user } = requireSkill(ctx, ctx.params.workspaceId, ctx.params.skillId, WRITER_ROLES);
    const body = requireObject(parseJsonBody(ctx.body));
    const contentHash = text(body, 'contentHash', { required: true, max: 64 });
    const versionNo = text(body, 'versionNo', { required: true, max: 40 });
    if (!VERSION_NO.test(versionNo)) {
      throw badRequest('版本号格式错误，请使用 semver 格式（如 1.0.0）', { field: 'versionNo' });
    }
    const releaseNotes = text(body, 'releaseNotes', { max: 5000, trim: false });
    const deviceId = text(body, 'deviceId', { max: 100 });
    const manifest = checkManifest(ctx.store, user, body.manifest);
    if (manifest.contentHash !== contentHash) throw badRequest('contentHash 与 manifest 不符', { field: 'contentHash' });
    const latest = latestVersion(ctx.store, skill);
    if (latest && latest.contentHash === contentHash) return json(toVersion(latest));
    const baseVersionId = body.baseVersionId ?? null;
    if (Object.hasOwn(body, 'baseVersionId') && baseVersionId !== (skill.latestVersionId ?? null)) {
      const conflict = {
        id: newId(),
        status: 'pending',
        skillId: skill.id,
        workspaceId: skill.workspaceId,
        userId: user.id,
        deviceId: deviceId ?? null,
        baseVersionId,
        remoteVersionId: skill.latestVersionId,
        localHash: contentHash,
        remoteHash: latest?.contentHash ?? null,
        localManifest: manifest,
        localVersionNo: versionNo,
        releaseNotes: releaseNotes ?? null,
        createdAt: ctx.store.nowIso(),
      };
      ctx.store.state.conflicts[conflict.id] = conflict;
      throw new HttpError(409, 'VERSION_CONFLICT', '版本冲突：云端已有更新的版本', { conflictId: conflict.id });
    }
    const version = addVersion(ctx.store, {
      skill,
      user,
      manifest,
      versionNo,
      releaseNotes,
      baseVersionId,
      deviceId,
      source: body.source ?? null,
      moderation: ctx.app.faults.moderation,
    });
    return json(toVersion(version), 201);
  });

  router.add('GET', '/v1/workspaces/{workspaceId}/skills/{skillId}/versions/{versionId}/review', (ctx) => {
    const { skill } = requireSkill(ctx, ctx.params.workspaceId, ctx.params.skillId);
    const version = ctx.store.state.versions[ctx.params.versionId];
    if (!version || version.skillId !== skill.id) throw new HttpError(404, 'VERSION_NOT_FOUND', '版本不存在');
    pollReview(ctx.store, skill, version);
    ctx.dirty = true;
    return json(reviewAnswer(ctx.store, version));
  });

  for (const which of ['icon', 'cover']) {
    router.add('GET', `/v1/workspaces/{workspaceId}/skills/{skillId}/${which}`, (ctx) => {
      const { skill, user } = requireSkill(ctx, ctx.params.workspaceId, ctx.params.skillId);
      const data = skillPicture(ctx.store, user.id, skill, which);
      if (!data) {
        throw new HttpError(404, `${which.toUpperCase()}_NOT_FOUND`, which === 'icon' ? '技能图标不存在' : '技能封面不存在');
      }
      return { ...bytes(data, sniffImageType(data)), headers: { 'Cache-Control': 'no-store' } };
    });
  }
}

// The admin surface under /__dev/: the app never calls it. Tests (and a
// person trying the service) use it to read what was received, seed state,
// inject faults, approve GitHub sign-ins, move the clock and reset.

import { HttpError, badRequest, json, noContent, parseJsonBody, requireObject } from '../http.mjs';
import { issueSession } from '../session.mjs';
import { approveDeviceFlow } from './auth.mjs';
import { applyConfig, applySeed, ensurePresetAvatars } from './seed.mjs';

// A form post (the device page's) as an object; any other body as JSON.
const isForm = (ctx) =>
  /application\/x-www-form-urlencoded/i.test(ctx.headers['content-type'] ?? '') &&
  !ctx.body.toString('utf8').trimStart().startsWith('{');

function bodyOf(ctx) {
  if (isForm(ctx)) return Object.fromEntries(new URLSearchParams(ctx.body.toString('utf8')));
  return requireObject(parseJsonBody(ctx.body));
}

const escapeHtml = (s) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function devicePage(message = '') {
  return `<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>GitHub 授权（开发服务）</title></head>
<body style="font-family: sans-serif; max-width: 32rem; margin: 4rem auto">
<h1>GitHub 授权（开发服务）</h1>
<p>这是本机开发服务的模拟授权页：输入应用里显示的代码并确认，即完成 GitHub 登录。</p>
<form method="post" action="/__dev/device-flow/approve">
<p><label>代码 <input name="userCode" autocomplete="off" required></label></p>
<p><label>GitHub 用户名 <input name="githubLogin" value="dev-octocat"></label></p>
<p><button type="submit">授权</button></p>
</form>
<p>${escapeHtml(message)}</p>
</body></html>`;
}

export function register(router) {
  router.add('GET', '/__dev/requests', (ctx) => {
    const since = Number(ctx.query.get('since') ?? 0);
    return json({ requests: ctx.app.requests.filter((r) => r.seq > since) });
  });

  router.add('DELETE', '/__dev/requests', (ctx) => {
    ctx.app.requests = [];
    return noContent();
  });

  // All of the document or nothing of it.
  router.add('POST', '/__dev/seed', (ctx) => {
    const doc = bodyOf(ctx);
    return json(ctx.store.transaction(() => applySeed(ctx.store, doc, ctx.origin)));
  });

  router.add('GET', '/__dev/faults', (ctx) => json({ ...ctx.app.faults.list(), ports: ctx.app.portStates() }));

  // One fault, or { faults: [...] }, { moderation: {...} | null },
  // { portDown: PORT } or { portUp: PORT }.
  router.add('POST', '/__dev/faults', async (ctx) => {
    const body = bodyOf(ctx);
    const added = [];
    if ('moderation' in body) ctx.app.faults.setModeration(body.moderation);
    if (body.portDown !== undefined) await ctx.app.portDown(body.portDown, ctx);
    if (body.portUp !== undefined) await ctx.app.portUp(body.portUp);
    const specs = body.faults ?? (body.path !== undefined || body.preset !== undefined ? [body] : []);
    if (!Array.isArray(specs)) throw badRequest('faults 必须是列表');
    for (const spec of specs) added.push(ctx.app.faults.add(spec));
    return json({ added, ...ctx.app.faults.list(), ports: ctx.app.portStates() });
  });

  router.add('DELETE', '/__dev/faults', async (ctx) => {
    ctx.app.faults.clear();
    for (const { port, up } of ctx.app.portStates()) if (!up) await ctx.app.portUp(port);
    return noContent();
  });

  router.add('GET', '/__dev/device', () => ({ status: 200, html: devicePage() }));

  router.add('POST', '/__dev/device-flow/approve', (ctx) => {
    const form = isForm(ctx);
    const body = bodyOf(ctx);
    try {
      const result = approveDeviceFlow(ctx.store, {
        userCode: body.userCode,
        githubLogin: body.githubLogin || undefined,
        email: body.email,
        username: body.username,
        deny: body.deny === true || body.deny === 'true',
      });
      return form ? { status: 200, html: devicePage('已授权，可以回到应用。') } : json(result);
    } catch (error) {
      if (form && error instanceof HttpError) return { status: error.status, html: devicePage(error.message) };
      throw error;
    }
  });

  router.add('GET', '/__dev/clock', (ctx) => json({ now: ctx.store.nowIso(), offsetMs: ctx.store.state.clockOffsetMs }));

  router.add('POST', '/__dev/clock', (ctx) => {
    const body = bodyOf(ctx);
    const ms = body.advanceMs ?? (body.advanceSeconds !== undefined ? body.advanceSeconds * 1000 : undefined);
    if (!Number.isFinite(ms) || ms < 0) throw badRequest('需要非负的 advanceSeconds 或 advanceMs');
    ctx.store.advanceClock(ms);
    return json({ now: ctx.store.nowIso(), offsetMs: ctx.store.state.clockOffsetMs });
  });

  router.add('GET', '/__dev/config', (ctx) => json(ctx.store.config));
  router.add('POST', '/__dev/config', (ctx) => json(applyConfig(ctx.store, bodyOf(ctx))));

  // A session for a user given by id, e-mail, phone or GitHub login.
  router.add('POST', '/__dev/session', (ctx) => {
    const body = bodyOf(ctx);
    const ref = body.user;
    const user =
      ctx.store.state.users[ref] ??
      Object.values(ctx.store.state.users).find((u) => [u.email, u.phone, u.githubLogin].includes(ref));
    if (!user) throw new HttpError(404, 'USER_NOT_FOUND', `没有这个用户：${ref}`);
    return json(issueSession(ctx.store, user));
  });

  router.add('POST', '/__dev/reset', (ctx) => {
    ctx.store.reset();
    ensurePresetAvatars(ctx.store);
    ctx.app.faults.clear();
    ctx.app.requests = [];
    return noContent();
  });

  // Everything the service holds, tokens excepted (it keeps only their
  // hashes, which are left out too).
  router.add('GET', '/__dev/state', (ctx) => {
    const { accessTokens, refreshTokens, verificationCodes, deviceFlows, ...rest } = ctx.store.state;
    return json({
      ...rest,
      deviceFlows: Object.values(deviceFlows).map(({ deviceCodeHash, ...f }) => f),
      sessions: {
        access: Object.values(accessTokens).length,
        refresh: Object.values(refreshTokens).map(({ userId, familyId, status }) => ({ userId, familyId, status })),
      },
    });
  });
}

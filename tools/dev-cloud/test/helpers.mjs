// Starts the real service through its run script and talks to it over
// loopback HTTP.

import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const RUN = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'run');

export const sha256 = (data) => createHash('sha256').update(data).digest('hex');

// Starts the service; answers once every port printed its line.
export function startCloud({ ports = [0], data } = {}) {
  const args = ports.flatMap((p) => ['--port', String(p)]);
  if (data) args.push('--data', data);
  const proc = spawn(RUN, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  // A test process that ends early (a failure, a time-out) takes its service
  // with it.
  const end = () => proc.kill('SIGKILL');
  process.on('exit', end);
  proc.on('exit', () => process.off('exit', end));
  let stderr = '';
  proc.stderr.on('data', (d) => {
    stderr += d;
  });
  return new Promise((resolve, reject) => {
    let out = '';
    // A deadline, not a wait: a loaded machine can take many seconds to
    // start a Node process.
    const timer = setTimeout(() => reject(new Error(`dev-cloud did not start: ${stderr}`)), 60000);
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`dev-cloud exited with ${code}: ${stderr}`));
    });
    proc.stdout.on('data', (d) => {
      out += d;
      const lines = out.split('\n').filter(Boolean);
      if (lines.length < ports.length) return;
      clearTimeout(timer);
      for (const line of lines) {
        if (!/^listening on http:\/\/127\.0\.0\.1:\d+$/.test(line)) reject(new Error(`unexpected line: ${line}`));
      }
      const bases = lines.map((l) => l.slice('listening on '.length));
      resolve(new Cloud(proc, bases, () => stderr));
    });
  });
}

export class Cloud {
  constructor(proc, bases, stderr) {
    this.proc = proc;
    this.bases = bases;
    this.base = bases[0];
    this.ports = bases.map((b) => Number(new URL(b).port));
    this.stderr = stderr;
  }

  stop() {
    return new Promise((resolve) => {
      if (this.proc.exitCode !== null) {
        resolve(this.proc.exitCode);
        return;
      }
      this.proc.removeAllListeners('exit');
      this.proc.on('exit', (code) => resolve(code));
      this.proc.kill('SIGTERM');
    });
  }

  // Ends the service the hard way (SIGKILL: no handler runs, nothing is
  // flushed); answers once it is gone.
  kill() {
    return new Promise((resolve) => {
      if (this.proc.exitCode !== null || this.proc.signalCode !== null) {
        resolve();
        return;
      }
      this.proc.removeAllListeners('exit');
      this.proc.on('exit', () => resolve());
      this.proc.kill('SIGKILL');
    });
  }

  // One request. `json` is sent as a JSON body, `body` as it is; the answer's
  // body is parsed JSON when it says so, else its bytes.
  async request(method, urlPath, { token, json, body, headers = {}, base = this.base, signal } = {}) {
    const h = { ...headers };
    if (token) h.Authorization = `Bearer ${token}`;
    let payload = body;
    if (json !== undefined) {
      payload = JSON.stringify(json);
      h['Content-Type'] ??= 'application/json';
    }
    const res = await fetch(base + urlPath, { method, headers: h, body: payload, signal });
    const buffer = Buffer.from(await res.arrayBuffer());
    const isJson = /json/.test(res.headers.get('content-type') ?? '');
    return { status: res.status, headers: res.headers, body: isJson ? JSON.parse(buffer.toString()) : buffer };
  }

  // A request that must succeed (2xx); answers the body.
  async ok(method, urlPath, options) {
    const res = await this.request(method, urlPath, options);
    if (res.status < 200 || res.status > 299) {
      throw new Error(`${method} ${urlPath} answered ${res.status}: ${JSON.stringify(res.body)}`);
    }
    return res.body;
  }

  admin(method, urlPath, json) {
    return this.ok(method, `/__dev${urlPath}`, { json });
  }

  // Signs in by e-mail code; answers the session.
  async signIn(email) {
    const sent = await this.ok('POST', '/v1/auth/verification-code', { json: { channel: 'email', target: email } });
    return this.ok('POST', '/v1/auth/verification-session', {
      json: { channel: 'email', target: email, code: sent.developmentCode },
    });
  }

  async putBlob(token, data) {
    const hash = sha256(data);
    await this.ok('PUT', `/v1/blobs/${hash}`, {
      token,
      body: data,
      headers: { 'Content-Type': 'application/octet-stream' },
    });
    return hash;
  }

  async personalWorkspace(token) {
    const list = await this.ok('GET', '/v1/workspaces', { token });
    return list.find((w) => w.workspaceType === 'personal');
  }
}

// The manifest of files { path, text }: sorted by path, with the content
// hash recipe (path, 0, blob hash, 0, size as 8 bytes little-endian).
export function manifestOf(rootPath, files) {
  const entries = files
    .map((f) => ({ path: f.path, data: Buffer.from(f.text) }))
    .sort((a, b) => Buffer.compare(Buffer.from(a.path), Buffer.from(b.path)));
  const list = entries.map((e) => ({
    path: e.path,
    blobHash: sha256(e.data),
    size: e.data.length,
    mime: 'text/markdown',
    executable: false,
  }));
  const hash = createHash('sha256');
  for (const f of list) {
    const size = Buffer.alloc(8);
    size.writeBigUInt64LE(BigInt(f.size));
    hash.update(Buffer.concat([Buffer.from(f.path), Buffer.from([0]), Buffer.from(f.blobHash), Buffer.from([0]), size]));
  }
  return {
    manifest: { rootPath, contentHash: hash.digest('hex'), totalSize: list.reduce((s, f) => s + f.size, 0), files: list },
    blobs: entries.map((e) => e.data),
  };
}

// Uploads a version's files and creates it; answers the version.
export async function pushVersion(cloud, token, workspaceId, skill, versionNo, files, extra = {}) {
  const { manifest, blobs } = manifestOf(skill.slug, files);
  for (const data of blobs) await cloud.putBlob(token, data);
  return cloud.ok('POST', `/v1/workspaces/${workspaceId}/skills/${skill.id}/versions`, {
    token,
    json: {
      baseVersionId: skill.latestVersionId ?? null,
      contentHash: manifest.contentHash,
      manifest,
      deviceId: null,
      versionNo,
      releaseNotes: null,
      ...extra,
    },
  });
}

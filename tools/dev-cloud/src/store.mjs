// The service's state: one JSON document of records plus a content-addressed
// blob store, with the service clock. In memory by default; with a data
// directory the document is state.json and each blob a file under blobs/,
// every file written to a temporary sibling, flushed and renamed into place
// before the request that made it is answered, so a service stopped in any
// way (kill -9 included) starts again with everything it answered as saved.

import { createHash, randomBytes, randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export const DEFAULT_CONFIG = {
  accessTokenTtlSeconds: 900,
  refreshTokenTtlSeconds: 30 * 24 * 3600,
  verificationCodeTtlSeconds: 600,
  verificationRetryAfterSeconds: 60,
  deviceFlowIntervalSeconds: 5,
  deviceFlowExpiresInSeconds: 900,
  githubVerificationUri: null, // null: the service's own page under /__dev/device
  publicUrl: null, // null: http://127.0.0.1:<port the request came in on>
  invitationTtlSeconds: 7 * 24 * 3600,
  installPromptTtlSeconds: 24 * 3600,
  uploadSessionTtlSeconds: 3600,
  maxFreeCreations: 0,
  maxManifestFiles: 2000,
  maxManifestBytes: 268435456,
  maxBlobBytes: 64 * 1024 * 1024,
  reviewRetryAfterSeconds: 5,
  runtimeConfig: { active: true, version: 0, config: {} },
  systemPhase: { phase: 'ga', betaEndsAt: null },
  recognizeAnswer: { candidates: [], warnings: [] },
  recognizeAnswersByImage: {}, // sha256 hex of one picture -> its answer
};

const RECORD_KINDS = [
  'users',
  'verificationCodes',
  'deviceFlows',
  'refreshTokens',
  'accessTokens',
  'devices',
  'workspaces',
  'invitations',
  'skills',
  'versions',
  'installations',
  'uploadSessions',
  'conflicts',
  'installPrompts',
  'skillTrials',
  'systemAssets',
  'errorReports',
  'blobs', // hash -> { size, createdAt, uploaders: [user id] }; the bytes live in the blob store
];

const TELEMETRY_KEEP = 5000;

// Maps keyed by ids that come from requests have no prototype, so that an id
// such as "__proto__" is an ordinary key and never reaches Object.prototype.
export const keyMap = (entries = {}) => Object.assign(Object.create(null), entries);

function emptyState() {
  const state = { format: 1, clockOffsetMs: 0, config: structuredClone(DEFAULT_CONFIG) };
  for (const kind of RECORD_KINDS) state[kind] = keyMap();
  state.telemetry = { errorPrompts: [], featureUsage: [] };
  return state;
}

export const sha256Hex = (data) => createHash('sha256').update(data).digest('hex');
export const newId = () => randomUUID();
export const newToken = (prefix) => `${prefix}_${randomBytes(32).toString('base64url')}`;

export class Store {
  // dataDir: a directory to keep the state in, or undefined for memory only.
  constructor(dataDir) {
    this.dataDir = dataDir;
    this.memoryBlobs = new Map();
    this.state = emptyState();
    if (dataDir) this.load();
  }

  load() {
    const blobs = path.join(this.dataDir, 'blobs');
    // The directories made here (mkdir answers the first) are on disk
    // before any file is written into them.
    const made = fs.mkdirSync(blobs, { recursive: true, mode: 0o700 });
    if (made) {
      for (let dir = blobs; dir !== path.dirname(made); dir = path.dirname(dir)) fsyncDir(path.dirname(dir));
    }
    this.lock();
    // Temporary files of writes a stopped service never finished: nothing
    // refers to them (the service holding the lock is the only writer).
    for (const dir of [this.dataDir, path.join(this.dataDir, 'blobs')]) {
      for (const name of fs.readdirSync(dir)) {
        if (name.endsWith('.tmp')) fs.rmSync(path.join(dir, name), { force: true });
      }
    }
    const file = path.join(this.dataDir, 'state.json');
    if (!fs.existsSync(file)) return;
    this.state = revive(JSON.parse(fs.readFileSync(file, 'utf8')));
  }

  // Runs fn; when it throws, the records are as they were before (blobs it
  // stored stay in the blob store, unreferenced).
  transaction(fn) {
    const before = JSON.stringify(this.state);
    try {
      return fn();
    } catch (error) {
      this.state = revive(JSON.parse(before));
      throw error;
    }
  }

  // One service per data directory: a second one would overwrite the first's
  // writes. A lock left by a service that no longer runs is taken over.
  lock() {
    const file = path.join(this.dataDir, 'service.lock');
    for (;;) {
      try {
        fs.writeFileSync(file, String(process.pid), { flag: 'wx', mode: 0o600 });
        this.lockFile = file;
        return;
      } catch (error) {
        if (error.code !== 'EEXIST') throw error;
      }
      const holder = Number(fs.readFileSync(file, 'utf8'));
      if (holder && holder !== process.pid && processAlive(holder)) {
        throw new Error(`${this.dataDir} is in use by another dev-cloud (pid ${holder})`);
      }
      fs.rmSync(file, { force: true });
    }
  }

  close() {
    if (this.lockFile) fs.rmSync(this.lockFile, { force: true });
    this.lockFile = undefined;
  }

  // Writes the whole document in place (temporary sibling, fsync, rename).
  save() {
    if (!this.dataDir) return;
    writeAtomic(path.join(this.dataDir, 'state.json'), JSON.stringify(this.state));
  }

  reset() {
    this.state = emptyState();
    this.memoryBlobs.clear();
    if (this.dataDir) {
      // The empty document first: a service stopped in between then holds
      // blob files nothing refers to (written again when sent again), never
      // records of blobs whose files are gone.
      this.save();
      const blobs = path.join(this.dataDir, 'blobs');
      for (const name of fs.readdirSync(blobs)) fs.rmSync(path.join(blobs, name), { recursive: true, force: true });
    }
  }

  get config() {
    return this.state.config;
  }

  // The service clock: the wall clock moved by what the admin surface added.
  now() {
    return Date.now() + this.state.clockOffsetMs;
  }

  nowIso() {
    return new Date(this.now()).toISOString();
  }

  advanceClock(ms) {
    this.state.clockOffsetMs += ms;
  }

  // Blob store. putBlob checks nothing: callers check the hash first. In
  // memory the store keeps the buffer it is given (a request body or bytes
  // made for it, never changed afterwards), not a copy. `uploaderId`, when
  // given, is an account that sent the bytes (and so may read them); a blob
  // already stored gains it as one more uploader.
  hasBlob(hash) {
    return Object.hasOwn(this.state.blobs, hash);
  }

  putBlob(hash, data, uploaderId) {
    if (!this.hasBlob(hash)) {
      if (this.dataDir) writeAtomic(path.join(this.dataDir, 'blobs', hash), data);
      else this.memoryBlobs.set(hash, Buffer.isBuffer(data) ? data : Buffer.from(data));
      this.state.blobs[hash] = { size: data.length, createdAt: this.nowIso(), uploaders: [] };
    }
    const record = this.state.blobs[hash];
    if (uploaderId) {
      record.uploaders ??= [];
      if (!record.uploaders.includes(uploaderId)) record.uploaders.push(uploaderId);
    }
    return hash;
  }

  getBlob(hash) {
    if (!this.hasBlob(hash)) return undefined;
    if (!this.dataDir) return this.memoryBlobs.get(hash);
    try {
      return fs.readFileSync(path.join(this.dataDir, 'blobs', hash));
    } catch {
      return undefined;
    }
  }

  addTelemetry(kind, events) {
    const list = this.state.telemetry[kind];
    const seen = new Set(list.map((e) => e?.event_id));
    let accepted = 0;
    for (const event of events) {
      if (event && typeof event === 'object' && event.event_id && seen.has(event.event_id)) continue;
      list.push(event);
      seen.add(event?.event_id);
      accepted += 1;
    }
    if (list.length > TELEMETRY_KEEP) list.splice(0, list.length - TELEMETRY_KEEP);
    return accepted;
  }
}

// The state from its JSON form, with the id-keyed maps made prototype-free.
function revive(loaded) {
  const state = emptyState();
  for (const kind of RECORD_KINDS) state[kind] = keyMap(loaded[kind]);
  for (const ws of Object.values(state.workspaces)) ws.members = keyMap(ws.members);
  for (const device of Object.values(state.devices)) device.agentTools = keyMap(device.agentTools);
  state.clockOffsetMs = Number(loaded.clockOffsetMs) || 0;
  state.config = { ...state.config, ...(loaded.config ?? {}) };
  state.telemetry = { ...state.telemetry, ...(loaded.telemetry ?? {}) };
  return state;
}

// Writes `file` whole or not at all: the bytes go to a temporary sibling,
// which is flushed to disk and renamed over the file; then the directory is
// flushed, so that the rename itself is on disk when this returns. A failed
// write leaves no temporary file behind.
function writeAtomic(file, data) {
  const tmp = `${file}.${process.pid}.${randomBytes(4).toString('hex')}.tmp`;
  try {
    const fd = fs.openSync(tmp, 'w', 0o600);
    try {
      fs.writeFileSync(fd, data);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(tmp, file);
  } catch (error) {
    fs.rmSync(tmp, { force: true });
    throw error;
  }
  fsyncDir(path.dirname(file));
}

// Flushes a directory's entries (names made, renamed or removed in it).
function fsyncDir(dirPath) {
  const dir = fs.openSync(dirPath, 'r');
  try {
    fs.fsyncSync(dir);
  } finally {
    fs.closeSync(dir);
  }
}

function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

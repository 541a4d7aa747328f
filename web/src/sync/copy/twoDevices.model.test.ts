// Two devices of one account and the loopback cloud service: random
// sequences of the user's actions on one cloud skill, run through the flow
// modules the pages call and each device's real backend (build/ipc-call
// serving, on a home of its own) against tools/dev-cloud over HTTP. After
// every step the model checks what the user relies on:
//   - no version is ever gone from the service (nobody here deletes one);
//   - version numbers only grow, in the order the versions were made;
//   - each outcome reported as done matches the service's state right after;
//   - a copy the user unbound stays unbound (sync passes, restarts and a
//     new data folder included);
//   - after keeping the local side the copy is not in conflict;
//   - every edit is on the service, on disk, or in a snapshot the backend
//     kept of it.
// A failure prints its steps as a short list; such lists go into
// FIXED_CASES, which run before the random ones.
//
// SYNC_MODEL_SEED and SYNC_MODEL_STEPS choose the run (scripts/sync-model.sh).

import { createHash } from "node:crypto";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { afterAll, beforeAll, expect, it } from "vitest";

import type { LibrarySkillView } from "../../bridge/map";
import { installCloud } from "../../cloud/index";
import { getSyncIndex, listSkills, listVersions } from "../../cloud/operations/skills";
import type { CloudSkill, CloudSkillVersion, SkillManifest } from "../../cloud/records";
import { setSignedInUserSource } from "../../cloud/signedInUser";
import { openWindow } from "../../cloud/testWindow";
import { isApiError } from "../../errors/cloudErrors";
import { credentialFiles } from "../../publish/credentialFiles";
import { suggestedNextVersion } from "../../publish/ingest/rows";
import { manifestWithout } from "../../publish/credentialFiles";
import { uploadLibrarySkill, uploadSkill } from "../../publish/uploadEngine";
import { serviceVersionFloor } from "../../publish/versionNumbers";
import { installCloudSkillRun, isLocalEditsRefusal, listingOf, updateCloudSkill } from "../../skills/install/cloudInstall";
import { BackendProcess, homeEnv } from "../../test/backendProcess";
import { startDevCloud, TokenFile, type DevCloud } from "../../test/devCloud";
import { CloudReclaim } from "../reclaim/cloudReclaim";
import { copyOf, readLocalContent, type CloudCopy } from "./cloudCopy";
import { keepLocal } from "./keepLocal";
import { keepRemote } from "./keepRemote";
import { unbindCopy } from "./unbind";

const SEED = Number(process.env.SYNC_MODEL_SEED ?? 1);
const STEPS = Number(process.env.SYNC_MODEL_STEPS ?? 150);
const DEVICES = ["A", "B"] as const;
type DeviceName = (typeof DEVICES)[number];

const ACTIONS = ["edit", "secret", "submit", "update", "rollback", "keepRemote", "keepLocal", "cancel", "unbind", "sync", "restart", "reinstall", "down"] as const;
type Action = (typeof ACTIONS)[number];
export type Step = `${DeviceName}:${Action}`;

// Sequences that once broke an invariant, kept as fixed cases.
const FIXED_CASES: { name: string; steps: Step[] }[] = [
  // Keeping the local side after a cancel and a new edit publishes the new
  // edit, numbered above the other device's version.
  { name: "keep local after cancel and a new edit", steps: ["B:edit", "B:submit", "A:edit", "A:submit", "A:cancel", "A:edit", "A:keepLocal"] },
  // Taking the cloud's side installs the latest, not the copy's old base.
  { name: "keep remote from a stale copy", steps: ["A:edit", "A:submit", "A:edit", "A:submit", "B:edit", "B:submit", "B:keepRemote"] },
  // A left-out credential file is no local change after keeping the local side.
  { name: "keep local with a credential file", steps: ["A:secret", "A:edit", "B:edit", "B:submit", "A:submit", "A:keepLocal", "A:sync"] },
  // An edit only to a credential file makes no version and says so.
  { name: "credential edit only", steps: ["A:secret", "A:submit"] },
  // Unbinding holds through sync passes, a restart and a new data folder.
  { name: "unbind holds", steps: ["B:unbind", "B:sync", "B:restart", "B:sync", "B:reinstall", "B:sync", "A:edit", "A:submit", "B:sync"] },
  // Equal to an older version: keeping the local side makes it the latest.
  { name: "keep local equal to an older version", steps: ["A:edit", "A:submit", "A:rollback", "B:edit", "B:submit", "A:keepLocal"] },
];

// A small seeded generator (mulberry32).
function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const sha = (text: string | Buffer) => createHash("sha256").update(text).digest("hex");
const EMAIL = "model@example.com";
const SLUG = "model-skill";

interface Device {
  name: DeviceName;
  home: string;
  backend: BackendProcess;
  storage: Map<string, string>;
  unbound: boolean;
}

let cloud: DevCloud;
let userId: string;
let workspaceId: string;
let cloudSkillId: string;
let root: string;
let current: Device | null = null;
const devices = new Map<DeviceName, Device>();
let editCounter = 0;
// The texts of SKILL.md each edit wrote, with the device that wrote it, until
// the service holds them.
let edits: { text: string; device: DeviceName }[] = [];
// Every version seen on the service: id -> number.
let seen = new Map<string, string | null>();
let log: string[] = [];

function switchTo(device: Device): void {
  if (current === device) {
    device.backend.install();
    return;
  }
  if (current) {
    current.storage = new Map(Object.keys(localStorage).map((key) => [key, localStorage.getItem(key)!]));
  }
  localStorage.clear();
  for (const [key, value] of device.storage) localStorage.setItem(key, value);
  device.backend.install();
  current = device;
}

async function view(device: Device): Promise<LibrarySkillView | null> {
  switchTo(device);
  const list = (await device.backend.call("list_library_skills", {
    refreshStatus: true,
    ownerUserId: userId,
    visibleWorkspaceIds: null,
  })) as LibrarySkillView[];
  return list.find((entry) => entry.relPath.startsWith(".spaces/")) ?? null;
}

function copyFromView(entry: LibrarySkillView | null): CloudCopy | null {
  if (!entry?.attribution) return null;
  return copyOf(
    {
      library: {
        librarySkillId: entry.id,
        libraryPath: entry.libraryPath,
        cloudSkillId: entry.attribution.cloudSkillId,
        workspaceId: entry.attribution.workspaceId,
        workspaceType: entry.attribution.workspaceType,
        baseVersion: entry.attribution.baseVersion,
        deployments: entry.deployments,
      },
    },
    userId,
  );
}

async function service(): Promise<{ skill: CloudSkill; versions: CloudSkillVersion[]; latest: CloudSkillVersion | null }> {
  const skill = (await listSkills(workspaceId)).find((candidate) => candidate.id === cloudSkillId);
  if (!skill) throw new Error("the cloud skill is gone");
  const versions = await listVersions(workspaceId, cloudSkillId);
  return { skill, versions, latest: versions.find((version) => version.id === skill.latestVersionId) ?? null };
}

function fail(message: string): never {
  throw new Error(`${message}\nsteps:\n${log.map((step, i) => `  ${i + 1}. ${step}`).join("\n")}`);
}

// The manifest an upload of the copy sends: its content without the
// credential files.
async function uploadedContent(libraryPath: string): Promise<SkillManifest> {
  const content = await readLocalContent(libraryPath);
  return manifestWithout(content, await credentialFiles(content));
}

function writeSkill(dir: string, text: string) {
  writeFileSync(path.join(dir, "SKILL.md"), text);
}

function skillText(device: DeviceName): string {
  editCounter += 1;
  return `---\nname: ${SLUG}\ndescription: the model's skill\n---\n\n# edit ${editCounter} on ${device}\n`;
}

// The hashes of every SKILL.md under `dir` (links not followed).
function skillMdHashes(dir: string, out: Set<string>) {
  let names: string[];
  try {
    names = readdirSync(dir);
  } catch {
    return;
  }
  for (const name of names) {
    const full = path.join(dir, name);
    const stat = statSync(full, { throwIfNoEntry: false });
    if (!stat) continue;
    if (stat.isDirectory()) skillMdHashes(full, out);
    else if (name === "SKILL.md" && stat.isFile()) out.add(sha(readFileSync(full)));
  }
}

async function checkInvariants(): Promise<void> {
  switchTo(devices.get("A")!);
  const state = await service();
  // No version is gone; numbers grow in the order of making.
  const ids = new Set(state.versions.map((version) => version.id));
  for (const [id, number] of seen) if (!ids.has(id)) fail(`version ${number} (${id}) is gone from the service`);
  const made = [...state.versions].sort((a, b) => (a.createdAt ?? "").localeCompare(b.createdAt ?? ""));
  let highest = "0.0.0";
  for (const version of made) {
    const number = version.versionNo ?? "0.0.0";
    if (compare(number, highest) <= 0) fail(`version ${number} was made after ${highest}`);
    highest = number;
  }
  for (const version of state.versions) seen.set(version.id, version.versionNo);
  // Unbound copies stay unbound.
  for (const device of devices.values()) {
    const entry = await view(device);
    if (device.unbound && entry?.attribution) fail(`device ${device.name}'s unbound copy is linked again`);
    if (!entry) fail(`device ${device.name} lists no copy of the skill`);
  }
  // Every edit is somewhere.
  const onService = new Set<string>();
  for (const version of state.versions) {
    const file = version.manifest.files.find((entry) => entry.path === "SKILL.md");
    if (file) onService.add(file.blobHash);
  }
  const missing = edits.filter((edit) => !onService.has(sha(edit.text)));
  if (missing.length > 0) {
    const onDisk = new Set<string>();
    for (const device of devices.values()) skillMdHashes(device.home, onDisk);
    const lost = missing.filter((edit) => !onDisk.has(sha(edit.text)));
    if (lost.length > 0) fail(`an edit of device ${lost[0].device} is nowhere: ${JSON.stringify(lost[0].text)}`);
  }
  // Edits the service holds stay there: versions are never gone.
  edits = missing;
}

function compare(a: string, b: string): number {
  const left = a.split(".").map(Number);
  const right = b.split(".").map(Number);
  for (let i = 0; i < 3; i += 1) if (left[i] !== right[i]) return left[i] - right[i];
  return 0;
}

// A failure that only says the service did not answer (the "down" step).
const isServiceDown = (error: unknown) =>
  (isApiError(error) && (error.status ?? 0) >= 500) || (error instanceof Error && (error.name === "CloudError" || error.name === "BackendError"));

async function syncPass(device: Device): Promise<void> {
  switchTo(device);
  const items = await getSyncIndex(workspaceId);
  const reclaim = new CloudReclaim({
    workspaces: () => [{ id: workspaceId, name: "personal", workspaceType: "personal" }],
    refreshLibrary: () => Promise.resolve(),
  });
  let finished = 0;
  const done = new Promise<void>((resolve) => {
    reclaim.subscribe(() => {
      const snapshot = reclaim.getSnapshot();
      if (snapshot.scansFinished > finished) resolve();
    });
  });
  finished = reclaim.getSnapshot().scansFinished;
  reclaim.request({
    ownerUserId: userId,
    index: { scopeKey: userId, items, loadedWorkspaceIds: new Set([workspaceId]), ready: true },
    force: true,
  });
  await Promise.race([done, new Promise((resolve) => setTimeout(resolve, 10_000))]);
  reclaim.dispose();
}

async function runStep(step: Step, rng: () => number): Promise<void> {
  const [name, action] = step.split(":") as [DeviceName, Action];
  const device = devices.get(name)!;
  switchTo(device);
  const entry = await view(device);
  const copy = copyFromView(entry);
  switch (action) {
    case "edit": {
      const text = skillText(name);
      // The user's new edit replaces the copy's text on disk: an earlier
      // edit of this device that only the copy held is the user's to drop.
      const held = new Set<string>();
      for (const other of devices.values()) if (other !== device) skillMdHashes(other.home, held);
      skillMdHashes(path.join(device.home, ".local/share"), held);
      edits = edits.filter((edit) => edit.device !== name || held.has(sha(edit.text)));
      writeSkill(entry!.libraryPath, text);
      edits.push({ text, device: name });
      return;
    }
    case "secret":
      writeFileSync(path.join(entry!.libraryPath, ".env"), `TOKEN=${editCounter++}-${name}\n`);
      return;
    case "submit": {
      if (!copy) return;
      const content = await readLocalContent(copy.libraryPath);
      const floor = await serviceVersionFloor(copy.workspaceId, copy.cloudSkillId, null);
      const versionNo = floor ? suggestedNextVersion(floor, null) : "1.0.0";
      try {
        const result = await uploadLibrarySkill({
          workspaceId: copy.workspaceId,
          workspaceType: copy.workspaceType,
          ownerUserId: userId,
          deviceName: `device ${name}`,
          librarySkillId: copy.librarySkillId,
          libraryPath: copy.libraryPath,
          manifest: content,
          name: SLUG,
          description: "the model's skill",
          versionNo,
          releaseNotes: null,
          iconReference: null,
          iconSource: null,
          cloudSkillId: copy.cloudSkillId,
          baseVersionId: copy.baseVersion,
          leaveOut: await credentialFiles(content),
        });
        const after = await service();
        if (after.latest?.contentHash !== result.manifest.contentHash) fail(`${step}: reported done, but the cloud's latest holds other content`);
        if (result.versionMade && after.latest?.id !== result.cloudVersionId) fail(`${step}: reported a new version the service does not hold as latest`);
      } catch (error) {
        if (isApiError(error) && error.code === "VERSION_CONFLICT") return;
        if (error instanceof Error && /版本号须高于/.test(error.message)) fail(`${step}: the form's number was not above the service's versions`);
        if (isServiceDown(error) && !(isApiError(error) && error.status === 409)) return;
        throw error;
      }
      return;
    }
    case "update":
    case "rollback": {
      if (!copy) return;
      const { versions, latest } = await service();
      const target = action === "update" ? latest : versions[Math.floor(rng() * versions.length)];
      if (!target) return;
      try {
        await updateCloudSkill({
          ownerUserId: userId,
          librarySkillId: copy.librarySkillId,
          version: target,
          force: action === "rollback",
          workspaceId,
          cloudSkillId,
          installations: [],
        });
      } catch (error) {
        if (isLocalEditsRefusal(error) || isServiceDown(error)) return;
        throw error;
      }
      const after = await view(device);
      if (after?.attribution?.baseVersion !== target.id) fail(`${step}: updated to ${target.versionNo}, but the copy's base is ${after?.attribution?.baseVersion}`);
      return;
    }
    case "keepRemote": {
      if (!copy) return;
      const outcome = await keepRemote(copy, { confirmedVersionId: null });
      if (outcome.kind === "failed") {
        if (isServiceDown(outcome.error)) return;
        throw outcome.error;
      }
      if (outcome.kind !== "installed") fail(`${step}: ${outcome.kind}`);
      const { latest } = await service();
      const after = await view(device);
      if (latest?.id !== outcome.versionId) fail(`${step}: installed ${outcome.versionNo}, but the cloud's latest is ${latest?.versionNo}`);
      if (after?.attribution?.baseVersion !== latest?.id) fail(`${step}: the copy's base is not the cloud's latest`);
      if (after?.actionState === "can_update") fail(`${step}: the copy offers an update right after taking the cloud's side`);
      return;
    }
    case "keepLocal": {
      if (!copy) return;
      const sent = await uploadedContent(copy.libraryPath);
      const outcome = await keepLocal(copy, { deviceName: `device ${name}` });
      if (outcome.kind === "failed") {
        if (isServiceDown(outcome.error)) return;
        throw outcome.error;
      }
      if (outcome.kind !== "published" && outcome.kind !== "unchanged") fail(`${step}: ${outcome.kind}`);
      const { latest } = await service();
      if (latest?.id !== outcome.versionId || latest.contentHash !== sent.contentHash) {
        fail(`${step}: reported ${outcome.kind} ${outcome.versionNo}, but the cloud's latest is ${latest?.versionNo} with other content`);
      }
      const after = await view(device);
      if (after?.actionState === "conflict" || after?.actionState === "can_upload") fail(`${step}: the copy shows ${after.actionState} right after keeping its side`);
      return;
    }
    case "cancel":
      return;
    case "unbind": {
      if (!copy) return;
      const outcome = await unbindCopy(userId, copy.librarySkillId);
      if (outcome.kind === "failed") throw outcome.error;
      device.unbound = true;
      return;
    }
    case "sync":
      await syncPass(device);
      return;
    case "restart":
      await device.backend.stop();
      return;
    case "reinstall": {
      await device.backend.stop();
      // The data folder goes with what only it held (the user deleted it);
      // the library under ~/.agents stays.
      const before = new Set<string>();
      skillMdHashes(device.home, before);
      rmSync(path.join(device.home, ".local/share/com.tarnix.desktop"), { recursive: true, force: true });
      const after = new Set<string>();
      for (const other of devices.values()) skillMdHashes(other.home, after);
      edits = edits.filter((edit) => !before.has(sha(edit.text)) || after.has(sha(edit.text)));
      device.storage = new Map();
      current = null;
      await syncPass(device);
      return;
    }
    case "down": {
      await cloud.fault({ path: "/v1/**", status: 503, code: "INTERNAL_ERROR", message: "暂时不可用", always: true });
      try {
        const inner = (["submit", "keepLocal", "keepRemote", "update"] as const)[Math.floor(rng() * 4)];
        log[log.length - 1] = `${step} (${inner})`;
        await runStep(`${name}:${inner}`, rng);
      } catch (error) {
        if (!isServiceDown(error)) throw error;
      } finally {
        await cloud.clearFaults();
      }
      return;
    }
  }
}

// A fresh world: the skill's first version on the service, installed on
// both devices.
async function freshWorld(): Promise<void> {
  for (const device of devices.values()) await device.backend.stop();
  devices.clear();
  current = null;
  localStorage.clear();
  edits = [];
  seen = new Map();
  log = [];
  if (root) rmSync(root, { recursive: true, force: true });
  root = mkdtempSync(path.join(os.tmpdir(), "sync-model-"));
  for (const name of DEVICES) {
    const home = path.join(root, name);
    devices.set(name, { name, home, backend: new BackendProcess(home, homeEnv(home, { TARNIX_CLOUD_BASE_URLS: cloud.base })), storage: new Map(), unbound: false });
  }
  const a = devices.get("A")!;
  switchTo(a);
  const source = mkdtempSync(path.join(root, "source-"));
  const first = skillText("A");
  writeSkill(source, first);
  for (const skill of await listSkills(workspaceId)) {
    if (skill.slug.startsWith(SLUG)) await cloud.call("DELETE", `/v1/workspaces/${workspaceId}/skills/${skill.id}`, undefined, token);
  }
  const manifest = await readLocalContent(source);
  const uploaded = await uploadSkill({
    workspaceId,
    name: SLUG,
    description: "the model's skill",
    skillPath: source,
    manifest: { ...manifest, rootPath: SLUG },
    deviceName: "device A",
    versionNo: "1.0.0",
    iconReference: null,
    iconSource: null,
  });
  cloudSkillId = uploaded.cloudSkillId;
  const { skill, latest } = await service();
  for (const device of devices.values()) {
    switchTo(device);
    const run = await installCloudSkillRun({
      ownerUserId: userId,
      workspaceId,
      workspaceType: "personal",
      skill,
      version: latest!,
      targets: [],
      deviceName: `device ${device.name}`,
      listing: listingOf(skill, latest!),
    });
    await run.reported;
    if (!(await view(device))?.attribution) throw new Error(`device ${device.name} did not install the skill: ${JSON.stringify(run.outcomes)}`);
  }
}

let token = "";

async function runSequence(steps: readonly Step[], rng: () => number): Promise<void> {
  await freshWorld();
  for (const step of steps) {
    log.push(step);
    try {
      await runStep(step, rng);
      await checkInvariants();
    } catch (error) {
      if (error instanceof Error && error.message.includes("\nsteps:\n")) throw error;
      fail(`${step} failed: ${error instanceof Error ? error.stack : String(error)}`);
    }
  }
}

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { id: string; personalWorkspaceId: string }[] }>("POST", "/seed", {
    users: [{ email: EMAIL, username: "Model" }],
  });
  userId = seeded.users[0].id;
  workspaceId = seeded.users[0].personalWorkspaceId;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  setSignedInUserSource(() => userId);
  token = (await win.signIn(EMAIL)).accessToken;
}, 60_000);

afterAll(async () => {
  for (const device of devices.values()) await device.backend.stop();
  installCloud({ transport: null, runtimeConfig: null });
  await cloud?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

it.each(FIXED_CASES)("holds for the fixed case: $name", async ({ steps }) => {
  await runSequence(steps, random(SEED));
}, 120_000);

it(`holds for random sequences (seed ${SEED}, ${STEPS} steps)`, async () => {
  const rng = random(SEED);
  let ran = 0;
  // Sequences of 30 to 60 steps, each from a fresh world.
  while (ran < STEPS) {
    const length = Math.min(STEPS - ran, 30 + Math.floor(rng() * 31));
    const steps: Step[] = Array.from({ length }, () => `${DEVICES[Math.floor(rng() * 2)]}:${ACTIONS[Math.floor(rng() * ACTIONS.length)]}` as Step);
    await runSequence(steps, rng);
    ran += length;
  }
  console.log(`sync model: ran ${ran} steps (seed ${SEED})`);
  expect(ran).toBe(STEPS);
}, 3_600_000);

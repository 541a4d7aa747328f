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
//     kept of it;
//   - once the skill is removed from its space or the space is lost (the
//     member removed, the team disbanded), the copy stays listed, its card
//     offers no action that must fail, and every action on it says it is
//     lost rather than failing or reporting success.
// A failure of a random sequence prints the shortest part of it found to
// meet the same fault again, as a list of steps; such lists go into
// FIXED_CASES, which run before the random ones.
//
// SYNC_MODEL_SEED and SYNC_MODEL_STEPS choose the run (scripts/sync-model.sh).

import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { afterAll, beforeAll, expect, it } from "vitest";

import type { LibrarySkillView } from "../../bridge/map";
import { installCloud } from "../../cloud/index";
import { getCatalog, getSyncIndex, listSkills, listVersions } from "../../cloud/operations/skills";
import { listWorkspaces } from "../../cloud/operations/workspaces";
import type { CloudSkill, CloudSkillVersion, CloudWorkspace, SkillManifest } from "../../cloud/records";
import { actionButton, cloudSkillKey, deviceViewOf, markCloudMissing, menuEntries } from "../../device/deviceView";
import { lostWorkspaceIds } from "../../state/workspaces";
import { libraryRecord } from "../../test/deviceRecords";
import { setSignedInUserSource } from "../../cloud/signedInUser";
import { openWindow } from "../../test/cloudWindow";
import { isApiError } from "../../errors/cloudErrors";
import { credentialFiles, credentialPaths } from "../../publish/credentialFiles";
import { suggestedNextVersion } from "../../publish/ingest/rows";
import { manifestWithout } from "../../publish/credentialFiles";
import { uploadSkill } from "../../publish/uploadEngine";
import { serviceVersionFloor } from "../../publish/versionNumbers";
import { installCloudSkillRun, listingOf } from "../../skills/install/cloudInstall";
import { BackendProcess, homeEnv } from "../../test/backendProcess";
import { startDevCloud, TokenFile, type DevCloud } from "../../test/devCloud";
import { CloudReclaim } from "../reclaim/cloudReclaim";
import { copyOf, readLocalContent, type CloudCopy } from "./cloudCopy";
import { keepLocal } from "./keepLocal";
import { keepRemote } from "./keepRemote";
import { removeFromSpace } from "./removeFromSpace";
import { submitVersion } from "./submitVersion";
import { unbindCopy } from "./unbind";
import { updateCopy } from "./updateCopy";

const SEED = Number(process.env.SYNC_MODEL_SEED ?? 1);
const STEPS = Number(process.env.SYNC_MODEL_STEPS ?? 150);
const DEVICES = ["A", "B"] as const;
type DeviceName = (typeof DEVICES)[number];

const ACTIONS = ["edit", "secret", "submit", "update", "rollback", "keepRemote", "keepLocal", "cancel", "unbind", "sync", "restart", "reinstall", "down"] as const;
// What ends the skill's life in its space: the user removes it from the
// space (keeping the copy), the team's owner removes the user, or disbands
// the team. Rarer than the others, so that sequences go on after them.
const LOSSES = ["remove", "leave", "disband"] as const;
type Action = (typeof ACTIONS)[number] | (typeof LOSSES)[number];
export type Step = `${DeviceName}:${Action}`;
type SpaceKind = "personal" | "team";

// Sequences that once broke an invariant, kept as fixed cases.
const FIXED_CASES: { name: string; steps: Step[]; space?: SpaceKind }[] = [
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
  // Removed from the space on one device: the other device's copy is lost,
  // keeps its edit, and offers nothing that must fail.
  { name: "removed on the other device", steps: ["B:edit", "A:remove", "B:submit", "B:keepLocal", "B:sync", "B:reinstall", "B:update", "A:sync"] },
  // The member removed from the team: copies stay, nothing is submitted.
  { name: "member removed", space: "team", steps: ["A:edit", "B:leave", "A:submit", "A:keepRemote", "A:sync", "A:restart", "A:keepLocal"] },
  // The team disbanded with an edit waiting, then a restart.
  { name: "team disbanded", space: "team", steps: ["A:edit", "A:submit", "B:edit", "A:disband", "B:submit", "B:restart", "B:sync", "B:update", "B:unbind"] },
  // A new data folder after the team was disbanded: the claims kept beside
  // the library name the lost space, and the copy with its edit is listed
  // again, lost as before.
  { name: "a new data folder after the team was disbanded", space: "team", steps: ["B:edit", "A:disband", "B:reinstall"] },
  // The member removed, one copy unbound, then new data folders on both
  // devices: the unbound copy stays listed and unbound, the other lost.
  { name: "new data folders after the member was removed", space: "team", steps: ["A:edit", "B:leave", "B:unbind", "A:reinstall", "B:reinstall", "A:submit", "B:sync", "A:update"] },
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
const OWNER_EMAIL = "owner@example.com";
const SLUG = "model-skill";

interface Device {
  name: DeviceName;
  home: string;
  backend: BackendProcess;
  storage: Map<string, string>;
  unbound: boolean;
  // The spaces the device's page holds from its first list (the world's
  // start, or its first start after a new data folder), and those its
  // reclaim marked lost from the kept claims.
  held: CloudWorkspace[];
  markedLost: string[];
}

let cloud: DevCloud;
let userId: string;
let personalWorkspaceId: string;
// The space of the current world's skill, and what became of it.
let workspaceId: string;
let spaceKind: SpaceKind = "personal";
let lost: "space" | "skill" | null = null;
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
  // The spaces the page passes: those it holds, lost ones included.
  const list = (await device.backend.call("list_library_skills", {
    refreshStatus: true,
    ownerUserId: userId,
    visibleWorkspaceIds: [...device.held.map((space) => space.id), ...device.markedLost],
  })) as LibrarySkillView[];
  // The copy, in its space or kept as a local skill after a removal.
  const copies = list.filter((entry) => entry.relPath.startsWith(".spaces/") || path.basename(entry.relPath).startsWith(SLUG));
  return copies.find((entry) => entry.attribution) ?? copies[0] ?? null;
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
  return manifestWithout(content, credentialPaths(await credentialFiles(libraryPath, content)));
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

// What the card of a copy tied to a lost skill or space offers, as the
// page builds it: the catalogue and the spaces the service shows now, the
// spaces it held before marked lost.
async function lostCardFaults(device: Device, entry: LibrarySkillView): Promise<string[]> {
  const workspaces = await listWorkspaces();
  const lostIds = lostWorkspaceIds(device.held, workspaces, device.markedLost, []);
  const keys = new Set<string>();
  for (const space of workspaces) for (const item of await getCatalog(space.id)) keys.add(cloudSkillKey(space.id, item.skill.id));
  const attribution = entry.attribution!;
  const [record] = markCloudMissing(
    [
      libraryRecord(SLUG, [], {
        source: entry.source,
        actionState: entry.actionState,
        cloudSkillId: attribution.cloudSkillId,
        workspaceId: attribution.workspaceId,
        workspaceType: attribution.workspaceType,
      }),
    ],
    { ready: true, workspaces, skillKeys: keys, lostWorkspaceIds: new Set(lostIds) },
  );
  const context = { view: deviceViewOf(null, null), signedIn: true, workspaces };
  const faults: string[] = [];
  if (!record.cloudMissing) faults.push("is not marked lost");
  const button = actionButton(record, undefined, context);
  if (button) faults.push(`offers ${button.action}`);
  if (menuEntries(record, context).some((entry) => entry.action === "share")) faults.push("offers share");
  return faults;
}

async function checkInvariants(): Promise<void> {
  switchTo(devices.get("A")!);
  if (lost === null) {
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
    // Edits the service holds stay there: versions are never gone.
    const onService = new Set<string>();
    for (const version of state.versions) {
      const file = version.manifest.files.find((entry) => entry.path === "SKILL.md");
      if (file) onService.add(file.blobHash);
    }
    edits = edits.filter((edit) => !onService.has(sha(edit.text)));
  }
  // Unbound copies stay unbound; a lost copy stays listed and offers no
  // action that must fail.
  for (const device of devices.values()) {
    const entry = await view(device);
    if (!entry) fail(`device ${device.name} lists no copy of the skill`);
    if (device.unbound && entry.attribution) fail(`device ${device.name}'s unbound copy is linked again`);
    if (lost !== null && entry.attribution) {
      const faults = await lostCardFaults(device, entry);
      if (faults.length > 0) fail(`device ${device.name}'s copy of a lost ${lost} ${faults.join(", ")}`);
    }
  }
  // Every edit not on the service is on disk.
  if (edits.length > 0) {
    const onDisk = new Set<string>();
    for (const device of devices.values()) skillMdHashes(device.home, onDisk);
    const gone = edits.filter((edit) => !onDisk.has(sha(edit.text)));
    if (gone.length > 0) fail(`an edit of device ${gone[0].device} is nowhere: ${JSON.stringify(gone[0].text)}`);
  }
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

// What the app does first when it starts: a scan, which registers skill
// folders the library holds without a record.
async function appStart(device: Device): Promise<void> {
  switchTo(device);
  await device.backend.call("scan_agents", {});
}

// A sync pass over the spaces the service shows the account now.
async function syncPass(device: Device): Promise<void> {
  switchTo(device);
  const spaces = await listWorkspaces();
  const items = (await Promise.all(spaces.map((space) => getSyncIndex(space.id)))).flat();
  const reclaim = new CloudReclaim({
    workspaces: () => spaces.map((space) => ({ id: space.id, name: space.name, workspaceType: space.workspaceType })),
    refreshLibrary: () => Promise.resolve(),
    markLost: (_, ids) => {
      for (const id of ids) if (!device.markedLost.includes(id)) device.markedLost.push(id);
    },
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
    index: { scopeKey: userId, items, loadedWorkspaceIds: new Set(spaces.map((space) => space.id)), ready: true },
    force: true,
  });
  await Promise.race([done, new Promise((resolve) => setTimeout(resolve, 10_000))]);
  reclaim.dispose();
  // Then the claims beside the library follow the database.
  await device.backend.call("refresh_library_identity_index", { ownerUserId: userId });
}

// The claim file of a copy: beside the library, under its space and slug.
function claimFile(entry: LibrarySkillView): string {
  const [, space, slug] = entry.relPath.split("/");
  const root = entry.libraryPath.slice(0, entry.libraryPath.length - entry.relPath.length);
  return path.join(root, ".tarnix-index", "claims", space, `${slug}.json`);
}

// An outcome of an action on a copy of a lost skill or space must say so;
// any other outcome (a success above all) is a fault.
function expectLost(step: Step, outcome: { kind: string }): boolean {
  if (lost === null) return false;
  if (outcome.kind !== "lost") fail(`${step}: the copy of a lost ${lost} ended in ${outcome.kind}`);
  return true;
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
      // The form starts above the highest version the service holds now.
      const floor = lost === null ? await serviceVersionFloor(copy.workspaceId, copy.cloudSkillId, null) : null;
      const sent = await uploadedContent(copy.libraryPath);
      const outcome = await submitVersion(copy, {
        deviceName: `device ${name}`,
        name: SLUG,
        description: "the model's skill",
        versionNo: floor ? suggestedNextVersion(floor, null) : "1.0.0",
        releaseNotes: null,
        iconReference: null,
        iconSource: null,
      });
      if (expectLost(step, outcome)) return;
      switch (outcome.kind) {
        case "published":
        case "unchanged": {
          const after = await service();
          if (after.latest?.contentHash !== sent.contentHash) fail(`${step}: reported ${outcome.kind}, but the cloud's latest holds other content`);
          if (after.latest?.id !== outcome.result.cloudVersionId) fail(`${step}: reported ${outcome.result.versionNo}, which the service does not hold as latest`);
          const shown = await view(device);
          if (shown?.attribution?.baseVersion !== outcome.result.cloudVersionId) fail(`${step}: the copy does not follow the version it submitted`);
          return;
        }
        case "conflict":
          return;
        case "number_taken":
          fail(`${step}: the form's number was not above the service's versions (highest ${outcome.highest})`);
          break;
        case "lost":
          fail(`${step}: the copy was said lost`);
          break;
        case "failed":
          if (isServiceDown(outcome.error)) return;
          throw outcome.error;
      }
      return;
    }
    case "update":
    case "rollback": {
      if (!copy) return;
      let target: { kind: "latest" } | { kind: "version"; versionId: string } = { kind: "latest" };
      if (action === "rollback" && lost === null) {
        const { versions } = await service();
        const chosen = versions[Math.floor(rng() * versions.length)];
        if (chosen) target = { kind: "version", versionId: chosen.id };
      }
      const outcome = await updateCopy(copy, target, { force: action === "rollback", confirmedVersionId: null });
      if (expectLost(step, outcome)) return;
      if (outcome.kind === "failed") {
        if (isServiceDown(outcome.error)) return;
        throw outcome.error;
      }
      if (outcome.kind === "local_edits") return;
      if (outcome.kind !== "installed") fail(`${step}: ${outcome.kind}`);
      const { latest } = await service();
      if (target.kind === "latest" && latest?.id !== outcome.versionId) fail(`${step}: installed ${outcome.versionNo}, but the cloud's latest is ${latest?.versionNo}`);
      const after = await view(device);
      if (after?.attribution?.baseVersion !== outcome.versionId) fail(`${step}: installed ${outcome.versionNo}, but the copy's base is ${after?.attribution?.baseVersion}`);
      return;
    }
    case "keepRemote": {
      if (!copy) return;
      const outcome = await keepRemote(copy, { confirmedVersionId: null });
      if (expectLost(step, outcome)) return;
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
      if (expectLost(step, outcome)) return;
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
      await appStart(device);
      return;
    case "reinstall": {
      // A copy of a lost space with its claim beside the library.
      const claimed = lost === "space" && entry?.attribution ? existsSync(claimFile(entry)) : false;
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
      await appStart(device);
      // The page's first list after the new data folder, with nothing held
      // from before to tell which spaces went.
      device.held = await listWorkspaces();
      device.markedLost = [];
      await syncPass(device);
      // The claim kept beside the library ties the copy of a lost space
      // again, as it was tied before.
      if (claimed && !device.unbound && !(await view(device))?.attribution) fail(`device ${name}'s copy of the lost space is no longer tied to it`);
      return;
    }
    case "remove": {
      // "从空间移除", keeping the files on this device.
      if (!copy || lost !== null) return;
      const result = await removeFromSpace({
        workspaceId: copy.workspaceId,
        ownerUserId: userId,
        skillIds: [copy.cloudSkillId],
        action: "detach",
        librarySkillIdOf: () => copy.librarySkillId,
      });
      if (result.kind === "refused") throw result.error;
      if (result.localFailure) throw result.localFailure.error;
      if ((await listSkills(copy.workspaceId)).some((skill) => skill.id === copy.cloudSkillId)) fail(`${step}: reported removed, but the space still holds the skill`);
      // The user deleted the versions; the copy here is a local skill now.
      lost = "skill";
      seen = new Map();
      device.unbound = true;
      return;
    }
    case "leave":
    case "disband": {
      if (spaceKind !== "team" || lost !== null) return;
      const answer =
        action === "leave"
          ? await cloud.call("DELETE", `/v1/workspaces/${workspaceId}/members/${userId}`, undefined, await sessionOf(OWNER_EMAIL))
          : await cloud.call("DELETE", `/v1/workspaces/${workspaceId}`, undefined, await sessionOf(OWNER_EMAIL));
      if (answer.status !== 204) throw new Error(`${step}: the owner's request answered ${answer.status}`);
      lost = "space";
      seen = new Map();
      return;
    }
    case "down": {
      await cloud.fault({ path: "/v1/**", status: 503, code: "INTERNAL_ERROR", message: "暂时不可用", always: true });
      try {
        const inner = (["submit", "keepLocal", "keepRemote", "update"] as const)[Math.floor(rng() * 4)];
        log[log.length - 1] = `${step} (${inner})`;
        const downLost = lost;
        // Nothing the service could not answer is said lost.
        lost = null;
        try {
          await runStep(`${name}:${inner}`, rng);
        } finally {
          lost = downLost;
        }
      } catch (error) {
        if (!isServiceDown(error)) throw error;
      } finally {
        await cloud.clearFaults();
      }
      return;
    }
  }
}

// A fresh world: the skill's first version on the service, in the
// account's personal space or in a new team space of another owner where
// the account is a member, installed on both devices.
async function freshWorld(kind: SpaceKind): Promise<void> {
  for (const device of devices.values()) await device.backend.stop();
  devices.clear();
  current = null;
  localStorage.clear();
  edits = [];
  seen = new Map();
  log = [];
  lost = null;
  spaceKind = kind;
  workspaceId = personalWorkspaceId;
  if (kind === "team") {
    teamCounter += 1;
    const seeded = await cloud.admin<{ workspaces: { id: string }[] }>("POST", "/seed", {
      workspaces: [{ name: `Team ${teamCounter}`, workspaceType: "team", owner: OWNER_EMAIL, members: [{ user: EMAIL, role: "member" }] }],
    });
    workspaceId = seeded.workspaces[0].id;
  }
  if (root) rmSync(root, { recursive: true, force: true });
  root = mkdtempSync(path.join(os.tmpdir(), "sync-model-"));
  for (const name of DEVICES) {
    const home = path.join(root, name);
    devices.set(name, { name, home, backend: new BackendProcess(home, homeEnv(home, { TARNIX_CLOUD_BASE_URLS: cloud.base })), storage: new Map(), unbound: false, held: [], markedLost: [] });
  }
  const a = devices.get("A")!;
  switchTo(a);
  const heldSpaces = await listWorkspaces();
  for (const device of devices.values()) device.held = heldSpaces;
  const source = mkdtempSync(path.join(root, "source-"));
  const first = skillText("A");
  writeSkill(source, first);
  for (const skill of await listSkills(workspaceId)) {
    if (skill.slug.startsWith(SLUG)) await cloud.call("DELETE", `/v1/workspaces/${workspaceId}/skills/${skill.id}`, undefined, await sessionOf(EMAIL));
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
      workspaceType: kind,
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

// A fresh access token of an account for a request made beside the app's
// (access tokens expire within a long run).
async function sessionOf(email: string): Promise<string> {
  return (await cloud.admin<{ accessToken: string }>("POST", "/session", { user: email })).accessToken;
}
let teamCounter = 0;

async function runSequence(steps: readonly Step[], rng: () => number, kind: SpaceKind = "personal"): Promise<void> {
  await freshWorld(kind);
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

// A fault as met: its first line, numbers and ids left out.
const faultKey = (error: unknown) => (error instanceof Error ? error.message : String(error)).split("\n")[0].replace(/[0-9a-f-]{8,}|\d+(\.\d+)*/g, "#");

async function faultOf(steps: readonly Step[], kind: SpaceKind): Promise<string | null> {
  try {
    await runSequence(steps, random(SEED), kind);
    return null;
  } catch (error) {
    return faultKey(error);
  }
}

// Leaves runs of steps out, halves first and single steps last, while the
// sequence, replayed from the seed as the fixed cases are, still meets the
// same fault (at most 80 replays); null when the replay does not meet it.
async function shortestFailing(steps: readonly Step[], kind: SpaceKind, fault: string): Promise<Step[] | null> {
  if ((await faultOf(steps, kind)) !== fault) return null;
  let current = [...steps];
  let tries = 0;
  for (let size = Math.max(1, Math.floor(current.length / 2)); size >= 1 && tries < 80; size = Math.floor(size / 2)) {
    for (let start = current.length - size; start >= 0 && tries < 80; start -= size) {
      const candidate = [...current.slice(0, start), ...current.slice(start + size)];
      if (candidate.length === 0) continue;
      tries += 1;
      if ((await faultOf(candidate, kind)) === fault) current = candidate;
    }
  }
  return current;
}

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { id: string; personalWorkspaceId: string }[] }>("POST", "/seed", {
    users: [
      { email: EMAIL, username: "Model" },
      { email: OWNER_EMAIL, username: "Owner" },
    ],
  });
  userId = seeded.users[0].id;
  personalWorkspaceId = seeded.users[0].personalWorkspaceId;
  workspaceId = personalWorkspaceId;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  setSignedInUserSource(() => userId);
  await win.signIn(EMAIL);
}, 60_000);

afterAll(async () => {
  for (const device of devices.values()) await device.backend.stop();
  installCloud({ transport: null, runtimeConfig: null });
  await cloud?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

it.each(FIXED_CASES)("holds for the fixed case: $name", async ({ steps, space }) => {
  await runSequence(steps, random(SEED), space);
}, 120_000);

it(`holds for random sequences (seed ${SEED}, ${STEPS} steps)`, async () => {
  const rng = random(SEED);
  let ran = 0;
  // Sequences of 30 to 60 steps, each from a fresh world, half of them in
  // a team space; about one step in thirty ends the skill in its space.
  const pick = <T>(list: readonly T[]): T => list[Math.floor(rng() * list.length)];
  while (ran < STEPS) {
    const length = Math.min(STEPS - ran, 30 + Math.floor(rng() * 31));
    const kind: SpaceKind = rng() < 0.5 ? "team" : "personal";
    const steps: Step[] = Array.from({ length }, () => {
      const action: Action = rng() < 1 / 30 ? (kind === "team" ? pick(LOSSES) : "remove") : pick(ACTIONS);
      return `${pick(DEVICES)}:${action}` as Step;
    });
    try {
      await runSequence(steps, rng, kind);
    } catch (error) {
      const met = steps.slice(0, log.length);
      const short = await shortestFailing(met, kind, faultKey(error));
      if (!short) throw error;
      const first = error instanceof Error ? error.message.split("\n")[0] : String(error);
      throw new Error(
        `${first}\nshortest sequence found (${kind} space), for the fixed cases:\n` +
          `${short.map((step, i) => `  ${i + 1}. ${step}`).join("\n")}\n  ${JSON.stringify(short)}`,
      );
    }
    ran += length;
  }
  console.log(`sync model: ran ${ran} steps (seed ${SEED})`);
  expect(ran).toBe(STEPS);
}, 3_600_000);

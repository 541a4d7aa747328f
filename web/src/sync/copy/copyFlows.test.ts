// The actions on one cloud skill's copy against the real dev cloud, the
// backend answering through the recording bridge over skill folders held in
// memory: what each says, and what it changes on the device, when the
// service moved on, lost the skill or the space, or failed between the
// page's last look and the action. The two-device model
// (twoDevices.model.test.ts) runs long random sequences against real
// backends; these are the single steps it meets only by chance.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installCloud } from "../../cloud/index";
import { listConflicts, resolveConflict } from "../../cloud/operations/installations";
import { deleteSkill, listVersions } from "../../cloud/operations/skills";
import { openWindow } from "../../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../../test/devCloud";
import { backendFailure, blobDownloadThrough, installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { memoryDiskCommands, memoryManifest, type MemoryDisk } from "../../test/memoryDisk";
import type { CloudCopy } from "./cloudCopy";
import { readConflictSides } from "./conflictSides";
import { keepLocal } from "./keepLocal";
import { keepRemote } from "./keepRemote";
import { submitVersion, type SubmitRequest } from "./submitVersion";
import { updateCopy } from "./updateCopy";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const EMAIL = "copies@example.com";
let cloud: DevCloud;
let userId: string;
let personalId: string;
let bridge: FakeBridge;
let disk: MemoryDisk;
// Runs once, inside the next prepare_skill_upload: the moment between a
// flow's look at the service and its action.
let meanwhile: (() => Promise<void>) | null;

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { personalWorkspaceId: string }[] }>("POST", "/seed", { users: [{ email: EMAIL }] });
  personalId = seeded.users[0].personalWorkspaceId;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  userId = (await win.signIn(EMAIL)).user.id;
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(async () => {
  await cloud.clearFaults();
  disk = new Map();
  meanwhile = null;
  bridge = installFakeBridge({
    ...memoryDiskCommands(disk),
    prepare_skill_upload: async (args) => {
      const run = meanwhile;
      meanwhile = null;
      await run?.();
      return (args as { paths: string[] }).paths.map((root) => ({ manifest: memoryManifest(disk, root), localVersion: null }));
    },
    complete_library_skill_claim: () => null,
    download_skill_blobs: blobDownloadThrough(() => undefined),
    discard_staged_cloud_skill_files: () => null,
    update_managed_cloud_skill: () => ({}),
  });
});
afterEach(() => bridge.remove());

let skills = 0;
// A skill in the personal space with versions 1.0.0 and 1.1.0 (the latest;
// `risky` gives it an executable file), and this device's copy of 1.0.0.
async function seedCopy(options: { risky?: boolean } = {}) {
  const slug = `copy-${++skills}`;
  const seeded = await cloud.admin<{ skills: { id: string; versions: { id: string; contentHash: string }[] }[] }>("POST", "/seed", {
    skills: [
      {
        workspace: `personal:${EMAIL}`,
        name: slug,
        slug,
        versions: [
          { versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "# one\n" }] },
          { versionNo: "1.1.0", files: [{ path: "SKILL.md", text: "# two\n" }, ...(options.risky ? [{ path: "run.sh", text: "echo\n", executable: true }] : [])] },
        ],
      },
    ],
  });
  const skill = seeded.skills[0];
  const copy = deviceCopy(skill.id, "a", skill.versions[0].id, "# one, edited here\n");
  return { copy, skillId: skill.id, v1: skill.versions[0], v2: skill.versions[1] };
}

// A copy of the skill on a device, holding `text` as its SKILL.md.
function deviceCopy(cloudSkillId: string, device: string, baseVersion: string | null, text: string): CloudCopy {
  const libraryPath = `/${device}/library/${cloudSkillId}`;
  disk.set(libraryPath, new Map([["SKILL.md", Buffer.from(text)]]));
  return {
    ownerUserId: userId,
    librarySkillId: `lib-${device}-${cloudSkillId}`,
    libraryPath,
    cloudSkillId,
    workspaceId: personalId,
    workspaceType: "personal",
    baseVersion,
    installations: [],
  };
}

const submission = (versionNo: string): SubmitRequest => ({
  deviceName: "test-device",
  name: "copy",
  description: null,
  versionNo,
  releaseNotes: null,
  iconReference: null,
  iconSource: null,
});

// What the device was asked to change: claims made and updates installed.
const deviceChanges = () => [...bridge.callsOf("complete_library_skill_claim"), ...bridge.callsOf("update_managed_cloud_skill")];

const pendingOf = async (skillId: string) => (await listConflicts()).filter((c) => c.status === "pending" && c.skillId === skillId);

describe("a skill or space lost, or a service that fails", () => {
  const flows = {
    submit: (copy: CloudCopy) => submitVersion(copy, submission("2.0.0")),
    update: (copy: CloudCopy) => updateCopy(copy, { kind: "latest" }),
    rollBack: (copy: CloudCopy) => updateCopy(copy, { kind: "base" }),
    keepRemote: (copy: CloudCopy) => keepRemote(copy),
    keepLocal: (copy: CloudCopy) => keepLocal(copy, { deviceName: "test-device" }),
    readSides: (copy: CloudCopy) => readConflictSides(copy),
  };
  type Loss = "skill deleted" | "space refused" | "space gone" | "skill gone on its versions" | "service failing";
  const losses: Record<Loss, (skillId: string) => Promise<unknown>> = {
    "skill deleted": (skillId) => deleteSkill(personalId, skillId),
    "space refused": () => cloud.fault({ method: "GET", path: "/v1/workspaces/*/skills", status: 403, code: "FORBIDDEN" }),
    "space gone": () => cloud.fault({ method: "GET", path: "/v1/workspaces/*/skills/*/versions", status: 404, code: "NOT_FOUND" }),
    "skill gone on its versions": () => cloud.fault({ method: "GET", path: "/v1/workspaces/*/skills/*/versions", status: 404, code: "SKILL_NOT_FOUND" }),
    "service failing": () => cloud.fault({ method: "GET", path: "/v1/workspaces/*/skills/*/versions", status: 500, code: "INTERNAL", always: true }),
  };
  const expected: Record<Loss, unknown> = {
    "skill deleted": { kind: "lost", what: "skill" },
    "space refused": { kind: "lost", what: "space" },
    "space gone": { kind: "lost", what: "space" },
    "skill gone on its versions": { kind: "lost", what: "skill" },
    "service failing": { kind: "failed", error: expect.objectContaining({ status: 500 }) },
  };
  for (const [name, flow] of Object.entries(flows)) {
    it(`${name} says what is lost and changes nothing on the device`, async () => {
      for (const loss of Object.keys(losses) as Loss[]) {
        await cloud.clearFaults();
        const { copy, skillId } = await seedCopy();
        await losses[loss](skillId);
        expect([loss, await flow(copy)]).toEqual([loss, expected[loss]]);
      }
      expect(deviceChanges()).toEqual([]);
    });
  }

  it("a skill deleted between the look and the new version is lost, not a failure", async () => {
    const { copy, skillId } = await seedCopy();
    meanwhile = async () => void (await deleteSkill(personalId, skillId));
    expect(await submitVersion(copy, submission("2.0.0"))).toEqual({ kind: "lost", what: "skill" });
    meanwhile = async () => void (await cloud.fault({ method: "POST", path: "/v1/workspaces/*/skills/*/versions", status: 403, code: "FORBIDDEN" }));
    const other = await seedCopy();
    expect(await keepLocal(other.copy, { deviceName: "test-device" })).toEqual({ kind: "lost", what: "space" });
    expect(deviceChanges()).toEqual([]);
  });
});

describe("keeping the local side", () => {
  it("of the service's own conflict makes that version and ties the copy to it, closing the others", async () => {
    const { copy, skillId, v2 } = await seedCopy();
    // This device's submission came after 1.1.0: the service keeps both sides.
    expect(await submitVersion(copy, submission("1.2.0"))).toEqual({ kind: "conflict" });
    // An older conflict of the skill from another device.
    const other = deviceCopy(skillId, "b", copy.baseVersion, "# one, edited there\n");
    expect(await submitVersion(other, submission("1.2.1"))).toEqual({ kind: "conflict" });
    expect(await pendingOf(skillId)).toHaveLength(2);

    const kept = await keepLocal(copy, { deviceName: "test-device" });
    const versions = await listVersions(personalId, skillId);
    expect(kept).toEqual({ kind: "published", versionId: versions[0].id, versionNo: "1.2.0" });
    expect(versions[0]).toMatchObject({ baseVersionId: v2.id, contentHash: memoryManifest(disk, copy.libraryPath).contentHash });
    expect(await pendingOf(skillId)).toEqual([]);
    expect(bridge.callsOf("complete_library_skill_claim")).toEqual([
      expect.objectContaining({ librarySkillId: copy.librarySkillId, cloudVersionId: versions[0].id, manifestContentHash: memoryManifest(disk, copy.libraryPath).contentHash }),
    ]);
  });

  it("still keeps it when another device closed that conflict meanwhile", async () => {
    const { copy, skillId } = await seedCopy();
    expect(await submitVersion(copy, submission("1.2.0"))).toEqual({ kind: "conflict" });
    const [conflict] = await pendingOf(skillId);
    // The other device takes the cloud's side while this one reads its files.
    meanwhile = () => resolveConflict(conflict.id, "keep_remote");
    const kept = await keepLocal(copy, { deviceName: "test-device" });
    const versions = await listVersions(personalId, skillId);
    expect(kept).toEqual({ kind: "published", versionId: versions[0].id, versionNo: "1.1.1" });
    expect(versions[0].contentHash).toBe(memoryManifest(disk, copy.libraryPath).contentHash);
    expect(bridge.callsOf("complete_library_skill_claim")).toEqual([expect.objectContaining({ cloudVersionId: versions[0].id })]);
  });

  it("keeps nothing when another version comes first, and follows a latest that holds the content already", async () => {
    const { copy, skillId } = await seedCopy();
    const other = deviceCopy(skillId, "b", (await listVersions(personalId, skillId))[0].id, "# three, from there\n");
    meanwhile = async () => expect(await submitVersion(other, submission("1.2.0"))).toMatchObject({ kind: "published" });
    expect(await keepLocal(copy, { deviceName: "test-device" })).toEqual({ kind: "cloud_moved" });
    expect(bridge.callsOf("complete_library_skill_claim")).toHaveLength(1); // the other device's own

    const same = deviceCopy(skillId, "c", null, "# three, from there\n");
    const latest = (await listVersions(personalId, skillId))[0];
    expect(await keepLocal(same, { deviceName: "test-device" })).toEqual({ kind: "unchanged", versionId: latest.id, versionNo: "1.2.0" });
  });
});

describe("reading the sides of a conflict", () => {
  it("shows the copy and the cloud as they are now, not as a refused submission recorded them", async () => {
    const { copy, skillId, v1 } = await seedCopy();
    expect(await submitVersion(copy, submission("1.2.0"))).toEqual({ kind: "conflict" });
    // The cloud moves on once more and the copy changes again.
    const other = deviceCopy(skillId, "b", (await listVersions(personalId, skillId))[0].id, "# three, from there\n");
    expect(await submitVersion(other, { ...submission("1.3.0"), deviceName: "其他电脑" })).toMatchObject({ kind: "published" });
    disk.get(copy.libraryPath)!.set("SKILL.md", Buffer.from("# one, edited twice\n"));
    const latest = (await listVersions(personalId, skillId))[0];
    expect(latest.versionNo).toBe("1.3.0");
    expect(await readConflictSides(copy)).toEqual({
      kind: "read",
      local: { baseVersionNo: "1.0.0", changed: true, hash: memoryManifest(disk, copy.libraryPath).contentHash },
      cloud: {
        versionNo: "1.3.0",
        createdAt: latest.createdAt,
        deviceId: latest.deviceId,
        deviceName: "其他电脑",
        author: latest.createdByDisplayName,
        hash: latest.contentHash,
      },
    });
    expect(latest.deviceId).toBeTruthy();

    // A base kept by its number, a base the service no longer lists, and a
    // copy holding its base's content.
    const cases: [string | null, string, object][] = [
      ["1.0.0", "# one, edited twice\n", { baseVersionNo: "1.0.0", changed: true }],
      ["no-such-version", "# one, edited twice\n", { baseVersionNo: null, changed: true }],
      [v1.id, "# one\n", { baseVersionNo: "1.0.0", changed: false, hash: v1.contentHash }],
    ];
    for (const [baseVersion, text, local] of cases) {
      disk.get(copy.libraryPath)!.set("SKILL.md", Buffer.from(text));
      const reading = await readConflictSides({ ...copy, baseVersion });
      expect([baseVersion, reading]).toEqual([baseVersion, expect.objectContaining({ kind: "read", local: expect.objectContaining(local) })]);
    }
    expect(deviceChanges().filter((call) => (call as { librarySkillId?: string }).librarySkillId === copy.librarySkillId)).toEqual([]);
  });
});

describe("taking the cloud's side or another version", () => {
  it("asks before new executable files, and a confirmation holds only for the version it was given for", async () => {
    const { copy, v2 } = await seedCopy({ risky: true });
    type Confirmed = { confirmedVersionId?: string | null };
    for (const flow of [(options: Confirmed = {}) => updateCopy(copy, { kind: "latest" }, options), (options: Confirmed = {}) => keepRemote(copy, options)]) {
      expect(await flow()).toEqual({ kind: "confirm_executable", versionId: v2.id, versionNo: "1.1.0" });
      expect(await flow({ confirmedVersionId: copy.baseVersion })).toMatchObject({ kind: "confirm_executable" });
    }
    expect(deviceChanges()).toEqual([]);
    expect(await keepRemote(copy, { confirmedVersionId: v2.id })).toMatchObject({ kind: "installed", versionId: v2.id });
    expect(bridge.callsOf("update_managed_cloud_skill")).toEqual([expect.objectContaining({ cloudVersionId: v2.id, force: true })]);
    // A roll-back brings the version the user chose, executable files or not.
    expect(await updateCopy(copy, { kind: "version", versionId: v2.id })).toMatchObject({ kind: "installed" });
  });

  it("asks before replacing the copy's own changes, and replaces them when told to", async () => {
    const { copy, v1, v2 } = await seedCopy();
    bridge.on("update_managed_cloud_skill", (args) => {
      if (!(args as { force: boolean }).force) throw backendFailure("localEditsRefused", "本地有改动");
      return { localEditsKeptAt: "/snapshots/1" };
    });
    expect(await updateCopy(copy, { kind: "latest" })).toEqual({ kind: "local_edits", versionId: v2.id, versionNo: "1.1.0" });
    expect(await updateCopy(copy, { kind: "latest" }, { force: true })).toMatchObject({ kind: "installed", versionId: v2.id, localEditsKeptAt: "/snapshots/1" });
    // Any other refusal of the backend is a failure, asked or not.
    bridge.on("update_managed_cloud_skill", () => {
      throw backendFailure("diskFull", "磁盘已满");
    });
    for (const force of [false, true]) {
      expect(await updateCopy(copy, { kind: "base" }, { force })).toMatchObject({ kind: "failed", error: expect.objectContaining({ code: "diskFull" }) });
    }
    // A base kept by its number names the version of that number.
    bridge.on("update_managed_cloud_skill", () => ({}));
    expect(await updateCopy({ ...copy, baseVersion: "1.0.0" }, { kind: "base" })).toMatchObject({ kind: "installed", versionId: v1.id });
    expect(bridge.callsOf("update_managed_cloud_skill").at(-1)).toMatchObject({ cloudVersionId: v1.id });
  });

  it("says when the version asked for is not on the service", async () => {
    const { copy } = await seedCopy();
    expect(await updateCopy(copy, { kind: "version", versionId: "no-such-version" })).toEqual({ kind: "no_version" });
    expect(await updateCopy({ ...copy, baseVersion: null }, { kind: "base" })).toEqual({ kind: "no_version" });
    expect(deviceChanges()).toEqual([]);
  });

  it("closes the pending conflicts first; one another device closed is no failure, any other refusal stops it", async () => {
    const { copy, skillId, v2 } = await seedCopy();
    expect(await submitVersion(copy, submission("1.2.0"))).toEqual({ kind: "conflict" });
    const [conflict] = await pendingOf(skillId);
    // Closed by another device after this one read it as pending.
    await cloud.fault({ method: "POST", path: `/v1/conflicts/${conflict.id}/resolve`, status: 409, code: "CONFLICT_RESOLVED" });
    expect(await keepRemote(copy)).toMatchObject({ kind: "installed", versionId: v2.id });

    const again = await seedCopy();
    expect(await submitVersion(again.copy, submission("1.2.0"))).toEqual({ kind: "conflict" });
    await cloud.fault({ method: "POST", path: "/v1/conflicts/*/resolve", status: 503, code: "UNAVAILABLE" });
    expect(await keepRemote(again.copy)).toMatchObject({ kind: "failed", error: expect.objectContaining({ status: 503 }) });
    expect(bridge.callsOf("update_managed_cloud_skill")).toHaveLength(1);
    expect(await pendingOf(again.skillId)).toHaveLength(1);
  });
});

describe("submitting a version", () => {
  it("says the number is taken when the service holds one as high, before anything is sent", async () => {
    const { copy } = await seedCopy();
    const before = await cloud.lastSeq();
    expect(await submitVersion(copy, submission("1.1.0"))).toEqual({ kind: "number_taken", highest: "1.1.0" });
    expect((await cloud.requests(before)).filter((r) => r.method !== "GET")).toEqual([]);
    expect(deviceChanges()).toEqual([]);
  });

  it("says nothing was made when the latest holds the content already", async () => {
    const { copy, skillId, v2 } = await seedCopy();
    const same = deviceCopy(skillId, "b", v2.id, "# two\n");
    expect(await submitVersion(same, submission("1.2.0"))).toMatchObject({ kind: "unchanged", result: { cloudVersionId: v2.id } });
    expect((await listVersions(personalId, copy.cloudSkillId)).map((v) => v.versionNo)).toEqual(["1.1.0", "1.0.0"]);
  });
});

// The operations against the real dev cloud: each answer decodes into its
// record; a malformed answer is a typed error, not a crash.

import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { CloudError } from "../errors/cloudErrors";
import { installCloud } from "./index";
import * as auth from "./operations/auth";
import * as blobs from "./operations/blobs";
import * as devices from "./operations/devices";
import * as installations from "./operations/installations";
import * as skills from "./operations/skills";
import * as system from "./operations/system";
import * as workspaces from "./operations/workspaces";
import { decodeSkill, decodeWorkspace } from "./records";
import { openWindow } from "../test/cloudWindow";

// Each test talks to a real service process.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;
// Blobs travel through the backend, answered here as it answers.
let bridge: FakeBridge;

beforeAll(async () => {
  cloud = await startDevCloud();
  installCloud({ transport: openWindow(cloud, new TokenFile()).transport });
  bridge = installFakeBridge();
});
afterAll(async () => {
  bridge?.remove();
  installCloud({ transport: null });
  await cloud?.stop();
});

describe("cloud operations", () => {
  it("sign in, spaces, members, invitations, skills, versions, catalogue and blobs decode the service's answers", async () => {
    const sent = await auth.requestVerificationCode("email", "ops@example.com");
    expect(sent.developmentCode).toMatch(/^\d{6}$/);
    const session = await auth.createVerificationSession("email", "ops@example.com", sent.developmentCode!);
    expect(session.user.id).toEqual(expect.any(String));
    const { cloud: transport } = await import("./index");
    transport().session.applySession(session);

    const user = await auth.updateUsername("Ops");
    expect(user.username).toBe("Ops");
    await devices.registerDevice({ deviceId: "dev-1", name: "box", os: "Linux" });
    await devices.sendHeartbeat("dev-1");

    const [personal] = await workspaces.listWorkspaces();
    expect(personal).toMatchObject({ workspaceType: "personal", role: "owner", isDefault: true });
    const team = await workspaces.createWorkspace({ name: "Team", workspaceType: "team", description: null });
    const invite = await workspaces.createInviteCode(team.id, "member");
    expect(await workspaces.getInviteLink(team.id)).toMatchObject({ id: invite.id, code: invite.code });
    expect(await workspaces.listMembers(team.id)).toHaveLength(1);
    expect((await workspaces.getTeamQuota()).ownedTeams).toBe(1);
    await workspaces.endInvite(team.id, invite.id);
    expect(await workspaces.getInviteLink(team.id)).toBeNull();

    const text = new TextEncoder().encode("---\nname: demo\n---\n");
    const hash = await blobs.uploadBytes(text);
    expect(hash).toMatch(/^[0-9a-f]{64}$/);
    expect([...(await blobs.getBlob({ path: "SKILL.md", blobHash: hash, size: text.length }))]).toEqual([...text]);

    const skill = await skills.createSkill(personal.id, { name: "Demo", slug: "demo", tags: [] });
    expect(skill.displayStyle).toBe("icon");
    const manifest = {
      rootPath: "demo",
      contentHash: "",
      totalSize: text.length,
      files: [{ path: "SKILL.md", blobHash: hash, size: text.length, mime: "text/markdown", executable: false }],
      declaredIcon: null,
    };
    // The service recomputes the content hash and says so when it differs.
    const refused = await skills
      .createVersion(personal.id, skill.id, {
        baseVersionId: null,
        contentHash: "0".repeat(64),
        manifest: { ...manifest, contentHash: "0".repeat(64) },
        deviceId: "dev-1",
        versionNo: "1.0.0",
        releaseNotes: null,
      })
      .catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(CloudError);
    expect(await skills.listSkills(personal.id)).toHaveLength(1);
    expect(await skills.getCatalog(personal.id)).toEqual([expect.objectContaining({ latestVersion: null, installations: [] })]);
    expect(await skills.getSyncIndex(personal.id)).toEqual([expect.objectContaining({ skillId: skill.id, workspaceId: personal.id })]);
    expect(await installations.listConflicts()).toEqual([]);
    const assets = await system.listSystemAssets("user_avatar");
    expect(assets.length).toBeGreaterThan(0);
    expect((await system.fetchSystemAsset(assets[0].id)).size).toBeGreaterThan(0);
    expect(await system.getSystemPhase()).toEqual(expect.objectContaining({ phase: "ga" }));
    // A download refused without a message of its own.
    await expect(skills.fetchSkillIcon(personal.id, "missing")).rejects.toMatchObject({ status: 404 });
    await workspaces.deleteWorkspace(team.id);
  });

  it("a version sent on a base the cloud moved past is a pending conflict with both sides' hashes, settled once", async () => {
    const email = "conflicts@example.com";
    const text = (body: string) => ({ path: "SKILL.md", text: `---\nname: both\n---\n${body}\n` });
    const seeded = await cloud.admin<{ skills: { id: string; workspaceId: string; versions: { id: string; contentHash: string }[] }[] }>(
      "POST",
      "/seed",
      {
        users: [{ email }],
        skills: [{ workspace: `personal:${email}`, name: "both", slug: "both", versions: [{ versionNo: "1.0.0", files: [text("one")] }, { versionNo: "1.1.0", files: [text("two")] }] }],
      },
    );
    const [{ id: skillId, workspaceId, versions: [first, second] }] = seeded.skills;
    const sent = await auth.requestVerificationCode("email", email);
    const { cloud: transport } = await import("./index");
    transport().session.applySession(await auth.createVerificationSession("email", email, sent.developmentCode!));

    // This device sends the first version's content again on the first
    // version, after another device moved the skill on.
    const local = (await skills.listVersions(workspaceId, skillId)).find((version) => version.id === first.id)!;
    const refused = await skills
      .createVersion(workspaceId, skillId, {
        baseVersionId: first.id,
        contentHash: local.contentHash,
        manifest: local.manifest,
        deviceId: "dev-1",
        versionNo: "1.2.0",
        releaseNotes: null,
      })
      .catch((e: unknown) => e);
    expect(refused).toMatchObject({ status: 409, code: "VERSION_CONFLICT" });
    const [conflict] = await installations.listConflicts();
    expect(conflict).toMatchObject({ status: "pending", skillId, localHash: first.contentHash, remoteHash: second.contentHash });

    await installations.resolveConflict(conflict.id, "keep_local");
    expect(await installations.listConflicts()).toEqual([expect.objectContaining({ id: conflict.id, status: "resolved" })]);
    expect((await skills.getCatalog(workspaceId))[0].latestVersion?.contentHash).toBe(first.contentHash);
    await expect(installations.resolveConflict(conflict.id, "keep_remote")).rejects.toMatchObject({ status: 409 });
  });

  it.each([
    ["not an object", decodeWorkspace, "nope"],
    ["a missing id", decodeWorkspace, { workspaceType: "team", name: "x", role: "owner" }],
    ["an unknown role", decodeWorkspace, { id: "w", workspaceType: "team", name: "x", role: "boss" }],
    ["tags that are not a list", decodeSkill, { id: "s", workspaceId: "w", name: "n", slug: "n", tags: "a" }],
  ])("an answer with %s is a typed decode error", (_name, decode, value) => {
    let failure: unknown;
    try {
      decode(value as never);
    } catch (error) {
      failure = error;
    }
    expect(failure).toBeInstanceOf(CloudError);
    expect((failure as CloudError).kind).toBe("decode");
  });

  it("fills the record defaults", () => {
    const base = { id: "s", workspaceId: "w", name: "n", slug: "n" };
    expect(decodeSkill({ ...base, cover: "blob:x" })).toMatchObject({ displayStyle: "cover", tags: [], sourceMeta: {} });
    expect(decodeSkill(base)).toMatchObject({ displayStyle: "icon", cover: null, iconTone: null });
  });
});

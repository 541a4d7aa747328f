// Uploading device and library skills from the Device Skills page, against
// the real dev cloud; the backend's commands answer through the recording
// bridge over real skill directories in a temporary folder.

import { createHash } from "node:crypto";
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { setSignedInUserSource } from "../../cloud/signedInUser";

import type { IngestResult, SpaceUploadResolution } from "../../bridge/map";
import { installCloud } from "../../cloud/index";
import { deleteSkill, getCatalog, listVersions } from "../../cloud/operations/skills";
import { skillCleanups } from "../../cloud/upkeep";
import { listWorkspaces } from "../../cloud/operations/workspaces";
import type { SkillManifest } from "../../cloud/records";
import { openWindow } from "../../test/cloudWindow";
import type { DeviceSkill, DeviceSkillRecord } from "../../model/deviceSkills";
import { useWorkspaceStore } from "../../state/workspaces";
import { startDevCloud, TokenFile, type DevCloud } from "../../test/devCloud";
import { deviceSkill, libraryRecord, observation } from "../../test/deviceRecords";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { SimilarSkillDialog } from "../../skills/SimilarSkillDialog";
import { ToastProvider } from "../../ui/Toast";
import { useClaimUpload, type ClaimUploadOptions } from "./useClaimUpload";
import { useDeviceUpload } from "./useDeviceUpload";
import { usePublication, type PublicationOptions } from "./usePublication";
import { SkillIngestDialog } from "../ingest/SkillIngestDialog";
import { rowMessages } from "../ingest/rows";
import type { PublicationEntry, PublicationOutcome } from "./publication";
import { matchClaimSkills, publishEntry, readClaimContent } from "./claimUpload";
import { submitVersion } from "../../sync/copy/submitVersion";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const EMAIL = "devupload@example.com";
const OTHER = "teammate@example.com";
const PREPARE_FAILED = "生成上传清单失败。";
// A PNG of 2 x 2 red pixels.
const TINY_PNG_BASE64 = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";
let cloud: DevCloud;
let userId: string;
let personalId: string;
let teamId: string;
let root: string;
let bridge: FakeBridge;

// A manifest of a real directory, built the way the backend builds one.
function manifestOf(dir: string): SkillManifest {
  const entries: { path: string; data: Buffer }[] = [];
  const walk = (at: string, rel: string) => {
    for (const name of readdirSync(at)) {
      const full = path.join(at, name);
      const relPath = rel ? `${rel}/${name}` : name;
      if (statSync(full).isDirectory()) walk(full, relPath);
      else entries.push({ path: relPath, data: readFileSync(full) });
    }
  };
  walk(dir, "");
  entries.sort((a, b) => Buffer.compare(Buffer.from(a.path), Buffer.from(b.path)));
  const files = entries.map((entry) => ({
    path: entry.path,
    blobHash: createHash("sha256").update(entry.data).digest("hex"),
    size: entry.data.length,
    mime: entry.path.endsWith(".md") ? "text/markdown" : null,
    executable: false,
  }));
  const hash = createHash("sha256");
  for (const file of files) {
    const size = Buffer.alloc(8);
    size.writeBigUInt64LE(BigInt(file.size));
    hash.update(Buffer.from(file.path)).update(Buffer.from([0])).update(file.blobHash).update(Buffer.from([0])).update(size);
  }
  return { rootPath: dir, contentHash: hash.digest("hex"), totalSize: files.reduce((sum, file) => sum + file.size, 0), files, declaredIcon: null };
}

function writeSkill(dir: string, files: Record<string, string>): string {
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

// A skill found in an agent tool's folder, not in the library.
function toolSkill(name: string, files: Record<string, string>): DeviceSkill {
  const dir = writeSkill(path.join(root, "tools", name), files);
  const hash = manifestOf(dir).contentHash;
  return deviceSkill(name, {
    id: `global::${name}`,
    contentHash: hash,
    paths: [dir],
    observations: [observation(dir, { contentHash: hash, agentToolType: "claude-code" })],
  });
}

let nextEntity = 0;
// The library side: taking a skill in copies it under the space's folder.
function backend(overrides: Record<string, (args: unknown) => unknown> = {}) {
  bridge = installFakeBridge({
    list_library_skills: () => [],
    prepare_skill_upload: ({ paths }: { paths: string[] }) => paths.map((p) => ({ manifest: manifestOf(p), localVersion: null })),
    read_skill_file: (call: unknown) => {
      const { rootPath, relativePath, encoding } = call as { rootPath: string; relativePath: string; encoding?: string };
      const bytes = readFileSync(path.join(rootPath, relativePath));
      return encoding === "base64" ? bytes.toString("base64") : [...bytes];
    },
    ingest_skill_into_library: ({ paths, workspaceId }: { paths: string[]; workspaceId: string }): IngestResult => {
      const id = `lib-${++nextEntity}`;
      const libraryPath = path.join(root, "library", ".spaces", workspaceId, id);
      cpSync(paths[0], libraryPath, { recursive: true });
      return {
        librarySkillId: id,
        slug: id,
        libraryPath,
        ingestedPaths: paths,
        frozenPaths: [],
        icon: null,
        iconSource: null,
        coverBlobRef: null,
        displayStyle: "icon",
        iconTone: 4,
        tags: [],
      };
    },
    complete_library_skill_claim: () => null,
    set_library_skill_display_metadata: () => null,
    rehome_library_skill_deployments: () => ({ moved: 1, skipped: 0 }),
    ...(overrides as Record<string, (args: unknown) => unknown>),
  } as Record<string, (args: never) => unknown> as never);
}

const wrapper = ({ children }: { children: ReactNode }) => <ToastProvider>{children}</ToastProvider>;

function claimHook(overrides: Partial<ClaimUploadOptions> = {}) {
  const rows: [string, boolean][] = [];
  const errors: unknown[] = [];
  const resolved: Parameters<ClaimUploadOptions["onResolved"]>[] = [];
  const ingested: string[][] = [];
  const hook = renderHook(
    () =>
      useClaimUpload({
        ownerUserId: userId,
        personalWorkspaceId: personalId,
        onResolved: async (...args) => {
          resolved.push(args);
          return [];
        },
        onIngested: (skills) => void ingested.push(skills.map((skill) => skill.id)),
        onRowOperation: (id, busy) => void rows.push([id, busy]),
        onError: (error) => void errors.push(error),
        prepareUploadFailedMessage: PREPARE_FAILED,
        loadDetailFailedMessage: "读取技能详情失败。",
        ...overrides,
      }),
    { wrapper },
  );
  const busyRows = () => {
    const state = new Map<string, boolean>();
    for (const [id, busy] of rows) state.set(id, busy);
    return [...state].filter(([, busy]) => busy).map(([id]) => id);
  };
  return { ...hook, rows, busyRows, errors, resolved, ingested };
}

// The claim hook publishing through the publication hook, as the page wires them.
function claimAndPublish() {
  const outcomes: PublicationOutcome[] = [];
  const changed: string[] = [];
  const hook = renderHook(
    () => {
      const publication = usePublication({ ...publicationOptions(outcomes), onCloudSkillChanged: (skill) => void changed.push(skill.id) });
      const claim = useClaimUpload({
        ownerUserId: userId,
        personalWorkspaceId: personalId,
        onResolved: publication.openClaimPreview,
        onIngested: () => undefined,
        onRowOperation: () => undefined,
        onError: (error) => outcomes.push({ kind: "failure", phase: "prepare", error }),
        prepareUploadFailedMessage: PREPARE_FAILED,
        loadDetailFailedMessage: "读取技能详情失败。",
      });
      return { claim, publication };
    },
    { wrapper },
  );
  return { ...hook, outcomes, changed };
}

function publicationOptions(outcomes: PublicationOutcome[]): PublicationOptions {
  return {
    ownerUserId: userId,
    workspaceId: personalId,
    deviceName: "test-device",
    prepareUploadFailedMessage: PREPARE_FAILED,
    workspaceUnavailableMessage: "个人空间尚未准备好，请稍后重试。",
    cloudSkillMissingMessage: "关联的云端技能不存在",
    rescan: () => undefined,
    refreshDeviceSkills: () => undefined,
    refreshCloudSkills: () => undefined,
    onRowOperation: () => undefined,
    onOutcome: (outcome) => void outcomes.push(outcome),
    submitVersion,
  };
}

async function confirmForm(hook: { result: { current: ReturnType<typeof useClaimUpload> } }) {
  await waitFor(() => expect(hook.result.current.ingestDialog).not.toBeNull());
  const rows = hook.result.current.ingestDialog!.rows;
  await act(() => hook.result.current.confirmIngest(rows, null));
}

const skillOf = (workspace: string, name: string, slug: string, text: string) => ({
  workspace,
  name,
  slug,
  versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text }] }],
});

beforeAll(async () => {
  // The page's web view makes object URLs of fetched pictures.
  let urls = 0;
  URL.createObjectURL = vi.fn(() => `blob:tarnix://localhost/${++urls}`);
  root = mkdtempSync(path.join(tmpdir(), "device-upload-"));
  cloud = await startDevCloud();
  const personal = `personal:${EMAIL}`;
  const seeded = await cloud.admin<{ users: { id: string; personalWorkspaceId: string }[] }>("POST", "/seed", {
    users: [{ email: EMAIL }, { email: OTHER }],
    workspaces: [{ id: "team-a", name: "Team A", workspaceType: "team", owner: OTHER, members: [{ user: EMAIL, role: "member" }] }],
    skills: [
      skillOf(personal, "Exact Twin", "exact-twin", "# same content\n"),
      skillOf(personal, "Alpha", "alpha", "# cloud alpha\n"),
      skillOf(personal, "Beta", "beta", "# cloud beta\n"),
      { ...skillOf("team-a", "Team Tool", "team-tool", "# team tool\n"), icon: { base64: TINY_PNG_BASE64 } },
    ],
  });
  personalId = seeded.users[0].personalWorkspaceId;
  teamId = "team-a";
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  userId = (await win.signIn(EMAIL)).user.id;
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});
beforeEach(() => backend());
afterEach(async () => {
  bridge.remove();
  await cloud.clearFaults();
});

const catalogOf = async (workspaceId: string) => (await getCatalog(workspaceId)).map((item) => item.skill);

describe("a device skill that looks like a skill of the space", () => {
  it.each(["overwrite", "create_new"] as const)("with the same content, %s", async (choice) => {
    const skill = toolSkill(`twin-${choice}`, { "SKILL.md": "# same content\n" });
    const twin = (await catalogOf(personalId)).find((entry) => entry.slug === "exact-twin")!;
    const before = (await catalogOf(personalId)).length;
    const hook = claimAndPublish();
    act(() => hook.result.current.claim.startClaim([skill], null));
    await waitFor(() => expect(hook.result.current.claim.ingestDialog).not.toBeNull());
    await act(() => hook.result.current.claim.confirmIngest(hook.result.current.claim.ingestDialog!.rows, null));

    const conflict = hook.result.current.claim.similarConflict!;
    expect(conflict).toMatchObject({ localSkillName: skill.name, candidate: { reason: "exact_content" } });
    expect(conflict.candidate.catalogItem.skill.id).toBe(twin.id);
    expect(hook.result.current.claim.ingestDialog).toBeNull();
    expect(bridge.callsOf("ingest_skill_into_library")).toHaveLength(0);

    await act(() =>
      hook.result.current.claim.resolveSimilarConflict(choice === "overwrite" ? { action: "overwrite", cloudSkillId: twin.id } : { action: "create_new" }),
    );
    expect(hook.outcomes).toEqual([expect.objectContaining({ kind: "success", mode: "claim", succeededCount: 1, workspaceId: personalId })]);
    const after = await catalogOf(personalId);
    const claimed = bridge.callsOf("complete_library_skill_claim") as { cloudSkillId: string }[];
    expect(claimed).toHaveLength(1);
    expect(hook.changed).toEqual([claimed[0].cloudSkillId]);
    if (choice === "overwrite") {
      expect(after).toHaveLength(before);
      expect(claimed[0].cloudSkillId).toBe(twin.id);
    } else {
      expect(after).toHaveLength(before + 1);
      expect(claimed[0].cloudSkillId).not.toBe(twin.id);
    }
    expect(hook.result.current.claim.ingestDialog).toBeNull();
  });
});

describe("the cloud skill a claim lands on, read right before it acts", () => {
  // Seeds a skill of the personal space with no version; `mine` puts it in
  // this device's clean-up queue, as a cut upload of its own leaves it.
  async function emptySkill(name: string, mine: boolean): Promise<string> {
    const seeded = await cloud.admin<{ skills: { id: string }[] }>("POST", "/seed", {
      skills: [{ workspace: `personal:${EMAIL}`, name, slug: name.toLowerCase().replace(/ /g, "-"), versions: [] }],
    });
    const id = seeded.skills[0].id;
    if (mine) skillCleanups().add({ userId, workspaceId: personalId, skillId: id });
    return id;
  }
  const created = async (from: number) =>
    (await cloud.requests(from)).filter((r) => r.method === "POST" && r.path.startsWith(`/v1/workspaces/${personalId}/skills`));

  it.each([
    { case: "another device is filling", empty: true, mine: false, offered: false },
    { case: "this device's cut upload left", empty: true, mine: true, offered: true },
    { case: "holding versions", empty: false, mine: false, offered: true },
  ])("a skill of the same name that $case is offered: $offered", async ({ case: label, empty, mine, offered }) => {
    setSignedInUserSource(() => userId);
    onTestFinished(() => setSignedInUserSource(() => null));
    const name = `Match ${label}`;
    const id = empty
      ? await emptySkill(name, mine)
      : (await cloud.admin<{ skills: { id: string }[] }>("POST", "/seed", { skills: [skillOf(`personal:${EMAIL}`, name, `match-${nextEntity}`, "# theirs\n")] })).skills[0].id;
    const skill = toolSkill(name, { "SKILL.md": `# mine ${label}\n` });
    const read = await readClaimContent([skill]);
    if (read.kind !== "read") throw new Error("unreadable");
    const match = await matchClaimSkills([skill], new Map([[skill.id, read.contents[0]]]), personalId, new Map());
    expect(match.conflicts.map((conflict) => conflict.candidate.catalogItem.skill.id)).toEqual(offered ? [id] : []);
    expect(match.choices.get(skill.id)).toEqual(offered ? undefined : { action: "create_new" });
  });

  it("a skill another device is filling is neither asked about nor adopted: the upload makes its own, and the other stays as it was", async () => {
    setSignedInUserSource(() => userId);
    onTestFinished(() => setSignedInUserSource(() => null));
    const theirs = await emptySkill("Filling Elsewhere", false);
    const skill = toolSkill("Filling Elsewhere", { "SKILL.md": "# my own\n" });
    const hook = claimAndPublish();
    act(() => hook.result.current.claim.startClaim([skill], null));
    await waitFor(() => expect(hook.result.current.claim.ingestDialog).not.toBeNull());
    await act(() => hook.result.current.claim.confirmIngest(hook.result.current.claim.ingestDialog!.rows, null));
    expect(hook.result.current.claim.similarConflict).toBeNull();
    expect(hook.outcomes).toEqual([expect.objectContaining({ kind: "success", mode: "claim" })]);
    const claimed = bridge.callsOf("complete_library_skill_claim") as { cloudSkillId: string }[];
    expect(claimed).toHaveLength(1);
    expect(claimed[0].cloudSkillId).not.toBe(theirs);
    expect(await listVersions(personalId, theirs)).toEqual([]);
    expect((await listVersions(personalId, claimed[0].cloudSkillId)).length).toBe(1);
  });

  it.each(["gone", "filling"] as const)("an overwrite whose cloud skill is %s sends nothing and says why", async (moved) => {
    setSignedInUserSource(() => userId);
    onTestFinished(() => setSignedInUserSource(() => null));
    const target = await emptySkill(`Moved ${moved}`, false);
    if (moved === "gone") await deleteSkill(personalId, target);
    const dir = writeSkill(path.join(root, "library", `moved-${moved}`), { "SKILL.md": `# moved ${moved}\n` });
    const entry: PublicationEntry = {
      skill: { id: `global::moved-${moved}`, name: `Moved ${moved}`, description: null },
      prepared: { path: dir, manifest: manifestOf(dir) },
      librarySource: {
        librarySkillId: `lib-moved-${moved}`,
        libraryPath: dir,
        cloudSkillId: target,
        workspaceId: personalId,
        workspaceType: "personal",
        iconReference: null,
        iconSource: null,
        coverBlobRef: null,
        displayStyle: null,
        iconTone: null,
        tags: [],
        rehomeFromLibrarySkillId: null,
      },
    };
    const from = await cloud.lastSeq();
    const outcome = await publishEntry(entry, "claim", { ownerUserId: userId, personalWorkspaceId: personalId, deviceName: "test-device", missingSkillMessage: "missing", submitVersion }, "1.0.0", null);
    expect(outcome).toMatchObject({ kind: "target_moved", error: { key: moved === "gone" ? "deviceSkills.claimTargetGone" : "deviceSkills.claimTargetFilling" } });
    expect(await created(from)).toEqual([]);
    expect((await cloud.requests(from)).filter((r) => r.method !== "GET")).toEqual([]);
    expect(bridge.callsOf("complete_library_skill_claim")).toEqual([]);
    if (moved === "filling") expect(await listVersions(personalId, target)).toEqual([]);
  });

  it("a skill deleted while the user was asked about it is matched again on the next confirmation, and lands on a new skill", async () => {
    setSignedInUserSource(() => userId);
    onTestFinished(() => setSignedInUserSource(() => null));
    const seeded = await cloud.admin<{ skills: { id: string }[] }>("POST", "/seed", {
      skills: [skillOf(`personal:${EMAIL}`, "Deleted Twin", "deleted-twin", "# cloud twin\n")],
    });
    const twin = seeded.skills[0].id;
    const skill = toolSkill("Deleted Twin", { "SKILL.md": "# local twin\n" });
    const hook = claimAndPublish();
    act(() => hook.result.current.claim.startClaim([skill], null));
    await waitFor(() => expect(hook.result.current.claim.ingestDialog).not.toBeNull());
    await act(() => hook.result.current.claim.confirmIngest(hook.result.current.claim.ingestDialog!.rows, "note"));
    expect(hook.result.current.claim.similarConflict?.candidate.catalogItem.skill.id).toBe(twin);
    await deleteSkill(personalId, twin);
    await act(() => hook.result.current.claim.resolveSimilarConflict({ action: "overwrite", cloudSkillId: twin }));
    expect(hook.outcomes).toEqual([expect.objectContaining({ kind: "failure", phase: "publish", mode: "claim", error: expect.objectContaining({ key: "deviceSkills.claimTargetGone" }) })]);
    expect(bridge.callsOf("complete_library_skill_claim")).toEqual([]);
    const reopened = hook.result.current.claim.ingestDialog!;
    expect(reopened).toMatchObject({ mode: "claim", busy: false, note: "note" });

    await act(() => hook.result.current.claim.confirmIngest(reopened.rows, reopened.note ?? null));
    expect(hook.result.current.claim.similarConflict).toBeNull();
    expect(hook.outcomes.at(-1)).toMatchObject({ kind: "success", mode: "claim" });
    const claimed = bridge.callsOf("complete_library_skill_claim") as { cloudSkillId: string }[];
    expect(claimed).toHaveLength(1);
    expect(claimed[0].cloudSkillId).not.toBe(twin);
    expect(bridge.callsOf("ingest_skill_into_library")).toHaveLength(1);
  });
});

describe("the claim's queue and its failures", () => {
  it("shows two conflicts one after the other; closing the second abandons the claim", async () => {
    const alpha = toolSkill("Alpha", { "SKILL.md": "# local alpha\n" });
    const beta = toolSkill("Beta", { "SKILL.md": "# local beta\n" });
    const hook = claimHook();
    act(() => hook.result.current.startClaim([alpha, beta], null));
    expect(hook.busyRows()).toEqual([alpha.id, beta.id]);
    await confirmForm(hook);
    expect(hook.result.current.similarConflict).toMatchObject({ entryIndex: 0, localSkillName: "Alpha", candidate: { reason: "same_name" } });
    await act(() => hook.result.current.resolveSimilarConflict({ action: "create_new" }));
    expect(hook.result.current.similarConflict).toMatchObject({ entryIndex: 1, localSkillName: "Beta" });
    act(() => hook.result.current.closeSimilarConflict());
    expect(hook.result.current.similarConflict).toBeNull();
    expect(hook.result.current.ingestDialog).toBeNull();
    expect(hook.busyRows()).toEqual([]);
    expect(bridge.callsOf("ingest_skill_into_library")).toHaveLength(0);
    expect(hook.resolved).toHaveLength(0);
  });

  it("a preparation that answers fewer manifests than paths closes the form, unmarks the rows and says so", async () => {
    const skill = toolSkill("Theta", { "SKILL.md": "# theta\n" });
    bridge.on("prepare_skill_upload", () => []);
    const hook = claimHook();
    act(() => hook.result.current.startClaim([skill], null));
    expect(hook.result.current.ingestDialog).toMatchObject({ mode: "claim", rows: [{ key: skill.id }] });
    await waitFor(() => expect(hook.errors).toHaveLength(1));
    expect(hook.errors[0]).toMatchObject({ message: PREPARE_FAILED });
    expect(hook.result.current.ingestDialog).toBeNull();
    expect(hook.busyRows()).toEqual([]);
    expect(bridge.callsOf("ingest_skill_into_library")).toHaveLength(0);
  });

  it("a claim failing after the skill was taken in reopens the form and does not take it in twice", async () => {
    const skill = toolSkill("Gamma", { "SKILL.md": "# gamma\n" });
    let failOnce = true;
    bridge.on("prepare_skill_upload", (args) => {
      const { paths } = args as { paths: string[] };
      if (paths[0].includes(`${path.sep}library${path.sep}`) && failOnce) {
        failOnce = false;
        throw "读取清单失败";
      }
      return paths.map((p) => ({ manifest: manifestOf(p), localVersion: null }));
    });
    const hook = claimHook();
    act(() => hook.result.current.startClaim([skill], null));
    await confirmForm(hook);
    expect(hook.errors).toEqual(["读取清单失败"]);
    expect(hook.ingested).toEqual([[skill.id]]);
    expect(hook.result.current.ingestDialog).toMatchObject({ mode: "claim", busy: false });
    expect(hook.busyRows()).toEqual([]);
    expect(hook.resolved).toHaveLength(0);

    await confirmForm(hook);
    expect(bridge.callsOf("ingest_skill_into_library")).toHaveLength(1);
    expect(hook.resolved).toHaveLength(1);
    const [publication, versionNo] = hook.resolved[0];
    expect(versionNo).toBe("1.0.0");
    expect(publication.entries[0]).toMatchObject({ librarySource: { librarySkillId: `lib-${nextEntity}`, cloudSkillId: null, workspaceType: "personal" } });
    expect(hook.result.current.ingestDialog).toBeNull();
    expect(hook.busyRows()).toEqual([]);
  });

  it("an upload cut by the service reopens the form with what was typed, and confirming again uploads the skill once", async () => {
    setSignedInUserSource(() => userId);
    onTestFinished(() => setSignedInUserSource(() => null));
    const skill = toolSkill("Omega", { "SKILL.md": "# omega\n" });
    const hook = claimAndPublish();
    act(() => hook.result.current.claim.startClaim([skill], null));
    await waitFor(() => expect(hook.result.current.claim.ingestDialog).not.toBeNull());
    const typed = hook.result.current.claim.ingestDialog!.rows.map((row) => ({
      ...row,
      values: { ...row.values, displayName: "Omega Named", displayDescription: "typed here", version: "2.3.4" },
    }));
    // The service goes away after the skill record was made: neither its files nor its deletion get through.
    await cloud.fault({ faults: [
      { method: "PUT", path: "/v1/blobs/*", drop: true, always: true },
      { method: "DELETE", path: "/v1/workspaces/*/skills/*", drop: true, always: true },
    ] });
    await act(() => hook.result.current.claim.confirmIngest(typed, "what changed"));
    expect(hook.outcomes).toEqual([expect.objectContaining({ kind: "failure", phase: "publish", mode: "claim" })]);
    expect((hook.outcomes[0] as { error: Error }).error.message).not.toMatch(/；/);
    expect(hook.result.current.claim.ingestDialog).toMatchObject({
      mode: "claim",
      busy: false,
      note: "what changed",
      rows: [{ key: skill.id, values: { displayName: "Omega Named", displayDescription: "typed here", version: "2.3.4" } }],
    });

    await cloud.clearFaults();
    const reopened = hook.result.current.claim.ingestDialog!;
    await act(() => hook.result.current.claim.confirmIngest(reopened.rows, reopened.note ?? null));
    expect(hook.outcomes.at(-1)).toMatchObject({ kind: "success", mode: "claim", skillName: "Omega Named" });
    expect(hook.result.current.claim.ingestDialog).toBeNull();
    expect(bridge.callsOf("ingest_skill_into_library")).toHaveLength(1);
    // The skill the cut left empty is the one the retry fills.
    const named = (await catalogOf(personalId)).filter((entry) => entry.name === "Omega Named");
    expect(named).toHaveLength(1);
    expect(named[0].latestVersionId).not.toBeNull();
  });

  it("reads the similar skill's detail in the space the skill belongs to", async () => {
    const skill = toolSkill("Team Tool", { "SKILL.md": "# my own team tool\n" });
    const hook = claimHook();
    act(() => hook.result.current.startClaim([skill], { workspaceId: teamId, workspaceType: "team" }));
    await confirmForm(hook);
    const conflict = hook.result.current.similarConflict!;
    expect(conflict.candidate.catalogItem.skill.workspaceId).toBe(teamId);
    const seq = await cloud.lastSeq();
    act(() => hook.result.current.viewSimilarSkill());
    await waitFor(() => expect(hook.result.current.similarSkillDetail).not.toBeNull());
    expect(hook.result.current.similarSkillDetail?.skill).toMatchObject({ name: "Team Tool", icon: expect.stringMatching(/^blob:/) });
    const candidateId = conflict.candidate.catalogItem.skill.id;
    render(
      <SimilarSkillDialog
        conflict={{ candidate: { ...conflict.candidate, catalogItem: { ...conflict.candidate.catalogItem, skill: { ...conflict.candidate.catalogItem.skill, icon: String(conflict.candidate.catalogItem.skill.icon) } } }, localSkillName: skill.name, workspaceId: teamId }}
        onClose={() => undefined}
        onView={() => undefined}
        onOverwrite={() => undefined}
        onCreateNew={() => undefined}
      />,
    );
    await waitFor(() => expect(document.querySelector(".similar-skill-dialog img")).not.toBeNull());
    const asked = (await cloud.requests(seq)).filter((r) => r.method === "GET").map((r) => r.path.split("?")[0]);
    expect(asked).toContain(`/v1/workspaces/${teamId}/skills/${candidateId}/versions`);
    expect(asked).toContain(`/v1/workspaces/${teamId}/skills/${candidateId}/icon`);
    expect(asked.filter((p) => p.includes(personalId))).toEqual([]);
    expect(hook.errors).toEqual([]);
  });
});

describe("a library skill into a space", () => {
  function libraryWorld(name: string, files: Record<string, string>) {
    const startPath = writeSkill(path.join(root, "library", name), files);
    const record = libraryRecord(name, [], { libraryPath: startPath });
    return { record, startPath };
  }

  it("moves the entity only when the form is confirmed; closing leaves the library alone", async () => {
    const { record, startPath } = libraryWorld("delta", { "SKILL.md": "# delta\n" });
    const landed = path.join(root, "library", ".spaces", personalId, "delta");
    bridge.on("resolve_space_upload_target", (call): SpaceUploadResolution => {
      const args = call as { commitLanding?: boolean };
      if (args.commitLanding) cpSync(startPath, landed, { recursive: true });
      return {
        kind: "ready",
        librarySkillId: record.library!.librarySkillId,
        slug: "delta",
        relPath: `.spaces/${personalId}/delta`,
        libraryPath: landed,
        reusedExisting: false,
        forked: false,
        cloudSkillId: null,
        baseVersion: null,
        baseHash: null,
        attributionWorkspaceIds: [],
        pendingLanding: args.commitLanding ? null : "relocate",
        pendingRetire: null,
      };
    });
    const landing = { librarySkillId: record.library!.librarySkillId, workspaceId: personalId, ownerUserId: userId, visibleWorkspaceIds: null, overwriteExisting: false };
    const target = { workspaceId: personalId, workspaceType: "personal" as const };
    const outcomes: PublicationOutcome[] = [];
    const hook = renderHook(() => usePublication(publicationOptions(outcomes)), { wrapper });

    await act(() => hook.result.current.prepareManagedUpload(record, target, landing));
    expect(hook.result.current.ingestDialog).toMatchObject({ mode: "upload", rows: [{ key: record.library!.librarySkillId }] });
    act(() => hook.result.current.closeDialog());
    expect(hook.result.current.ingestDialog).toBeNull();
    expect(bridge.callsOf("resolve_space_upload_target")).toEqual([]);

    await act(() => hook.result.current.prepareManagedUpload(record, target, landing));
    const rows = hook.result.current.ingestDialog!.rows;
    await act(() => hook.result.current.confirmDialog(rows, "first"));
    expect(bridge.callsOf("resolve_space_upload_target")).toEqual([{ ...landing, commitLanding: true }]);
    expect(outcomes).toEqual([expect.objectContaining({ kind: "success", mode: "claim", skillName: "delta" })]);
    const uploadedFrom = (bridge.callsOf("prepare_skill_upload") as { paths: string[] }[]).map((call) => call.paths[0]);
    expect(uploadedFrom).toEqual([startPath, startPath, landed]);
  });

  it("a forked upload moves the starting entity's deployments to the copy; a failed move retries onto the same cloud skill", async () => {
    const { record } = libraryWorld("epsilon", { "SKILL.md": "# epsilon\n" });
    const copy = libraryRecord("epsilon-copy", [], { libraryPath: record.library!.libraryPath, workspaceId: personalId, workspaceType: "personal" });
    let moveFails = true;
    bridge.on("rehome_library_skill_deployments", () => {
      if (moveFails) {
        moveFails = false;
        throw "部署迁移失败";
      }
      return { moved: 2, skipped: 0 };
    });
    const outcomes: PublicationOutcome[] = [];
    const hook = renderHook(() => usePublication(publicationOptions(outcomes)), { wrapper });
    const target = { workspaceId: personalId, workspaceType: "personal" as const };
    await act(() => hook.result.current.prepareManagedUpload(copy, target, null, { rehomeFromLibrarySkillId: record.library!.librarySkillId }));
    await act(() => hook.result.current.confirmDialog(hook.result.current.ingestDialog!.rows, null));

    expect(outcomes).toEqual([expect.objectContaining({ kind: "failure", phase: "publish", error: "部署迁移失败", failedCount: 1 })]);
    expect(hook.result.current.ingestDialog).toMatchObject({ mode: "upload" });
    const first = (bridge.callsOf("complete_library_skill_claim") as { cloudSkillId: string }[])[0].cloudSkillId;
    const skillsBefore = (await catalogOf(personalId)).length;

    await act(() => hook.result.current.confirmDialog(hook.result.current.ingestDialog!.rows, null));
    expect(outcomes[1]).toMatchObject({ kind: "success" });
    expect(bridge.callsOf("rehome_library_skill_deployments")).toEqual([
      { sourceLibrarySkillId: record.library!.librarySkillId, targetLibrarySkillId: copy.library!.librarySkillId, ownerUserId: userId },
      { sourceLibrarySkillId: record.library!.librarySkillId, targetLibrarySkillId: copy.library!.librarySkillId, ownerUserId: userId },
    ]);
    const claims = bridge.callsOf("complete_library_skill_claim") as { cloudSkillId: string }[];
    expect(claims.map((claim) => claim.cloudSkillId)).toEqual([first, first]);
    expect(await catalogOf(personalId)).toHaveLength(skillsBefore);
  });
  it("a new version suggests the patch after the cloud's latest, refuses repeating it, and a failed submission keeps the change note", async () => {
    const { record: local } = libraryWorld("zeta", { "SKILL.md": "# zeta\n" });
    const record: DeviceSkillRecord = {
      ...local,
      source: "personal",
      library: { ...local.library!, cloudSkillId: "gone-skill", workspaceId: personalId, workspaceType: "personal", displayVersion: "1.0.1" },
      latestVersion: { versionNo: "1.0.1" } as DeviceSkillRecord["latestVersion"],
    };
    const outcomes: PublicationOutcome[] = [];
    const hook = renderHook(() => usePublication(publicationOptions(outcomes)), { wrapper });
    await act(() => hook.result.current.prepareVersion(record));
    const [row] = hook.result.current.ingestDialog!.rows;
    expect(row.values.version).toBe("1.0.2");
    const versionMessage = (version: string) => rowMessages({ ...row, values: { ...row.values, version } }).version;
    expect([["1.0.1"], ["v1.0.0"], ["1.0.2"], ["1.1.0"]].map(([version]) => versionMessage(version))).toEqual([
      "deviceSkills.versionNotNewer",
      "deviceSkills.versionNotNewer",
      undefined,
      undefined,
    ]);

    // The linked cloud skill is not there: the form comes back with what was typed.
    await act(() => hook.result.current.confirmDialog([row], "typed note"));
    expect(outcomes).toEqual([expect.objectContaining({ kind: "failure", phase: "publish" })]);
    expect(hook.result.current.ingestDialog).toMatchObject({ mode: "submit", note: "typed note" });
    const view = render(
      <ToastProvider>
        <SkillIngestDialog open mode="submit" rows={hook.result.current.ingestDialog!.rows} busy={false} initialNote="typed note" onClose={() => undefined} onConfirm={() => undefined} />
      </ToastProvider>,
    );
    expect(document.querySelector<HTMLTextAreaElement>(".ingest-dialog__note")?.value).toBe("typed note");
    view.unmount();
  });

  it("a submission whose content the cloud's latest already holds makes no version and says which version holds it", async () => {
    const seeded = await cloud.admin<{ skills: { id: string; versions: { id: string }[] }[] }>("POST", "/seed", {
      skills: [skillOf(`personal:${EMAIL}`, "Iota", "iota", "# iota\n")],
    });
    const [{ id: skillId, versions }] = seeded.skills;
    // The copy holds what the cloud's latest holds (the model test covers a
    // change to a credential file alone, with the real backend's rule).
    const { record: local } = libraryWorld("iota", { "SKILL.md": "# iota\n" });
    const record: DeviceSkillRecord = {
      ...local,
      source: "personal",
      actionState: "can_upload",
      library: { ...local.library!, cloudSkillId: skillId, workspaceId: personalId, workspaceType: "personal", baseVersion: versions[0].id },
      latestVersion: { id: versions[0].id, versionNo: "1.0.0" } as DeviceSkillRecord["latestVersion"],
    };
    const outcomes: PublicationOutcome[] = [];
    const hook = renderHook(() => usePublication(publicationOptions(outcomes)), { wrapper });
    await act(() => hook.result.current.prepareVersion(record));
    const [row] = hook.result.current.ingestDialog!.rows;
    await act(() => hook.result.current.confirmDialog([row], null));
    expect(outcomes).toEqual([expect.objectContaining({ kind: "success", mode: "version", versionMade: false, versionNo: "1.0.0" })]);
    expect((await listVersions(personalId, skillId)).map((v) => v.versionNo)).toEqual(["1.0.0"]);
  });

  it("a number another version took while the form was open is refused before sending, and the form opens again above it", async () => {
    const seeded = await cloud.admin<{ skills: { id: string; versions: { id: string }[] }[] }>("POST", "/seed", {
      skills: [
        {
          ...skillOf(`personal:${EMAIL}`, "Kappa", "kappa", "# kappa\n"),
          versions: [
            { versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "# kappa\n" }] },
            { versionNo: "1.1.0", files: [{ path: "SKILL.md", text: "# kappa elsewhere\n" }] },
          ],
        },
      ],
    });
    const [{ id: skillId, versions }] = seeded.skills;
    const { record: local } = libraryWorld("kappa", { "SKILL.md": "# kappa here\n" });
    const record: DeviceSkillRecord = {
      ...local,
      source: "personal",
      actionState: "can_upload",
      library: { ...local.library!, cloudSkillId: skillId, workspaceId: personalId, workspaceType: "personal", baseVersion: versions[0].id },
      latestVersion: { id: versions[0].id, versionNo: "1.0.0" } as DeviceSkillRecord["latestVersion"],
    };
    const outcomes: PublicationOutcome[] = [];
    const hook = renderHook(() => usePublication(publicationOptions(outcomes)), { wrapper });
    // The form opened on what the page knew (the versions could not be read then).
    await cloud.fault({ method: "GET", path: "/v1/workspaces/*/skills/*/versions", status: 503, code: "UNAVAILABLE", message: null });
    await act(() => hook.result.current.prepareVersion(record));
    await cloud.clearFaults();
    const [row] = hook.result.current.ingestDialog!.rows;
    expect(row.values.version).toBe("1.0.1");
    await act(() => hook.result.current.confirmDialog([row], "typed note"));
    expect(outcomes).toEqual([expect.objectContaining({ kind: "failure", phase: "publish", error: expect.objectContaining({ key: "deviceSkills.versionNotNewer" }) })]);
    expect(hook.result.current.ingestDialog).toMatchObject({ mode: "submit", note: "typed note" });
    expect(hook.result.current.ingestDialog!.rows[0]).toMatchObject({ versionFloor: "1.1.0", values: { version: "1.1.1" } });
    expect((await listVersions(personalId, skillId)).map((v) => v.versionNo)).toEqual(["1.1.0", "1.0.0"]);
  });

  it("a submission on a base another device already moved past goes to the conflict dialog and supersedes nothing", async () => {
    const seeded = await cloud.admin<{ skills: { id: string; versions: { id: string }[] }[] }>("POST", "/seed", {
      skills: [{ ...skillOf(`personal:${EMAIL}`, "Eta", "eta", "# eta\n"), versions: ["1.0.0", "1.1.0"].map((versionNo) => ({ versionNo, files: [{ path: "SKILL.md", text: `# eta ${versionNo}\n` }] })) }],
    });
    const [{ id: skillId, versions }] = seeded.skills;
    const { record: local } = libraryWorld("eta", { "SKILL.md": "# eta, edited here\n" });
    // The page's catalogue still names 1.0.0, which the copy was made from.
    const record: DeviceSkillRecord = {
      ...local,
      source: "personal",
      actionState: "can_upload",
      library: { ...local.library!, cloudSkillId: skillId, workspaceId: personalId, workspaceType: "personal", baseVersion: versions[0].id },
      latestVersion: { id: versions[0].id, versionNo: "1.0.0" } as DeviceSkillRecord["latestVersion"],
    };
    const outcomes: PublicationOutcome[] = [];
    const conflicts: DeviceSkillRecord[] = [];
    const hook = renderHook(() => usePublication({ ...publicationOptions(outcomes), onVersionConflict: (shown) => void conflicts.push(shown) }), { wrapper });
    await act(() => hook.result.current.prepareVersion(record));
    // The form starts above every version the service holds now, not above
    // the latest the page knew.
    const [row] = hook.result.current.ingestDialog!.rows;
    expect(row.values.version).toBe("1.1.1");
    await act(() => hook.result.current.confirmDialog([row], null));

    expect(conflicts).toEqual([record]);
    expect(outcomes).toEqual([]);
    expect(hook.result.current.ingestDialog).toBeNull();
    const history = (await listVersions(personalId, skillId)).map((v) => v.versionNo);
    expect(history).toEqual(["1.1.0", "1.0.0"]);
    // A number at or below the service's versions is refused before anything is made.
    const stale = { ...row, values: { ...row.values, version: "1.0.1" } };
    await act(() => hook.result.current.prepareVersion(record));
    await act(() => hook.result.current.confirmDialog([stale], null));
    expect(outcomes).toEqual([expect.objectContaining({ kind: "failure", phase: "publish" })]);
    expect((await listVersions(personalId, skillId)).map((v) => v.versionNo)).toEqual(["1.1.0", "1.0.0"]);
    expect(bridge.callsOf("complete_library_skill_claim")).toEqual([]);
  });
});



describe("starting an upload from the page", () => {
  function UploadButton({ record }: { record: DeviceSkillRecord }) {
    const uploads = useDeviceUpload({
      ownerUserId: userId,
      rescan: () => undefined,
      refreshDeviceSkills: () => undefined,
      refreshCloudSkills: () => undefined,
      setRowOperation: () => undefined,
      onCloudSkillChanged: () => undefined,
      onIngested: () => undefined,
      submitVersion,
    });
    return (
      <>
        <button onClick={() => uploads.upload(record)}>start</button>
        {uploads.dialogs}
      </>
    );
  }

  it("a team space picked in the space picker is asked for before the form opens; its occupant is named and overwritten on confirmation", async () => {
    const store = useWorkspaceStore.getState();
    store.activateWorkspaceScope(userId);
    store.replaceWorkspaces(userId, await listWorkspaces());
    const startPath = writeSkill(path.join(root, "library", "zeta"), { "SKILL.md": "# zeta\n" });
    const record = libraryRecord("zeta", [], { libraryPath: startPath });
    bridge.on("resolve_space_upload_target", (call): SpaceUploadResolution => {
      const args = call as { overwriteExisting?: boolean };
      if (!args.overwriteExisting) {
        return { kind: "conflict", existingLibrarySkillId: "lib-occupant", existingName: "Occupant", existingRelPath: `.spaces/${teamId}/zeta`, sameContent: false };
      }
      return {
        kind: "ready",
        librarySkillId: "lib-occupant",
        slug: "zeta",
        relPath: `.spaces/${teamId}/zeta`,
        libraryPath: startPath,
        reusedExisting: true,
        forked: false,
        cloudSkillId: null,
        baseVersion: null,
        baseHash: null,
        attributionWorkspaceIds: [],
        pendingLanding: null,
        pendingRetire: null,
      };
    });
    render(
      <ToastProvider>
        <UploadButton record={record} />
      </ToastProvider>,
    );
    fireEvent.click(screen.getByText("start"));
    const picker = document.querySelector(".agent-target-dialog--space-picker")!;
    expect(picker).not.toBeNull();
    const labels = [...picker.querySelectorAll(".agent-target-dialog__label")].map((label) => label.textContent);
    expect(labels).toEqual(["个人空间", "Team A"]);
    fireEvent.click(screen.getByText("Team A"));
    fireEvent.click(screen.getByRole("button", { name: "上传" }));
    await screen.findByText("「Occupant」已经在这个空间里。继续上传会用当前技能的内容覆盖它，是否继续？");
    expect(bridge.callsOf("resolve_space_upload_target")).toEqual([
      { librarySkillId: record.library!.librarySkillId, workspaceId: teamId, ownerUserId: userId, visibleWorkspaceIds: [personalId, teamId], overwriteExisting: false },
    ]);
    expect(document.querySelector(".skill-ingest-dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "覆盖并上传" }));
    await waitFor(() => expect(document.querySelector(".skill-ingest-dialog")).not.toBeNull());
    expect(bridge.callsOf("resolve_space_upload_target")[1]).toMatchObject({ workspaceId: teamId, overwriteExisting: true });
    expect(bridge.callsOf("prepare_skill_upload")).toEqual([expect.objectContaining({ paths: [startPath] })]);
    store.resetWorkspaces();
  });
});

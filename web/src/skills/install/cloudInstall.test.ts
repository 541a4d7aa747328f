// The install and update engine against the real dev cloud: blobs come from
// the service, installation reports land on it. The backend is the recording
// bridge (the end-to-end file drives the real one).

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";

import type { AgentDetection } from "../../bridge/map/scan";
import { configureCloudContext } from "../../cloud/context";
import { installCloud } from "../../cloud/index";
import { getCatalog, listVersions } from "../../cloud/operations/skills";
import type { CloudSkill, CloudSkillVersion } from "../../cloud/records";
import { openWindow, type TestWindow } from "../../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../../test/devCloud";
import { backendFailure, blobDownloadThrough, installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { agentTarget, installCloudSkillRun, isInstallCollision, listingOf, projectTarget, updateCloudSkillRun, type InstallTarget } from "./cloudInstall";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const EMAIL = "installer@example.com";
// Every byte value, so that the lists the backend reads are checked whole.
const BINARY = Buffer.from(Array.from({ length: 600 }, (_, i) => (i * 7) % 256));
const V1 = [
  { path: "SKILL.md", text: "---\nname: Tidy\n---\n# Tidy\n" },
  { path: "docs/guide.md", text: "一步一步\n" },
  { path: "data/table.bin", base64: BINARY.toString("base64") },
];
const V2 = [
  { path: "SKILL.md", text: "---\nname: Tidy\n---\n# Tidy 2\n" },
  { path: "data/table.bin", base64: BINARY.toString("base64") },
  { path: "run.sh", text: "#!/bin/sh\necho hi\n", executable: true },
];
const MANY = Array.from({ length: 100 }, (_, i) => ({ path: i === 0 ? "SKILL.md" : `f/${String(i).padStart(3, "0")}.txt`, text: `file ${i}\n` }));

let cloud: DevCloud;
let win: TestWindow;
let userId: string;
let workspaceId: string;
let bridge: FakeBridge;
let tidy: CloudSkill;
let tidyVersions: CloudSkillVersion[];
let many: { skill: CloudSkill; version: CloudSkillVersion };
// What the backend holds staged: staging id -> its files, in the order sent.
let staged: Map<string, { path: string; content: string }[]>;

const agent = (tool: string): AgentDetection => ({
  instanceId: `${tool}:/home/u/.${tool}`,
  toolType: tool,
  version: "1.0.0",
  adapter: tool,
  skillDirs: [`/home/u/.${tool}/skills`],
  configDir: `/home/u/.${tool}`,
  binaryPath: null,
  detectionSources: [],
});

// A file's bytes, written as Base64 text for comparison.
const expectedBytes = (file: { text?: string; base64?: string }) =>
  (file.text !== undefined ? Buffer.from(file.text) : Buffer.from(file.base64!, "base64")).toString("base64");


beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { personalWorkspaceId: string }[] }>("POST", "/seed", {
    users: [{ email: EMAIL, username: "Ivy" }],
    skills: [
      {
        workspace: `personal:${EMAIL}`,
        name: "Tidy",
        slug: "tidy",
        description: "Keeps things tidy",
        tags: ["productivity"],
        iconTone: 4,
        versions: [
          { versionNo: "1.0.0", files: V1 },
          { versionNo: "1.1.0", releaseNotes: "adds a script", files: V2 },
        ],
      },
      { workspace: `personal:${EMAIL}`, name: "Many", slug: "many", versions: [{ versionNo: "1.0.0", files: MANY }] },
    ],
  });
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  const session = await win.signIn(EMAIL);
  userId = session.user.id;
  workspaceId = seeded.users[0].personalWorkspaceId;
  const catalog = await getCatalog(workspaceId);
  tidy = catalog.find((item) => item.skill.slug === "tidy")!.skill;
  tidyVersions = await listVersions(workspaceId, tidy.id);
  const manyItem = catalog.find((item) => item.skill.slug === "many")!;
  many = { skill: manyItem.skill, version: manyItem.latestVersion! };
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(async () => {
  localStorage.clear();
  await cloud.clearFaults();
  bridge = installFakeBridge();
  staged = new Map();
  bridge.on(
    "download_skill_blobs",
    blobDownloadThrough((stagingId, files) => {
      const kept = files.map((file) => ({ path: file.path, content: Buffer.from(file.content).toString("base64") }));
      staged.set(stagingId, [...(staged.get(stagingId) ?? []), ...kept]);
    }),
  );
  bridge.on("discard_staged_cloud_skill_files", (args) => {
    staged.delete((args as { stagingId: string }).stagingId);
    return null;
  });
});

// The files a command was handed: those of the staging it names, by path
// (batches arrive in the order their downloads end).
const handed = (args: Record<string, unknown>) => inPathOrder(staged.get(args.stagedFiles as string));
const inPathOrder = <T extends { path: string }>(files: T[] | undefined) => [...(files ?? [])].sort((a, b) => a.path.localeCompare(b.path));
afterEach(() => bridge.remove());

const versionNo = (no: string) => tidyVersions.find((v) => v.versionNo === no)!;

describe("installing a cloud version", () => {
  it("hands every file's bytes, answers per target and reports the agent installations", async () => {
    const [a, b, c] = ["claude", "codex", "cursor"].map(agent);
    const targets: InstallTarget[] = [agentTarget(a)!, agentTarget(b)!, projectTarget("/home/u/proj"), agentTarget(c)!, projectTarget("/home/u/gone")];
    bridge.on("install_cloud_skill_to_library", () => ({
      librarySkillId: "lib-1",
      deployments: [
        { targetKind: "agent_global", targetInstanceId: a.instanceId, targetProjectRoot: null, deploymentId: "d1", targetPath: "/home/u/.claude/skills/tidy", success: true, error: null },
        { targetKind: "agent_global", targetInstanceId: b.instanceId, targetProjectRoot: null, deploymentId: "d2", targetPath: "/home/u/.codex/skills/tidy", success: false, error: "" },
        { targetKind: "project", targetInstanceId: null, targetProjectRoot: "/home/u/proj", deploymentId: "d3", targetPath: "/home/u/proj/.agents/skills/tidy", success: true, error: null },
        { targetKind: "agent_global", targetInstanceId: c.instanceId, targetProjectRoot: null, deploymentId: "d4", targetPath: "/home/u/.cursor/skills/tidy", success: false, error: "磁盘已满" },
      ],
    }));
    const v1 = versionNo("1.0.0");
    const progress: [number, number][] = [];
    const since = await cloud.lastSeq();
    const run = await installCloudSkillRun({
      ownerUserId: userId,
      workspaceId,
      workspaceType: "personal",
      skill: tidy,
      version: v1,
      targets,
      deviceName: "当前设备",
      listing: listingOf(tidy, v1),
      onProgress: (done, total) => progress.push([done, total]),
    });
    expect(run.outcomes.map((o) => [o.target.key, o.success, o.error?.message ?? null])).toEqual([
      [a.instanceId, true, null],
      [b.instanceId, false, "目标部署失败"],
      ["/home/u/proj", true, null],
      [c.instanceId, false, "磁盘已满"],
      ["/home/u/gone", false, "安装结果缺少目标部署记录"],
    ]);
    expect(progress.at(-1)).toEqual([3, 3]);

    const [sent] = bridge.callsOf("install_cloud_skill_to_library") as Record<string, unknown>[];
    const byPath = new Map(V1.map((file) => [file.path, expectedBytes(file)]));
    expect(handed(sent)).toEqual(inPathOrder(v1.manifest.files.map((file) => ({ path: file.path, content: byPath.get(file.path) }))));
    expect({ ...sent, stagedFiles: undefined }).toEqual({
      ownerUserId: userId,
      directoryName: "tidy",
      manifest: v1.manifest,
      cloudSkillId: tidy.id,
      cloudVersionId: v1.id,
      workspaceId,
      workspaceType: "personal",
      targetInstanceIds: [a.instanceId, b.instanceId, c.instanceId],
      targetProjectRoots: ["/home/u/proj", "/home/u/gone"],
      confirmOverwrite: false,
      listing: { name: "Tidy", description: "Keeps things tidy", displayStyle: "icon", version: "1.0.0", tags: ["productivity"], iconTone: 4 },
      stagedFiles: undefined,
    });

    await run.reported;
    const calls = (await cloud.requests(since)).filter((r) => r.method === "POST" && !r.path.startsWith("/v1/blobs"));
    const installations = calls.filter((r) => r.path.endsWith("/installations"));
    expect(installations.map((r) => r.body)).toEqual([
      { deviceId: expect.any(String), instanceId: a.instanceId, localPath: "/home/u/.claude/skills/tidy" },
    ]);
    expect(calls.filter((r) => r.path.endsWith("/agent-tools")).map((r) => (r.body as { instanceId: string }).instanceId)).toEqual([a.instanceId]);
    expect(calls.filter((r) => r.path.endsWith("/ack")).map((r) => r.body)).toEqual([{ versionId: v1.id, contentHash: v1.contentHash }]);
    expect(calls.find((r) => r.path === "/v1/devices/register")?.body).toMatchObject({ name: "当前设备" });
  });

  it("has the backend fetch every blob: the manifest's files with their sizes, on the session's token and base URL", async () => {
    bridge.on("install_cloud_skill_to_library", () => ({ librarySkillId: "lib-1", deployments: [] }));
    await installCloudSkillRun({
      ownerUserId: userId,
      workspaceId,
      workspaceType: "personal",
      skill: many.skill,
      version: many.version,
      targets: [],
      deviceName: "当前设备",
      listing: listingOf(many.skill, many.version),
    });
    const [download] = bridge.callsOf("download_skill_blobs") as Record<string, unknown>[];
    expect(download).toEqual({
      transferId: expect.any(String),
      stagingId: expect.any(String),
      baseUrl: cloud.base,
      accessToken: win.transport.session.access(),
      acceptLanguage: "zh-CN",
      files: many.version.manifest.files.map((file) => ({ path: file.path, hash: file.blobHash, size: file.size })),
      concurrency: 32,
      timeoutMs: 300_000,
      stallTimeoutMs: 30_000,
      rateLimitMaxRetries: 3,
      rateLimitBaseDelayMs: 500,
    });
    const [sent] = bridge.callsOf("install_cloud_skill_to_library") as Record<string, unknown>[];
    expect(sent.stagedFiles).toBe(download.stagingId);
    expect(handed(sent).map((file) => file.path)).toEqual(inPathOrder(many.version.manifest.files).map((file) => file.path));
  });

  it.each([
    { name: "the service's message", fault: { status: 409, code: "BLOB_LOCKED", message: "文件暂不可读" }, error: "文件暂不可读" },
    { name: "the status without one", fault: { status: 500, emptyBody: true }, error: "Blob 下载失败 (500)" },
    {
      name: "a blob the account can no longer read, in the reader's language",
      fault: { status: 404, code: "BLOB_NOT_FOUND", message: "Blob 不存在" },
      locale: "en-US" as const,
      error: "The skill's files can no longer be read from the cloud: you may no longer have access to this workspace, or they were deleted",
    },
  ])("one failed blob fails the whole install before the backend is called: $name", async ({ fault, error, locale }) => {
    if (locale) configureCloudContext({ locale: () => locale });
    onTestFinished(() => configureCloudContext({ locale: () => "zh-CN" }));
    const v1 = versionNo("1.0.0");
    const broken = v1.manifest.files[1].blobHash;
    await cloud.fault({ path: `/v1/blobs/${broken}`, method: "GET", always: true, ...fault });
    const install = installCloudSkillRun({
      ownerUserId: userId,
      workspaceId,
      workspaceType: "personal",
      skill: tidy,
      version: v1,
      targets: [agentTarget(agent("claude"))!],
      deviceName: "当前设备",
      listing: listingOf(tidy, v1),
    });
    await expect(install).rejects.toThrow(error);
    expect(bridge.callsOf("install_cloud_skill_to_library")).toEqual([]);
    expect(staged.size).toBe(0);
  });

  it.each([
    { problem: "tooLarge", error: "云端发来的文件 docs/guide.md 超过清单声明的 {size} 字节，已停止下载，没有写入任何内容。" },
    { problem: "corrupt", error: "云端发来的文件 docs/guide.md 与清单的大小或校验和不符，已停止下载，没有写入任何内容。" },
    { problem: "stalled", error: "云端发送文件 docs/guide.md 时 30 秒没有任何数据，已停止下载，没有写入任何内容。" },
    { problem: "timedOut", error: "云端发送文件 docs/guide.md 超过 300 秒仍未完成，已停止下载，没有写入任何内容。" },
  ])("a body the backend stopped ($problem) fails the install with what happened and discards the staging", async ({ problem, error }) => {
    const v1 = versionNo("1.0.0");
    const index = v1.manifest.files.findIndex((file) => file.path === "docs/guide.md");
    bridge.on("download_skill_blobs", () => ({
      remaining: [index],
      failure: { index, problem, status: 200, body: "", retryAfter: "", requestId: "r-1", detail: "what the client saw" },
      cancelled: false,
    }));
    const install = installCloudSkillRun({
      ownerUserId: userId,
      workspaceId,
      workspaceType: "personal",
      skill: tidy,
      version: v1,
      targets: [agentTarget(agent("claude"))!],
      deviceName: "当前设备",
      listing: listingOf(tidy, v1),
    });
    await expect(install).rejects.toThrow(error.replace("{size}", String(v1.manifest.files[index].size)));
    expect(bridge.callsOf("install_cloud_skill_to_library")).toEqual([]);
    const [download] = bridge.callsOf("download_skill_blobs") as { stagingId: string }[];
    expect(bridge.callsOf("discard_staged_cloud_skill_files")).toEqual([{ stagingId: download.stagingId }]);
  });

  it("an abort cancels the backend's download, discards its staging and installs nothing", async () => {
    const controller = new AbortController();
    let cancelled!: () => void;
    const cancel = new Promise<void>((resolve) => (cancelled = resolve));
    bridge.on("cancel_skill_blob_download", () => {
      cancelled();
      return null;
    });
    bridge.on("download_skill_blobs", async () => {
      controller.abort(new Error("用户取消"));
      await cancel;
      return { remaining: [0, 1, 2], failure: null, cancelled: true };
    });
    const v1 = versionNo("1.0.0");
    const install = installCloudSkillRun({
      ownerUserId: userId,
      workspaceId,
      workspaceType: "personal",
      skill: tidy,
      version: v1,
      targets: [agentTarget(agent("claude"))!],
      deviceName: "当前设备",
      listing: listingOf(tidy, v1),
      signal: controller.signal,
    });
    await expect(install).rejects.toThrow("用户取消");
    const [download] = bridge.callsOf("download_skill_blobs") as { transferId: string; stagingId: string }[];
    expect(bridge.callsOf("cancel_skill_blob_download")).toEqual([{ transferId: download.transferId }]);
    expect(bridge.callsOf("discard_staged_cloud_skill_files")).toEqual([{ stagingId: download.stagingId }]);
    expect(bridge.callsOf("install_cloud_skill_to_library")).toEqual([]);
  });

  it("a refused install fails every target with the backend's text, so that a collision is recognised", async () => {
    bridge.on("install_cloud_skill_to_library", () => {
      throw backendFailure("installCollision", "目标位置已被技能库中的另一个技能占用：lib-9", { id: "lib-9" }, "conflict");
    });
    const v1 = versionNo("1.0.0");
    const targets = [agentTarget(agent("claude"))!, projectTarget("/home/u/proj")];
    const since = await cloud.lastSeq();
    const run = await installCloudSkillRun({
      ownerUserId: userId,
      workspaceId,
      workspaceType: "personal",
      skill: tidy,
      version: v1,
      targets,
      deviceName: "当前设备",
      listing: listingOf(tidy, v1),
    });
    expect(run.outcomes.map((o) => [o.success, o.error?.message])).toEqual([
      [false, "目标位置已被技能库中的另一个技能占用：lib-9"],
      [false, "目标位置已被技能库中的另一个技能占用：lib-9"],
    ]);
    expect(run.outcomes.every((o) => isInstallCollision(o.error))).toBe(true);
    await run.reported;
    expect((await cloud.requests(since)).filter((r) => r.path.includes("installations"))).toEqual([]);
  });

  it("marks an installation failed when its acknowledgement is refused", async () => {
    bridge.on("install_cloud_skill_to_library", (args) => {
      const { targetInstanceIds } = args as { targetInstanceIds: string[] };
      return {
        librarySkillId: "lib-1",
        deployments: targetInstanceIds.map((id) => ({ targetKind: "agent_global", targetInstanceId: id, targetProjectRoot: null, deploymentId: id, targetPath: `/t/${id}`, success: true, error: null })),
      };
    });
    await cloud.fault({ path: "/v1/installations/*/ack", method: "POST", status: 500, code: "INTERNAL_ERROR", message: "坏了" });
    const v1 = versionNo("1.0.0");
    const since = await cloud.lastSeq();
    const run = await installCloudSkillRun({
      ownerUserId: userId,
      workspaceId,
      workspaceType: "personal",
      skill: tidy,
      version: v1,
      targets: [agentTarget(agent("claude"))!, agentTarget(agent("codex"))!],
      deviceName: "当前设备",
      listing: listingOf(tidy, v1),
    });
    await run.reported;
    const calls = (await cloud.requests(since)).filter((r) => r.path.startsWith("/v1/installations/"));
    expect(calls.map((r) => [r.path.split("/").at(-1), r.body])).toEqual([
      ["ack", { versionId: v1.id, contentHash: v1.contentHash }],
      ["fail", { errorCode: "CLIENT_ACK_FAILED" }],
      ["ack", { versionId: v1.id, contentHash: v1.contentHash }],
    ]);
  });
});

describe("updating a library skill", () => {
  it.each([
    { name: "to the newer version", no: "1.1.0", force: false },
    { name: "back to the older one", no: "1.0.0", force: true },
  ])("hands the version's files to the backend and reports the installations: $name", async ({ no, force }) => {
    bridge.on("update_managed_cloud_skill", () => null);
    const version = versionNo(no);
    const since = await cloud.lastSeq();
    const { reported } = await updateCloudSkillRun({
      ownerUserId: userId,
      librarySkillId: "lib-1",
      version,
      force,
      workspaceId,
      cloudSkillId: tidy.id,
      installations: [{ instanceId: "claude:/home/u/.claude", localPath: "/home/u/.claude/skills/tidy" }],
    });
    const [sent] = bridge.callsOf("update_managed_cloud_skill") as Record<string, unknown>[];
    const given = new Map((no === "1.1.0" ? V2 : V1).map((file) => [file.path, expectedBytes(file)]));
    expect(handed(sent)).toEqual(inPathOrder(version.manifest.files.map((file) => ({ path: file.path, content: given.get(file.path) }))));
    expect(sent).toEqual({
      ownerUserId: userId,
      librarySkillId: "lib-1",
      manifest: version.manifest,
      stagedFiles: expect.any(String),
      cloudVersionId: version.id,
      force,
    });
    await reported;
    const calls = (await cloud.requests(since)).filter((r) => r.method === "POST" && !r.path.startsWith("/v1/blobs"));
    expect(calls.map((r) => r.path.replace(/[0-9a-f-]{36}/g, ":id"))).toEqual([
      "/v1/devices/register",
      `/v1/workspaces/${workspaceId}/skills/${tidy.id}/installations`.replace(/[0-9a-f-]{36}/g, ":id"),
      "/v1/installations/:id/ack",
    ]);
    expect(calls[0].body).toMatchObject({ name: "Brevandor desktop" });
    expect(calls[2].body).toEqual({ versionId: version.id, contentHash: version.contentHash });
  });

  it.each([
    { name: "nothing replaced", answer: null, kept: { files: [], keptAt: null }, edits: null },
    {
      name: "the device's .env replaced",
      answer: { replacedKeptFiles: [".env"], keptFilesAt: "/home/u/.agents/.tarnix-snapshots/s1" },
      kept: { files: [".env"], keptAt: "/home/u/.agents/.tarnix-snapshots/s1" },
      edits: null,
    },
    {
      name: "local changes replaced",
      answer: { localEditsKeptAt: "/home/u/.agents/.tarnix-snapshots/s2" },
      kept: { files: [], keptAt: null },
      edits: "/home/u/.agents/.tarnix-snapshots/s2",
    },
  ])("answers which of the device's kept files and changes the version replaced: $name", async ({ answer, kept, edits }) => {
    bridge.on("update_managed_cloud_skill", () => answer);
    const run = await updateCloudSkillRun({ ownerUserId: userId, librarySkillId: "lib-1", version: versionNo("1.1.0"), force: false });
    expect(run.keptFilesReplaced).toEqual(kept);
    expect(run.localEditsKeptAt).toBe(edits);
  });

  it("without a library skill it fails with the update's text and calls no backend", async () => {
    await expect(updateCloudSkillRun({ ownerUserId: userId, librarySkillId: null, version: versionNo("1.1.0"), force: false })).rejects.toThrow(
      "只有本地库托管技能支持更新",
    );
    expect(bridge.callsOf("update_managed_cloud_skill")).toEqual([]);
    expect(staged.size).toBe(0);
  });

  it.each([
    { name: "no SKILL.md at all", renamed: null },
    { name: "only one in a folder", renamed: "docs/SKILL.md" },
    { name: "only one in another case", renamed: "skill.md" },
  ])("refuses a version without a top-level SKILL.md, naming it, before anything is fetched: $name", async ({ renamed }) => {
    const good = versionNo("1.1.0");
    const files = good.manifest.files.flatMap((file) => (file.path !== "SKILL.md" ? [file] : renamed ? [{ ...file, path: renamed }] : []));
    const broken = { ...good, manifest: { ...good.manifest, files } };
    const since = await cloud.lastSeq();
    const refused = updateCloudSkillRun({ ownerUserId: userId, librarySkillId: "lib-1", version: broken, force: true });
    await expect(refused).rejects.toThrow("技能缺少 SKILL.md：云端版本 v1.1.0 不完整，未执行更新");
    await expect(refused).rejects.toMatchObject({ key: "errors.backend.versionMissingSkillFile", values: { version: "v1.1.0" } });
    expect(bridge.callsOf("update_managed_cloud_skill")).toEqual([]);
    expect(staged.size).toBe(0);
    expect(await cloud.requests(since)).toEqual([]);
  });
});

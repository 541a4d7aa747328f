// The upload engine against the real dev cloud: sessions, blobs, skills and
// versions land on the service and are read back from it and from its
// request record. The backend's file reads come from the recording bridge
// (the end-to-end speed script drives the real one).

import { createHash } from "node:crypto";

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";

import { installCloud } from "../cloud/index";
import { setSignedInUserSource } from "../cloud/signedInUser";
import { skillCleanups } from "../cloud/upkeep";
import { listSkills, listVersions } from "../cloud/operations/skills";
import type { SkillManifest } from "../cloud/records";
import { RuntimeConfigStore } from "../cloud/runtimeConfig";
import { openWindow, type TestWindow } from "../test/cloudWindow";
import { useWorkspaceStore } from "../state/workspaces";
import { startDevCloud, TokenFile, type DevCloud, type RecordedRequest } from "../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { contentHashOf } from "../test/memoryDisk";
import { FRONT_MATTER_BYTE_LIMIT, parseFrontMatterHints } from "./frontMatter";
import { configureCloudContext } from "../cloud/context";
import { INSTALL_MAX_FILE_BYTES, INSTALL_MAX_TOTAL_BYTES, ManifestLimitError, prepareWithinLimits } from "./manifestLimits";
import { normalizeIngestVersion } from "./ingest/rows";
import { slugSeedOf } from "./slug";
import {
  checkManifestLimits,
  cloudFieldChanges,
  deriveSlugSeed,
  findPlaceholderSkill,
  nextFreeSlug,
  readFrontMatterHints,
  uploadLibrarySkill,
  uploadSkill,
  type UploadRequest,
} from "./uploadEngine";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const EMAIL = "uploader@example.com";
const HASH = "0f3a9c2e" + "ab".repeat(28);

let cloud: DevCloud;
let win: TestWindow;
let workspaceId: string;
let userId: string;
let bridge: FakeBridge;
// Skill directories the bridge reads: root -> path -> bytes.
const disk = new Map<string, Map<string, Buffer>>();

const sha = (bytes: Buffer) => createHash("sha256").update(bytes).digest("hex");

// Writes a skill "on disk" (for the bridge) and answers its manifest.
function skillOnDisk(root: string, files: Record<string, string | Buffer>): SkillManifest {
  const entries = new Map(Object.entries(files).map(([path, content]) => [path, Buffer.from(content)] as const));
  disk.set(root, entries);
  const list = [...entries].sort(([a], [b]) => (a < b ? -1 : 1)).map(([path, bytes]) => ({
    path,
    blobHash: sha(bytes),
    size: bytes.length,
    mime: null,
    executable: false,
  }));
  return { rootPath: root, contentHash: contentHashOf(list), totalSize: list.reduce((n, f) => n + f.size, 0), files: list, declaredIcon: null };
}

let counter = 0;
// A request for a fresh skill directory with unique contents.
function freshRequest(name: string, extra: Record<string, string | Buffer> = {}, fields: Partial<UploadRequest> = {}): UploadRequest {
  counter += 1;
  const root = `/home/u/skills/${name.replace(/\W/g, "_")}-${counter}`;
  const manifest = skillOnDisk(root, { "SKILL.md": `---\nname: ${name}\n---\n# ${name} ${counter}\n`, ...extra });
  return {
    workspaceId,
    name,
    description: `${name} description`,
    skillPath: root,
    manifest,
    deviceName: "当前设备",
    versionNo: "1.0.0",
    iconReference: null,
    iconSource: null,
    ...fields,
  };
}

const since = () => cloud.lastSeq();
const recorded = async (from: number, method?: string, prefix?: string): Promise<RecordedRequest[]> =>
  (await cloud.requests(from)).filter(
    (r) => r.method !== "OPTIONS" && (method === undefined || r.method === method) && (prefix === undefined || r.path.startsWith(prefix)),
  );

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { id: string; personalWorkspaceId: string }[] }>("POST", "/seed", {
    users: [{ email: EMAIL, username: "Uma" }],
  });
  workspaceId = seeded.users[0].personalWorkspaceId;
  userId = seeded.users[0].id;
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  await win.signIn(EMAIL);
});
afterAll(async () => {
  installCloud({ transport: null, runtimeConfig: null });
  await cloud?.stop();
});
beforeEach(async () => {
  localStorage.clear();
  await cloud.clearFaults();
  bridge = installFakeBridge({
    read_skill_file: (args) => {
      const { rootPath, relativePath, encoding, limit } = args as { rootPath: string; relativePath: string; encoding?: string; limit?: number };
      const whole = disk.get(rootPath)?.get(relativePath);
      if (!whole) throw `无法读取技能文件 ${relativePath}`;
      // As the backend: no more than `limit` bytes.
      const bytes = limit === undefined ? whole : whole.subarray(0, limit);
      return encoding === "bytes" ? new Uint8Array(bytes) : [...bytes];
    },
  });
});
afterEach(() => {
  bridge.remove();
  localStorage.clear();
  installCloud({ runtimeConfig: null });
});

function manifestOf(files: { path: string; size: number }[], totalSize?: number): SkillManifest {
  return {
    rootPath: "x",
    contentHash: "h",
    totalSize: totalSize ?? files.reduce((n, f) => n + f.size, 0),
    files: files.map((f) => ({ ...f, blobHash: "b", mime: null, executable: false })),
    declaredIcon: null,
  };
}
const many = (n: number) => Array.from({ length: n }, (_, i) => ({ path: `f${i}.md`, size: 1 }));

describe("checkManifestLimits", () => {
  const MIB = 1_048_576;
  it.each([
    ["2,000 files", manifestOf(many(2000)), null],
    ["2,001 files", manifestOf(many(2001)), { code: "MANIFEST_TOO_MANY_FILES", count: 2001, limit: 2000 }],
    ["2,001 files, also too large: only the count", manifestOf(many(2001), 2 * INSTALL_MAX_TOTAL_BYTES), { code: "MANIFEST_TOO_MANY_FILES" }],
    ["exactly the install total", manifestOf([{ path: "a.md", size: INSTALL_MAX_TOTAL_BYTES }].map((f) => ({ ...f, size: 1 })), INSTALL_MAX_TOTAL_BYTES), null],
    ["a byte over the install total", manifestOf([{ path: "a.md", size: 1 }], INSTALL_MAX_TOTAL_BYTES + 1), { code: "MANIFEST_TOO_LARGE", total: INSTALL_MAX_TOTAL_BYTES + 1, limit: INSTALL_MAX_TOTAL_BYTES }],
    ["a file of exactly 50 MiB", manifestOf([{ path: "big.md", size: INSTALL_MAX_FILE_BYTES }]), null],
    ["a file a byte over 50 MiB", manifestOf([{ path: "z.md", size: INSTALL_MAX_FILE_BYTES + 1 }, { path: "a.md", size: INSTALL_MAX_FILE_BYTES + 2 }], INSTALL_MAX_TOTAL_BYTES), { code: "MANIFEST_FILE_TOO_LARGE", files: ["a.md", "z.md"], limit: INSTALL_MAX_FILE_BYTES }],
    ["scripts/tool.PY, Makefile, a name ending in a dot", manifestOf(["scripts/tool.PY", "Makefile", "notes."].map((path) => ({ path, size: 1 }))), null],
    [
      "archives and binaries, in any case and behind either separator",
      manifestOf(["lib/x.so", "dist/app.ZIP", ".zip", "win\\tool.EXE", "ok.md"].map((path) => ({ path, size: 1 }))),
      { code: "MANIFEST_DISALLOWED_EXTENSIONS", files: [".zip", "dist/app.ZIP", "lib/x.so", "win\\tool.EXE"] },
    ],
  ])("%s", (_label, manifest, expected) => {
    if (expected === null) {
      expect(() => checkManifestLimits(manifest)).not.toThrow();
      return;
    }
    let error: unknown;
    try {
      checkManifestLimits(manifest);
    } catch (caught) {
      error = caught;
    }
    expect(error).toMatchObject(expected);
  });

  it("takes a smaller runtime maximum, exact limit allowed, and words each refusal in the locale's text", () => {
    const store = new RuntimeConfigStore({ baseUrls: () => [], fetch: () => fetch });
    store.apply({ active: true, version: 1, config: { maxManifestBytes: MIB } });
    installCloud({ runtimeConfig: store });
    expect(() => checkManifestLimits(manifestOf([{ path: "a.md", size: MIB }]))).not.toThrow();
    expect(() => checkManifestLimits(manifestOf([{ path: "a.md", size: MIB + 1 }]))).toThrow(
      expect.objectContaining({ code: "MANIFEST_TOO_LARGE", limit: MIB, details: { total: MIB + 1, limit: MIB } }),
    );
    expect(() => checkManifestLimits(manifestOf(many(2001)))).toThrow("该技能包含 2001 个文件，超过 2000 个上限，请精简技能内容后重试");
    expect(() => checkManifestLimits(manifestOf([{ path: "big.bin", size: 1 }]))).toThrow(
      "技能包含无法合规审核的压缩或二进制文件，请解压/移除后重试（big.bin）",
    );
    localStorage.clear();
    installCloud({ runtimeConfig: null });
    expect(() => checkManifestLimits(manifestOf([{ path: "v.md", size: INSTALL_MAX_FILE_BYTES + 1 }]))).toThrow(
      "技能中有文件超过 50 MiB 上限，上传后无法安装，请精简技能内容后重试（v.md）",
    );
  });
});

describe("a backend refusal of an upload's tree", () => {
  // The backend's refusal as the bridge script rejects with it.
  const refusal = (code: string, details: Record<string, string>) =>
    Object.assign(new Error("后端的中文说明"), { name: "BackendError", kind: "refused", code, details });
  const cases = [
    [
      "too many files",
      refusal("manifestTooManyFiles", { count: "2001", limit: "2000" }),
      { code: "MANIFEST_TOO_MANY_FILES", count: 2001, limit: 2000 },
      "该技能包含 2001 个文件，超过 2000 个上限，请精简技能内容后重试",
      "This skill contains 2001 files, exceeding the 2000 limit. Please trim the skill contents and try again.",
    ],
    [
      "too large",
      refusal("manifestTooLarge", { total: String(INSTALL_MAX_TOTAL_BYTES + 1), limit: String(INSTALL_MAX_TOTAL_BYTES) }),
      { code: "MANIFEST_TOO_LARGE", total: INSTALL_MAX_TOTAL_BYTES + 1, limit: INSTALL_MAX_TOTAL_BYTES },
      "该技能内容大小为 100 MiB，超过 100 MiB 上限，请精简技能内容后重试",
      "This skill is 100 MiB, exceeding the 100 MiB limit. Please trim the skill contents and try again.",
    ],
    [
      "files too large",
      refusal("manifestFileTooLarge", { file: "data/a.bin", count: "3", limit: String(INSTALL_MAX_FILE_BYTES) }),
      { code: "MANIFEST_FILE_TOO_LARGE", files: ["data/a.bin"], fileCount: 3, limit: INSTALL_MAX_FILE_BYTES },
      "技能中有文件超过 50 MiB 上限，上传后无法安装，请精简技能内容后重试（data/a.bin 等 3 个文件）",
      "This skill has a file over the 50 MiB limit, which could not be installed once uploaded. Please trim the skill contents and try again. (data/a.bin and 2 more files)",
    ],
  ] as const;
  it.each(cases)("is read by its code and details: %s", async (_label, rejection, fields, zhCN, enUS) => {
    bridge.on("prepare_skill_upload", () => {
      throw rejection;
    });
    for (const [locale, text] of [["zh-CN", zhCN], ["en-US", enUS]] as const) {
      configureCloudContext({ locale: () => locale });
      const failure = await prepareWithinLimits(["/s"]).catch((error: unknown) => error);
      expect(failure).toBeInstanceOf(ManifestLimitError);
      expect(failure).toMatchObject({ ...fields, message: text });
    }
    configureCloudContext({ locale: () => "zh-CN" });
  });

  it("leaves any other failure as it is", async () => {
    const other = refusal("databaseBusy", {});
    bridge.on("prepare_skill_upload", () => {
      throw other;
    });
    await expect(prepareWithinLimits(["/s"])).rejects.toMatchObject({ name: "BackendError", code: "databaseBusy" });
  });
});

describe("slugs", () => {
  const skill = (slug: string, latestVersionId: string | null = null, lifecycleStatus = "active") => ({ slug, latestVersionId, lifecycleStatus });

  it.each([
    ["数据分析助手", "skill-0f3a9c2e"],
    ["Con.Tool", "con-tool-0f3a9c2e"],
    ["PDF Tools v1.2", "pdf-tools-v1.2-0f3a9c2e"],
    ["  --Ünïcödé__Name..  ", "u-ni-co-de-__name-0f3a9c2e"],
    ["ｆｕｌｌ　ｗｉｄｔｈ", "full-width-0f3a9c2e"],
    ["lpt9", "lpt9-0f3a9c2e"],
  ])("the seed of %j is %s", (name, seed) => {
    expect(deriveSlugSeed(name, HASH)).toBe(seed);
  });

  it.each([
    ["my-skill", "my-skill"],
    ["../../Evil Slug/..", "evil-slug"],
    ["Con.Tool", "con-tool"],
    ["nul", "pdf-0f3a9c2e"],
    ["全中文", "pdf-0f3a9c2e"],
    [undefined, "pdf-0f3a9c2e"],
  ])("a front-matter slug %j gives the seed %s", (slug, seed) => {
    expect(slugSeedOf(slug, "PDF", HASH)).toBe(seed);
  });

  it("takes the first free slug", () => {
    expect(nextFreeSlug("pdf-tools", HASH, [skill("other")])).toBe("pdf-tools");
    expect(nextFreeSlug("pdf-tools", HASH, [skill("pdf-tools"), skill("pdf-tools-0f3a9c2e")])).toBe("pdf-tools-0f3a9c2e-2");
    expect(nextFreeSlug("pdf-tools-0f3a9c2e", HASH, [skill("pdf-tools-0f3a9c2e"), skill("pdf-tools-0f3a9c2e-2")])).toBe("pdf-tools-0f3a9c2e-3");
    expect(nextFreeSlug("pdf", "", [skill("pdf")])).toBe("pdf-new");
  });

  it("reuses only an active, versionless skill named after the seed", () => {
    expect(findPlaceholderSkill([skill("pdf-tools-0f3a9c2e")], "pdf-tools")?.slug).toBe("pdf-tools-0f3a9c2e");
    expect(findPlaceholderSkill([skill("pdf-tools-0f3a9c2e", "v1")], "pdf-tools")).toBeUndefined();
    expect(findPlaceholderSkill([skill("pdf-tools-beta"), skill("pdf-tools-0f3a9c2e", null, "archived")], "pdf-tools")).toBeUndefined();
    expect(findPlaceholderSkill([skill("pdf-tools-new-2-3"), skill("pdf-tools-2-1"), skill("pdf-tools-7")], "pdf-tools")?.slug).toBe("pdf-tools-7");
    expect(findPlaceholderSkill([skill("PDF-TOOLS-0F3A9C2E")], "PDF-TOOLS")?.slug).toBe("PDF-TOOLS-0F3A9C2E");
    expect(findPlaceholderSkill([skill("PDF-TOOLS-0F3A9C2E"), skill("PDF-TOOLS-NEW-2"), skill("pdf-tools-new")], "PDF-TOOLS")?.slug).toBe("PDF-TOOLS-NEW-2");
  });

  it("reads the icon and slug hints of the front matter only", () => {
    expect(parseFrontMatterHints("---\r\nSlug: 'my-skill'\r\nicon: \"assets/i.png\"\r\nslug:\r\n---\r\nslug: late\n")).toEqual({
      slug: "my-skill",
      icon: "assets/i.png",
    });
    expect(parseFrontMatterHints("# Title\n---\nslug: x\n---\n")).toEqual({});
    expect(parseFrontMatterHints("---\nslug: a\nSLUG: b\nno colon\n---")).toEqual({ slug: "b" });
  });

  it("reads no more of a SKILL.md than its front matter needs", async () => {
    const root = "/home/u/skills/huge-front-matter";
    const manifest = skillOnDisk(root, { "SKILL.md": Buffer.concat([Buffer.from("---\nslug: huge-one\n---\n"), Buffer.alloc(FRONT_MATTER_BYTE_LIMIT * 3, 0x61)]) });
    expect(await readFrontMatterHints(root, manifest)).toEqual({ slug: "huge-one" });
    expect(bridge.callsOf("read_skill_file")).toEqual([expect.objectContaining({ rootPath: root, relativePath: "SKILL.md", limit: FRONT_MATTER_BYTE_LIMIT })]);
  });

  it("normalises import versions to three numbers", () => {
    expect(["v1.2.3", "V0.0.1", "1.2", "", null, "1.2.3-beta"].map(normalizeIngestVersion)).toEqual([
      "1.2.3",
      "0.0.1",
      "1.0.0",
      "1.0.0",
      "1.0.0",
      "1.0.0",
    ]);
  });
});

describe("cloudFieldChanges", () => {
  it("sends only what differs", () => {
    const existing = { name: "A", description: null, tags: ["x"], icon: "blob:1", iconTone: 3, cover: null, displayStyle: "icon" } as never;
    expect(cloudFieldChanges(existing, { name: "A", description: "", tags: ["x"], icon: "blob:1", cover: null, displayStyle: "icon" })).toEqual({});
    expect(cloudFieldChanges(existing, { name: "B", description: undefined, tags: ["x", "y"], icon: "blob:2", iconTone: 4, cover: "blob:c", displayStyle: "cover" })).toEqual({
      name: "B",
      tags: ["x", "y"],
      icon: "blob:2",
      iconTone: 4,
      cover: "blob:c",
      displayStyle: "cover",
    });
  });
});

describe("uploadSkill", () => {
  it("creates the skill and its version, and an unchanged re-upload sends nothing and reuses it", async () => {
    const request = freshRequest("数据分析助手", { "docs/a.md": "alpha\n", "docs/b.md": "beta\n", "docs/a-copy.md": "alpha\n" }, { tags: ["productivity"], iconTone: 5 });
    const from = await since();
    const first = await uploadSkill(request);
    expect(first.reviewStatus).toBe("approved");
    expect(first.cloudSkill.slug).toBe(deriveSlugSeed(request.name, request.manifest.contentHash));
    expect(first.cloudSkill.latestVersionId).toBe(first.cloudVersionId);
    const puts = await recorded(from, "PUT", "/v1/blobs/");
    // Same-hash files are each sent, in manifest order, under the session.
    expect(puts.map((r) => r.path.split("?")[0].slice("/v1/blobs/".length))).toEqual(request.manifest.files.map((f) => f.blobHash));
    expect(puts.every((r) => r.path.includes("?session_id="))).toBe(true);
    const [session] = await recorded(from, "POST", "/v1/upload-sessions");
    expect(session.body).toEqual({
      workspace_id: workspaceId,
      manifest: request.manifest.files.map((f) => ({ hash: f.blobHash, size: f.size, path: f.path })),
      idempotency_key: `${workspaceId}:${request.manifest.contentHash}`,
    });
    const [created] = await recorded(from, "POST", `/v1/workspaces/${workspaceId}/skills`);
    expect(created.body).toMatchObject({ name: "数据分析助手", visibility: "private", tags: ["productivity"], iconTone: 5 });

    // Again onto that skill (as a library or import upload names it).
    const onto = { ...request, identityTarget: { kind: "cloud_skill" as const, cloudSkillId: first.cloudSkillId } };
    const again = await since();
    const second = await uploadSkill(onto);
    expect([second.cloudSkillId, second.cloudVersionId]).toEqual([first.cloudSkillId, first.cloudVersionId]);
    const repeat = await recorded(again);
    expect(repeat.filter((r) => r.method === "PUT")).toEqual([]);
    expect(repeat.some((r) => r.method === "POST" && r.path.endsWith("/complete"))).toBe(true);
    expect(repeat.some((r) => r.method === "POST" && r.path.endsWith("/versions"))).toBe(false);
    expect(repeat.some((r) => r.method === "PATCH")).toBe(false);

    // One changed file: one blob, one new version on the old one.
    const changed = { ...onto, manifest: skillOnDisk(request.skillPath, { ...Object.fromEntries(disk.get(request.skillPath)!), "docs/b.md": "beta 2\n" }), versionNo: "1.1.0" };
    const third = await since();
    const next = await uploadSkill(changed);
    expect((await recorded(third, "PUT")).length).toBe(1);
    const versions = await listVersions(workspaceId, first.cloudSkillId);
    expect(versions.map((v) => v.id).sort()).toEqual([first.cloudVersionId, next.cloudVersionId].sort());
    expect(versions.find((v) => v.id === next.cloudVersionId)!.baseVersionId).toBe(first.cloudVersionId);
  });

  it("retries a slug clash once on a fresh list, and fails on the second", async () => {
    await cloud.fault({ preset: "create-skill-409", times: 1 });
    const request = freshRequest("Clash");
    const from = await since();
    const result = await uploadSkill(request);
    expect((await recorded(from, "POST", `/v1/workspaces/${workspaceId}/skills`)).filter((r) => !r.path.includes("/versions")).length).toBe(2);
    expect((await recorded(from, "GET", `/v1/workspaces/${workspaceId}/skills`)).filter((r) => !r.path.includes("/versions")).length).toBe(2);
    expect(result.cloudSkill.slug).toBe(deriveSlugSeed("Clash", request.manifest.contentHash));

    await cloud.fault({ preset: "create-skill-409", times: 2, message: "second clash" });
    await expect(uploadSkill(freshRequest("Clash again"))).rejects.toMatchObject({ status: 409 });
  });

  it("lands on a placeholder this device's interrupted upload left, never on one another device is filling, and on the front matter's own slug", async () => {
    setSignedInUserSource(() => userId);
    onTestFinished(() => setSignedInUserSource(() => null));
    const newSkills = async (from: number) =>
      (await recorded(from, "POST", `/v1/workspaces/${workspaceId}/skills`)).filter((r) => !r.path.includes("/versions"));
    // Another device's skill still waiting for its first version: a new,
    // independent skill is made beside it, which it keeps empty.
    const theirs = freshRequest("Placeholder");
    const theirSeed = deriveSlugSeed("Placeholder", theirs.manifest.contentHash);
    const seeded = await cloud.admin<{ skills: { id: string }[] }>("POST", "/seed", {
      skills: [{ workspace: workspaceId, name: "Placeholder", slug: theirSeed, versions: [] }],
    });
    let from = await since();
    const independent = await uploadSkill(theirs);
    expect(independent.cloudSkill.slug).not.toBe(theirSeed);
    expect(independent.cloudSkillId).not.toBe(seeded.skills[0].id);
    expect(await newSkills(from)).toHaveLength(1);
    expect(await listVersions(workspaceId, seeded.skills[0].id)).toEqual([]);

    // This device's own empty skill (its clean-up queue holds it) is filled.
    const request = freshRequest("Placeholder");
    const seed = deriveSlugSeed("Placeholder", request.manifest.contentHash);
    const mine = await cloud.admin<{ skills: { id: string }[] }>("POST", "/seed", {
      skills: [{ workspace: workspaceId, name: "Placeholder", slug: `${seed}-2`, versions: [] }],
    });
    skillCleanups().add({ userId, workspaceId, skillId: mine.skills[0].id });
    from = await since();
    const result = await uploadSkill(request);
    expect(result.cloudSkill.slug).toBe(`${seed}-2`);
    expect(await newSkills(from)).toEqual([]);
    expect(skillCleanups().queued({ userId, workspaceId, skillId: mine.skills[0].id })).toBe(false);

    const own = freshRequest("Own slug", {});
    const root = own.skillPath;
    own.manifest = skillOnDisk(root, { "SKILL.md": "---\nslug: \"../Evil Slug\"\n---\n# own\n" });
    expect((await uploadSkill(own)).cloudSkill.slug).toBe("evil-slug");
  });

  it("sends every file without a session where the service has none", async () => {
    await cloud.fault({ preset: "upload-sessions-404" });
    const request = freshRequest("No session", { "a.md": "a\n" });
    const from = await since();
    await uploadSkill(request);
    const puts = await recorded(from, "PUT");
    expect(puts.length).toBe(2);
    expect(puts.some((r) => r.path.includes("session_id"))).toBe(false);
  });

  it("opens no session when the runtime configuration turns sessions off", async () => {
    const store = new RuntimeConfigStore({ baseUrls: () => [], fetch: () => fetch });
    store.apply({ active: true, version: 2, config: { uploadSessionsEnabled: false } });
    installCloud({ runtimeConfig: store });
    const from = await since();
    await uploadSkill(freshRequest("Sessionless"));
    expect(await recorded(from, "POST", "/v1/upload-sessions")).toEqual([]);
    expect((await recorded(from, "PUT")).length).toBe(1);
  });

  it("a failed upload deletes the skill it made only while the service shows it without a version", async () => {
    // The upload's files are slow and then refused; meanwhile a version
    // reaches the skill it made (another device landing on it).
    await cloud.fault({ method: "PUT", path: "/v1/blobs/*", delayMs: 1500, status: 503, code: "INTERNAL_ERROR", message: "存储写入失败" });
    const slow = uploadSkill(freshRequest("Shared start", { "s.md": "slow\n" })).catch((error: unknown) => error);
    let made: string | undefined;
    while (!made) made = (await listSkills(workspaceId)).find((s) => s.name === "Shared start")?.id;
    const other = await uploadSkill(freshRequest("Shared start", { "o.md": "other\n" }, { identityTarget: { kind: "cloud_skill", cloudSkillId: made } }));
    expect(await slow).toMatchObject({ status: 503 });
    const versions = await listVersions(workspaceId, made);
    expect(versions.map((version) => version.id)).toEqual([other.cloudVersionId]);
  });

  it("cleans up after a dropped transfer: session cancelled, created skill deleted", async () => {
    const request = freshRequest("Dropped", { "b.md": "b\n", "c.md": "c\n" });
    await cloud.fault({ method: "PUT", path: "/v1/blobs/*", drop: true });
    const from = await since();
    await expect(uploadSkill(request)).rejects.toThrow();
    const log = await recorded(from);
    expect(log.some((r) => r.method === "DELETE" && r.path.startsWith("/v1/upload-sessions/"))).toBe(true);
    const created = log.find((r) => r.method === "POST" && r.path === `/v1/workspaces/${workspaceId}/skills`)!;
    expect(created).toBeDefined();
    expect(log.some((r) => r.method === "DELETE" && r.path.startsWith(`/v1/workspaces/${workspaceId}/skills/`))).toBe(true);
    expect((await listSkills(workspaceId)).some((s) => s.name === "Dropped")).toBe(false);

    // The deletion failing too: the upload's failure alone is told, and the
    // empty skill goes once the service answers again.
    setSignedInUserSource(() => userId);
    try {
      await cloud.fault({ faults: [
        { method: "PUT", path: "/v1/blobs/*", status: 500, code: "INTERNAL_ERROR", message: "存储写入失败" },
        { method: "DELETE", path: "/v1/workspaces/*/skills/*", drop: true, always: true },
      ] });
      const failure = await uploadSkill(freshRequest("Dropped twice")).catch((error: unknown) => error);
      expect(failure).toMatchObject({ status: 500, code: "INTERNAL_ERROR" });
      const named = async () => (await listSkills(workspaceId)).filter((s) => s.name === "Dropped twice");
      const [left] = await named();
      expect(JSON.parse(localStorage.getItem("tarnix.cloud.pendingSkillCleanups") ?? "[]")).toEqual([{ userId, workspaceId, skillId: left.id }]);
      await cloud.clearFaults();
      await skillCleanups().flush();
      expect(await named()).toEqual([]);
      expect(localStorage.getItem("tarnix.cloud.pendingSkillCleanups")).toBeNull();
    } finally {
      setSignedInUserSource(() => null);
    }
  });

  it("a retry fills the empty skill a cut upload left and takes it off the clean-up queue; failing again, it deletes it", async () => {
    setSignedInUserSource(() => userId);
    onTestFinished(() => setSignedInUserSource(() => null));
    const pending = () => JSON.parse(localStorage.getItem("tarnix.cloud.pendingSkillCleanups") ?? "[]") as unknown[];
    const named = async (name: string) => (await listSkills(workspaceId)).filter((s) => s.name === name);
    const cut = async (request: UploadRequest) => {
      await cloud.fault({ faults: [
        { method: "PUT", path: "/v1/blobs/*", status: 500, code: "INTERNAL_ERROR", message: "存储写入失败", always: true },
        { method: "DELETE", path: "/v1/workspaces/*/skills/*", drop: true, always: true },
      ] });
      await expect(uploadSkill(request)).rejects.toMatchObject({ code: "INTERNAL_ERROR" });
      await cloud.clearFaults();
      const [left] = await named(request.name);
      expect(pending()).toEqual([{ userId, workspaceId, skillId: left.id }]);
      return left;
    };

    const filled = freshRequest("Cut then filled");
    const left = await cut(filled);
    const result = await uploadSkill(filled);
    expect(result.cloudSkillId).toBe(left.id);
    expect(pending()).toEqual([]);

    const failing = freshRequest("Cut twice");
    await cut(failing);
    await cloud.fault({ method: "PUT", path: "/v1/blobs/*", status: 500, code: "INTERNAL_ERROR", message: "存储写入失败", always: true });
    const from = await since();
    await expect(uploadSkill(failing)).rejects.toMatchObject({ code: "INTERNAL_ERROR" });
    expect((await recorded(from, "POST", `/v1/workspaces/${workspaceId}/skills`)).filter((r) => !r.path.includes("/versions"))).toEqual([]);
    expect(await named("Cut twice")).toEqual([]);
    expect(pending()).toEqual([]);
  });

  it("refuses when blob uploads are paused, and leaves nothing behind", async () => {
    const store = new RuntimeConfigStore({ baseUrls: () => [], fetch: () => fetch });
    store.apply({ active: true, version: 3, config: { blobUploadDisabled: true } });
    installCloud({ runtimeConfig: store });
    await expect(uploadSkill(freshRequest("Paused"))).rejects.toMatchObject({ key: "errors.uploadPaused" });
    expect((await listSkills(workspaceId)).some((s) => s.name === "Paused")).toBe(false);
  });

  it("follows the copy's base: a version made elsewhere since is a conflict, and the number must pass the versions just listed", async () => {
    const first = await uploadSkill(freshRequest("Based"));
    const target = { kind: "cloud_skill" as const, cloudSkillId: first.cloudSkillId };
    const elsewhere = await uploadSkill(freshRequest("Based", {}, { identityTarget: target, versionNo: "1.1.0" }));
    const newest = async () => (await listVersions(workspaceId, first.cloudSkillId)).map((version) => version.versionNo);

    // The copy still stands on 1.0.0 (by id, or by the number older records keep).
    for (const base of [first.cloudVersionId, "1.0.0"]) {
      await expect(uploadSkill(freshRequest("Based", {}, { identityTarget: target, baseVersionId: base, versionNo: "1.5.0" }))).rejects.toMatchObject({
        status: 409,
        code: "VERSION_CONFLICT",
      });
    }
    expect(await newest()).toEqual(["1.1.0", "1.0.0"]);

    // A number not above every version the service holds is refused before
    // any version is sent, on the latest and on an older base alike.
    const from = await since();
    for (const [base, versionNo] of [
      [elsewhere.cloudVersionId, "1.0.5"],
      [elsewhere.cloudVersionId, "1.1.0"],
      [first.cloudVersionId, "1.0.1"],
    ]) {
      const low = freshRequest("Based", {}, { identityTarget: target, baseVersionId: base, versionNo });
      await expect(uploadSkill(low)).rejects.toMatchObject({ key: "deviceSkills.versionNotNewer" });
    }
    expect(await recorded(from, "POST", `/v1/workspaces/${workspaceId}/skills/${first.cloudSkillId}/versions`)).toEqual([]);
    await uploadSkill(freshRequest("Based", {}, { identityTarget: target, baseVersionId: elsewhere.cloudVersionId, versionNo: "1.2.0" }));
    expect(await newest()).toEqual(["1.2.0", "1.1.0", "1.0.0"]);

    // A number nobody typed (a found skill's own front matter) is raised
    // above the service's versions instead of being refused; one above them
    // is kept.
    const suggested = (versionNo: string) => freshRequest("Based", {}, { identityTarget: target, versionNo, versionNoSuggested: true });
    expect((await uploadSkill(suggested("1.0.0"))).versionNo).toBe("1.2.1");
    await uploadSkill(suggested("3.0.0"));
    expect(await newest()).toEqual(["3.0.0", "1.2.1", "1.2.0", "1.1.0", "1.0.0"]);
  });

  it("needs the cloud skill it is told to land on", async () => {
    const target = { kind: "cloud_skill" as const, cloudSkillId: "no-such-skill" };
    await expect(uploadSkill(freshRequest("Missing", {}, { identityTarget: target }))).rejects.toThrow("云技能缺失");
    await expect(uploadSkill(freshRequest("Missing", {}, { identityTarget: target, missingSkillMessage: "关联的云端技能不存在" }))).rejects.toThrow(
      "关联的云端技能不存在",
    );
  });

  it("sends nothing when the manifest breaks a limit", async () => {
    const request = freshRequest("Archive", { "dist/app.zip": "zip" });
    const from = await since();
    await expect(uploadSkill(request)).rejects.toMatchObject({ code: "MANIFEST_DISALLOWED_EXTENSIONS", files: ["dist/app.zip"] });
    expect(await recorded(from)).toEqual([]);
  });
});

describe("uploadLibrarySkill", () => {
  it("stores no path of this machine and records the claim", async () => {
    const home = "/home/someone/.local/share/tarnix/library/notes";
    const manifest = skillOnDisk(home, { "SKILL.md": "---\nname: Notes\n---\n# Notes\n", "ref/x.md": "x\n" });
    bridge.on("complete_library_skill_claim", () => null);
    useWorkspaceStore.setState({ ownerUserId: userId, workspaces: [{ id: workspaceId } as never, { id: "team-1" } as never] });
    const from = await since();
    const result = await uploadLibrarySkill({
      workspaceId,
      workspaceType: "personal",
      ownerUserId: userId,
      deviceName: "当前设备",
      librarySkillId: "lib-9",
      libraryPath: home,
      manifest,
      name: "Notes",
      description: null,
      versionNo: "1.0.0",
      releaseNotes: null,
      iconReference: null,
      iconSource: null,
      cloudSkillId: null,
    });
    const [version] = await listVersions(workspaceId, result.cloudSkillId);
    expect(version.manifest.rootPath).toBe("Notes");
    expect(result.manifest.rootPath).toBe("Notes");
    const sent = await recorded(from);
    expect(sent.filter((r) => JSON.stringify(r.body ?? "").includes("/home/")).map((r) => r.path)).toEqual([]);
    expect(bridge.callsOf("complete_library_skill_claim")).toEqual([
      {
        ownerUserId: userId,
        librarySkillId: "lib-9",
        cloudSkillId: result.cloudSkillId,
        cloudVersionId: result.cloudVersionId,
        manifestContentHash: manifest.contentHash,
        workspaceId,
        workspaceType: "personal",
        visibleWorkspaceIds: [workspaceId, "team-1"],
      },
    ]);
    // The file reads go to the library's directory all the same.
    const reads = [...bridge.callsOf("read_skill_file"), ...bridge.callsOf("upload_skill_blobs")];
    expect(bridge.callsOf("upload_skill_blobs")).not.toEqual([]);
    expect(reads.every((args) => (args as { rootPath: string }).rootPath === home)).toBe(true);
  });
});

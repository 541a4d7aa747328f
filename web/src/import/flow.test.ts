// @vitest-environment node
// The import flow against the dev cloud (the target space's catalogue and
// the cloud recogniser) with the backend's import commands answered at the
// bridge: staged downloads, statuses, selection, imports and retries.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installCloud } from "../cloud/index";
import { openWindow } from "../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { createImportFlow, type ImportCallback, type ImportFlow, type ImportItem, type ImportOutcome } from "./flow";
import { sourceKey, type ImportMessage, type ImportSourceCatalog, type ImportSourceRef } from "./sources";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const MISSING = "未识别到 GitHub / SkillHub 链接或安装命令";
const NOTHING_IMPORTABLE = "未识别到可导入的技能";
const UNAVAILABLE = "个人空间尚未准备好，请稍后重试。";
const OCR_USED = "已使用本地识别，截图未上传。";
const OCR_FALLBACK = "本地识别未找到候选，已改用云端识别。";

const gh = (repo: string): ImportSourceRef => ({ kind: "github", owner: "acme", repo });
const TOOLS = gh("tools");
const entryKey = (source: ImportSourceRef, dir: string) => `${sourceKey(source)}#${dir}`;

let cloud: DevCloud;
let personalId: string;
let teamId: string;
let sameHash: string;
let bridge: FakeBridge;

// What the backend holds: the packages a source fetches (directory and
// content hash per skill, or a failure), the sources each text names, the
// lines a picture shows. A gate holds a fetch until the test opens it.
let packages: Map<string, { skills?: [string, string][]; fail?: string; gate?: Promise<void> }>;
let texts: Map<string, ImportSourceRef[]>;
let ocrLines: string[];
let stagingCount = 0;
let stagedIds: string[];

function answerBackend() {
  bridge = installFakeBridge({
    resolve_import_sources: (args) => ({
      sources: texts.get((args as { input: { text: string } }).input.text) ?? [],
      warnings: [],
    }),
    fetch_import_source: async (args): Promise<ImportSourceCatalog> => {
      const source = (args as { source: ImportSourceRef }).source;
      const key = sourceKey(source);
      const held = packages.get(key);
      await held?.gate;
      if (!held || held.fail) throw held?.fail ?? "仓库不存在";
      const stagingId = source.kind === "folder" ? "" : `staging-${++stagingCount}`;
      if (stagingId) stagedIds.push(stagingId);
      return {
        stagingId,
        source,
        sourceKey: key,
        skills: held.skills!.map(([dir, hash]) => ({
          name: dir,
          absPath: `/tmp/import/${stagingId}/${dir}`,
          contentHash: hash,
          sourceKey: entryKey(source, dir),
          sourceUrl: `https://example.test/${dir}`,
          sourceMeta: {},
        })),
      };
    },
    discard_import_staging: () => null,
    ocr_extract_text: () => ({ language: "eng", lines: ocrLines }),
  });
}

const discarded = () => bridge.callsOf("discard_import_staging").map((args) => (args as { stagingId: string }).stagingId);
const staged = () => [...stagedIds];

interface Scripted {
  callback: ImportCallback;
  calls: ImportItem[][];
  updates: ((update: { key: string; status: "imported" }) => void)[];
  release(): void;
}

// An import callback that answers each item with the status the test gives
// its skill directory (imported when not named); `held` keeps it running
// until released.
function scripted(statusOf: Record<string, "imported" | "pending" | "failed"> = {}, held = false): Scripted {
  let open: () => void = () => undefined;
  const gate = held ? new Promise<void>((resolve) => (open = resolve)) : Promise.resolve();
  const calls: ImportItem[][] = [];
  const updates: Scripted["updates"] = [];
  const callback: ImportCallback = async (skills, _target, onItemResult) => {
    calls.push(skills);
    updates.push(onItemResult);
    await gate;
    const items = skills.map((skill) => {
      const status = statusOf[skill.name] ?? "imported";
      return status === "failed" ? { key: skill.key, status, message: "上传失败" } : { key: skill.key, status };
    });
    const ok = items.filter((item) => item.status !== "failed").map((item) => item.key);
    const bad = items.filter((item) => item.status === "failed").map((item) => item.key);
    const outcome: ImportOutcome = {
      items,
      successCount: ok.length,
      failedCount: bad.length,
      pendingCount: items.filter((item) => item.status === "pending").length,
      successKeys: ok,
      failedKeys: bad,
    };
    return outcome;
  };
  return { callback, calls, updates, release: () => open() };
}

function makeFlow(cloudEnabled: boolean, callback: ImportCallback = scripted().callback): ImportFlow {
  return createImportFlow({
    defaultSpaceKey: "personal",
    missingSourceMessage: MISSING,
    noImportableSkillMessage: NOTHING_IMPORTABLE,
    spaceUnavailableMessage: UNAVAILABLE,
    ocrUsedNotice: OCR_USED,
    ocrFallbackNotice: OCR_FALLBACK,
    folderWord: "本机文件夹",
    cloudEnabled,
    resolveTarget: (key) =>
      key === "personal"
        ? { workspaceId: personalId, workspaceType: "personal" }
        : key === teamId
          ? { workspaceId: teamId, workspaceType: "team" }
          : null,
    importSkills: callback,
  });
}

const statuses = (flow: ImportFlow) => flow.rows().map((row) => [row.name, row.status]);
const selected = (flow: ImportFlow) => [...flow.store.getState().selectedKeys].sort();
const keysOf = (...dirs: string[]) => dirs.map((dir) => entryKey(TOOLS, dir)).sort();
// Rows shown and compared with the target space.
const settled = (flow: ImportFlow) =>
  vi.waitFor(() => {
    const state = flow.store.getState();
    expect(state.phase).toBe("ready");
    expect(state.spaceCatalog).not.toBeNull();
    expect(state.catalogueLoading).toBe(false);
  });

async function recordedPaths(since: number) {
  return (await cloud.requests(since)).map((request) => `${request.method} ${request.path}`);
}

// A picture as the page hands it to fetch. The flow needs no page, and the
// runtime's own fetch, form and file agree with each other the way a
// browser's do (jsdom's form is not one the runtime's fetch can send).
const picture = () =>
  new File([new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82])], "screenshot-1.webp", {
    type: "image/webp",
  }) as unknown as File;

beforeAll(async () => {
  // The desktop shell's bridge hangs on the window.
  vi.stubGlobal("window", globalThis);
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{
    users: { id: string; personalWorkspaceId: string }[];
    workspaces: { id: string }[];
    skills: { versions: { contentHash: string }[] }[];
  }>("POST", "/seed", {
    users: [{ email: "flow@example.com" }],
    workspaces: [{ id: "team-flow", name: "Flow Team", workspaceType: "team", owner: "flow@example.com" }],
    skills: [
      {
        workspace: "personal:flow@example.com",
        name: "Update",
        slug: "update",
        createdBy: "flow@example.com",
        source: { kind: "github", key: entryKey(TOOLS, "update"), url: "https://example.test/update", meta: {} },
        versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "---\nname: update\n---\nold\n" }] }],
      },
      {
        workspace: "personal:flow@example.com",
        name: "Same",
        slug: "same",
        createdBy: "flow@example.com",
        source: { kind: "github", key: entryKey(TOOLS, "same"), url: "https://example.test/same", meta: {} },
        versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "---\nname: same\n---\n" }] }],
      },
    ],
  });
  personalId = seeded.users[0].personalWorkspaceId;
  teamId = seeded.workspaces[0].id;
  sameHash = seeded.skills[1].versions[0].contentHash;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  await win.signIn("flow@example.com");
});
afterAll(async () => {
  vi.unstubAllGlobals();
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(() => {
  packages = new Map([
    [
      sourceKey(TOOLS),
      {
        skills: [
          ["fresh", "h-fresh"],
          ["update", "h-changed"],
          ["same", sameHash],
          ["copy", "h-fresh"],
        ],
      },
    ],
  ]);
  texts = new Map([["acme/tools", [TOOLS]]]);
  ocrLines = [];
  stagedIds = [];
  answerBackend();
});
afterEach(() => bridge.remove());

describe("the target space", () => {
  it("compares the rows with the space, selects the importable ones, and starts over on another space", async () => {
    const flow = makeFlow(true);
    const from = await cloud.lastSeq();
    await flow.resolveText(" acme/tools ");
    await settled(flow);
    expect(statuses(flow)).toEqual([
      ["fresh", "new"],
      ["update", "update"],
      ["same", "identical"],
      ["copy", "duplicate"],
    ]);
    expect(flow.rows().map((row) => row.source?.channel)).toEqual(["link", "link", "link", "link"]);
    expect(selected(flow)).toEqual(keysOf("fresh", "update"));

    flow.toggleRow(entryKey(TOOLS, "fresh"));
    flow.setSpaceKey(teamId);
    await settled(flow);
    expect(statuses(flow)).toEqual([
      ["fresh", "new"],
      ["update", "new"],
      ["same", "new"],
      ["copy", "duplicate"],
    ]);
    expect(selected(flow)).toEqual(keysOf("fresh", "update", "same"));
    expect((await recordedPaths(from)).filter((path) => path.endsWith("/skill-catalog"))).toEqual([
      `GET /v1/workspaces/${personalId}/skill-catalog`,
      `GET /v1/workspaces/${teamId}/skill-catalog`,
    ]);

    // A reloaded workspace list checks again only when the space it gives
    // for the chosen key changed.
    const checks = async () => (await recordedPaths(from)).filter((path) => path.endsWith("/skill-catalog")).length;
    flow.configure({ resolveTarget: (key) => (key === teamId ? { workspaceId: teamId, workspaceType: "team" } : null) });
    flow.configure({ resolveTarget: (key) => (key === teamId ? { workspaceId: personalId, workspaceType: "personal" } : null) });
    await settled(flow);
    expect(await checks()).toBe(3);
    expect(statuses(flow)[2]).toEqual(["same", "identical"]);

    // A space that cannot be resolved blocks the import with its message.
    flow.setSpaceKey("gone");
    expect(flow.store.getState().catalogueError).toBe(UNAVAILABLE);
  });

  it("without an account every row is new and the cloud is not asked", async () => {
    const flow = makeFlow(false);
    const from = await cloud.lastSeq();
    await flow.resolveText("acme/tools");
    await settled(flow);
    expect(statuses(flow)).toEqual([
      ["fresh", "new"],
      ["update", "new"],
      ["same", "new"],
      ["copy", "duplicate"],
    ]);
    expect(await recordedPaths(from)).toEqual([]);
  });
});

describe("importing the chosen rows", () => {
  it("an empty selection imports nothing", async () => {
    const script = scripted();
    const flow = makeFlow(false, script.callback);
    await flow.resolveText("acme/tools");
    await settled(flow);
    flow.selectAll(false);
    await flow.confirm(null);
    expect(script.calls).toEqual([]);
    expect(flow.store.getState().phase).toBe("ready");
  });

  it("a complete import gives back every staging and the imported rows leave the list", async () => {
    const flow = makeFlow(false);
    await flow.resolveText("acme/tools");
    await settled(flow);
    flow.toggleRow(entryKey(TOOLS, "update"));
    await flow.confirm(null);
    expect(flow.store.getState().phase).toBe("result");
    expect(statuses(flow)).toEqual([
      ["update", "new"],
      ["copy", "new"],
    ]);
    expect(discarded()).toEqual(staged());
  });

  it("after a partial failure the stagings stay, the failed rows stay selected and only they are sent again", async () => {
    const script = scripted({ update: "failed" });
    const flow = makeFlow(false, script.callback);
    await flow.resolveText("acme/tools");
    await settled(flow);
    await flow.confirm(null);
    expect(flow.store.getState().results.map((r) => [r.name, r.status])).toEqual([
      ["fresh", "imported"],
      ["update", "failed"],
      ["same", "imported"],
    ]);
    expect(selected(flow)).toEqual(keysOf("update"));
    expect(discarded()).toEqual([]);

    await flow.confirm(null);
    expect(script.calls.map((items) => items.map((item) => item.name))).toEqual([["fresh", "update", "same"], ["update"]]);
  });

  it.each([
    ["close", (flow: ImportFlow) => flow.close(), true],
    ["reset", (flow: ImportFlow) => flow.reset(), true],
    ["back", (flow: ImportFlow) => flow.back(), true],
    ["a new capture", (flow: ImportFlow) => flow.beginCaptureTask(), false],
    ["discarding the capture", (flow: ImportFlow) => flow.discardTask(), false],
  ])("while an import runs, %s keeps the staged downloads", async (_name, act, ignored) => {
    const script = scripted({}, true);
    const flow = makeFlow(false, script.callback);
    await flow.resolveText("acme/tools");
    await settled(flow);
    const running = flow.confirm(null);
    act(flow);
    expect(flow.store.getState().catalogues).toHaveLength(ignored ? 1 : 0);
    expect(flow.store.getState().submitting).toBe(true);
    script.release();
    await running;
    // An import that was let finish is complete and gives its stagings back;
    // one whose task was replaced leaves them to the next task.
    expect(discarded()).toEqual(ignored ? staged() : []);
    expect(flow.store.getState().submitting).toBe(false);
    // What the task held is given back by the next task that starts.
    flow.reset();
    expect(discarded()).toEqual(staged());
  });

  it("items awaiting review turn imported when approved in the same task, and not once the task changed", async () => {
    const script = scripted({ fresh: "pending", update: "pending" });
    const flow = makeFlow(false, script.callback);
    const results = () => flow.store.getState().results.map((r) => [r.name, r.status]);
    const importBoth = async () => {
      await flow.resolveText("acme/tools");
      await settled(flow);
      flow.toggleRow(entryKey(TOOLS, "same"));
      await flow.confirm(null);
    };
    await importBoth();
    expect(flow.store.getState().phase).toBe("result");
    expect(results()).toEqual([
      ["fresh", "pending"],
      ["update", "pending"],
    ]);
    script.updates[0]({ key: entryKey(TOOLS, "fresh"), status: "imported" });
    expect(results()).toEqual([
      ["fresh", "imported"],
      ["update", "pending"],
    ]);

    flow.close();
    await importBoth();
    script.updates[0]({ key: entryKey(TOOLS, "update"), status: "imported" });
    expect(results()).toEqual([
      ["fresh", "pending"],
      ["update", "pending"],
    ]);
  });
});

describe("fetching and retrying", () => {
  it("a fetch that ends after a new task began gives its staging back at once", async () => {
    let open: () => void = () => undefined;
    packages.set(sourceKey(gh("slow")), { skills: [["late", "h-late"]], gate: new Promise<void>((resolve) => (open = resolve)) });
    texts.set("acme/slow", [gh("slow")]);
    const flow = makeFlow(false);
    const slow = flow.resolveText("acme/slow");
    await vi.waitFor(() => expect(bridge.callsOf("fetch_import_source")).toHaveLength(1));
    await flow.resolveText("acme/tools");
    open();
    await slow;
    expect(discarded()).toEqual(["staging-" + stagingCount]);
    expect(flow.rows().map((row) => row.name)).toEqual(["fresh", "update", "same", "copy"]);
    flow.close();
    expect(discarded().sort()).toEqual(staged().sort());
  });

  it("a source that fails again updates its failure and, with nothing fetched, returns to the input", async () => {
    packages.set("folder:/home/u/broken", { fail: "目录不存在" });
    const flow = makeFlow(false);
    await flow.importFolders(["/home/u/broken", " /home/u/broken ", ""]);
    expect(flow.store.getState()).toMatchObject({ phase: "input", error: "目录不存在" });
    expect(flow.store.getState().failures).toEqual([
      { source: { kind: "folder", path: "/home/u/broken" }, label: "本机文件夹 · /home/u/broken", message: "目录不存在" },
    ]);
    packages.set("folder:/home/u/broken", { fail: "权限不足" });
    await flow.retrySource({ kind: "folder", path: "/home/u/broken" });
    expect(flow.store.getState()).toMatchObject({ phase: "input", error: "权限不足" });
    expect(flow.store.getState().failures.map((f) => f.message)).toEqual(["权限不足"]);
  });
});

describe("screenshots", () => {
  it("sources found on the device are fetched without asking the cloud, with the local notice", async () => {
    ocrLines = ["npx skills add acme/tools"];
    texts.set("npx skills add acme/tools", [TOOLS]);
    const flow = makeFlow(true);
    const from = await cloud.lastSeq();
    await flow.recognizeImages([picture()]);
    await settled(flow);
    expect(flow.store.getState().warnings).toEqual([OCR_USED]);
    expect(flow.rows()[0]).toMatchObject({ evidence: "npx skills add acme/tools", source: { channel: "screenshot" } });
    expect((await recordedPaths(from)).filter((path) => path.includes("recognize"))).toEqual([]);
  });

  it.each([
    [
      "the dialog",
      async (flow: ImportFlow) => {
        await flow.recognizeImages([picture()]);
        expect(flow.store.getState()).toMatchObject({ phase: "input", error: MISSING });
      },
    ],
    [
      "a capture",
      async (flow: ImportFlow) => {
        flow.beginCaptureTask();
        await flow.recognizeCapture(picture(), new Uint8Array([1]));
        expect(flow.store.getState()).toMatchObject({ phase: "ready", catalogues: [], warnings: [] });
      },
    ],
  ])("signed out with nothing found on the device, %s sends no picture", async (_name, run) => {
    ocrLines = ["a plain photo caption"];
    const flow = makeFlow(false);
    const from = await cloud.lastSeq();
    await run(flow);
    expect(await recordedPaths(from)).toEqual([]);
  });

  it.each([
    ["found on the device", true, ["npx skills add acme/tools"], "lists the rows"],
    ["signed out with nothing found", false, ["a plain photo caption"], "ends without rows"],
    ["signed in with nothing found", true, ["a plain photo caption"], "fails with the preparation's error"],
  ])("a capture whose shrunk picture cannot be made, %s, %s", async (_name, signedIn, lines, outcome) => {
    ocrLines = lines;
    texts.set("npx skills add acme/tools", [TOOLS]);
    const flow = makeFlow(signedIn);
    const from = await cloud.lastSeq();
    const failure = new Error("prepare-failed");
    const prepared = Promise.reject(failure);
    prepared.catch(() => undefined);
    flow.beginCaptureTask();
    const run = flow.recognizeCapture(prepared, new Uint8Array([1]));
    if (outcome === "fails with the preparation's error") {
      await expect(run).rejects.toBe(failure);
    } else {
      await run;
      await settled(flow);
      expect(flow.rows().length > 0).toBe(outcome === "lists the rows");
    }
    expect((await recordedPaths(from)).filter((path) => path.includes("recognize"))).toEqual([]);
  });

  it("a capture signed in with nothing found on the device asks the cloud once, after saying so, and lists what it found", async () => {
    ocrLines = ["a plain photo caption"];
    texts.set("npx skills add acme/tools", [TOOLS]);
    await cloud.admin("POST", "/config", {
      recognizeAnswer: {
        candidates: [
          { name: "tools", installCommand: "npx skills add acme/tools", evidence: "tools in a video" },
          { name: "ghost", sourceUrl: "https://example.test/ghost" },
        ],
        warnings: [],
      },
    });
    const flow = makeFlow(true);
    const from = await cloud.lastSeq();
    flow.beginCaptureTask();
    await flow.recognizeCapture(picture(), new Uint8Array([1]));
    await settled(flow);
    expect(flow.store.getState().warnings).toEqual([OCR_FALLBACK]);
    expect(flow.store.getState().unresolved.map((c) => [c.name, c.reason])).toEqual([["ghost", MISSING]]);
    expect(flow.rows().map((row) => [row.name, row.evidence, row.source?.channel])).toEqual([
      ["fresh", "tools in a video", "screenshot"],
      ["update", "tools in a video", "screenshot"],
      ["same", "tools in a video", "screenshot"],
      ["copy", "tools in a video", "screenshot"],
    ]);
    expect((await recordedPaths(from)).filter((path) => path.includes("recognize"))).toEqual(["POST /v1/skill-import/recognize"]);
    expect(bridge.callsOf("fetch_import_source")).toHaveLength(1);
  });

  it("a recognised source that cannot be fetched stays listed with its retry beside the candidates that named none", async () => {
    const NETWORK = "网络请求失败，请检查网络后重试";
    packages.set(sourceKey(TOOLS), { ...packages.get(sourceKey(TOOLS))!, fail: NETWORK });
    texts.set("npx skills add acme/tools", [TOOLS]);
    await cloud.admin("POST", "/config", {
      recognizeAnswer: {
        candidates: [
          { name: "tools", installCommand: "npx skills add acme/tools" },
          { name: "ghost", installCommand: "npx skills add ghost" },
        ],
        warnings: [],
      },
    });
    ocrLines = ["a plain photo caption"];
    const flow = makeFlow(true);
    await flow.recognizeImages([picture()]);
    expect(flow.store.getState()).toMatchObject({
      phase: "ready",
      error: null,
      failures: [{ source: TOOLS, message: NETWORK }],
      unresolved: [{ name: "ghost", installCommand: "npx skills add ghost" }],
    });
    // Still out of reach: the failure stays, and so does the list.
    await flow.retrySource(TOOLS);
    expect(flow.store.getState()).toMatchObject({ phase: "ready", failures: [{ source: TOOLS }], unresolved: [{ name: "ghost" }] });
    packages.set(sourceKey(TOOLS), { skills: [["fresh", "h-fresh"]] });
    await flow.retrySource(TOOLS);
    await settled(flow);
    expect(flow.rows().map((row) => row.name)).toEqual(["fresh"]);
    expect(flow.store.getState()).toMatchObject({ failures: [], unresolved: [{ name: "ghost" }] });
  });

  it("signed in with nothing found on the device, says so before asking the cloud, then resolves its candidates", async () => {
    ocrLines = ["a plain photo caption"];
    texts.set("https://github.com/acme/tools", [TOOLS]);
    texts.set("acme/ghost-fixed", [TOOLS]);
    await cloud.admin("POST", "/config", {
      recognizeAnswer: {
        candidates: [
          { name: "ghost", installCommand: "npx skills add ghost", evidence: "ghost in a post" },
          { name: "tools", sourceUrl: "https://github.com/acme/tools", installCommand: "npx skills add acme/tools", evidence: "tools in a post" },
        ],
        warnings: [OCR_FALLBACK, "图片较模糊"],
      },
    });
    const flow = makeFlow(true);
    const seen: ImportMessage[][] = [];
    flow.store.subscribe((state, previous) => {
      if (state.warnings !== previous.warnings) seen.push(state.warnings);
    });
    const from = await cloud.lastSeq();
    await flow.recognizeImages([picture()]);
    expect(flow.store.getState().error).toBeNull();
    await settled(flow);
    expect(seen).toEqual([[], [OCR_FALLBACK], [OCR_FALLBACK, "图片较模糊"]]);
    const recognize = (await cloud.requests(from)).filter((request) => request.path === "/v1/skill-import/recognize");
    expect(recognize).toHaveLength(1);
    expect(String(recognize[0].headers["content-type"])).toMatch(/^multipart\/form-data/);
    expect(flow.rows()[0]).toMatchObject({ name: "fresh", evidence: "tools in a post" });
    expect(flow.store.getState().unresolved).toEqual([
      { name: "ghost", reason: MISSING, installCommand: "npx skills add ghost", evidence: "ghost in a post" },
    ]);
    // The link was tried first and gave the source: the command was not needed.
    expect(bridge.callsOf("resolve_import_sources")).toContainEqual({ input: { text: "https://github.com/acme/tools" } });
    expect(bridge.callsOf("resolve_import_sources")).not.toContainEqual({ input: { text: "npx skills add acme/tools" } });

    // A correction that names nothing keeps the candidate; one that resolves
    // fetches its source and takes the candidate off the list.
    await flow.retryCandidate(0, "still nothing");
    expect(flow.store.getState()).toMatchObject({ phase: "ready", unresolved: [{ name: "ghost", reason: MISSING }] });
    await flow.retryCandidate(0, " acme/ghost-fixed ");
    expect(flow.store.getState().unresolved).toEqual([]);
    expect(flow.store.getState().catalogues).toHaveLength(2);
  });
});

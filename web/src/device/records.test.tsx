import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { invoke } from "../bridge/core";
import type { DeploymentRecord, LibrarySkillAttribution, LibrarySkillView } from "../bridge/map";
import { ApiError, CloudError } from "../errors/cloudErrors";
import { libraryView } from "../test/deviceRecords";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useLibraryStore } from "../state/libraryStore";
import {
  buildDeviceSkillRecords,
  libraryRecord,
  sameLibraryViews,
  useCloudCatalog,
  useDeviceSkillRecords,
  type DeviceSkillRecordsInput,
} from "./records";
import { setWorkspaceCatalogFetcher } from "../state/workspaceCatalog";
import type { CloudSkill, CloudSkillVersion, DeviceSkill, SkillCatalogItem } from "../model/deviceSkills";

const initialLibrary = useLibraryStore.getState();
let bridge: FakeBridge;

function deployment(targetPath: string, fields: Partial<DeploymentRecord> = {}): DeploymentRecord {
  return {
    id: `d-${targetPath}`,
    librarySkillId: "lib-1",
    targetPath,
    scope: "agent_global",
    agentInstanceId: "claude-code:default",
    toolType: "claude-code",
    projectRoot: null,
    mode: "symlink",
    deployedHash: "h1",
    healthStatus: "ok",
    replacedBy: null,
    ...fields,
  };
}

const attribution = (fields: Partial<LibrarySkillAttribution> = {}): LibrarySkillAttribution => ({
  librarySkillId: "lib-1",
  ownerUserId: "u1",
  cloudSkillId: "cs-1",
  workspaceId: "w1",
  workspaceType: "personal",
  baseVersion: "v1",
  baseHash: "h1",
  latestCloudVersion: "v1",
  latestCloudHash: "h1",
  ...fields,
});

function view(fields: Partial<LibrarySkillView> = {}): LibrarySkillView {
  return libraryView("pdf", {
    id: "lib-1",
    title: "PDF",
    description: "Reads PDFs",
    version: "1.0.0",
    iconTone: 3,
    contentHash: "h1",
    libraryPath: "/lib/pdf",
    createdAtMs: 1,
    modifiedAtMs: 2,
    deployments: [deployment("/home/u/.claude/skills/pdf")],
    ...fields,
  });
}

function scanned(id: string, path: string): DeviceSkill {
  return {
    id,
    slug: id,
    contentHash: "x",
    directoryHash: "x",
    name: id,
    icon: null,
    description: "",
    version: null,
    paths: [path],
    observations: [{ path, contentHash: "x", directoryHash: "x", agentToolType: "claude-code", projectRoot: null, createdAt: null, modifiedAt: null }],
    agentToolTypes: ["claude-code"],
    sources: ["tool_installed"],
    projectRoots: [],
    createdAt: null,
    modifiedAt: null,
  };
}

const version = (id: string, contentHash: string): CloudSkillVersion => ({ id, skillId: "cs-1", versionNo: "2.0.0", contentHash, createdAt: "2026-02-01T00:00:00Z" });

const NONE = new Map();
const NO_IDS = new Set<string>();
const deployedScan = scanned("global::pdf", "/home/u/.claude/skills/pdf/");
const unrelatedScan = scanned("global::other", "/home/u/.codex/skills/other");

const SKILLS = [deployedScan, unrelatedScan];

// Inputs keep their identity from one render to the next, as the page's
// memoised ones do.
function input(fields: Partial<DeviceSkillRecordsInput> = {}): DeviceSkillRecordsInput {
  return {
    skills: SKILLS,
    personalWorkspaceId: null,
    ownerUserId: null,
    knownCloudSkillIds: NO_IDS,
    latestVersionsByCloudSkillId: NONE,
    installationsByCloudSkillId: NONE,
    catalogReady: false,
    ...fields,
  };
}

const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

beforeEach(() => {
  useLibraryStore.setState(initialLibrary, true);
  bridge = installFakeBridge({ list_library_skills: () => [view()], observe_library_cloud_versions: () => null });
});
afterEach(() => {
  cleanup();
  bridge.remove();
  setWorkspaceCatalogFetcher(null);
});

describe("record builders", () => {
  it("lists a scanned skill that the library deployed once, as a library record, and unrelated ones after", () => {
    const records = buildDeviceSkillRecords([view()], [unrelatedScan, deployedScan], NONE, NONE);
    expect(records.map((record) => [record.skill.id, record.source, record.pathStates.map((s) => s.status)])).toEqual([
      ["library:lib-1", "local", ["managed"]],
      ["global::other", "local", ["local_only"]],
    ]);
  });

  it("builds a library record from the view, its deployments and the cloud's latest version", () => {
    const record = libraryRecord(
      view({
        attribution: attribution(),
        source: "personal",
        deployments: [
          deployment("/a/pdf", { toolType: "codex" }),
          deployment("/p/.agents/skills/pdf", { scope: "project", toolType: null, projectRoot: "/p", deployedHash: "h0" }),
          deployment("/b/pdf", { toolType: "codex" }),
        ],
      }),
      version("v2", "h2"),
      [],
    );
    expect(record.skill).toMatchObject({
      version: "2.0.0",
      paths: ["/a/pdf", "/p/.agents/skills/pdf", "/b/pdf"],
      agentToolTypes: ["codex"],
      projectRoots: ["/p"],
      sources: ["tool_installed", "project"],
    });
    expect(record.skill.observations[1]).toMatchObject({ contentHash: "h0", directoryHash: "h0", agentToolType: "" });
    expect(record.library).toMatchObject({ cloudSkillId: "cs-1", workspaceType: "personal", baseHash: "h1", displayTitle: "PDF" });
  });

  it("offers an update only once the catalogue holds the version the library learnt of", () => {
    const learnt = view({ attribution: attribution({ latestCloudVersion: "v3", latestCloudHash: "h3" }), actionState: "can_update" });
    expect(libraryRecord(learnt, version("v2", "h2"), []).actionState).toBe("idle");
    expect(libraryRecord(learnt, null, []).actionState).toBe("idle");
    expect(libraryRecord(learnt, version("v3", "h3"), []).actionState).toBe("can_update");
    const edited = view({ attribution: attribution({ latestCloudVersion: "v3", latestCloudHash: "h3" }), actionState: "conflict" });
    expect(libraryRecord(edited, version("v2", "h2"), []).actionState).toBe("conflict");
  });

  it.each([
    ["an update time", { updatedAt: "2027-01-01T00:00:00Z" }, false],
    ["the library path", { libraryPath: "/lib/.spaces/w1/pdf" }, false],
    ["a deployment's health", { deployments: [deployment("/home/u/.claude/skills/pdf", { healthStatus: "link_broken" })] }, true],
    ["the latest cloud hash", { attribution: attribution({ latestCloudHash: "h9" }) }, true],
    ["the tags", { tags: ["pdf"] }, true],
    ["the description", { description: "Reads PDF files" }, true],
    ["a second deployment", { deployments: [deployment("/home/u/.claude/skills/pdf"), deployment("/p/.agents/skills/pdf")] }, true],
    ["a deployment's mode", { deployments: [deployment("/home/u/.claude/skills/pdf", { mode: "copy" })] }, true],
  ])("a change of %s makes the views differ: %s", (_, change, changed) => {
    expect(sameLibraryViews([view(change)], [view()])).toBe(!changed);
  });
});

describe("sameLibraryViews", () => {
  it("compares whole lists view by view, in order", () => {
    const other = view({ id: "lib-2", slug: "tidy" });
    expect(sameLibraryViews([view(), other], [view(), view({ id: "lib-2", slug: "tidy" })])).toBe(true);
    expect(sameLibraryViews([view(), other], [other, view()])).toBe(false);
    expect(sameLibraryViews([view(), other], [view()])).toBe(false);
    expect(sameLibraryViews([], [])).toBe(true);
  });
});

describe("useDeviceSkillRecords", () => {
  it("starts from local records, then lists the library records first", async () => {
    const { result } = renderHook(() => useDeviceSkillRecords(input()));
    expect(result.current.records.map((record) => record.source)).toEqual(["local", "local"]);
    await flush();
    expect(result.current.records.map((record) => record.skill.id)).toEqual(["library:lib-1", "global::other"]);
    expect(useLibraryStore.getState().libraryViews).toEqual([view()]);
    expect(bridge.callsOf("list_library_skills")).toEqual([
      { refreshStatus: true, ownerUserId: null, visibleWorkspaceIds: null, compact: true },
    ]);
  });

  it("reports a newer cloud version and shows the library's answer to it in the same refresh", async () => {
    let listed = 0;
    bridge.on("list_library_skills", () =>
      listed++ === 0
        ? [view({ attribution: attribution(), actionState: "idle" })]
        : [view({ attribution: attribution({ latestCloudVersion: "v2", latestCloudHash: "h2" }), actionState: "can_update" })],
    );
    const latest = new Map([["cs-1", version("v2", "h2")]]);
    const { result } = renderHook(() => useDeviceSkillRecords(input({ ownerUserId: "u1", latestVersionsByCloudSkillId: latest })));
    await flush();
    expect(bridge.callsOf("observe_library_cloud_versions")).toEqual([
      { observations: [{ cloudSkillId: "cs-1", latestVersion: "v2", latestHash: "h2" }] },
    ]);
    expect(result.current.records[0]).toMatchObject({ actionState: "can_update", latestVersion: { id: "v2" } });
  });

  it("keeps every record object while the library and the scan stay the same", async () => {
    const { result } = renderHook(() => useDeviceSkillRecords(input()));
    await flush();
    const shown = result.current.records;
    act(() => useLibraryStore.getState().setLibraryViews([view({ updatedAt: "2027-01-01T00:00:00Z" })]));
    await flush();
    expect(bridge.callsOf("list_library_skills")).toHaveLength(1);
    await act(() => result.current.refresh({ silent: true }));
    expect(bridge.callsOf("list_library_skills")).toHaveLength(2);
    expect(result.current.records).toBe(shown);

    bridge.on("list_library_skills", () => [view({ title: "PDF tools" })]);
    await act(() => result.current.refresh());
    expect(result.current.records[0]).not.toBe(shown[0]);
    expect(result.current.records[1]).toBe(shown[1]);
  });

  it("shows the library another listing put in the store without listing again", async () => {
    const { result } = renderHook(() => useDeviceSkillRecords(input()));
    await flush();
    act(() => useLibraryStore.getState().setLibraryViews([view({ title: "PDF tools" })]));
    await flush();
    expect(result.current.records[0].skill.name).toBe("PDF tools");
    expect(bridge.callsOf("list_library_skills")).toHaveLength(1);
  });

  it("joins, when it starts, the library listing the window is running", async () => {
    let answer!: (views: LibrarySkillView[]) => void;
    bridge.on("list_library_skills", () => new Promise((resolve) => (answer = resolve)));
    const storeListing = useLibraryStore.getState().refreshLibraryViews(null);
    const { result } = renderHook(() => useDeviceSkillRecords(input()));
    await flush();
    expect(result.current.loading).toBe(true);
    await act(async () => {
      answer([view({ title: "PDF tools" })]);
      await storeListing;
    });
    await flush();
    expect(result.current).toMatchObject({ loading: false, error: null });
    expect(result.current.records[0].skill.name).toBe("PDF tools");
    expect(bridge.callsOf("list_library_skills")).toHaveLength(1);
  });

  it("opens on the library the store holds without listing when a later listing is coming, and lists when none is held", async () => {
    useLibraryStore.getState().setLibraryViews([view({ title: "PDF tools" })]);
    const held = renderHook(() => useDeviceSkillRecords(input({ listOnOpen: false })));
    await flush();
    expect(held.result.current).toMatchObject({ loading: false, error: null });
    expect(held.result.current.records.map((record) => record.skill.name)).toEqual(["PDF tools", "global::other"]);
    expect(bridge.callsOf("list_library_skills")).toHaveLength(0);
    // The scan's listing answering later still reaches the records.
    act(() => useLibraryStore.getState().setLibraryViews([view({ title: "PDF kit" })]));
    await flush();
    expect(held.result.current.records[0].skill.name).toBe("PDF kit");
    held.unmount();

    useLibraryStore.setState(initialLibrary, true);
    const empty = renderHook(() => useDeviceSkillRecords(input({ listOnOpen: false })));
    await flush();
    expect(bridge.callsOf("list_library_skills")).toHaveLength(1);
    expect(empty.result.current.records[0].skill.id).toBe("library:lib-1");
  });

  // A scan settles: it may have changed the library, so the listing after
  // it is one of its own.
  const scanSettled = () => {
    bridge.on("scan_agents", () => ({ skills: [], agents: [], issues: [] }));
    return act(async () => {
      await invoke("scan_agents", { sources: [] });
    });
  };

  it("drops the record of a vanished skill when a later listing answered before its own", async () => {
    const answers: ((views: LibrarySkillView[]) => void)[] = [];
    bridge.on("list_library_skills", () => new Promise((resolve) => answers.push(resolve)));
    const { result, rerender } = renderHook(({ skills }) => useDeviceSkillRecords(input({ skills })), {
      initialProps: { skills: [unrelatedScan, deployedScan] },
    });
    await act(async () => answers[0]([view()]));
    await flush();
    const ids = () => result.current.records.map((record) => record.skill.id);
    expect(ids()).toEqual(["library:lib-1", "global::other"]);
    // A rescan without the unrelated skill; the scan's listing answers first.
    rerender({ skills: [deployedScan] });
    await scanSettled();
    let storeListing!: Promise<void>;
    act(() => {
      storeListing = useLibraryStore.getState().refreshLibraryViews(null);
    });
    await act(async () => {
      answers[2]([view()]);
      await storeListing;
    });
    await act(async () => answers[1]([view()]));
    await flush();
    expect(ids()).toEqual(["library:lib-1"]);
  });

  it("never replaces a later listing's answer with an earlier one", async () => {
    const answers: ((views: LibrarySkillView[]) => void)[] = [];
    bridge.on("list_library_skills", () => new Promise((resolve) => answers.push(resolve)));
    const { result } = renderHook(() => useDeviceSkillRecords(input()));
    await flush();
    await scanSettled();
    let storeListing!: Promise<void>;
    act(() => {
      storeListing = useLibraryStore.getState().refreshLibraryViews(null);
    });
    await act(async () => {
      answers[1]([view({ title: "later" })]);
      await storeListing;
    });
    await flush();
    expect(result.current.records[0].skill.name).toBe("later");
    await act(async () => answers[0]([view({ title: "earlier" })]));
    await flush();
    expect(result.current.records[0].skill.name).toBe("later");
    expect(useLibraryStore.getState().libraryViews[0].title).toBe("later");
    expect(bridge.callsOf("list_library_skills")).toHaveLength(2);
  });

  it.each([
    ["its message", "database is locked", "database is locked"],
    ["a fixed text without one", "", "Unable to load Skill status"],
  ])("keeps the records shown when the listing fails, with %s", async (_, failure, message) => {
    const { result } = renderHook(() => useDeviceSkillRecords(input()));
    await flush();
    const shown = result.current.records;
    bridge.on("list_library_skills", () => {
      throw failure;
    });
    await act(() => result.current.refresh());
    expect(result.current).toMatchObject({ records: shown, error: message, loading: false });
  });
});

describe("useCloudCatalog", () => {
  const skill = (id: string, workspaceId: string) => ({ id, workspaceId, name: id, icon: null }) as CloudSkill;
  const item = (id: string, workspaceId: string): SkillCatalogItem => ({
    skill: skill(id, workspaceId),
    latestVersion: version(`${id}-v`, "h"),
    installations: [],
  });

  it("is empty and not ready without an account, fetching nothing", async () => {
    const fetched: string[] = [];
    setWorkspaceCatalogFetcher(async (_, id) => {
      fetched.push(id);
      return [];
    });
    const { result } = renderHook(() => useCloudCatalog(null, [{ id: "w1" }]));
    await flush();
    expect(result.current).toMatchObject({ cloudSkills: [], reconciliationReady: false });
    expect(result.current.latestVersionsByCloudSkillId.size).toBe(0);
    expect(fetched).toEqual([]);
  });

  it("merges every space's catalogue and is ready only when every fetch succeeded", async () => {
    let failW2 = true;
    setWorkspaceCatalogFetcher(async (_, id) => {
      if (id === "w2" && failW2) throw new Error("offline");
      return [item(`${id}-a`, id)];
    });
    const { result } = renderHook(() => useCloudCatalog("u1", [{ id: "w2" }, { id: "w1" }]));
    await flush();
    expect(result.current.cloudSkills.map((s) => s.id)).toEqual(["w1-a"]);
    expect(result.current.reconciliationReady).toBe(false);
    failW2 = false;
    await act(() => result.current.refresh());
    expect(result.current.cloudSkills.map((s) => s.id)).toEqual(["w1-a", "w2-a"]);
    expect(result.current.latestVersionsByCloudSkillId.get("w2-a")?.id).toBe("w2-a-v");
    expect(result.current.reconciliationReady).toBe(true);
    act(() => result.current.updateCloudSkillIcon("w1-a", "blob:1"));
    act(() => result.current.upsertCloudSkill(skill("w1-b", "w1")));
    expect(result.current.cloudSkills.map((s) => [s.id, s.icon])).toEqual([["w1-a", "blob:1"], ["w2-a", null], ["w1-b", null]]);
  });

  it("names the spaces whose catalogue the service answers with 404, never one it could not reach", async () => {
    setWorkspaceCatalogFetcher(async (_, id) => {
      if (id === "gone") throw new ApiError("该空间你已没有权限，或已被删除", { status: 404, code: "NOT_FOUND", requestId: "r1" });
      if (id === "away") throw new CloudError("network", "offline");
      return [item(`${id}-a`, id)];
    });
    const { result } = renderHook(() => useCloudCatalog("u1", [{ id: "gone" }, { id: "away" }, { id: "w1" }]));
    await flush();
    expect([...result.current.lostWorkspaceIds]).toEqual(["gone"]);
    expect(result.current.reconciliationReady).toBe(false);
  });

  it("never shows another account's catalogue", async () => {
    setWorkspaceCatalogFetcher(async (owner, id) => [item(`${owner}-${id}`, id)]);
    const view = renderHook(({ owner }) => useCloudCatalog(owner, [{ id: "w1" }]), { initialProps: { owner: "u1" } });
    await flush();
    expect(view.result.current.cloudSkills.map((s) => s.id)).toEqual(["u1-w1"]);
    setWorkspaceCatalogFetcher(() => new Promise(() => undefined));
    view.rerender({ owner: "u2" });
    expect(view.result.current.cloudSkills).toEqual([]);
    expect(view.result.current.reconciliationReady).toBe(false);
  });
});

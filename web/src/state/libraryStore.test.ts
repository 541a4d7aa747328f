import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { LibrarySkillView } from "../bridge/map";
import type { SkillEntry } from "../bridge/map/scan";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { sameScanEntries, useLibraryStore, visibleWorkspaceIds } from "./libraryStore";

const initial = useLibraryStore.getState();
let bridge: FakeBridge;

const entry = (path: string, fields: Partial<SkillEntry> = {}): SkillEntry => ({
  name: "s",
  path,
  slug: null,
  icon: null,
  agentToolType: null,
  contentHash: null,
  directoryHash: null,
  version: null,
  description: null,
  source: "tool_installed",
  projectRoot: null,
  createdAt: null,
  modifiedAt: null,
  ...fields,
});

// Lets every queued promise step run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  useLibraryStore.setState(initial, true);
  bridge = installFakeBridge({ save_skill_scan_state: () => null });
});
afterEach(() => {
  bridge.remove();
  vi.useRealTimers();
});

describe("scan state", () => {
  it("gives new paths the current time, keeps earlier first-seen times and saves after the load", async () => {
    bridge.on("get_skill_scan_state", () => ({ firstSeen: { "/a": 100 }, lastScanPaths: ["/a", "/gone"] }));
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(5000);
    const store = useLibraryStore.getState();
    expect(await store.ensureScanMeta()).toBe(true);
    store.applyScanResult([entry("/a"), entry("/b")], null);
    await settle();
    expect(useLibraryStore.getState()).toMatchObject({
      skillFirstSeen: { "/a": 100, "/b": 5000 },
      lastScanSkillPaths: ["/a", "/b"],
      lastScanOwnerUserId: null,
    });
    const held = useLibraryStore.getState().skillFirstSeen;
    vi.setSystemTime(9000);
    useLibraryStore.getState().applyScanResult([entry("/b")], "user-1");
    useLibraryStore.getState().applyScanResult([entry("/a"), entry("/b")], "user-1");
    await useLibraryStore.getState().scanMetaSave;
    expect(useLibraryStore.getState().skillFirstSeen).toBe(held);
    expect(bridge.callsOf("save_skill_scan_state")).toEqual([
      { firstSeen: { "/a": 100, "/b": 5000 }, lastScanPaths: ["/a", "/b"] },
      // Each save sends what the store holds when it runs.
      { firstSeen: { "/a": 100, "/b": 5000 }, lastScanPaths: ["/a", "/b"] },
      { firstSeen: { "/a": 100, "/b": 5000 }, lastScanPaths: ["/a", "/b"] },
    ]);
  });

  it("saves nothing until a load succeeded, then keeps the stored times", async () => {
    let fail = true;
    bridge.on("get_skill_scan_state", () => {
      if (fail) throw "database is locked";
      return { firstSeen: { "/a": 100 }, lastScanPaths: ["/a"] };
    });
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(5000);
    expect(await useLibraryStore.getState().ensureScanMeta()).toBe(false);
    useLibraryStore.getState().applyScanResult([entry("/a"), entry("/b")], null);
    await settle();
    expect(bridge.callsOf("save_skill_scan_state")).toEqual([]);

    fail = false;
    expect(await useLibraryStore.getState().ensureScanMeta()).toBe(true);
    await useLibraryStore.getState().scanMetaSave;
    expect(bridge.callsOf("save_skill_scan_state")).toEqual([
      { firstSeen: { "/a": 100, "/b": 5000 }, lastScanPaths: ["/a", "/b"] },
    ]);
  });

  it("shares one load while it runs and keeps it once it succeeded", async () => {
    const answer = deferred<unknown>();
    bridge.on("get_skill_scan_state", () => answer.promise);
    const store = useLibraryStore.getState();
    const first = store.ensureScanMeta();
    expect(store.ensureScanMeta()).toBe(first);
    answer.resolve({ firstSeen: {}, lastScanPaths: [] });
    await first;
    expect(useLibraryStore.getState().ensureScanMeta()).toBe(first);
    expect(bridge.callsOf("get_skill_scan_state")).toHaveLength(1);
  });

  it("runs saves one after another, a failed one not blocking the next", async () => {
    const answers = [deferred<null>(), deferred<null>()];
    let call = 0;
    bridge.on("get_skill_scan_state", () => ({ firstSeen: {}, lastScanPaths: [] }));
    bridge.on("save_skill_scan_state", () => answers[call++].promise);
    await useLibraryStore.getState().ensureScanMeta();
    useLibraryStore.getState().applyScanResult([entry("/a")], null);
    useLibraryStore.getState().applyScanResult([entry("/b")], null);
    await settle();
    expect(bridge.callsOf("save_skill_scan_state")).toHaveLength(1);
    answers[0].reject("disk full");
    answers[1].resolve(null);
    await useLibraryStore.getState().scanMetaSave;
    expect(bridge.callsOf("save_skill_scan_state")).toHaveLength(2);
  });
});

describe("refreshLibraryViews", () => {
  const view = (id: string) => ({ id }) as LibrarySkillView;

  it("applies only the newest answer and keeps the views on failure", async () => {
    const answers: ReturnType<typeof deferred<LibrarySkillView[]>>[] = [];
    bridge.on("list_library_skills", () => {
      const answer = deferred<LibrarySkillView[]>();
      answers.push(answer);
      return answer.promise;
    });
    const store = useLibraryStore.getState();
    const older = store.refreshLibraryViews(null);
    const newer = store.refreshLibraryViews(null);
    answers[1].resolve([view("new")]);
    answers[0].resolve([view("old")]);
    await Promise.all([older, newer]);
    expect(useLibraryStore.getState().libraryViews.map((shown) => shown.id)).toEqual(["new"]);

    const failed = store.refreshLibraryViews("user-1");
    answers[2].reject("database is locked");
    await failed;
    expect(useLibraryStore.getState().libraryViews.map((shown) => shown.id)).toEqual(["new"]);
    expect(bridge.callsOf("list_library_skills")[2]).toEqual({
      refreshStatus: true,
      ownerUserId: "user-1",
      visibleWorkspaceIds: null,
      compact: true,
    });
  });
});

describe("visibleWorkspaceIds", () => {
  const held = { ownerUserId: "u1", workspaces: [{ id: "w1" }, { id: "w2" }] };
  it.each([
    ["no owner", null, held, null],
    ["another user's list", "u2", held, null],
    ["an empty list", "u1", { ownerUserId: "u1", workspaces: [] }, null],
    ["the owner's list", "u1", held, ["w1", "w2"]],
  ])("%s", (_, owner, list, expected) => expect(visibleWorkspaceIds(owner, list)).toEqual(expected));
});

describe("sameScanEntries", () => {
  it.each([
    ["absent and empty values alike", [entry("/a", { slug: null })], [entry("/a", { slug: "" })], true],
    ["another description", [entry("/a")], [entry("/a", { description: "new" })], false],
    ["another order", [entry("/a"), entry("/b")], [entry("/b"), entry("/a")], false],
    ["another length", [entry("/a")], [], false],
    ["only times differ", [entry("/a", { modifiedAt: 1 })], [entry("/a", { modifiedAt: 2 })], true],
  ])("%s", (_, a, b, expected) => expect(sameScanEntries(a, b)).toBe(expected));
});

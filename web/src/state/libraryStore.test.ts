import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { LibrarySkillView } from "../bridge/map";
import type { SkillEntry } from "../bridge/map/scan";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { invoke } from "../bridge/core";
import {
  libraryListingInFlight,
  listLibraryViews,
  sameScanEntries,
  sendStoredLibraryListing,
  useLibraryStore,
} from "./libraryStore";
import { forgetHeldCatalogs } from "./catalogCache";
import { firstScreenDrawn, holdUntilFirstScreen } from "./firstScreen";
import { type CloudWorkspace, lostWorkspaceIds, useWorkspaceStore, visibleWorkspaceIds } from "./workspaces";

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
    bridge.on("remove_deployment", () => null);
    const store = useLibraryStore.getState();
    const older = store.refreshLibraryViews(null);
    // A change settles while the first listing runs: the next caller gets a
    // listing of its own.
    await invoke("remove_deployment", { librarySkillId: "e1", deploymentId: "d1" });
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

describe("listLibraryViews", () => {
  const view = (id: string) => ({ id }) as LibrarySkillView;

  it("answers the callers that come while a listing runs with it, unless a change settled since it was sent", async () => {
    const answers: ReturnType<typeof deferred<LibrarySkillView[]>>[] = [];
    bridge.on("list_library_skills", () => {
      const answer = deferred<LibrarySkillView[]>();
      answers.push(answer);
      return answer.promise;
    });
    bridge.on("get_skill_scan_state", () => ({ firstSeen: {}, lastScanPaths: [] }));
    bridge.on("scan_agents", () => ({ skills: [], agents: [], issues: [] }));
    const first = listLibraryViews(null);
    // Reads settling change nothing: the page's callers share one listing.
    await invoke("get_skill_scan_state");
    const joined = [listLibraryViews(null), useLibraryStore.getState().refreshLibraryViews(null)];
    expect(libraryListingInFlight(null)).toBe(first);
    expect(bridge.callsOf("list_library_skills")).toHaveLength(1);
    // Another account's listing is its own.
    const other = listLibraryViews("user-1");
    expect(bridge.callsOf("list_library_skills")).toHaveLength(2);
    // A scan may have adopted links: a caller after it lists again, and so
    // do those coming after it, sharing that listing.
    await invoke("scan_agents", { sources: [] });
    const after = listLibraryViews(null);
    expect(listLibraryViews(null)).toBe(after);
    expect(bridge.callsOf("list_library_skills")).toHaveLength(3);

    const ids = (views: LibrarySkillView[] | null) => views?.map((shown) => shown.id) ?? null;
    answers[2].resolve([view("after")]);
    expect(ids(await after)).toEqual(["after"]);
    answers[0].resolve([view("before")]);
    answers[1].resolve([view("theirs")]);
    expect(await first).toBeNull(); // a later listing's answer is in use
    expect(await other).toBeNull();
    await Promise.all(joined);
    expect(libraryListingInFlight(null)).toBeNull();
  });
});

describe("one refreshing listing per page load", () => {
  const view = (id: string) => ({ id }) as LibrarySkillView;
  const refreshing = () =>
    bridge.callsOf("list_library_skills").filter((args) => (args as { refreshStatus: boolean }).refreshStatus);

  // The calls a load of the window makes, in the order the window makes
  // them: the stored list for the first screen, the Device Skills page's
  // listing and the account's, the start-up reads, then once the first
  // screen painted the scan, the watcher, the database check, and after the
  // scan the scan state's save and the scan's own listing. `scanAnswer` is
  // what the scan answers.
  async function loadWindow(scanAnswer: () => unknown) {
    const answers: ReturnType<typeof deferred<LibrarySkillView[]>>[] = [];
    bridge.on("list_library_skills", (args) => {
      if (!(args as { refreshStatus: boolean }).refreshStatus) return [view("as stored")];
      const answer = deferred<LibrarySkillView[]>();
      answers.push(answer);
      return answer.promise;
    });
    bridge.on("get_skill_scan_state", () => ({ firstSeen: {}, lastScanPaths: [] }));
    bridge.on("scan_agents", scanAnswer);
    bridge.on("configure_scan_watcher", () => 0);
    bridge.on("library_database_state", () => ({ damaged: false, backupsDir: "/b", backup: null }));
    bridge.on("get_runtime_bundle_info", () => ({}));
    const store = useLibraryStore.getState();
    holdUntilFirstScreen();
    const stored = store.showStoredLibraryViews(null);
    const page = listLibraryViews(null);
    const account = store.refreshLibraryViews(null);
    await Promise.all([invoke("get_skill_scan_state"), invoke("get_runtime_bundle_info")]);
    await stored;
    firstScreenDrawn();
    await settle();
    const scan = invoke("scan_agents", { sources: [] }).catch(() => null);
    await Promise.all([invoke("configure_scan_watcher", { sources: [] }), invoke("library_database_state"), scan]);
    await invoke("save_skill_scan_state", { firstSeen: {}, lastScanPaths: [] });
    const afterScan = store.refreshLibraryViews(null);
    await settle();
    return { answers, done: Promise.all([page, account, afterScan]) };
  }

  it("answers every caller of a load with one listing when the scan changed nothing", async () => {
    const { answers, done } = await loadWindow(() => ({ skills: [], agents: [], issues: [], libraryChanged: false }));
    expect(refreshing()).toHaveLength(1);
    answers[0].resolve([view("refreshed")]);
    await done;
    expect(useLibraryStore.getState().libraryViews.map((shown) => shown.id)).toEqual(["refreshed"]);
  });

  it.each([
    ["a scan that changed the library", () => ({ skills: [], agents: [], issues: [], libraryChanged: true })],
    ["a scan that does not say", () => ({ skills: [], agents: [], issues: [] })],
    [
      "a failed scan",
      () => {
        throw new Error("scan failed");
      },
    ],
  ])("lists again after %s", async (_case, scanAnswer) => {
    const { answers, done } = await loadWindow(scanAnswer);
    expect(refreshing()).toHaveLength(2);
    answers[1].resolve([view("after the scan")]);
    answers[0].resolve([view("before the scan")]);
    await done;
    expect(useLibraryStore.getState().libraryViews.map((shown) => shown.id)).toEqual(["after the scan"]);
  });
});

describe("showStoredLibraryViews", () => {
  const view = (id: string) => ({ id }) as LibrarySkillView;

  it("shows the stored library while nothing is shown, never over a refreshed answer", async () => {
    const refreshed = deferred<LibrarySkillView[]>();
    const stored = [deferred<LibrarySkillView[]>(), deferred<LibrarySkillView[]>()];
    let storedCalls = 0;
    bridge.on("list_library_skills", (args) =>
      (args as { refreshStatus: boolean }).refreshStatus ? refreshed.promise : stored[storedCalls++].promise,
    );
    const store = useLibraryStore.getState();
    const refreshing = store.refreshLibraryViews(null);
    const shown = store.showStoredLibraryViews(null);
    stored[0].resolve([view("as stored")]);
    await shown;
    const shownIds = () => useLibraryStore.getState().libraryViews.map((held) => held.id);
    expect(shownIds()).toEqual(["as stored"]);
    refreshed.resolve([view("refreshed")]);
    await refreshing;
    expect(shownIds()).toEqual(["refreshed"]);
    // An answer as stored coming after a refreshed one is not shown.
    useLibraryStore.setState({ libraryViews: [] });
    const late = store.showStoredLibraryViews(null);
    useLibraryStore.setState({ libraryViews: [view("refreshed")] });
    stored[1].resolve([view("stale")]);
    await late;
    expect(shownIds()).toEqual(["refreshed"]);
    expect(bridge.callsOf("list_library_skills").map((args) => (args as { refreshStatus: boolean }).refreshStatus)).toEqual([
      true,
      false,
      false,
    ]);
  });
});

describe("the stored listing sent as the window starts", () => {
  const view = (id: string) => ({ id }) as LibrarySkillView;
  const storedCalls = () =>
    bridge.callsOf("list_library_skills").filter((args) => !(args as { refreshStatus: boolean }).refreshStatus);

  it("answers the first screen of the same account, once; another account's first screen lists for itself", async () => {
    const answers = new Map([
      ["u1", deferred<LibrarySkillView[]>()],
      ["none", deferred<LibrarySkillView[]>()],
    ]);
    bridge.on("list_library_skills", (args) => answers.get((args as { ownerUserId: string | null }).ownerUserId ?? "none")!.promise);
    const shownIds = () => useLibraryStore.getState().libraryViews.map((held) => held.id);
    const store = useLibraryStore.getState();

    sendStoredLibraryListing("u1");
    const shown = store.showStoredLibraryViews("u1");
    answers.get("u1")!.resolve([view("u1's library")]);
    await shown;
    expect(shownIds()).toEqual(["u1's library"]);
    expect(storedCalls()).toHaveLength(1);

    useLibraryStore.setState({ libraryViews: [] });
    sendStoredLibraryListing("u1");
    const other = store.showStoredLibraryViews(null);
    answers.get("none")!.resolve([view("no account's library")]);
    await other;
    expect(shownIds()).toEqual(["no account's library"]);
    expect(storedCalls().map((args) => (args as { ownerUserId: string | null }).ownerUserId)).toEqual(["u1", "u1", null]);
  });
});

describe("visibleWorkspaceIds", () => {
  const held = { ownerUserId: "u1", workspaces: [{ id: "w1" }, { id: "w2" }] as CloudWorkspace[], lostIds: [] };
  it.each([
    ["no owner", null, held, null],
    ["another user's list", "u2", held, null],
    ["an empty list", "u1", { ...held, workspaces: [] }, null],
    ["the owner's list", "u1", held, ["w1", "w2"]],
    ["the owner's list and the spaces it lost", "u1", { ...held, lostIds: ["w3"] }, ["w1", "w2", "w3"]],
  ])("%s", (_, owner, list, expected) => expect(visibleWorkspaceIds(owner, list)).toEqual(expected));

  it("counts a space as lost when a new list drops it, until a list holds it again", () => {
    const space = (id: string) => ({ id }) as CloudWorkspace;
    const [w1, w2, w3] = [space("w1"), space("w2"), space("w3")];
    expect(lostWorkspaceIds([w1, w2, w3], [w1], [], ["w3"])).toEqual(["w2"]);
    expect(lostWorkspaceIds([w1], [w1], ["w2"], [])).toEqual(["w2"]);
    expect(lostWorkspaceIds([w1], [w1, w2], ["w2"], [])).toEqual([]);
    expect(lostWorkspaceIds([], [w1], [], [])).toEqual([]);
  });

  it("keeps a lost space lost across restarts until a list holds it again, and counts one gone while the app was closed", () => {
    const spaces = (...ids: string[]) => ids.map((id) => ({ id }) as CloudWorkspace);
    const store = useWorkspaceStore.getState();
    const restart = () => {
      store.resetWorkspaces();
      store.activateWorkspaceScope("u9");
    };
    try {
      restart();
      store.replaceWorkspaces("u9", spaces("w1", "w2", "w3"));
      store.replaceWorkspaces("u9", spaces("w1", "w3"));
      expect(useWorkspaceStore.getState().lostIds).toEqual(["w2"]);
      restart();
      expect(useWorkspaceStore.getState().lostIds).toEqual(["w2"]);
      // w3 went while the app was closed.
      store.replaceWorkspaces("u9", spaces("w1"));
      expect(visibleWorkspaceIds("u9")).toEqual(["w1", "w2", "w3"]);
      restart();
      store.replaceWorkspaces("u9", spaces("w1", "w2"));
      expect(useWorkspaceStore.getState().lostIds).toEqual(["w3"]);
      restart();
      expect(useWorkspaceStore.getState().lostIds).toEqual(["w3"]);
      // Another account starts with none of them.
      store.activateWorkspaceScope("u8");
      expect(useWorkspaceStore.getState().lostIds).toEqual([]);
    } finally {
      forgetHeldCatalogs();
      store.resetWorkspaces();
    }
  });

  it("adds the spaces the library holds copies of to the lost ones, past those listed, already lost or left here, and keeps them across restarts", () => {
    const spaces = (...ids: string[]) => ids.map((id) => ({ id }) as CloudWorkspace);
    const store = useWorkspaceStore.getState();
    try {
      store.resetWorkspaces();
      store.activateWorkspaceScope("u7");
      // A new data folder: no list held from an earlier start.
      store.replaceWorkspaces("u7", spaces("w1", "w2"));
      store.markDeparted("u7", "w4");
      store.addLostWorkspaceIds("u7", ["w1", "w3", "w4", "w3"]);
      expect(useWorkspaceStore.getState().lostIds).toEqual(["w3"]);
      const before = useWorkspaceStore.getState().lostIds;
      store.addLostWorkspaceIds("u7", ["w3", "w2"]);
      expect(useWorkspaceStore.getState().lostIds).toBe(before);
      // Another account's answer changes nothing.
      store.addLostWorkspaceIds("u6", ["w5"]);
      expect(visibleWorkspaceIds("u7")).toEqual(["w1", "w2", "w3"]);
      store.resetWorkspaces();
      store.activateWorkspaceScope("u7");
      expect(useWorkspaceStore.getState().lostIds).toEqual(["w3"]);
      // Back in a list, it is lost no more.
      store.replaceWorkspaces("u7", spaces("w1", "w2", "w3"));
      expect(useWorkspaceStore.getState().lostIds).toEqual([]);
    } finally {
      forgetHeldCatalogs();
      store.resetWorkspaces();
    }
  });

  it("lists the library with the held and the lost spaces", async () => {
    bridge.on("list_library_skills", () => []);
    const store = useWorkspaceStore.getState();
    store.activateWorkspaceScope("u1");
    store.replaceWorkspaces("u1", [{ id: "w1" }, { id: "w2" }] as CloudWorkspace[]);
    store.replaceWorkspaces("u1", [{ id: "w1" }] as CloudWorkspace[]);
    await useLibraryStore.getState().refreshLibraryViews("u1");
    expect(bridge.callsOf("list_library_skills").at(-1)).toEqual({
      refreshStatus: true,
      ownerUserId: "u1",
      visibleWorkspaceIds: ["w1", "w2"],
      compact: true,
    });
    store.resetWorkspaces();
  });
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

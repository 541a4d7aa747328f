// The workspace list and its actions against the real dev cloud; the 30 s
// refresh runs on fake interval timers and a test clock.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";

import { isApiError } from "../errors/cloudErrors";
import { installCloud } from "../cloud/index";
import * as api from "../cloud/operations/workspaces";
import type { CloudWorkspace } from "../cloud/records";
import { openWindow, type TestWindow } from "../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { installFakeBridge } from "../test/fakeBridge";
import { CallsInFlight } from "../test/callsInFlight";
import { isWebp } from "../shared/processImage";
import { loadWebpEncoderForTests, testPipeline } from "../test/images";
import { uploadAvatar } from "../shared/avatarUpload";
import { createSpace, disbandSpace, joinSpace, saveSpace } from "./teamActions";
import {
  confirmWorkspaceGone,
  isSpaceAccessFailure,
  lostTeamWorkspace,
  normalizeInviteCode,
  startWorkspaceRefresh,
  teamQuotaReached,
  textColor,
  useWorkspaceStore,
  visibleWorkspaceIds,
  WorkspaceLoader,
  WORKSPACE_REFRESH_INTERVAL_MS,
} from "../state/workspaces";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;
let win: TestWindow;
let ann: string;

beforeAll(async () => {
  cloud = await startDevCloud();
  await cloud.admin("POST", "/seed", {
    users: [{ email: "ann@example.com" }, { email: "bob@example.com" }],
    workspaces: [
      { id: "team-b", name: "Bob's team", workspaceType: "team", owner: "bob@example.com", invitation: { code: "AB12CD", role: "member", createdBy: "bob@example.com" } },
      { id: "hidden", name: "Hidden", workspaceType: "team", owner: "bob@example.com" },
    ],
  });
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  ann = (await win.signIn("ann@example.com")).user.id;
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(() => {
  useWorkspaceStore.getState().resetWorkspaces();
  useWorkspaceStore.getState().activateWorkspaceScope(ann);
});
afterEach(() => {
  vi.useRealTimers();
});

const loader = () => {
  const l = new WorkspaceLoader();
  return (selectId?: string | null) => l.load(ann, selectId);
};
const names = () => useWorkspaceStore.getState().workspaces.map((space) => `${space.workspaceType}:${space.name}`);
const current = () => useWorkspaceStore.getState().currentTeamWorkspaceId;

describe("workspaces", () => {
  it("creates a team, joins one by its code, renames and disbands, keeping the list and selection in step", async () => {
    const reload = loader();
    await reload();
    expect(useWorkspaceStore.getState().workspaces[0].workspaceType).toBe("personal");
    expect(current()).toBeNull();

    const team = await createSpace({ name: "  Alpha  ", workspaceType: "team", description: "   " }, reload);
    expect(team).toMatchObject({ name: "Alpha", role: "owner", description: null });
    const created = (await cloud.requests()).filter((r) => r.method === "POST" && r.path === "/v1/workspaces").pop();
    expect(created?.body).toEqual({ name: "Alpha", workspaceType: "team" });
    const circle = await createSpace({ name: "Circle", workspaceType: "creator", description: " readers " }, reload);
    expect(circle.description).toBe("readers");
    expect(current()).toBe(circle.id);

    const joined = await joinSpace(ann, normalizeInviteCode("ab1-2cd"), reload);
    expect(joined.id).toBe("team-b");
    expect(current()).toBe("team-b");
    expect(names().slice(1)).toEqual(["team:Alpha", "creator:Circle", "team:Bob's team"]);
    expect(visibleWorkspaceIds(ann)).toEqual(useWorkspaceStore.getState().workspaces.map((s) => s.id));
    expect(visibleWorkspaceIds("someone-else")).toBeNull();

    await saveSpace(team.id, { name: "Alpha 2", description: "d" }, reload);
    expect(current()).toBe(team.id);
    expect(useWorkspaceStore.getState().workspaces.find((s) => s.id === team.id)).toMatchObject({ name: "Alpha 2", description: "d" });

    // Disbanding the current space selects the first remaining team space.
    await disbandSpace(team.id, reload);
    expect(current()).toBe("team-b");
    await disbandSpace(circle.id, reload);
    expect(names().slice(1)).toEqual(["team:Bob's team"]);
  });

  it("a 404 on a space's path shows the not-visible text; a bad code shows the service's message", async () => {
    const failures = await Promise.all([
      api.updateWorkspace("hidden", { name: "x" }).catch((e: unknown) => e),
      api.deleteWorkspace("no-such-space").catch((e: unknown) => e),
      api.listMembers("hidden").catch((e: unknown) => e),
    ]);
    for (const failure of failures) {
      expect(isApiError(failure) && failure.status).toBe(404);
      expect((failure as Error).message).toBe("该空间你已没有权限，或已被删除");
    }
    const bad = await joinSpace(ann, "ZZZZZZ", loader()).catch((e: unknown) => e);
    expect(isApiError(bad) && bad.status).toBeGreaterThanOrEqual(400);
    expect((bad as Error).message).not.toBe("");
  });

  it("a late answer for an account that signed out is dropped, and only the newest load applies", async () => {
    let release!: (list: CloudWorkspace[]) => void;
    const slow = new WorkspaceLoader(() => new Promise((resolve) => (release = resolve)));
    const pending = slow.load(ann);
    useWorkspaceStore.getState().activateWorkspaceScope(null);
    release(await api.listWorkspaces());
    await pending;
    expect(useWorkspaceStore.getState().workspaces).toEqual([]);

    useWorkspaceStore.getState().activateWorkspaceScope(ann);
    const answers: Array<(list: CloudWorkspace[]) => void> = [];
    const two = new WorkspaceLoader(() => new Promise((resolve) => answers.push(resolve)));
    const first = two.load(ann);
    const second = two.load(ann);
    const list = await api.listWorkspaces();
    answers[1](list);
    await second;
    expect(useWorkspaceStore.getState().loading).toBe(false);
    answers[0]([]);
    await first;
    expect(useWorkspaceStore.getState().workspaces).toEqual(list);
  });

  it("a list asked for before the one shown is dropped, whichever holder asked for it", async () => {
    const before = await api.listWorkspaces();
    const created: CloudWorkspace = { ...before[0], id: "team-new", name: "New team", workspaceType: "team" };
    const after = [...before, created];
    const answers: Array<(list: CloudWorkspace[]) => void> = [];
    const asking = () => new Promise<CloudWorkspace[]>((resolve) => answers.push(resolve));
    // The main window's refresh asks; the space is created; the dialog's
    // holder asks and selects it, and is answered first.
    const older = new WorkspaceLoader(asking).load(ann);
    const newer = new WorkspaceLoader(asking).load(ann, created.id);
    answers[1](after);
    await newer;
    expect(current()).toBe(created.id);
    answers[0](before);
    await older;
    expect(useWorkspaceStore.getState().workspaces).toEqual(after);
    expect(current()).toBe(created.id);
    expect(useWorkspaceStore.getState().lostTeamWorkspace).toBeNull();
    expect(useWorkspaceStore.getState().lostIds).toEqual([]);
  });

  it("refreshes every 30 s and on focus, at most once per 5 s, single flight, failures ignored", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let now = 1_000_000;
    const since = await cloud.lastSeq();
    const gets = async () => (await cloud.requests(since)).filter((r) => r.method === "GET" && r.path === "/v1/workspaces").length;
    // Each wait is for the refreshes started so far to have been taken or
    // dropped, so that the next tick or focus meets none in flight.
    const calls = new CallsInFlight();
    const stop = startWorkspaceRefresh(ann, { now: () => now, list: calls.watch(() => api.listWorkspaces()) });
    // A focus within 5 s of the start is skipped.
    now += 4_000;
    window.dispatchEvent(new Event("focus"));
    expect(calls.count).toBe(0);
    now += 1_000;
    window.dispatchEvent(new Event("focus"));
    await calls.settled();
    expect(await gets()).toBe(1);
    now += 4_999;
    window.dispatchEvent(new Event("focus"));
    expect(calls.count).toBe(1);
    // A space made meanwhile shows after the 30 s tick.
    const made = await api.createWorkspace({ name: "Ticked", workspaceType: "team" });
    now += WORKSPACE_REFRESH_INTERVAL_MS;
    vi.advanceTimersByTime(WORKSPACE_REFRESH_INTERVAL_MS);
    await calls.settled();
    expect(await gets()).toBe(2);
    expect(names()).toContain("team:Ticked");
    await api.deleteWorkspace(made.id);
    // Failures leave the list as it is and never set the error.
    const before = useWorkspaceStore.getState().workspaces;
    await cloud.fault({ method: "GET", path: "/v1/workspaces", status: 503, code: "UNAVAILABLE" });
    now += WORKSPACE_REFRESH_INTERVAL_MS;
    vi.advanceTimersByTime(WORKSPACE_REFRESH_INTERVAL_MS);
    await calls.settled();
    expect(await gets()).toBe(3);
    expect(useWorkspaceStore.getState().workspaces).toBe(before);
    expect(useWorkspaceStore.getState().error).toBeNull();
    // A slow answer: a focus meanwhile starts nothing.
    await cloud.fault({ preset: "slow", method: "GET", path: "/v1/workspaces", delayMs: 600 });
    now += 10_000;
    window.dispatchEvent(new Event("focus"));
    now += 10_000;
    window.dispatchEvent(new Event("focus"));
    expect(calls.count).toBe(4);
    await calls.settled();
    stop();
    now += WORKSPACE_REFRESH_INTERVAL_MS;
    vi.advanceTimersByTime(WORKSPACE_REFRESH_INTERVAL_MS);
    window.dispatchEvent(new Event("focus"));
    expect(calls.count).toBe(4);
    expect(await gets()).toBe(4);
  });

  it("an avatar is uploaded as a WebP blob named by its SHA-256 and a space is created with it", async () => {
    await loadWebpEncoderForTests();
    // jsdom keeps no object URLs.
    URL.createObjectURL ??= vi.fn(() => "blob:tarnix://localhost/avatar");
    // The blob goes through the backend, answered here as it answers.
    const bridge = installFakeBridge();
    onTestFinished(() => bridge.remove());
    const since = await cloud.lastSeq();
    const avatar = await uploadAvatar(new File([new Uint8Array(64)], "a.png", { type: "image/png" }), testPipeline(700, 300));
    const put = (await cloud.requests(since)).find((r) => r.method === "PUT");
    expect(put?.path).toBe(`/v1/blobs/${avatar.hash}`);
    const stored = Buffer.from((put!.body as { base64: string }).base64, "base64");
    expect(isWebp(new Uint8Array(stored))).toBe(true);
    expect(avatar.previewUrl).toMatch(/^blob:/);
    const space = await createSpace({ name: "Pictured", workspaceType: "team", avatarBlobHash: avatar.hash }, loader());
    expect(space.avatarUrl).toMatch(new RegExp(`^/v1/workspaces/${space.id}/avatar`));
    expect((await api.fetchWorkspaceAvatar(space.avatarUrl!)).size).toBe(stored.length);
    await api.deleteWorkspace(space.id);
    // Each failing step says which message and flow report it.
    await expect(uploadAvatar(new File(["x"], "a.gif", { type: "image/gif" }))).rejects.toMatchObject({
      messageKey: "teamSkills.teamAvatarTypeError",
      flow: "avatar-type-check",
    });
    await expect(uploadAvatar(new File(["x"], "a.png", { type: "image/png" }), testPipeline(3000, 10))).rejects.toMatchObject({
      messageKey: "common.imageDimensionsTooLarge",
      flow: "avatar-image-process",
    });
    await cloud.fault({ path: "/v1/blobs/*", status: 500, code: "INTERNAL_ERROR" });
    await expect(uploadAvatar(new File(["x"], "a.png", { type: "image/png" }), testPipeline(5, 5))).rejects.toMatchObject({
      messageKey: "teamSkills.teamAvatarUploadError",
      flow: "avatar-upload",
    });
  });

  it("the team quota blocks only when a limit is set and reached", async () => {
    expect(await teamQuotaReached()).toBe(false);
    await cloud.admin("POST", "/config", { maxFreeCreations: 1 });
    expect(await teamQuotaReached()).toBe(false);
    const space = await api.createWorkspace({ name: "Q", workspaceType: "team" });
    expect(await teamQuotaReached()).toBe(true);
    await api.deleteWorkspace(space.id);
    await cloud.admin("POST", "/config", { maxFreeCreations: 0 });
  });

  it.each([
    ["ab1-2cd", "AB12CD"],
    ["o i l u", "011"],
    ["  x y z 1 2 3 4", "XYZ123"],
    ["a_b_c", "ABC"],
  ])("invite code %j reads as %j", (input, code) => {
    expect(normalizeInviteCode(input)).toBe(code);
  });

  it("text colours follow the 31-multiplier hash", () => {
    expect(textColor("")).toBe(textColor("team"));
    expect(textColor("a")).toBe("hsl(97 62% 52%)");
  });
  it.each([
    // previous list, next list, current, departed -> the space told as lost
    ["the current team space gone", ["p", "t1", "t2"], ["p", "t2"], "t1", [], "t1"],
    ["the current space still there", ["p", "t1"], ["p", "t1"], "t1", [], null],
    ["a space left here", ["p", "t1", "t2"], ["p", "t2"], "t1", ["t1"], null],
    ["another space gone", ["p", "t1", "t2"], ["p", "t1"], "t1", [], null],
    ["no current space", ["p", "t1"], ["p"], null, [], null],
    ["a current id the list never held", ["p"], ["p"], "t9", [], null],
  ] as const)("a new list tells a loss for %s", (_name, before, after, current, departed, lost) => {
    const spaces = (ids: readonly string[]) =>
      ids.map((id) => ({ id, name: `N-${id}`, workspaceType: id === "p" ? "personal" : "team" }) as CloudWorkspace);
    expect(lostTeamWorkspace(spaces(before), spaces(after), current, departed)).toEqual(lost === null ? null : { id: lost, name: `N-${lost}` });
  });

  it("a space the account can no longer see is told once; leaving a space is not news", async () => {
    const mine = await api.createWorkspace({ name: "Mine", workspaceType: "team" });
    const list = () => api.listWorkspaces();
    const store = useWorkspaceStore.getState;
    store().replaceWorkspaces(ann, await list());
    store().selectTeamWorkspace(ann, mine.id);
    const refused = await api.listMembers("hidden").catch((error: unknown) => error);
    expect(isSpaceAccessFailure(refused)).toBe(true);
    expect(isSpaceAccessFailure(await api.joinByCode("ZZZZZZ").catch((error: unknown) => error))).toBe(false);

    await api.deleteWorkspace(mine.id);
    expect(await confirmWorkspaceGone(ann, mine.id, list)).toBe(true);
    expect([store().lostTeamWorkspace, store().currentTeamWorkspaceId]).toEqual([{ id: mine.id, name: "Mine" }, null]);
    // While it is being told, no other space takes the page; then the next one does.
    store().replaceWorkspaces(ann, await list());
    expect(store().currentTeamWorkspaceId).toBeNull();
    store().dismissLostTeamWorkspace(ann);
    expect(store().lostTeamWorkspace).toBeNull();
    const next = store().currentTeamWorkspaceId;
    store().replaceWorkspaces(ann, await list());
    expect([store().lostTeamWorkspace, store().currentTeamWorkspaceId]).toEqual([null, next]);

    // Disbanding through the actions is the account's own doing: nothing to tell.
    const own = await api.createWorkspace({ name: "Own", workspaceType: "team" });
    const reload = loader();
    await reload(own.id);
    await disbandSpace(own.id, reload);
    expect(store().lostTeamWorkspace).toBeNull();
  });
});

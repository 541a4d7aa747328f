// The space catalogue cache, the sync engine, the uninstall reports and the
// install links against the real dev cloud; the backend's commands answer
// through the recording bridge, and the pass timers run on fake timers.

import { act, cleanup, renderHook } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { LibrarySkillView } from "../bridge/map";
import { installCloud } from "../cloud/index";
import { openWindow } from "../test/cloudWindow";
import { useAuthStore } from "../state/authStore";
import { currentDeviceName, registerDevice } from "../state/cloudDevice";
import { recordCloudVersions, startCloudVersionFetch } from "../state/cloudVersions";
import { useLibraryStore } from "../state/libraryStore";
import { cloudVersionObservations, useCloudCatalog } from "../device/records";
import { setWorkspaceCatalogFetcher } from "../state/workspaceCatalog";
import { getCatalog } from "../cloud/operations/skills";
import { catalogItemsOf } from "../state/cloudRecords";
import { startDevCloud, TokenFile, type DevCloud, type RecordedRequest } from "../test/devCloud";
import { libraryView } from "../test/deviceRecords";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import {
  CATALOG_PREFETCH_DELAY_MS,
  cachedSpaceCatalog,
  catalogueRequestTiming,
  clearSpaceCatalogCache,
  cancelSpaceCatalogPrefetch,
  fetchSpaceCatalog,
  scheduleSpaceCatalogPrefetch,
  setSpaceCatalogFetcher,
  useSpaceSkills,
} from "../state/catalogCache";
import {
  CLEANUP_QUEUE_KEY,
  enqueueUninstallReport,
  readCleanupQueue,
  retryInstallationCleanup,
  type CleanupEntry,
} from "./cleanupQueue";
import { CloudSyncEngine, SYNC_FOCUS_SPACING_MS, SYNC_PASS_INTERVAL_MS } from "./engine";
import { createInstallPrompt, uninstallAndReport, uninstallReportsSettled } from "./uninstallReports";
import { cleanSkillNameForShare } from "../skills/trials/availability";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

interface SeededSkill {
  id: string;
  slug: string;
  workspaceId: string;
  latestVersionId: string;
  versions: { id: string; versionNo: string; contentHash: string }[];
}

let cloud: DevCloud;
let ann: string;
let personal: string;
let alpha: SeededSkill;
let beta: SeededSkill;
let bridge: FakeBridge;
let views: LibrarySkillView[];
let accessToken: string;

const skillMd = (name: string, body: string) => `---\nname: ${name}\ndescription: ${body}\n---\n${body}\n`;

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { id: string; personalWorkspaceId: string }[]; skills: SeededSkill[] }>(
    "POST",
    "/seed",
    {
      users: [{ email: "ann@example.com" }],
      workspaces: [{ id: "team-x", name: "Team X", workspaceType: "team", owner: "ann@example.com" }],
      skills: [
        {
          workspace: "personal:ann@example.com",
          name: "Alpha",
          slug: "alpha",
          versions: [
            { versionNo: "1.0.0", files: [{ path: "SKILL.md", text: skillMd("alpha", "one") }] },
            { versionNo: "1.1.0", files: [{ path: "SKILL.md", text: skillMd("alpha", "two") }] },
          ],
        },
        {
          workspace: "team-x",
          name: "Beta",
          slug: "beta",
          versions: [{ versionNo: "2.0.0", files: [{ path: "SKILL.md", text: skillMd("beta", "b") }] }],
        },
      ],
    },
  );
  ann = seeded.users[0].id;
  personal = seeded.users[0].personalWorkspaceId;
  [alpha, beta] = seeded.skills;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  const session = await win.signIn("ann@example.com");
  accessToken = session.accessToken;
  useAuthStore.setState({ session: { ...session, user: session.user } as never });
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});

// A new version of a cloud skill holding one SKILL.md, made through the
// service's own upload: answers its id.
async function pushVersion(skill: SeededSkill, versionNo: string, text: string): Promise<string> {
  const data = new TextEncoder().encode(text);
  const hex = async (bytes: Uint8Array<ArrayBuffer>) =>
    [...new Uint8Array(await crypto.subtle.digest("SHA-256", bytes))].map((b) => b.toString(16).padStart(2, "0")).join("");
  const blobHash = await hex(data);
  const auth = { Authorization: `Bearer ${accessToken}` };
  const put = await fetch(`${cloud.base}/v1/blobs/${blobHash}`, { method: "PUT", headers: { ...auth, "Content-Type": "application/octet-stream" }, body: data });
  expect(put.ok).toBe(true);
  const path = new TextEncoder().encode("SKILL.md");
  const size = new Uint8Array(8);
  new DataView(size.buffer).setBigUint64(0, BigInt(data.length), true);
  const entry = new Uint8Array([...path, 0, ...new TextEncoder().encode(blobHash), 0, ...size]);
  const contentHash = await hex(entry);
  const current = (await cloud.call("GET", `/v1/workspaces/${skill.workspaceId}/skills/${skill.id}`, undefined, accessToken)).body as { latestVersionId: string };
  const created = await cloud.call(
    "POST",
    `/v1/workspaces/${skill.workspaceId}/skills/${skill.id}/versions`,
    {
      baseVersionId: current.latestVersionId,
      contentHash,
      manifest: { rootPath: skill.slug, contentHash, totalSize: data.length, files: [{ path: "SKILL.md", blobHash, size: data.length, mime: "text/markdown", executable: false }] },
      deviceId: null,
      versionNo,
      releaseNotes: null,
    },
    accessToken,
  );
  expect(created.status).toBeLessThan(300);
  return (created.body as { id: string }).id;
}

// A library entity attributed to a cloud skill, recording the version it
// last observed there.
function attributedView(skill: SeededSkill, observedVersion: string, observedHash: string): LibrarySkillView {
  return libraryView(skill.slug, {
    description: "",
    contentHash: observedHash,
    attribution: {
      librarySkillId: `lib-${skill.slug}`,
      ownerUserId: ann,
      cloudSkillId: skill.id,
      workspaceId: skill.workspaceId,
      workspaceType: skill.workspaceId === "team-x" ? "team" : "personal",
      baseVersion: observedVersion,
      baseHash: observedHash,
      latestCloudVersion: observedVersion,
      latestCloudHash: observedHash,
    },
    attributionWorkspaceIds: [skill.workspaceId],
    actionState: "idle",
    listingSyncState: "synced",
    source: skill.workspaceId === "team-x" ? "team" : "personal",
    libraryPath: `/lib/${skill.slug}`,
    createdAtMs: 1,
    modifiedAtMs: 1,
  });
}

// The backend as the engine meets it: observing a version moves the view's
// latest version and turns an unchanged entity to "can_update".
function installBackend(initial: LibrarySkillView[]) {
  views = initial;
  bridge = installFakeBridge({
    list_library_skills: () => views,
    reconcile_deployment_intents: () => ({ restored: 0, skipped: 0, satisfied: 0, refused: 0 }),
    refresh_library_identity_index: () => null,
    observe_library_cloud_versions: (args) => {
      const { observations } = args as { observations: { cloudSkillId: string; latestVersion: string; latestHash: string }[] };
      views = views.map((view) => {
        const seen = observations.find((o) => o.cloudSkillId === view.attribution?.cloudSkillId);
        if (!seen || !view.attribution) return view;
        return {
          ...view,
          actionState: "can_update",
          attribution: { ...view.attribution, latestCloudVersion: seen.latestVersion, latestCloudHash: seen.latestHash },
        };
      });
      return null;
    },
    "plugin:clipboard-manager|write_text": () => null,
    uninstall_skills: (args) => (args as { paths: string[] }).paths,
  });
}

const requestsSince = async (seq: number, match: (r: RecordedRequest) => boolean) =>
  (await cloud.requests(seq)).filter(match);
const observed = () => bridge.callsOf("observe_library_cloud_versions") as { observations: { cloudSkillId: string }[] }[];

beforeEach(() => {
  installBackend([]);
  useLibraryStore.setState({ libraryViews: [] });
  localStorage.removeItem(CLEANUP_QUEUE_KEY);
  clearSpaceCatalogCache();
});
afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  await cloud.clearFaults();
  bridge.remove();
});

describe("space catalogue cache", () => {
  const catalogRequests = (seq: number) =>
    requestsSince(seq, (r) => r.method === "GET" && r.path === `/v1/workspaces/${personal}/skill-catalog`);

  it("prefetches only for a pointer that rests, and the page opened meanwhile joins that one fetch", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const seq = await cloud.lastSeq();
    scheduleSpaceCatalogPrefetch(ann, personal);
    vi.advanceTimersByTime(CATALOG_PREFETCH_DELAY_MS - 1);
    cancelSpaceCatalogPrefetch(ann, personal);
    vi.advanceTimersByTime(10 * CATALOG_PREFETCH_DELAY_MS);
    expect(await catalogRequests(seq)).toHaveLength(0);

    scheduleSpaceCatalogPrefetch(ann, personal);
    scheduleSpaceCatalogPrefetch(ann, personal);
    vi.advanceTimersByTime(CATALOG_PREFETCH_DELAY_MS);
    const page = renderHook(() => useSpaceSkills(ann, personal));
    await vi.waitFor(() => expect(page.result.current.loading).toBe(false), { timeout: 20_000 });
    expect(page.result.current.records.map((item) => item.skill.slug)).toEqual(["alpha"]);
    expect(page.result.current.records[0].latestVersion?.versionNo).toBe("1.1.0");
    expect(await catalogRequests(seq)).toHaveLength(1);

    // Opened again, the page shows the kept catalogue on its first render.
    const again = renderHook(() => useSpaceSkills(ann, personal));
    expect(again.result.current.records.map((item) => item.skill.slug)).toEqual(["alpha"]);
  });

  it.each([
    ["its own text", "目录暂不可用", "目录暂不可用"],
    [
      "a general text in place of one that echoes the request's credentials",
      "请求 GET /v1/x?access_token=at-123 Authorization: Bearer at-123 refreshToken=rt-456 无效",
      "云端服务暂时无法完成请求，请稍后重试。",
    ],
  ])("shows the service's failure (%s) and keeps the kept items", async (_name, message, shown) => {
    const page = renderHook(() => useSpaceSkills(ann, personal));
    await vi.waitFor(() => expect(page.result.current.records).toHaveLength(1), { timeout: 20_000 });
    await cloud.fault({ method: "GET", path: `/v1/workspaces/${personal}/skill-catalog`, status: 500, code: "INTERNAL", message });
    await act(() => page.result.current.refresh());
    expect(page.result.current.error).toBe(shown);
    expect(page.result.current.records).toHaveLength(1);
  });

  it("ties each fetched list to the times of the request that fetched it, and a kept one to none", async () => {
    const answers: ((items: never[]) => void)[] = [];
    setSpaceCatalogFetcher(() => new Promise((resolve) => answers.push(resolve)));
    try {
      clearSpaceCatalogCache();
      const page = renderHook(() => useSpaceSkills(ann, personal));
      const firstSent = performance.now();
      expect(answers).toHaveLength(1);
      // A later request is sent before the first one's answer arrives.
      const later = act(() => page.result.current.refresh());
      const laterSent = performance.now();
      const first = [] as never[];
      await act(async () => answers[0](first));
      const firstAnswered = performance.now();
      const second = [] as never[];
      answers[answers.length - 1](second);
      await later;
      const firstTiming = catalogueRequestTiming(first)!;
      const secondTiming = catalogueRequestTiming(second)!;
      expect(firstTiming.requestedAt).toBeLessThanOrEqual(firstSent);
      expect(firstTiming.answeredAt).toBeGreaterThanOrEqual(firstTiming.requestedAt);
      expect(firstTiming.answeredAt).toBeLessThanOrEqual(firstAnswered);
      expect(secondTiming.answeredAt).toBeGreaterThanOrEqual(firstTiming.answeredAt);
      expect(secondTiming.requestedAt).toBeLessThanOrEqual(laterSent);
      expect(catalogueRequestTiming([])).toBeUndefined();
    } finally {
      setSpaceCatalogFetcher(null);
    }
  });

  it("a refresh sends a fetch of its own while an older one runs, whose later answer keeps nothing", async () => {
    const answers: ((items: never[]) => void)[] = [];
    setSpaceCatalogFetcher(() => new Promise((resolve) => answers.push(resolve)));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      clearSpaceCatalogCache();
      // The pointer rests on the space and the page opens before the
      // prefetch is due: the page's fetch is the only one.
      scheduleSpaceCatalogPrefetch(ann, personal);
      const page = renderHook(() => useSpaceSkills(ann, personal));
      vi.advanceTimersByTime(CATALOG_PREFETCH_DELAY_MS);
      expect(answers).toHaveLength(1);
      await act(async () => answers[0]([] as never[]));
      // A fetch sent before a colleague's change, still on its way.
      void fetchSpaceCatalog(ann, personal);
      expect(answers).toHaveLength(2);
      const refreshed = act(() => page.result.current.refresh());
      expect(answers).toHaveLength(3);
      const newer = [] as never[];
      const older = [] as never[];
      answers[2](newer);
      await refreshed;
      await act(async () => answers[1](older));
      expect(page.result.current.records).toBe(newer);
      expect(cachedSpaceCatalog(ann, personal)).toBe(newer);
    } finally {
      setSpaceCatalogFetcher(null);
    }
  });

  it("a load is stopped once every page waiting for it has gone", async () => {
    const signals: AbortSignal[] = [];
    setSpaceCatalogFetcher((_workspaceId, signal) => {
      signals.push(signal!);
      return new Promise(() => undefined);
    });
    try {
      clearSpaceCatalogCache();
      const first = renderHook(() => useSpaceSkills(ann, personal));
      const second = renderHook(() => useSpaceSkills(ann, personal));
      expect(signals).toHaveLength(1);
      first.unmount();
      expect(signals[0].aborted).toBe(false);
      second.unmount();
      expect(signals[0].aborted).toBe(true);
    } finally {
      setSpaceCatalogFetcher(null);
    }
  });
});

describe("sync engine", () => {
  const alphaOld = () => alpha.versions[0];

  it("keeps the spaces that answered usable when one fails, and fetches the failed one on the next pass", async () => {
    installBackend([attributedView(alpha, alphaOld().id, alphaOld().contentHash), attributedView(beta, "gone", "gone")]);
    await useLibraryStore.getState().refreshLibraryViews(ann);
    await cloud.fault({ method: "GET", path: "/v1/workspaces/team-x/skills/sync-index", status: 503, code: "UNAVAILABLE" });
    const engine = new CloudSyncEngine();
    await engine.setScope(ann, ["team-x", personal]);
    const first = engine.syncIndex();
    expect(first.ready).toBe(false);
    expect([...first.loadedWorkspaceIds]).toEqual([personal]);
    expect(first.items.map((item) => item.slug)).toEqual(["alpha"]);
    // The personal space's newer version is told to the backend at once,
    // and the listing that follows carries its action state.
    await vi.waitFor(() => expect(useLibraryStore.getState().libraryViews[0].actionState).toBe("can_update"));
    expect(observed().flatMap((call) => call.observations.map((o) => o.cloudSkillId))).toEqual([alpha.id]);
    expect(bridge.callsOf("refresh_library_identity_index")).toEqual([{ ownerUserId: ann }]);

    expect(await engine.runPass()).toBe(true);
    const second = engine.syncIndex();
    expect(second.ready).toBe(true);
    expect(second.items.map((item) => `${item.workspaceId}:${item.slug}`).sort()).toEqual([`${personal}:alpha`, "team-x:beta"]);
    await vi.waitFor(() => expect(observed().flatMap((call) => call.observations.map((o) => o.cloudSkillId))).toEqual([alpha.id, beta.id]));
    engine.dispose();
  });

  it("keeps a page's catalogue fetched before a newer version from taking that version's observation back", async () => {
    const [older, newer] = alpha.versions;
    const catalogue = startCloudVersionFetch();
    installBackend([attributedView(alpha, older.id, older.contentHash)]);
    await useLibraryStore.getState().refreshLibraryViews(ann);
    const engine = new CloudSyncEngine();
    await engine.setScope(ann, [personal]);
    await vi.waitFor(() => expect(useLibraryStore.getState().libraryViews[0].attribution?.latestCloudVersion).toBe(newer.id));
    // The page's catalogue, asked before the pass, answers the older version.
    const answered = new Map([[alpha.id, { ...older, skillId: alpha.id, createdAt: "" }]]);
    recordCloudVersions(catalogue, [[alpha.id, older]]);
    expect(cloudVersionObservations(useLibraryStore.getState().libraryViews, answered)).toEqual([]);
    engine.dispose();
  });

  it("never becomes usable without spaces, and observes nothing the library already recorded", async () => {
    const latest = alpha.versions[1];
    installBackend([attributedView(alpha, latest.id, latest.contentHash)]);
    await useLibraryStore.getState().refreshLibraryViews(ann);
    const engine = new CloudSyncEngine();
    await engine.setScope(ann, []);
    expect(engine.syncIndex().ready).toBe(false);
    await engine.setScope(ann, [personal]);
    expect(engine.syncIndex().ready).toBe(true);
    await engine.observe();
    expect(observed()).toEqual([]);
    expect(bridge.callsOf("reconcile_deployment_intents")).toEqual([{ ownerUserId: ann }]);
    engine.dispose();
  });

  it("passes every 15 minutes while visible and on focus only 5 minutes after the last pass", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let clock = 1_000_000;
    let hidden = false;
    const engine = new CloudSyncEngine({ now: () => clock, isHidden: () => hidden });
    await engine.setScope(ann, [personal]);
    const passes = vi.spyOn(engine, "runPass");
    const focusAfter = async (ms: number) => {
      clock += ms;
      window.dispatchEvent(new Event("focus"));
      await Promise.all(passes.mock.results.map((r) => r.value));
    };
    await focusAfter(4 * 60_000);
    expect(passes).toHaveBeenCalledTimes(0);
    await focusAfter(2 * 60_000);
    expect(passes).toHaveBeenCalledTimes(1);
    await focusAfter(SYNC_FOCUS_SPACING_MS - 1);
    expect(passes).toHaveBeenCalledTimes(1);

    hidden = true;
    vi.advanceTimersByTime(SYNC_PASS_INTERVAL_MS);
    await focusAfter(SYNC_FOCUS_SPACING_MS);
    expect(passes).toHaveBeenCalledTimes(1);
    hidden = false;
    vi.advanceTimersByTime(SYNC_PASS_INTERVAL_MS);
    expect(passes).toHaveBeenCalledTimes(2);
    await Promise.all(passes.mock.results.map((r) => r.value));

    // Signed out, nothing is left running.
    await engine.setScope(null, []);
    vi.advanceTimersByTime(SYNC_PASS_INTERVAL_MS);
    await focusAfter(SYNC_PASS_INTERVAL_MS);
    expect(passes).toHaveBeenCalledTimes(2);
    engine.dispose();
  });

  it("makes a page's catalogue current when a pass learns of a newer version", async () => {
    setWorkspaceCatalogFetcher((_owner, id) => getCatalog(id).then(catalogItemsOf));
    const catalogue = renderHook(() => useCloudCatalog(ann, [{ id: personal }]));
    await vi.waitFor(() => expect(catalogue.result.current.reconciliationReady).toBe(true), { timeout: 20_000 });
    const known = catalogue.result.current.latestVersionsByCloudSkillId.get(alpha.id)!;
    const engine = new CloudSyncEngine();
    await engine.setScope(ann, [personal]);
    const pushed = await pushVersion(alpha, "1.2.0", skillMd("alpha", "three"));
    expect(pushed).not.toBe(known.id);
    await engine.runPass();
    await vi.waitFor(() => expect(catalogue.result.current.latestVersionsByCloudSkillId.get(alpha.id)?.id).toBe(pushed), {
      timeout: 20_000,
    });
    engine.dispose();
    setWorkspaceCatalogFetcher(null);
  });
});

describe("uninstall reports", () => {
  const uninstallPath = (skill: SeededSkill) => `/v1/workspaces/${skill.workspaceId}/skills/${skill.id}/installations/uninstall`;

  const refused = [{ method: "POST", path: "", status: 503, code: "UNAVAILABLE", always: true }];
  const unreachable = [
    { method: "POST", path: "/v1/devices/register", drop: true, always: true },
    { method: "POST", path: "", drop: true, always: true },
  ];
  it.each([
    ["refuses the reports", refused],
    ["cannot be reached at all", unreachable],
  ])("queues the reports of an uninstall while the service %s, and a later retry delivers them", async (_name, faults) => {
    // This device as its installations were made: registered under the account.
    const deviceId = await registerDevice(currentDeviceName());
    for (const fault of faults) await cloud.fault({ ...fault, path: fault.path || uninstallPath(alpha) });
    const removed = await uninstallAndReport({
      paths: ["/home/u/.claude/skills/alpha", "/home/u/.codex/skills/alpha"],
      workspaceId: personal,
      cloudSkillId: alpha.id,
      installations: [
        { instanceId: "claude-code:default", localPath: "/home/u/.claude/skills/alpha" },
        { instanceId: "codex:default", localPath: "/home/u/.codex/skills/alpha" },
      ],
    });
    expect(removed).toEqual(["/home/u/.claude/skills/alpha", "/home/u/.codex/skills/alpha"]);
    await uninstallReportsSettled();
    expect(readCleanupQueue().map((entry) => [entry.instanceId, entry.deviceId, entry.ownerUserId, entry.attempts])).toEqual([
      ["claude-code:default", deviceId, ann, 0],
      ["codex:default", deviceId, ann, 0],
    ]);

    await cloud.clearFaults();
    const seq = await cloud.lastSeq();
    await retryInstallationCleanup(ann, [personal]);
    expect(readCleanupQueue()).toEqual([]);
    expect(localStorage.getItem(CLEANUP_QUEUE_KEY)).toBeNull();
    const sent = await requestsSince(seq, (r) => r.path === uninstallPath(alpha));
    expect(sent.map((r) => [(r.body as { instanceId: string }).instanceId, (r.body as { deviceId: string }).deviceId])).toEqual([
      ["claude-code:default", deviceId],
      ["codex:default", deviceId],
    ]);
  });

  it("sends only the account's own reports of its spaces, and drops a report after five failed retries", async () => {
    const entry = (fields: Partial<CleanupEntry>): CleanupEntry => ({
      workspaceId: personal,
      skillId: alpha.id,
      deviceId: "dev-1",
      instanceId: "claude-code:default",
      localPath: "/p",
      ownerUserId: ann,
      attempts: 0,
      ...fields,
    });
    localStorage.setItem(
      CLEANUP_QUEUE_KEY,
      JSON.stringify([
        entry({ ownerUserId: "someone-else", localPath: "/other" }),
        entry({ workspaceId: "left-space", localPath: "/left" }),
        entry({ localPath: "/mine", attempts: 3 }),
        { workspaceId: personal, skillId: alpha.id },
      ]),
    );
    await cloud.fault({ method: "POST", path: uninstallPath(alpha), status: 503, code: "UNAVAILABLE", always: true });
    const seq = await cloud.lastSeq();
    await retryInstallationCleanup(ann, [personal]);
    expect(readCleanupQueue().map((e) => [e.localPath, e.attempts])).toEqual([
      ["/other", 0],
      ["/left", 0],
      ["/mine", 4],
    ]);
    await retryInstallationCleanup(ann, [personal]);
    expect(readCleanupQueue().map((e) => e.localPath)).toEqual(["/other", "/left"]);
    expect((await requestsSince(seq, (r) => r.method === "POST")).map((r) => (r.body as { localPath: string }).localPath)).toEqual([
      "/mine",
      "/mine",
    ]);
    // Queuing the same report twice keeps one.
    enqueueUninstallReport(entry({ workspaceId: "left-space", localPath: "/left" }));
    expect(readCleanupQueue()).toHaveLength(2);
  });
});

describe("install links", () => {
  it.each([
    ["Tab\tand 🚀 rocket", "Tab and rocket"],
    ["「报告」生成器（v2）·beta!", "「报告」生成器（v2）·beta"],
    ["x".repeat(60), "x".repeat(40)],
    ["  a\u0085b  ", "a b"],
  ])("cleans %j for the share text", (name, cleaned) => {
    expect(cleanSkillNameForShare(name)).toBe(cleaned);
  });

  it("copies the share text with the service's link, and names the stage that failed", async () => {
    const request = { workspaceId: personal, cloudSkillId: alpha.id, versionId: alpha.latestVersionId, name: "Alpha\t🚀" };
    expect(await createInstallPrompt(request)).toEqual({ ok: true });
    const [copied] = bridge.callsOf("plugin:clipboard-manager|write_text") as { text: string }[];
    const [line, url] = copied.text.split("\n");
    expect(line).toBe("Brevandor 技能「Alpha」安装链接（复制给 AI 助手即可安装）：");
    expect(url).toMatch(/^https?:\/\/.+\/v1\/install\/.+/);

    bridge.on("plugin:clipboard-manager|write_text", () => {
      throw new Error("denied");
    });
    expect(await createInstallPrompt(request)).toMatchObject({ ok: false, stage: "copy" });
    await cloud.fault({ method: "POST", path: "/v1/install-prompts", status: 500, code: "INTERNAL" });
    expect(await createInstallPrompt(request)).toMatchObject({ ok: false, stage: "create" });
  });
});

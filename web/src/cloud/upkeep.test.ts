// What waits for the service, against the real dev cloud: a revoke that
// could not reach the service stays kept and goes once the service answers
// again, and a cloud skill a cut upload left empty is deleted then; both
// are forgotten once the service has answered for them.

import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { REVOKE_RETRY_FIRST_MS, RevokeQueue, type RevokeStore } from "./revokeQueue";
import { SkillCleanupQueue, type CleanupStore, type PendingSkillCleanup } from "./skillCleanup";
import { openWindow, type TestWindow } from "../test/cloudWindow";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;
let emails = 0;
const email = () => `upkeep${++emails}@example.com`;

beforeAll(async () => {
  cloud = await startDevCloud([0, 0]);
});
afterEach(async () => {
  await cloud.clearFaults();
});
afterAll(async () => {
  await cloud?.stop();
});

// A window on the second port only, so that the first keeps the admin calls
// while the second is down.
const windowOnSecondPort = () => openWindow(cloud, new TokenFile(), { bases: [cloud.bases[1]], config: { requestTimeoutMs: 2_000 } });
const portDown = () => cloud.fault({ portDown: cloud.ports[1] });

class MemoryRevokes implements RevokeStore {
  tokens: string[] = [];
  async queue(token: string) {
    if (!this.tokens.includes(token)) this.tokens.push(token);
  }
  async load() {
    return [...this.tokens];
  }
  async forget(token: string) {
    this.tokens = this.tokens.filter((kept) => kept !== token);
  }
}

function revokeQueueOf(win: TestWindow, store: RevokeStore): RevokeQueue {
  const queue = new RevokeQueue({
    store: () => store,
    revoke: async (token) => {
      await win.transport.apiRequest("/v1/auth/revoke", { method: "POST", body: JSON.stringify({ refreshToken: token }) }, { autoRefresh: false });
    },
  });
  win.transport.onReachable(() => void queue.flush());
  return queue;
}

const refreshStatus = async (refreshToken: string) => (await cloud.call("POST", "/v1/auth/refresh", { refreshToken })).status;

describe("revokes of signed-out sessions", () => {
  it("a sign-out while the service is unreachable keeps the revoke and sends it with the service's next answer", async () => {
    const win = windowOnSecondPort();
    const session = await win.signIn(email());
    const store = new MemoryRevokes();
    const queue = revokeQueueOf(win, store);
    await portDown();
    win.transport.session.applySession(null);
    await queue.revoke(session.refreshToken);
    expect(store.tokens).toEqual([session.refreshToken]);

    await cloud.clearFaults();
    const seq = await cloud.lastSeq();
    // Any answer of the service, even a refusal, says it is back.
    await win.transport.apiFetch("/v1/workspaces");
    await queue.settled();
    expect((await cloud.requests(seq)).filter((r) => r.path === "/v1/auth/revoke")).toHaveLength(1);
    expect(store.tokens).toEqual([]);
    expect(await refreshStatus(session.refreshToken)).toBe(401);
  });

  it("signed out with nothing else asking the service, a kept revoke tries again on its own, waiting longer each time, and goes once the service is back", async () => {
    const win = windowOnSecondPort();
    const session = await win.signIn(email());
    const store = new MemoryRevokes();
    // The queue's clock: the tries it scheduled, run by hand.
    const waits: number[] = [];
    const due: (() => void)[] = [];
    const queue = new RevokeQueue({
      store: () => store,
      revoke: async (token) => {
        await win.transport.apiRequest("/v1/auth/revoke", { method: "POST", body: JSON.stringify({ refreshToken: token }) }, { autoRefresh: false });
      },
      schedule: (run, ms) => {
        waits.push(ms);
        due.push(run);
      },
    });
    await portDown();
    win.transport.session.applySession(null);
    await queue.revoke(session.refreshToken);
    expect(waits).toEqual([REVOKE_RETRY_FIRST_MS]);
    due.shift()!();
    await queue.settled();
    expect(waits).toEqual([REVOKE_RETRY_FIRST_MS, 2 * REVOKE_RETRY_FIRST_MS]);
    expect(store.tokens).toEqual([session.refreshToken]);

    await cloud.clearFaults();
    const seq = await cloud.lastSeq();
    due.shift()!();
    await queue.settled();
    expect((await cloud.requests(seq)).map((r) => r.path)).toEqual(["/v1/auth/revoke"]);
    expect(store.tokens).toEqual([]);
    expect(due).toEqual([]);
    expect(await refreshStatus(session.refreshToken)).toBe(401);
  });

  it("a revoke the service answers is forgotten, also when it refuses a token it no longer knows", async () => {
    const win = windowOnSecondPort();
    const first = await win.signIn(email());
    const second = await cloud.signIn(email());
    // The first token is spent already: the service refuses its revoke.
    await cloud.call("POST", "/v1/auth/revoke", { refreshToken: first.refreshToken });
    const store = new MemoryRevokes();
    const queue = revokeQueueOf(win, store);
    await queue.revoke(first.refreshToken);
    await queue.revoke(second.refreshToken);
    expect(store.tokens).toEqual([]);
    expect(await refreshStatus(second.refreshToken)).toBe(401);
  });
});

class MemoryCleanups implements CleanupStore {
  entries: PendingSkillCleanup[] = [];
  load() {
    return [...this.entries];
  }
  save(entries: PendingSkillCleanup[]) {
    this.entries = [...entries];
  }
}

describe("skills a cut upload left empty", () => {
  it("wait while an upload holds the queue: a pass under way ends first, and none runs beside the upload", async () => {
    const store = new MemoryCleanups();
    const deleted: string[] = [];
    let answerFirst = () => undefined as void;
    const queue = new SkillCleanupQueue({
      store: () => store,
      userId: () => "u",
      versionCount: (_ws, id) => (id === "a" ? new Promise<number>((resolve) => (answerFirst = () => resolve(0))) : Promise.resolve(0)),
      deleteSkill: async (_ws, id) => void deleted.push(id),
    });
    queue.add({ userId: "u", workspaceId: "w", skillId: "a" });
    queue.add({ userId: "u", workspaceId: "w", skillId: "b" });
    const pass = queue.flush();
    const seen: string[][] = [];
    const upload = queue.hold(async () => {
      seen.push([...deleted]);
      await queue.flush();
      seen.push([...deleted]);
    });
    answerFirst();
    await Promise.all([pass, upload]);
    // The pass finished the skill it was at, stopped for the upload, and the upload ran alone.
    expect(seen).toEqual([["a"], ["a"]]);
    expect(store.entries.map((entry) => entry.skillId)).toEqual(["b"]);
    await queue.flush();
    expect(deleted).toEqual(["a", "b"]);
  });


  it("are deleted once the service answers again, for the account that made them only", async () => {
    const win = windowOnSecondPort();
    const session = await win.signIn(email());
    const workspaces = (await win.transport.apiRequest("/v1/workspaces")) as { id: string; workspaceType: string }[];
    const workspaceId = workspaces.find((ws) => ws.workspaceType === "personal")!.id;
    const made = (await win.transport.apiRequest(`/v1/workspaces/${workspaceId}/skills`, {
      method: "POST",
      body: JSON.stringify({ name: "Cut", slug: `cut-${emails}` }),
    })) as { id: string };
    const store = new MemoryCleanups();
    let user: string | null = session.user.id;
    const queue = new SkillCleanupQueue({
      store: () => store,
      userId: () => user,
      versionCount: async (ws, id) => ((await win.transport.apiRequest(`/v1/workspaces/${ws}/skills/${id}/versions`)) as unknown[]).length,
      deleteSkill: async (ws, id) => {
        await win.transport.apiRequest(`/v1/workspaces/${ws}/skills/${id}`, { method: "DELETE" });
      },
    });
    win.transport.onReachable(() => void queue.flush());
    const mine = { userId: session.user.id, workspaceId, skillId: made.id };
    const another = { userId: "someone-else", workspaceId, skillId: "not-mine" };
    queue.add(mine);
    queue.add(another);

    // Still out of reach: kept.
    await portDown();
    await queue.flush();
    expect(store.entries).toEqual([mine, another]);
    await cloud.clearFaults();
    // Signed out, nothing is tried.
    user = null;
    await win.transport.apiFetch("/v1/workspaces");
    await queue.settled();
    expect(store.entries).toEqual([mine, another]);

    user = session.user.id;
    const seq = await cloud.lastSeq();
    await win.transport.apiRequest("/v1/workspaces");
    await queue.settled();
    const deletes = (await cloud.requests(seq)).filter((r) => r.method === "DELETE").map((r) => r.path);
    expect(deletes).toEqual([`/v1/workspaces/${workspaceId}/skills/${made.id}`]);
    expect(store.entries).toEqual([another]);
    const gone = await cloud.call("GET", `/v1/workspaces/${workspaceId}/skills/${made.id}/versions`, undefined, session.accessToken);
    expect(gone.status).toBe(404);
  });
});

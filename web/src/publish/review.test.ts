// Review watching against the dev cloud's switchable moderation: the waits
// between polls, the decisions, a review that outlasts its polls and is
// decided on a later sync pass, and the account changing under a poll.
// Waits run through the sleep seam, so no test waits on the clock.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { useAuthStore } from "../state/authStore";
import { installCloud } from "../cloud/index";
import { openWindow, type TestWindow } from "../test/cloudWindow";
import { CloudSyncEngine } from "../sync/engine";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { cancelReviewPolls, pollReviewStatus, recheckPendingReviews, setReviewSleepForTests, watchedReviewCount } from "./review";
import { followReviewOwner, stopFollowingReviewOwnerForTests } from "./reviewOwner";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const EMAIL = "reviewed@example.com";

let cloud: DevCloud;
let win: TestWindow;
let workspaceId: string;
let userId: string;
let bridge: FakeBridge;
let waits: number[];
let made = 0;

interface Outcome {
  approved: number;
  rejected: string[][];
  exhausted: number;
}

// A version of a new skill that stays pending for `pendingPolls` review
// polls and then takes `outcome`.
async function pendingVersion(pendingPolls: number, outcome: "approved" | "rejected", labels: string[] = []) {
  made += 1;
  const seeded = await cloud.admin<{ skills: { id: string; versions: { id: string }[] }[] }>("POST", "/seed", {
    skills: [
      {
        workspace: workspaceId,
        name: `Reviewed ${made}`,
        slug: `reviewed-${made}`,
        versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: `# ${made}\n` }], moderationStatus: "pending", pendingPolls, outcome, labels }],
      },
    ],
  });
  const skill = seeded.skills[0];
  return { workspaceId, skillId: skill.id, versionId: skill.versions[0].id };
}

function watch(target: { workspaceId: string; skillId: string; versionId: string }, extra: { retryAfterSeconds?: number; maxAttempts?: number } = {}) {
  const outcome: Outcome = { approved: 0, rejected: [], exhausted: 0 };
  const cancel = pollReviewStatus({
    ...target,
    ...extra,
    onApproved: () => (outcome.approved += 1),
    onRejected: (labels) => outcome.rejected.push(labels),
    onExhausted: () => (outcome.exhausted += 1),
  });
  return { outcome, cancel };
}

const reviewGets = async (from: number) =>
  (await cloud.requests(from)).filter((r) => r.method === "GET" && r.path.endsWith("/review")).length;

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { id: string; personalWorkspaceId: string }[] }>("POST", "/seed", { users: [{ email: EMAIL }] });
  workspaceId = seeded.users[0].personalWorkspaceId;
  userId = seeded.users[0].id;
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  await win.signIn(EMAIL);
});
afterAll(async () => {
  setReviewSleepForTests(null);
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(() => {
  waits = [];
  setReviewSleepForTests(async (ms) => {
    waits.push(ms);
  });
});
afterEach(() => {
  cancelReviewPolls();
  stopFollowingReviewOwnerForTests();
  bridge?.remove();
});

describe("pollReviewStatus", () => {
  it("waits 5 s first, then what the service asks (kept within 3 to 15 s), and reports the approval once", async () => {
    await cloud.admin("POST", "/config", { reviewRetryAfterSeconds: 1 });
    const target = await pendingVersion(3, "approved");
    const from = await cloud.lastSeq();
    const { outcome } = watch(target);
    await vi.waitFor(() => expect(outcome.approved).toBe(1), { timeout: 10_000 });
    expect(waits).toEqual([5000, 3000, 3000, 3000]);
    expect(await reviewGets(from)).toBe(4);
    expect(outcome).toEqual({ approved: 1, rejected: [], exhausted: 0 });
    expect(watchedReviewCount()).toBe(0);

    await cloud.admin("POST", "/config", { reviewRetryAfterSeconds: 60 });
    waits = [];
    const slow = watch(await pendingVersion(1, "approved"), { retryAfterSeconds: 1 });
    await vi.waitFor(() => expect(slow.outcome.approved).toBe(1), { timeout: 10_000 });
    expect(waits).toEqual([3000, 15000]);
    await cloud.admin("POST", "/config", { reviewRetryAfterSeconds: 5 });
  });

  it("hands over the labels of a rejection", async () => {
    const { outcome } = watch(await pendingVersion(1, "rejected", ["political_x", "customized"]));
    await vi.waitFor(() => expect(outcome.rejected).toEqual([["political_x", "customized"]]), { timeout: 10_000 });
    expect(outcome.approved + outcome.exhausted).toBe(0);
  });

  it("keeps a review that outlasts its polls pending until a sync pass finds it decided", async () => {
    const target = await pendingVersion(3, "approved");
    const { outcome } = watch(target, { maxAttempts: 2 });
    await vi.waitFor(() => expect(outcome.exhausted).toBe(1), { timeout: 10_000 });
    expect(outcome.rejected).toEqual([]);
    expect(watchedReviewCount()).toBe(1);

    // The third poll still finds it pending: nothing is reported.
    await recheckPendingReviews();
    expect(outcome).toEqual({ approved: 0, rejected: [], exhausted: 1 });

    // The service decides; the next pass of the sync engine delivers it.
    bridge = installFakeBridge({
      list_library_skills: () => [],
      refresh_library_identity_index: () => null,
      reconcile_deployment_intents: () => ({ restored: 0 }),
      observe_library_cloud_versions: () => null,
    });
    const engine = new CloudSyncEngine();
    await engine.setScope(userId, [workspaceId]);
    await engine.runPass();
    await vi.waitFor(() => expect(outcome.approved).toBe(1), { timeout: 10_000 });
    engine.dispose();
    expect(watchedReviewCount()).toBe(0);
  });

  it("reports a decision once when two checks overlap", async () => {
    const { outcome } = watch(await pendingVersion(2, "approved"), { maxAttempts: 2 });
    await vi.waitFor(() => expect(outcome.exhausted).toBe(1), { timeout: 10_000 });
    // A sync pass's check and another one find the decision at the same time.
    await Promise.all([recheckPendingReviews(), recheckPendingReviews()]);
    expect(outcome).toEqual({ approved: 1, rejected: [], exhausted: 1 });
    expect(watchedReviewCount()).toBe(0);
  });

  it("stops every poll when the signed-in account changes", async () => {
    useAuthStore.setState({ session: { user: { id: userId } } as never });
    followReviewOwner();
    const release: (() => void)[] = [];
    setReviewSleepForTests(() => new Promise<void>((resolve) => release.push(resolve)));
    const running = watch(await pendingVersion(0, "approved"));
    const exhausted = watch(await pendingVersion(5, "approved"), { maxAttempts: 1 });
    await vi.waitFor(() => expect(release.length).toBe(2), { timeout: 10_000 });
    // The second poll's only attempt is let through first: it stays watched.
    release[1]();
    await vi.waitFor(() => expect(exhausted.outcome.exhausted).toBe(1), { timeout: 10_000 });
    expect(watchedReviewCount()).toBe(2);

    const from = await cloud.lastSeq();
    useAuthStore.setState({ session: { user: { id: "someone-else" } } as never });
    expect(watchedReviewCount()).toBe(0);
    release[0]();
    await recheckPendingReviews();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(await reviewGets(from)).toBe(0);
    expect(running.outcome).toEqual({ approved: 0, rejected: [], exhausted: 0 });
    useAuthStore.setState({ session: null });
  });
});

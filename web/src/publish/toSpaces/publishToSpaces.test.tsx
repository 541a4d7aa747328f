// Publishing personal-space skills into team spaces and skill circles against
// the real dev cloud: the target choice, the advance slug check, per-target
// results with only the conflicting spaces asked about, the overwrite that
// re-sends to those alone, review outcomes and failures.

import { act, cleanup, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { useAuthStore } from "../../state/authStore";
import { installCloud } from "../../cloud/index";
import { getCatalog } from "../../cloud/operations/skills";
import { listWorkspaces } from "../../cloud/operations/workspaces";
import type { CloudWorkspace, SkillCatalogItem } from "../../cloud/records";
import { openWindow } from "../../test/cloudWindow";
import PersonalSkillsPage from "../../spaces/PersonalSkillsPage";
import { useWorkspaceStore } from "../../state/workspaces";
import { clearSpaceCatalogCache } from "../../state/catalogCache";
import { startDevCloud, TokenFile, type DevCloud, type SignedIn } from "../../test/devCloud";
import { installFakeBridge } from "../../test/fakeBridge";
import { ToastProvider } from "../../ui/Toast";
import { cancelReviewPolls, recheckPendingReviews, setReviewSleepForTests } from "../review";
import { publishableSkillOf } from "../../spaces/useSpacePublishing";
import { publishTargetsOf, usePublishToSpaces, type PublishableSkill, type PublishTargetKind } from "./usePublishToSpaces";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });
// A loaded machine may take seconds for what the page shows.
const SLOW = { timeout: 10_000 };

const EMAIL = "publisher@example.com";
const OTHER = "someone@example.com";
const file = (text: string) => [{ path: "SKILL.md", text }];
const PERSONAL = ["solo", "clash", "other", "failing", "review-1", "review-2", "review-3", "picked", "paged"];

let cloud: DevCloud;
let session: SignedIn;
let spaces: Record<string, CloudWorkspace>;
let items: Record<string, SkillCatalogItem>;

beforeAll(async () => {
  cloud = await startDevCloud();
  const team = (name: string, extra: object = {}) => ({ name, workspaceType: "team", owner: EMAIL, ...extra });
  await cloud.admin("POST", "/seed", {
    users: [{ email: EMAIL }, { email: OTHER }],
    workspaces: [
      team("Team A"),
      team("Team B"),
      team("Team C"),
      team("Team D"),
      { name: "Watched", workspaceType: "team", owner: OTHER, members: [{ user: EMAIL, role: "viewer" }] },
      { name: "Circle", workspaceType: "creator", owner: EMAIL },
    ],
    skills: [
      ...PERSONAL.map((slug) => ({ workspace: `personal:${EMAIL}`, name: slug, slug, versions: [{ versionNo: "1.0.0", files: file(`# ${slug}\n`) }] })),
    ],
  });
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  session = await win.signIn(EMAIL);
  spaces = Object.fromEntries((await listWorkspaces()).map((space) => [space.name, space]));
  // Team A holds "clash" and "other" with other content, Team B "clash" with the same.
  const held = (workspace: string, slug: string, text: string) => ({
    workspace: spaces[workspace].id,
    name: `${workspace} ${slug}`,
    slug,
    createdBy: EMAIL,
    versions: [{ versionNo: "0.9.0", files: file(text) }],
  });
  await cloud.admin("POST", "/seed", {
    skills: [held("Team A", "clash", "# older clash\n"), held("Team B", "clash", "# clash\n"), held("Team A", "other", "# older other\n"), held("Team A", "paged", "# older paged\n")],
  });
  const personal = spaces[Object.keys(spaces).find((name) => spaces[name].workspaceType === "personal")!].id;
  items = Object.fromEntries((await getCatalog(personal)).map((item) => [item.skill.slug, item]));
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(() => {
  useAuthStore.setState({ session: { ...session, user: session.user } as never });
  setReviewSleepForTests(() => Promise.resolve());
});
afterEach(async () => {
  cleanup();
  cancelReviewPolls();
  setReviewSleepForTests(null);
  useAuthStore.setState({ session: null });
  await cloud.clearFaults();
});

// Every toast shown while the test runs, as "variant: text".
function recordToasts(): string[] {
  const seen: string[] = [];
  const observer = new MutationObserver((changes) => {
    for (const change of changes)
      for (const node of change.addedNodes)
        if (node instanceof HTMLElement && node.classList.contains("ui-toast")) {
          const variant = [...node.classList].find((name) => name.startsWith("ui-toast--"))!.slice("ui-toast--".length);
          seen.push(`${variant}: ${node.querySelector(".ui-toast__message")?.textContent}`);
        }
  });
  observer.observe(document.body, { childList: true, subtree: true });
  return seen;
}

function flow(kind: PublishTargetKind, targets: string[], callbacks: { published?: string[]; resolved?: () => void } = {}) {
  const wrapper = ({ children }: { children: ReactNode }) => <ToastProvider>{children}</ToastProvider>;
  return renderHook(
    () =>
      usePublishToSpaces<SkillCatalogItem, CloudWorkspace>({
        targetKind: kind,
        publishableTargets: targets.map((name) => spaces[name]),
        toPublishableSkill: publishableSkillOf,
        onPublished: (skill) => callbacks.published?.push(skill.workspaceId),
        onReviewResolved: callbacks.resolved,
      }),
    { wrapper },
  );
}

// The publish requests since `seq`, as "space name (overwrite)".
async function publishesSince(seq: number): Promise<string[]> {
  const names = new Map(Object.values(spaces).map((space) => [space.id, space.name]));
  return (await cloud.requests(seq))
    .filter((request) => request.method === "POST" && request.path.endsWith("/publish-from-personal"))
    .map((request) => `${names.get(request.path.split("/")[3])} (${(request.body as { overwrite: boolean }).overwrite})`);
}
const indexReadsSince = async (seq: number) => (await cloud.requests(seq)).filter((request) => request.path.endsWith("/sync-index")).length;

// The versions the service holds for `slug` in a space.
async function versionCount(space: string, slug: string): Promise<number> {
  const state = await cloud.admin<{ skills: Record<string, { id: string; slug: string; workspaceId: string }>; versions: Record<string, { skillId: string }> }>(
    "GET",
    "/state",
  );
  const skill = Object.values(state.skills).find((entry) => entry.slug === slug && entry.workspaceId === spaces[space].id);
  return skill ? Object.values(state.versions).filter((version) => version.skillId === skill.id).length : 0;
}

describe("publishing to team spaces and skill circles", () => {
  it("takes as targets the spaces of the kind where the account writes", () => {
    const names = (kind: PublishTargetKind) => publishTargetsOf(Object.values(spaces), kind).map((space) => space.name);
    expect(names("team")).toEqual(["Team A", "Team B", "Team C", "Team D"]);
    expect(names("circle")).toEqual(["Circle"]);
  });

  it.each([
    { targets: ["Team C"], sent: ["Team C (false)"], chooser: false },
    { targets: ["Team C", "Team D"], sent: [], chooser: true },
    { targets: [], sent: [], chooser: false },
  ])("with targets $targets the record publishes at once or waits for the chooser", async ({ targets, sent, chooser }) => {
    const toasts = recordToasts();
    const seq = await cloud.lastSeq();
    const { result } = flow("team", targets);
    const answer = await act(() => result.current.open(items.solo));
    expect(answer).toBe(targets.length > 0);
    expect(result.current.pendingRecord).toBe(chooser ? items.solo : null);
    expect(await publishesSince(seq)).toEqual(sent);
    expect(toasts).toEqual(sent.length > 0 ? ["success: solo 已发布到团队，安装后落本机。"] : []);
    if (chooser) {
      // Closing forgets the record.
      act(() => result.current.close());
      expect(result.current.pendingRecord).toBeNull();
    }
  });

  it("sends at once to the spaces without a clash and asks only about the one whose same slug holds other content", async () => {
    const toasts = recordToasts();
    const published: string[] = [];
    const seq = await cloud.lastSeq();
    const { result } = flow("team", ["Team A", "Team B", "Team C"], { published });
    act(() => void result.current.open(items.clash));
    let answer: Promise<boolean> = Promise.resolve(true);
    act(() => {
      answer = result.current.confirm([spaces["Team A"], spaces["Team B"], spaces["Team C"]]);
      // Closing the chooser is ignored while it publishes.
      result.current.close();
    });
    // One publish at a time.
    expect(await act(() => result.current.publish([spaces["Team D"]], publishableSkillOf(items.clash), false))).toBe(false);
    expect(await act(() => answer)).toBe(false);

    expect(await indexReadsSince(seq)).toBe(3);
    // Team B holds the same content: no conflict, and its request is sent.
    expect(await publishesSince(seq)).toEqual(["Team B (false)", "Team C (false)"]);
    expect(published.sort()).toEqual([spaces["Team B"].id, spaces["Team C"].id].sort());
    expect(result.current.pendingOverwrite).toEqual({
      targets: [spaces["Team A"]],
      skill: publishableSkillOf(items.clash),
      conflicts: [{ workspaceId: spaces["Team A"].id, workspaceName: "Team A", slug: "clash", name: "Team A clash" }],
    });
    // The chooser stays until the overwrite is settled.
    expect(result.current.pendingRecord).toBe(items.clash);
    expect(toasts).toEqual(["success: clash 已发布到团队，安装后落本机。"]);
    expect([await versionCount("Team A", "clash"), await versionCount("Team B", "clash"), await versionCount("Team C", "clash")]).toEqual([1, 1, 1]);

    const confirmSeq = await cloud.lastSeq();
    expect(await act(() => result.current.confirmOverwrite())).toBe(true);
    expect(await publishesSince(confirmSeq)).toEqual(["Team A (true)"]);
    expect([await versionCount("Team A", "clash"), await versionCount("Team B", "clash"), await versionCount("Team C", "clash")]).toEqual([2, 1, 1]);
    expect(result.current).toMatchObject({ pendingOverwrite: null, pendingRecord: null, busy: false, confirmingOverwrite: false });
  });

  it("never checks a skill without a slug in advance; the service's conflict puts only its own space in the question", async () => {
    const seq = await cloud.lastSeq();
    const { result } = flow("team", ["Team A", "Team C"]);
    const noSlug: PublishableSkill = { ...publishableSkillOf(items.other), slug: null };
    expect(await act(() => result.current.publish([spaces["Team A"], spaces["Team C"]], noSlug, false))).toBe(false);
    expect(await indexReadsSince(seq)).toBe(0);
    expect((await publishesSince(seq)).sort()).toEqual(["Team A (false)", "Team C (false)"]);
    expect(result.current.pendingOverwrite).toEqual({
      targets: [spaces["Team A"]],
      skill: noSlug,
      conflicts: [{ workspaceId: spaces["Team A"].id, workspaceName: "Team A", slug: "", name: "other" }],
    });
    expect(await versionCount("Team C", "other")).toBe(1);

    const confirmSeq = await cloud.lastSeq();
    expect(await act(() => result.current.confirmOverwrite())).toBe(true);
    expect(await publishesSince(confirmSeq)).toEqual(["Team A (true)"]);
    expect([await versionCount("Team A", "other"), await versionCount("Team C", "other")]).toEqual([2, 1]);
  });

  it("reports a failing space while the others publish, and asks nothing", async () => {
    const toasts = recordToasts();
    await cloud.fault({ method: "POST", path: `/v1/workspaces/${spaces["Team D"].id}/skills/publish-from-personal`, status: 403, code: "FORBIDDEN", message: "该空间暂停发布" });
    const { result } = flow("team", ["Team C", "Team D"]);
    expect(await act(() => result.current.publish([spaces["Team D"], spaces["Team C"]], publishableSkillOf(items.failing), false))).toBe(false);
    expect([await versionCount("Team C", "failing"), await versionCount("Team D", "failing")]).toEqual([1, 0]);
    expect(toasts).toEqual(["success: failing 已发布到团队，安装后落本机。", "error: 该空间暂停发布"]);
    expect(result.current).toMatchObject({ pendingOverwrite: null, busy: false });
  });

  it.each([
    { slug: "review-1", kind: "team", space: "Team C", polls: 1, outcome: "approved", toast: "success: review-1 审核通过，已在「Team C」上架。" },
    { slug: "review-2", kind: "circle", space: "Circle", polls: 1, outcome: "rejected", toast: "error: review-2 未通过技能圈「Circle」的内容审核，请联系技能圈管理员查看原因。（疑似涉政内容）" },
    { slug: "review-3", kind: "circle", space: "Circle", polls: 40, outcome: "approved", toast: "info: review-3 在「Circle」仍在审核中，审核有结果后会通知你。" },
  ] as const)("a publish under review ($outcome after $polls polls) shows pending, then its outcome, never the success", async (c) => {
    const toasts = recordToasts();
    const resolved = vi.fn();
    await cloud.fault({ moderation: { pendingPolls: c.polls, outcome: c.outcome, labels: c.outcome === "rejected" ? ["political"] : [] } });
    const { result } = flow(c.kind, [c.space], { resolved });
    expect(await act(() => result.current.open(items[c.slug]))).toBe(true);
    const pending =
      c.kind === "team" ? `info: ${c.slug} 已提交「${c.space}」的内容审核，通过后自动上架。` : `info: ${c.slug} 已提交内容审核，通过后自动上架到技能圈「${c.space}」。`;
    await waitFor(() => expect(toasts).toEqual([pending, c.toast]), SLOW);
    expect(resolved).toHaveBeenCalledTimes(c.outcome === "approved" && c.polls === 1 ? 1 : 0);
    if (c.polls === 40) {
      // Still watched: the next pass finds it decided.
      await act(() => recheckPendingReviews());
      expect(toasts.at(-1)).toBe(`success: ${c.slug} 审核通过，已在技能圈「${c.space}」中上架。`);
      expect(resolved).toHaveBeenCalledTimes(1);
    }
  });

  it("refuses without a signed-in account", async () => {
    useAuthStore.setState({ session: null });
    const seq = await cloud.lastSeq();
    const { result } = flow("team", ["Team C"]);
    expect(await act(() => result.current.publish([spaces["Team C"]], publishableSkillOf(items.picked), false))).toBe(false);
    expect(await publishesSince(seq)).toEqual([]);
  });
});

describe("publishing from the Personal Skills page", () => {
  it("offers both kinds from the card menu and the team from the detail; the chooser opens empty and the question names only the clash", async () => {
    const bridge = installFakeBridge({
      list_library_skills: () => [],
      scan_agents: () => ({ agents: [], skills: [], issues: [] }),
      get_skill_scan_state: () => ({ firstSeen: {}, lastScanPaths: [] }),
      save_skill_scan_state: () => null,
    });
    try {
      clearSpaceCatalogCache();
      const owner = session.user.id;
      useWorkspaceStore.getState().activateWorkspaceScope(owner);
      useWorkspaceStore.getState().replaceWorkspaces(owner, Object.values(spaces));
      const toasts = recordToasts();
      render(
        <ToastProvider>
          <PersonalSkillsPage />
        </ToastProvider>,
      );
      const card = await screen.findByRole("button", { name: "paged" }, SLOW);
      fireEvent.click(within(card).getByRole("button", { name: "更多操作" }));
      const menu = (await screen.findAllByRole("menuitem")).map((item) => item.textContent);
      expect(menu).toEqual(["查看详情", "安装技能", "分享", "发布至团队", "发布到技能圈", "移出个人空间"]);
      fireEvent.click(screen.getByRole("menuitem", { name: "查看详情" }));
      const detail = await waitFor(() => document.querySelector<HTMLElement>(".skill-detail-page") ?? Promise.reject(new Error("no detail")), SLOW);
      fireEvent.click(await within(detail).findByRole("button", { name: "发布至团队" }, SLOW));

      const chooser = await screen.findByRole("dialog", { name: "发布至团队" }, SLOW);
      within(chooser).getByText("你的账号加入了多个团队，请选择要将技能发布到的团队。");
      const boxes = within(chooser).getAllByRole("checkbox") as HTMLInputElement[];
      // The viewer's team is not offered; nothing is chosen.
      expect(boxes.map((box) => box.closest("label")?.querySelector(".agent-target-dialog__label")?.textContent)).toEqual(["Team A", "Team B", "Team C", "Team D"]);
      expect(boxes.map((box) => box.checked)).toEqual([false, false, false, false]);
      fireEvent.click(boxes[0]);
      fireEvent.click(boxes[2]);
      const seq = await cloud.lastSeq();
      fireEvent.click(within(chooser).getByRole("button", { name: "确认发布" }));

      const question = await screen.findByRole("dialog", { name: "目标空间已有同名技能" }, SLOW);
      within(question).getByText("「paged」要发布到的空间「Team A」中已有技能「Team A paged」，内容与当前版本不同。覆盖会向该技能追加一个新版本。");
      expect(await publishesSince(seq)).toEqual(["Team C (false)"]);
      fireEvent.click(within(question).getByRole("button", { name: "覆盖为新版本" }));
      await waitFor(() => expect(screen.queryByRole("dialog", { name: "目标空间已有同名技能" })).toBeNull(), SLOW);
      await waitFor(() => expect(screen.queryByRole("dialog", { name: "发布至团队" })).toBeNull(), SLOW);
      expect(await publishesSince(seq)).toEqual(["Team C (false)", "Team A (true)"]);
      expect(toasts.filter((toast) => toast.includes("已发布到团队"))).toEqual(["success: paged 已发布到团队，安装后落本机。", "success: paged 已发布到团队，安装后落本机。"]);
    } finally {
      bridge.remove();
      useWorkspaceStore.getState().resetWorkspaces();
    }
  });
});

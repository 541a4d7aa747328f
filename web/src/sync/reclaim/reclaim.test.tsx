// Tying the library's space entities back to their cloud skills, against the
// real dev cloud (sync index, version lists); the backend's two reclaim
// commands answer through the recording bridge from a small library model
// that checks each decision as the backend does.

import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { CloudClaimCandidate, CloudClaimConfirmation, CloudReclaimReport, CloudReclaimWorkspace } from "../../bridge/map";
import { installCloud } from "../../cloud/index";
import { LocaleProvider } from "../../i18n";
import type { Locale } from "../../i18n/translate";
import { getSyncIndex, listVersions } from "../../cloud/operations/skills";
import { openWindow } from "../../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { useWorkspaceStore } from "../../state/workspaces";
import { ToastProvider } from "../../ui/Toast";
import type { ReclaimRequest, SyncIndexState } from "../engine";
import { CloudReclaimDialog } from "./CloudReclaimDialog";
import type { ReclaimWorkspaceInfo } from "./cloudReclaim";
import { useCloudReclaim, type CloudReclaimApi } from "./useCloudReclaim";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const EMAIL = "reclaim@example.com";
const TITLE = "关联云端技能";
let cloud: DevCloud;
let owner: string;
let spaces: ReclaimWorkspaceInfo[];
let index: SyncIndexState;
// The cloud skills by slug, with their versions in the service's order.
const skills = new Map<string, { id: string; workspaceId: string; versions: { id: string; versionNo: string | null; contentHash: string }[] }>();
let bridge: FakeBridge;

const md = (slug: string, body: string) => `---\nname: ${slug}\n---\n${body}\n`;

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { id: string; personalWorkspaceId: string }[] }>("POST", "/seed", {
    users: [{ email: EMAIL }],
    workspaces: [{ id: "team-r", name: "Team R", workspaceType: "team", owner: EMAIL }],
    skills: [
      ...["alpha", "gamma", "delta"].map((slug) => ({
        workspace: `personal:${EMAIL}`,
        name: slug,
        slug,
        description: `cloud ${slug}`,
        versions: [
          { versionNo: "1.0.0", files: [{ path: "SKILL.md", text: md(slug, "one") }] },
          { versionNo: "1.1.0", files: [{ path: "SKILL.md", text: md(slug, "two") }] },
        ],
      })),
      { workspace: "team-r", name: "beta", slug: "beta", versions: [{ versionNo: "2.0.0", files: [{ path: "SKILL.md", text: md("beta", "b") }] }] },
    ],
  });
  const personal = seeded.users[0].personalWorkspaceId;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  owner = (await win.signIn(EMAIL)).user.id;
  spaces = [
    { id: personal, name: "我的空间", workspaceType: "personal" },
    { id: "team-r", name: "Team R", workspaceType: "team" },
  ];
  const items = [];
  for (const space of spaces) {
    for (const item of await getSyncIndex(space.id)) {
      items.push({ ...item, workspaceId: space.id });
      const versions = (await listVersions(space.id, item.skillId)).map((v) => ({ id: v.id, versionNo: v.versionNo, contentHash: v.contentHash }));
      skills.set(item.slug, { id: item.skillId, workspaceId: space.id, versions });
    }
  }
  index = { scopeKey: "test", items, loadedWorkspaceIds: new Set(spaces.map((s) => s.id)), ready: true };
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});

interface Entity {
  slug: string;
  hash: string;
  tied?: boolean;
}

// The library as the backend sees it: entities under .spaces/<workspace>/<slug>,
// tied or not. `failing` entities fail their confirmation.
function library(entities: Entity[], extra: { conflicts?: number; errors?: number; failing?: string[]; scanFails?: boolean } = {}) {
  const relPath = (e: Entity) => `.spaces/${skills.get(e.slug)!.workspaceId}/${e.slug}`;
  const byPath = new Map(entities.map((e) => [relPath(e), e]));
  const row = (relPath: string, slug: string, versionId: string, matchKind: "latest" | "confirmed") => ({
    relPath,
    slug,
    workspaceId: skills.get(slug)!.workspaceId,
    cloudSkillId: skills.get(slug)!.id,
    versionId,
    versionNo: null,
    matchKind,
  });
  const empty = (): CloudReclaimReport => ({ claimed: [], createdRecords: 0, needsConfirmation: [], conflicts: [], cloudMissing: [], skippedWorkspaces: [], errors: [] });
  bridge.on("reconcile_library_cloud_claims", (args) => {
    if (extra.scanFails) throw "数据库已锁定";
    const report = empty();
    for (const space of (args as { workspaces: CloudReclaimWorkspace[] }).workspaces) {
      for (const entity of entities) {
        const path = relPath(entity);
        const skill = space.skills.find((s) => s.slug === entity.slug);
        if (entity.tied || !skill || !path.startsWith(`.spaces/${space.workspaceId}/`)) continue;
        if (skill.latestHash === entity.hash) {
          entity.tied = true;
          report.claimed.push(row(path, entity.slug, skill.latestVersionId, "latest"));
          continue;
        }
        report.needsConfirmation.push({
          relPath: path,
          localTitle: `local ${entity.slug}`,
          slug: entity.slug,
          workspaceId: space.workspaceId,
          workspaceType: space.workspaceType,
          cloudSkillId: skill.cloudSkillId,
          cloudSkillName: skill.listing?.name ?? null,
          cloudSlug: skill.slug,
          localHash: entity.hash,
          localUpdatedAt: "2026-01-02T03:04:05Z",
          cloudLatestVersionId: skill.latestVersionId,
          cloudLatestVersionNo: skill.latestVersionNo ?? null,
          cloudLatestHash: skill.latestHash,
          listing: skill.listing ?? null,
        });
      }
    }
    const candidate = report.needsConfirmation[0];
    report.conflicts = Array.from({ length: extra.conflicts ?? 0 }, () => candidate);
    report.errors = Array.from({ length: extra.errors ?? 0 }, (_, i) => ({ relPath: `.spaces/x/broken-${i}`, message: "无法读取目录" }));
    return report;
  });
  bridge.on("confirm_library_cloud_claims", (args) => {
    const report = empty();
    for (const decision of (args as { decisions: CloudClaimConfirmation[] }).decisions) {
      const entity = byPath.get(decision.relPath);
      const listed = (id: string) => decision.versions?.some((v) => v.versionId === id);
      const refused =
        !entity ||
        extra.failing?.includes(entity.slug) ||
        entity.hash !== decision.localHash ||
        (decision.baseVersionId !== decision.latestVersionId && !(listed(decision.baseVersionId) && listed(decision.latestVersionId)));
      if (extra.failing?.includes(entity?.slug ?? "")) {
        // A failure of the library's database, carried whole.
        const message = "技能库正被其他任务占用，请稍后重试。";
        report.errors.push({ relPath: decision.relPath, message, failure: { kind: "conflict", code: "databaseBusy", message, details: {} } });
        continue;
      }
      if (refused) {
        report.errors.push({ relPath: decision.relPath, message: "本地内容已变化" });
        continue;
      }
      entity.tied = true;
      report.claimed.push(row(decision.relPath, entity.slug, decision.baseVersionId, "confirmed"));
    }
    return report;
  });
  return entities;
}

const byNumber = (slug: string) => [...skills.get(slug)!.versions].sort((a, b) => (a.versionNo ?? "").localeCompare(b.versionNo ?? ""));
const latest = (slug: string) => byNumber(slug).at(-1)!;
const oldest = (slug: string) => byNumber(slug)[0];

let shownToasts: string[];
let observer: MutationObserver;
beforeEach(() => {
  bridge = installFakeBridge({ refresh_library_identity_index: () => null, list_library_spaces: () => [] });
  useWorkspaceStore.setState({
    ownerUserId: owner,
    workspaces: spaces.map((s) => ({ ...s, role: "owner", memberCount: 1, updatedAt: null, description: null, avatarUrl: null, isDefault: s.workspaceType === "personal" })),
  });
  shownToasts = [];
  observer = new MutationObserver((records) => {
    for (const record of records)
      for (const node of record.addedNodes)
        if (node instanceof HTMLElement && node.classList.contains("ui-toast")) shownToasts.push(node.textContent ?? "");
  });
  observer.observe(document.body, { childList: true, subtree: true });
});
afterEach(() => {
  observer.disconnect();
  cleanup();
  bridge.remove();
});

// The hook and its dialog as the sync provider renders them.
function mount(locale: Locale = "zh-CN") {
  const refreshed: string[] = [];
  // The version lists asked of the service, by skill id.
  const asked: string[] = [];
  // The spaces marked lost, by call.
  const markedLost: string[][] = [];
  const dependencies = {
    workspaces: () => spaces,
    refreshLibrary: async (id: string) => void refreshed.push(id),
    markLost: (_: string, ids: readonly string[]) => void markedLost.push([...ids]),
    versions: (workspaceId: string, skillId: string) => {
      asked.push(skillId);
      return listVersions(workspaceId, skillId);
    },
  };
  const api: { current: CloudReclaimApi | null } = { current: null };
  function Harness({ account }: { account: string | null }) {
    const reclaim = useCloudReclaim(account, dependencies);
    api.current = reclaim;
    return (
      <CloudReclaimDialog
        candidates={reclaim.candidates}
        conflictCount={reclaim.conflictCount}
        errorCount={reclaim.errorCount}
        busy={reclaim.busy}
        workspaceLabels={reclaim.workspaceLabels}
        onConfirm={reclaim.confirmSelected}
        onCancel={reclaim.dismiss}
      />
    );
  }
  const view = render(
    <LocaleProvider locale={locale}>
      <ToastProvider>
        <Harness account={owner} />
      </ToastProvider>
    </LocaleProvider>,
  );
  // One scan to its end (a pass asks for it even when nothing changed).
  const pass = async (request: Partial<ReclaimRequest> = {}) => {
    const before = api.current!.scansFinished;
    act(() => api.current!.request({ ownerUserId: owner, index, force: true, ...request }));
    await waitFor(() => expect(api.current!.scansFinished).toBe(before + 1));
  };
  const signIn = (account: string | null) =>
    view.rerender(
      <LocaleProvider locale={locale}>
        <ToastProvider>
          <Harness account={account} />
        </ToastProvider>
      </LocaleProvider>,
    );
  const shown = () => api.current!.candidates.map((c: CloudClaimCandidate) => c.cloudSlug);
  return { api, pass, signIn, shown, refreshed, asked, markedLost };
}

const dialog = () => screen.queryByRole("dialog", { name: TITLE });
const successText = (count: number) => `已同步 ${count} 个技能与云端的关联`;

describe("reclaim scan", () => {
  it("ties an entity holding an older cloud version's content by itself and counts it with the backend's claims", async () => {
    library([
      { slug: "alpha", hash: oldest("alpha").contentHash },
      { slug: "beta", hash: latest("beta").contentHash },
      { slug: "gamma", hash: "edited-gamma" },
    ]);
    const { pass, shown, refreshed } = mount();
    await pass();

    const [decision] = bridge.callsOf("confirm_library_cloud_claims") as { decisions: CloudClaimConfirmation[] }[];
    expect(decision.decisions).toHaveLength(1);
    expect(decision.decisions[0]).toMatchObject({
      relPath: `.spaces/${spaces[0].id}/alpha`,
      baseVersionId: oldest("alpha").id,
      baseHash: oldest("alpha").contentHash,
      latestVersionId: latest("alpha").id,
      versions: skills.get("alpha")!.versions.map((v) => ({ versionId: v.id, contentHash: v.contentHash })),
      listing: { version: "1.0.0", description: "cloud alpha" },
      action: "associate",
    });
    expect(shown()).toEqual(["gamma"]);
    // The toast is drawn by its provider, a render after the notice.
    await waitFor(() => expect(shownToasts).toEqual([successText(2)]));
    expect(refreshed).toEqual([owner]);
    expect(bridge.callsOf("refresh_library_identity_index")).toEqual([{ ownerUserId: owner }]);
    const open = dialog()!;
    expect(within(open).getByRole("button", { name: "local gamma" }).textContent).toContain("cloud gamma");
  });

  it("sends the spaces the library holds copies of and the list lacks as lost, marks them so, and counts no copy tied by its claim as synchronised", async () => {
    bridge.on("list_library_spaces", () => [
      { workspaceId: spaces[1].id, workspaceType: "team" },
      { workspaceId: "team-gone", workspaceType: "team" },
      { workspaceId: "team-unbound", workspaceType: null },
    ]);
    bridge.on("reconcile_library_cloud_claims", () => ({
      claimed: [
        { relPath: ".spaces/team-gone/kept", slug: "kept", workspaceId: "team-gone", cloudSkillId: "c-kept", versionId: "v-kept", versionNo: null, matchKind: "kept" },
      ],
      createdRecords: 2,
      needsConfirmation: [],
      conflicts: [],
      cloudMissing: [],
      skippedWorkspaces: [],
      errors: [],
    }));
    const { pass, refreshed, markedLost } = mount();
    await pass();

    const [sent] = bridge.callsOf("reconcile_library_cloud_claims") as { workspaces: CloudReclaimWorkspace[] }[];
    expect(sent.workspaces.map((space) => [space.workspaceId, space.lost ?? false, space.skills.length > 0])).toEqual([
      [spaces[0].id, false, true],
      [spaces[1].id, false, true],
      ["team-gone", true, false],
      ["team-unbound", true, false],
    ]);
    expect(sent.workspaces[3].workspaceType).toBe("team");
    expect(markedLost).toEqual([["team-gone", "team-unbound"]]);
    // The copies are listed again, and the claims kept in line, with no
    // word of a synchronisation with the cloud.
    await waitFor(() => expect(refreshed).toEqual([owner]));
    expect(bridge.callsOf("refresh_library_identity_index")).toEqual([{ ownerUserId: owner }]);
    expect(shownToasts).toEqual([]);
  });

  it("asks for a candidate's versions again only when its content, its skill's latest version or the account changes", async () => {
    const world = library([
      { slug: "alpha", hash: oldest("alpha").contentHash },
      { slug: "gamma", hash: "edited-gamma" },
      { slug: "delta", hash: "edited-delta" },
    ]);
    const { pass, shown, signIn, asked } = mount();
    const id = (slug: string) => skills.get(slug)!.id;
    await pass();
    expect(asked.sort()).toEqual([id("alpha"), id("delta"), id("gamma")].sort());
    expect(shown()).toEqual(["gamma", "delta"]);

    // Still tied to nothing: the next passes answer from what they learnt.
    asked.length = 0;
    await pass();
    await pass();
    expect(asked).toEqual([]);
    expect(shown()).toEqual(["gamma", "delta"]);

    // An entity that lost its tie is looked up again, as is an edited one.
    world[0].tied = false;
    world[1].hash = "edited-gamma-again";
    await pass();
    expect(asked.sort()).toEqual([id("alpha"), id("gamma")].sort());

    // A new latest version in the index asks for that skill's list again.
    asked.length = 0;
    const moved = { ...index, items: index.items.map((item) => (item.slug === "delta" ? { ...item, latestVersionId: "v-newer" } : item)) };
    await pass({ index: moved });
    expect(asked).toEqual([id("delta")]);

    asked.length = 0;
    signIn(null);
    signIn(owner);
    await pass();
    expect(asked.sort()).toEqual([id("delta"), id("gamma")].sort());
  });

  it("drops a scan's answer when the account changed while it ran", async () => {
    library([{ slug: "gamma", hash: "edited-gamma" }]);
    let answer!: (report: unknown) => void;
    const reconcile = new Promise((resolve) => (answer = resolve));
    const { api, signIn, shown } = mount();
    bridge.on("reconcile_library_cloud_claims", () => reconcile);
    act(() => api.current!.request({ ownerUserId: owner, index, force: true }));
    signIn("someone-else");
    answer({ claimed: [], createdRecords: 0, needsConfirmation: [{ relPath: "x", cloudSlug: "gamma", workspaceId: "team-r" }], conflicts: [], cloudMissing: [], skippedWorkspaces: [], errors: [] });
    await act(() => reconcile);
    expect(shown()).toEqual([]);
    expect(dialog()).toBeNull();
  });

  it("shows the same summary once until a scan without conflicts or errors, and reports a failed scan", async () => {
    const world = [{ slug: "beta", hash: latest("beta").contentHash, tied: true }];
    const { pass, api } = mount();
    const summary = "同步完成：1 个关联冲突，0 个处理失败。";
    for (const [counts, toasts] of [
      [{ conflicts: 1 }, [summary]],
      [{ conflicts: 1 }, [summary]],
      [{}, [summary]],
      [{ conflicts: 1 }, [summary, summary]],
      [{ conflicts: 1, errors: 2 }, [summary, summary, "同步完成：1 个关联冲突，2 个处理失败。"]],
    ] as const) {
      library(world, counts);
      await pass();
      await waitFor(() => expect(shownToasts).toEqual(toasts));
    }
    expect(dialog()).toBeNull();

    library(world, { scanFails: true });
    act(() => api.current!.request({ ownerUserId: owner, index, force: true }));
    await waitFor(() => expect(shownToasts.at(-1)).toBe("同步云端关联失败"));
    // The failed key is forgotten: the same index scans again without a pass.
    library(world);
    const calls = bridge.callsOf("reconcile_library_cloud_claims").length;
    act(() => api.current!.request({ ownerUserId: owner, index, force: false }));
    await waitFor(() => expect(bridge.callsOf("reconcile_library_cloud_claims")).toHaveLength(calls + 1));
  });
});

describe("reclaim dialog", () => {
  it("keeps cancelled candidates away until their content changes or the account signs in again", async () => {
    const world = library([
      { slug: "gamma", hash: "edited-gamma" },
      { slug: "delta", hash: "edited-delta" },
    ]);
    const { pass, shown, signIn } = mount();
    await pass();
    expect(shown()).toEqual(["gamma", "delta"]);
    fireEvent.click(within(dialog()!).getByRole("button", { name: "取消" }));
    expect(dialog()).toBeNull();

    await pass();
    expect(shown()).toEqual([]);
    expect(dialog()).toBeNull();

    world[0].hash = "edited-gamma-again";
    await pass();
    expect(shown()).toEqual(["gamma"]);
    fireEvent.click(within(dialog()!).getByRole("button", { name: "取消" }));

    signIn(null);
    signIn(owner);
    await pass();
    expect(shown()).toEqual(["gamma", "delta"]);
  });

  it("ties two of three chosen across two workspace tabs, dismisses the third and keeps the one that failed", async () => {
    library(
      [
        { slug: "gamma", hash: "edited-gamma" },
        { slug: "beta", hash: "edited-beta" },
        { slug: "delta", hash: "edited-delta" },
      ],
      { failing: ["beta"] },
    );
    const { pass, shown } = mount();
    await pass();
    const open = dialog()!;
    expect(within(open).getAllByRole("tab").map((tab) => tab.textContent)).toEqual(["个人空间 (2)", "Team R (1)"]);
    const confirm = within(open).getByRole("button", { name: "关联所选" });
    expect((confirm as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(within(open).getByRole("button", { name: "local gamma" }));
    fireEvent.click(within(open).getByRole("tab", { name: "Team R (1)" }));
    expect(within(open).queryByRole("button", { name: "local gamma" })).toBeNull();
    fireEvent.click(within(open).getByRole("button", { name: "local beta" }));
    expect(within(open).getByRole("button", { name: "local beta" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(confirm);
    await waitFor(() => expect(shown()).toEqual(["beta"]));

    const [{ decisions }] = bridge.callsOf("confirm_library_cloud_claims") as { decisions: CloudClaimConfirmation[] }[];
    expect(decisions.map((d) => [d.cloudSlug, d.baseVersionId === d.latestVersionId, d.versions])).toEqual([
      ["gamma", true, []],
      ["beta", true, []],
    ]);
    expect(decisions[0]).toMatchObject({ baseVersionId: latest("gamma").id, baseHash: latest("gamma").contentHash, listing: { version: "1.1.0" } });
    await waitFor(() => expect(shownToasts).toEqual([successText(1)]));
    expect(within(dialog()!).getAllByRole("tab").map((tab) => tab.textContent)).toEqual(["Team R (1)"]);

    await pass();
    expect(shown()).toEqual(["beta"]);
  });

  it.each([
    ["a coded failure by its code", true, "The skill library is busy with another task. Try again shortly."],
    ["a failure without a code by the caller's words", false, "Could not link with the cloud"],
  ] as const)("reads a confirmation that tied nothing as %s, in the reader's language", async (_name, coded, toast) => {
    const [beta] = library([{ slug: "beta", hash: "edited-beta" }], { failing: coded ? ["beta"] : [] });
    const { pass } = mount("en-US");
    await pass();
    // Without a coded failure, the local content changes after the scan and the backend refuses it.
    if (!coded) beta.hash = "edited-again";
    const open = screen.getByRole("dialog", { name: "Link cloud skills" });
    fireEvent.click(within(open).getByRole("button", { name: "local beta" }));
    fireEvent.click(within(open).getByRole("button", { name: "Link selected" }));
    await waitFor(() => expect(shownToasts).toEqual([toast]));
  });

  it("names the personal space's tab in the reader's language, not by the service's name for it", async () => {
    library([{ slug: "gamma", hash: "edited-gamma" }, { slug: "beta", hash: "edited-beta" }]);
    const { pass } = mount("en-US");
    await pass();
    const open = screen.getByRole("dialog", { name: "Link cloud skills" });
    expect(within(open).getAllByRole("tab").map((tab) => tab.textContent)).toEqual(["Personal space (1)", "Team R (1)"]);
  });
});

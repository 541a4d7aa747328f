// The team space page against the real dev cloud, with the recording bridge
// as the backend: what each role is offered, the tag filter, the update
// badge and removing an installed tool.

import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { useAuthStore } from "../state/authStore";
import { DEVICE_ID_KEY } from "../state/deviceId";
import type { LibrarySkillView } from "../bridge/map";
import { useNavigationStore } from "../chrome/navigation";
import { installCloud } from "../cloud/index";
import { registerDevice } from "../cloud/operations/devices";
import { ackInstallation, createInstallation } from "../cloud/operations/installations";
import { getCatalog } from "../cloud/operations/skills";
import { listMembers as listMembersOf, listWorkspaces } from "../cloud/operations/workspaces";
import { openWindow } from "../test/cloudWindow";
import { useDetectedAgentsStore, useLibraryStore } from "../state/libraryStore";
import { DEFAULT_SETTINGS, useSettingsStore } from "../state/settingsStore";
import { clearSpaceCatalogCache } from "../state/catalogCache";
import { uninstallReportsSettled } from "../sync/uninstallReports";
import { startDevCloud, TokenFile, type DevCloud, type SignedIn } from "../test/devCloud";
import { deployment, libraryView } from "../test/deviceRecords";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ToastProvider } from "../ui/Toast";
import TeamSpacePage from "./TeamSpacePage";
import { teamSpaceRights } from "./teamSpace";
import { startWorkspaceRefresh, useWorkspaceStore, WorkspaceLoader, WORKSPACE_REFRESH_INTERVAL_MS } from "../state/workspaces";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const ME = "team-page@example.com";
const OTHER = "team-owner@example.com";
let cloud: DevCloud;
let session: SignedIn;
let me: string;
let bridge: FakeBridge;

interface Seeded {
  users: { id: string; email: string }[];
  workspaces: { id: string; name: string }[];
  skills: { id: string; slug: string; workspaceId: string; versions: { id: string; contentHash: string }[] }[];
}
let seeded: Seeded;

const version = (slug: string, versionNo = "1.0.0") => ({ versionNo, files: [{ path: "SKILL.md", text: `# ${slug} ${versionNo}\n` }] });
type SeedVersion = ReturnType<typeof version> & { moderationStatus?: string; pendingPolls?: number };
const skill = (workspace: string, name: string, createdBy: string, tags: string[] = [], versions: SeedVersion[] = [version(name)]) => ({
  workspace,
  name,
  slug: name.toLowerCase(),
  createdBy,
  tags,
  versions,
});

beforeAll(async () => {
  cloud = await startDevCloud();
  const space = (id: string, workspaceType: "team" | "creator", role: string | null) => ({
    id,
    name: id,
    workspaceType,
    owner: role === "owner" ? ME : OTHER,
    members: role === "owner" || role === null ? [] : [{ user: ME, role }],
  });
  seeded = await cloud.admin<Seeded>("POST", "/seed", {
    users: [{ email: ME }, { email: OTHER }],
    workspaces: [
      space("team-owned", "team", "owner"),
      space("team-admin", "team", "admin"),
      space("team-member", "team", "member"),
      space("team-viewer", "team", "viewer"),
      space("circle-viewer", "creator", "viewer"),
      space("team-empty", "team", "owner"),
      space("team-lost", "team", "member"),
    ],
    skills: [
      // The owned space: tagged out of taxonomy order, one untagged, one with two versions.
      skill("team-owned", "Dana", OTHER, ["data-analysis"]),
      skill("team-owned", "Bex", OTHER, ["business-operations"]),
      skill("team-owned", "Una", OTHER, [], [version("una", "1.0.0"), version("una", "1.1.0")]),
      skill("team-admin", "Tagged", OTHER, ["data-analysis"]),
      skill("team-member", "Mine", ME),
      skill("team-member", "Theirs", OTHER),
      skill("team-member", "Spare", ME),
      skill("team-viewer", "Viewed", OTHER),
      // Under review: no shareable version yet.
      skill("team-viewer", "Draft", OTHER, [], [{ ...version("draft"), moderationStatus: "pending", pendingPolls: 99 }]),
      skill("circle-viewer", "Circled", OTHER),
      skill("team-lost", "Gone", OTHER),
    ],
  });
  me = seeded.users.find((user) => user.email === ME)!.id;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  session = await win.signIn(ME);

  // Una is installed on this account's device at its first version; Dana's
  // installation has not finished.
  const [una, dana] = ["una", "dana"].map((slug) => seeded.skills.find((entry) => entry.slug === slug)!);
  await registerDevice({ deviceId: "device-1", name: "Desk", os: "linux" });
  const installation = await createInstallation(una.workspaceId, una.id, { deviceId: "device-1", instanceId: "codex:/h", localPath: "/h/skills/una" });
  await ackInstallation(installation, una.versions[0].id, una.versions[0].contentHash);
  await createInstallation(dana.workspaceId, dana.id, { deviceId: "device-1", instanceId: "codex:/h", localPath: "/h/skills/dana" });
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});

async function showSpace(spaceId: string): Promise<void> {
  useAuthStore.setState({ session: { ...session, user: session.user } as never });
  const store = useWorkspaceStore.getState();
  store.activateWorkspaceScope(me);
  store.replaceWorkspaces(me, await listWorkspaces());
  store.selectTeamWorkspace(me, spaceId);
}

beforeEach(() => {
  localStorage.clear();
  clearSpaceCatalogCache();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, scanSources: [] });
  useNavigationStore.setState({ route: { page: "team-skills" } });
  useAuthStore.setState({ session: null });
  useWorkspaceStore.getState().resetWorkspaces();
  useLibraryStore.setState({ libraryViews: [], scannedSkills: [], scanIssues: [], lastScanOwnerUserId: undefined });
  useDetectedAgentsStore.setState({ detectedAgents: [] });
  bridge = installFakeBridge({
    list_library_skills: () => [],
    scan_agents: () => ({ agents: [], skills: [], issues: [] }),
    get_skill_scan_state: () => ({ firstSeen: {}, lastScanPaths: [] }),
    save_skill_scan_state: () => null,
  });
});
afterEach(async () => {
  cleanup();
  bridge.remove();
  await cloud.clearFaults();
});

const page = () =>
  render(
    <ToastProvider>
      <TeamSpacePage />
    </ToastProvider>,
  );
const cardNames = () => [...document.querySelectorAll(".skill-card")].map((card) => card.querySelector(".skill-card__name")?.textContent);
const cardOf = (name: string) => screen.getByRole("button", { name });
const tagChoices = () => within(screen.getByRole("group", { name: "按标签筛选" })).getAllByRole("button").map((b) => b.textContent);

async function menuOf(name: string): Promise<string[]> {
  fireEvent.click(within(cardOf(name)).getByRole("button", { name: "更多操作" }));
  const items = (await screen.findAllByRole("menuitem")).map((item) => item.textContent ?? "");
  fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
  await waitFor(() => expect(screen.queryAllByRole("menuitem")).toHaveLength(0));
  return items;
}

describe("the team space page", () => {
  it("signed out offers the sign-in", () => {
    page();
    screen.getByText("登录后查看团队空间");
    screen.getByText("登录后可以创建团队，或接受邀请进入已有团队。");
    screen.getByRole("button", { name: "立即登录" });
    expect(screen.queryByRole("button", { name: "导入技能" })).toBeNull();
  });

  it.each([
    // role, space, skill, what shows: install, remove, share, trial, edit, import, members, leave
    ["owner", "team-owned", "Bex", [true, true, true, true, true, true, true, false]],
    ["admin", "team-admin", "Tagged", [true, true, true, true, true, true, true, true]],
    ["member, another's skill", "team-member", "Theirs", [true, false, true, true, true, true, false, true]],
    ["member, own skill", "team-member", "Mine", [true, true, true, true, true, true, false, true]],
    ["viewer of a team", "team-viewer", "Viewed", [true, false, true, true, false, false, false, true]],
    ["viewer of a skill circle", "circle-viewer", "Circled", [true, false, false, false, false, false, false, true]],
  ] as const)("as %s the page offers what the role allows", async (_, spaceId, name, expected) => {
    await showSpace(spaceId);
    page();
    const card = await waitFor(() => cardOf(name));
    const items = await menuOf(name);
    const header = document.querySelector<HTMLElement>(".page-header")!;
    fireEvent.click(card);
    const detail = await waitFor(() => {
      const shown = document.querySelector<HTMLElement>(".skill-detail-page");
      if (!shown) throw new Error("no detail yet");
      return shown;
    });
    await within(detail).findByText(name, { selector: ".skill-detail-page__title" });
    const seen = [
      items.includes("安装到其他工具"),
      items.includes("移出空间"),
      items.includes("分享安装链接"),
      card.querySelector(".skill-trial-button") !== null,
      within(detail).queryByRole("button", { name: "编辑信息" }) !== null,
      within(header).queryByRole("button", { name: "导入技能" }) !== null,
      within(header).queryByRole("button", { name: "成员管理" }) !== null,
      within(header).queryByRole("button", { name: "退出空间" }) !== null,
    ];
    expect(seen).toEqual(expected);
    // The menu's order, with what the role leaves out.
    expect(items).toEqual(
      ["查看详情", expected[2] && "分享安装链接", "安装到其他工具", expected[1] && "移出空间"].filter(Boolean),
    );
    // The detail offers share and removal as the card does.
    expect(within(detail).queryByRole("button", { name: "移出空间" }) !== null).toBe(expected[1]);
  });

  it.each([
    ["without a team space", "none", "还没有加入团队"],
    ["with an empty space", "team-empty", "还没上传过技能"],
    ["when the space's skills fail to load", "failing", "空间技能加载失败"],
  ] as const)("%s the body says so", async (_, kind, title) => {
    if (kind === "failing") {
      await cloud.fault({ method: "GET", path: "/v1/workspaces/*/skill-catalog", status: 503, code: "UNAVAILABLE", message: "服务暂不可用", always: true });
    }
    await showSpace(kind === "team-empty" ? "team-empty" : "team-admin");
    if (kind === "none") {
      // An account in no team: the list holds the personal space alone (and keeps doing so).
      await cloud.fault({ method: "GET", path: "/v1/workspaces", status: 503, code: "UNAVAILABLE", message: "服务暂不可用", always: true });
      const store = useWorkspaceStore.getState();
      store.selectTeamWorkspace(me, null);
      store.replaceWorkspaces(me, store.workspaces.filter((space) => space.workspaceType === "personal"));
    }
    page();
    await screen.findByText(title);
    expect(screen.queryByRole("group", { name: "按标签筛选" })).toBeNull();
    if (kind !== "failing") {
      if (kind === "team-empty") expect(screen.queryByRole("alert")).toBeNull();
      return;
    }
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("服务暂不可用");
    // Not the empty space as well.
    expect(screen.queryByText("还没上传过技能")).toBeNull();
    // The retry reloads the list and the space's skills, keeping the space.
    await cloud.clearFaults();
    fireEvent.click(within(alert).getByRole("button", { name: "重试" }));
    await waitFor(() => expect(cardNames()).toEqual(["Tagged"]));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(useWorkspaceStore.getState().currentTeamWorkspaceId).toBe("team-admin");
  });

  it("with the service out of reach before the spaces are known says so, not that there is no team, and its retry loads them", async () => {
    useAuthStore.setState({ session: { ...session, user: session.user } as never });
    useWorkspaceStore.getState().activateWorkspaceScope(me);
    await cloud.fault({ method: "GET", path: "/v1/workspaces", drop: true, always: true });
    await new WorkspaceLoader().load(me).catch(() => undefined);
    page();
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("无法连接云端服务");
    expect(screen.queryByText("还没有加入团队")).toBeNull();
    await cloud.clearFaults();
    fireEvent.click(within(alert).getByRole("button", { name: "重试" }));
    await waitFor(() => expect(cardNames().length).toBeGreaterThan(0));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a colleague's new skill shows through the refresh button, on focus and on the list's cadence", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let offset = 0;
    const realNow = Date.now.bind(Date);
    const clock = vi.spyOn(Date, "now").mockImplementation(() => realNow() + offset);
    try {
      // A space of its own, so that the other tests' spaces keep their skills.
      await cloud.admin("POST", "/seed", {
        workspaces: [{ id: "team-news", name: "team-news", workspaceType: "team", owner: OTHER, members: [{ user: ME, role: "member" }] }],
        skills: [skill("team-news", "First", OTHER)],
      });
      await showSpace("team-news");
      page();
      await waitFor(() => expect(cardNames()).toEqual(["First"]));
      const add = (name: string) => cloud.admin("POST", "/seed", { skills: [skill("team-news", name, OTHER)] });

      await add("Button");
      fireEvent.click(screen.getByRole("button", { name: "刷新空间技能" }));
      await waitFor(() => expect(cardNames()).toContain("Button"));

      await add("Focus");
      // Loads are at least five seconds apart.
      offset += 6_000;
      await act(async () => void window.dispatchEvent(new Event("focus")));
      await waitFor(() => expect(cardNames()).toContain("Focus"));

      await add("Cadence");
      offset += 30_000;
      await act(async () => void vi.advanceTimersByTime(30_000));
      await waitFor(() => expect(cardNames()).toContain("Cadence"));
    } finally {
      clock.mockRestore();
      vi.useRealTimers();
    }
  });

  it("a member removes a skill they created from the space", async () => {
    await showSpace("team-member");
    page();
    await waitFor(() => cardOf("Spare"));
    fireEvent.click(within(cardOf("Spare")).getByRole("button", { name: "更多操作" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "移出空间" }));
    const dialog = await screen.findByRole("dialog", { name: "从团队空间移出" });
    fireEvent.click(within(dialog).getByRole("button", { name: "仅移出空间" }));
    await screen.findByText("已从团队空间移出 1 个技能。");
    await waitFor(() => expect(cardNames()).toEqual(expect.arrayContaining(["Mine", "Theirs"])));
    expect((await getCatalog("team-member")).map((item) => item.skill.name).sort()).toEqual(["Mine", "Theirs"]);
  });

  it("installs through the dialog with the team's texts; its scan shows the scanning notice", async () => {
    await showSpace("team-owned");
    let finishScan = () => undefined as void;
    bridge.on("scan_agents", () => new Promise((resolve) => (finishScan = () => resolve({ agents: [], skills: [], issues: [] }))));
    page();
    await waitFor(() => cardOf("Bex"));
    fireEvent.click(within(cardOf("Bex")).getByRole("button", { name: "更多操作" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "安装到其他工具" }));
    const dialog = await screen.findByRole("dialog", { name: "安装 Bex" });
    within(dialog).getByText("选择要写入的工具及技能目录。");
    within(dialog).getByText("尚未发现可安装的工具技能目录。");
    fireEvent.click(within(dialog).getByRole("button", { name: "扫描工具" }));
    await screen.findByText("全局扫描中");
    finishScan();
    await waitFor(() => expect(screen.queryByText("全局扫描中")).toBeNull());
    expect(bridge.callsOf("scan_agents")).toHaveLength(1);
  });

  it("a skill without a version says why on its card, and sharing it is told as a warning", async () => {
    await showSpace("team-viewer");
    page();
    const draft = await waitFor(() => cardOf("Draft"));
    // Its only version waits for the space's content review.
    await within(draft).findByText("内容审核中，通过后可用");
    expect(draft.querySelector(".skill-trial-button")).toBeNull();
    expect(cardOf("Viewed").querySelector(".skill-trial-button")).not.toBeNull();
    // Nothing to open or install; a viewer may not remove it.
    expect(await menuOf("Draft")).toEqual(["分享安装链接"]);
    fireEvent.click(draft);
    expect(document.querySelector(".skill-detail-page")).toBeNull();
    fireEvent.click(within(cardOf("Draft")).getByRole("button", { name: "更多操作" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "分享安装链接" }));
    const toast = (await screen.findByText("该技能暂无可分享的云端版本，请先上传或提交。")).closest(".ui-toast");
    expect(toast?.className).toContain("ui-toast--warning");
  });

  it("the import button opens the import dialog", async () => {
    await showSpace("team-member");
    page();
    await waitFor(() => cardOf("Mine"));
    fireEvent.click(within(document.querySelector<HTMLElement>(".page-header")!).getByRole("button", { name: "导入技能" }));
    await screen.findByRole("dialog", { name: "导入技能" });
  });

  it("the role rules answer nothing without a space or an account", () => {
    const none = teamSpaceRights(null, me);
    expect([none.importSkills, none.share, none.remove({ createdByUserId: me })]).toEqual([false, false, false]);
    const signedOut = teamSpaceRights({ role: "owner", workspaceType: "team" }, null);
    expect(signedOut.remove({ createdByUserId: null })).toBe(false);
    // A skill with no known creator is removed by managers only.
    expect(teamSpaceRights({ role: "member", workspaceType: "team" }, me).remove({ createdByUserId: null })).toBe(false);
  });

  it("filters by the level-1 tags in taxonomy order, offering uncategorised only while a skill has no tag", async () => {
    await showSpace("team-owned");
    page();
    await waitFor(() => expect(cardNames()).toHaveLength(3));
    expect(tagChoices()).toEqual(["全部", "商业运营", "数据分析", "未分类"]);
    fireEvent.click(screen.getByRole("button", { name: "未分类" }));
    expect(cardNames()).toEqual(["Una"]);
    fireEvent.click(screen.getByRole("button", { name: "数据分析" }));
    expect(cardNames()).toEqual(["Dana"]);
    fireEvent.click(screen.getByRole("button", { name: "全部" }));
    expect(cardNames()).toHaveLength(3);
    cleanup();

    await showSpace("team-admin");
    page();
    await waitFor(() => expect(cardNames()).toEqual(["Tagged"]));
    expect(tagChoices()).toEqual(["全部", "数据分析"]);
  });

  it("switching spaces clears the filter", async () => {
    await showSpace("team-owned");
    page();
    await waitFor(() => expect(cardNames()).toHaveLength(3));
    fireEvent.click(screen.getByRole("button", { name: "数据分析" }));
    expect(cardNames()).toEqual(["Dana"]);
    useWorkspaceStore.getState().selectTeamWorkspace(me, "team-admin");
    await waitFor(() => expect(cardNames()).toEqual(["Tagged"]));
    useWorkspaceStore.getState().selectTeamWorkspace(me, "team-owned");
    await waitFor(() => expect(cardNames()).toHaveLength(3));
    expect(screen.getByRole("button", { name: "全部" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("marks a skill installed at an older version with the update badge", async () => {
    await showSpace("team-owned");
    page();
    await waitFor(() => expect(cardNames()).toHaveLength(3));
    const badged = [...document.querySelectorAll(".skill-card")]
      .filter((card) => card.textContent?.includes("有新版本"))
      .map((card) => card.querySelector(".skill-card__name")?.textContent);
    expect(badged).toEqual(["Una"]);
  });

  it("removing the tool a skill was installed into tells the service, and the update badge goes", async () => {
    const una = seeded.skills.find((entry) => entry.slug === "una")!;
    const copy = { ...deployment({ tool: "codex" }, "una"), agentInstanceId: "codex:/h", targetPath: "/h/skills/una" };
    const attribution = { librarySkillId: "lib-una", ownerUserId: me, cloudSkillId: una.id, workspaceId: una.workspaceId, workspaceType: "team" as const };
    bridge.on("list_library_skills", () => [libraryView("una", { attribution: attribution as LibrarySkillView["attribution"], deployments: [copy] })]);
    bridge.on("remove_deployment", () => null);
    // This is the device the installation was made on.
    localStorage.setItem(DEVICE_ID_KEY, JSON.stringify("device-1"));
    const badged = () => [...document.querySelectorAll(".skill-card")].filter((card) => card.textContent?.includes("有新版本")).length;
    await showSpace("team-owned");
    page();
    const remove = await waitFor(() => within(cardOf("Una")).getByRole("button", { name: "移除 Codex 的部署" }));
    expect(badged()).toBe(1);
    fireEvent.click(remove);
    await screen.findByText("已移除 Codex 的部署。");
    await uninstallReportsSettled();
    expect((await getCatalog(una.workspaceId)).find((item) => item.skill.id === una.id)!.installations).toEqual([]);

    cleanup();
    clearSpaceCatalogCache();
    page();
    await waitFor(() => expect(cardNames()).toHaveLength(3));
    expect(badged()).toBe(0);
    // Installed again, as the other cases know it.
    const installation = await createInstallation(una.workspaceId, una.id, { deviceId: "device-1", instanceId: "codex:/h", localPath: "/h/skills/una" });
    await ackInstallation(installation, una.versions[0].id, una.versions[0].contentHash);
  });
  it("without a team offers creating one and joining one by an invite code", async () => {
    await showSpace("team-admin");
    const store = useWorkspaceStore.getState();
    store.selectTeamWorkspace(me, null);
    store.replaceWorkspaces(me, store.workspaces.filter((space) => space.workspaceType === "personal"));
    page();
    await screen.findByText("还没有加入团队");
    screen.getByText("创建一个团队，或输入成员分享给你的邀请码加入。");
    fireEvent.click(screen.getByRole("button", { name: "加入团队" }));
    const join = await screen.findByRole("dialog", { name: "加入团队" });
    fireEvent.click(within(join).getByRole("button", { name: "取消" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "加入团队" })).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "新建空间" }));
    const create = await screen.findByRole("dialog", { name: "空间类型" });
    // Each audience is drawn, not an empty box.
    expect([...create.querySelectorAll(".team-create-dialog__illustration")].map((art) => art.querySelectorAll("svg circle").length > 0)).toEqual([true, true]);
  });

  it("removed from the space while viewing it: opening a card tells it on the page, once, without an error toast", async () => {
    const other = await cloud.signIn(OTHER);
    await showSpace("team-lost");
    page();
    const card = await waitFor(() => cardOf("Gone"));
    const removed = await cloud.call("DELETE", `/v1/workspaces/team-lost/members/${me}`, undefined, other.accessToken);
    expect(removed.status).toBe(204);
    fireEvent.click(card);
    await screen.findByText("你已无法访问「team-lost」");
    screen.getByText("你可能已被移出该空间，或该空间已被解散。");
    expect(cardNames()).toEqual([]);
    expect(document.querySelector(".ui-toast--error")).toBeNull();
    expect(useWorkspaceStore.getState().workspaces.some((space) => space.id === "team-lost")).toBe(false);
    // Told once: dismissed, the page shows another team space, and a later list does not tell it again.
    fireEvent.click(screen.getByRole("button", { name: "知道了" }));
    await waitFor(() => expect(useWorkspaceStore.getState().currentTeamWorkspaceId).not.toBeNull());
    expect(screen.queryByText("你已无法访问「team-lost」")).toBeNull();
    useWorkspaceStore.getState().replaceWorkspaces(me, await listWorkspaces());
    expect(useWorkspaceStore.getState().lostTeamWorkspace).toBeNull();
  });

  it("the members dialog shows loading while the list is on its way, and a failure with a retry instead of an empty count", async () => {
    // The first lists hang (answered late, and then refused).
    await cloud.fault({ method: "GET", path: "/v1/workspaces/*/members", status: 503, code: "UNAVAILABLE", message: "服务暂不可用", delayMs: 5000, always: true });
    await showSpace("team-owned");
    page();
    await waitFor(() => expect(cardNames()).toHaveLength(3));
    const header = document.querySelector<HTMLElement>(".page-header")!;
    fireEvent.click(within(header).getByRole("button", { name: "成员管理" }));
    const dialog = await screen.findByRole("dialog");
    within(dialog).getByText("正在加载成员…");
    expect(dialog.textContent).not.toContain("成员(0)");
    fireEvent.click(within(dialog).getByRole("button", { name: "关闭对话框" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    await cloud.clearFaults();
    await cloud.fault({ method: "GET", path: "/v1/workspaces/*/members", status: 503, code: "UNAVAILABLE", message: "服务暂不可用", always: true });
    fireEvent.click(within(header).getByRole("button", { name: "成员管理" }));
    const again = await screen.findByRole("dialog");
    const alert = await within(again).findByRole("alert");
    expect(alert.textContent).toContain("服务暂不可用");
    expect(again.textContent).not.toContain("成员(0)");
    expect(document.querySelector(".ui-toast--error")).toBeNull();
    await cloud.clearFaults();
    fireEvent.click(within(alert).getByRole("button", { name: "重试" }));
    await within(again).findByText("成员(1)");
    expect(within(again).queryByRole("alert")).toBeNull();
  });

  it("space settings send only what changed and never an emptied name", async () => {
    await showSpace("team-empty");
    page();
    await screen.findByText("还没上传过技能");
    fireEvent.click(within(document.querySelector<HTMLElement>(".page-header")!).getByRole("button", { name: "成员管理" }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByRole("tab", { name: "空间设置" }));
    const name = within(dialog).getByRole("textbox", { name: "团队名称" });
    const description = within(dialog).getByRole("textbox", { name: "描述（可选）" });
    const since = await cloud.lastSeq();
    const patches = async () => (await cloud.requests(since)).filter((r) => r.method === "PATCH").map((r) => r.body);
    // Focus moving through untouched fields sends nothing.
    fireEvent.blur(name);
    fireEvent.blur(description);
    // An emptied name is refused here, and the description beside it still saves.
    fireEvent.change(name, { target: { value: "   " } });
    fireEvent.blur(name);
    await within(dialog).findByText("团队名称不能为空。");
    expect(name.getAttribute("aria-invalid")).toBe("true");
    fireEvent.change(description, { target: { value: " Fresh words " } });
    fireEvent.blur(description);
    await waitFor(async () => expect(await patches()).toEqual([{ description: "Fresh words" }]));
    fireEvent.change(name, { target: { value: "Renamed" } });
    expect(within(dialog).queryByText("团队名称不能为空。")).toBeNull();
    fireEvent.blur(name);
    await waitFor(async () => expect(await patches()).toEqual([{ description: "Fresh words" }, { name: "Renamed", description: "Fresh words" }]));
    await waitFor(() => expect(useWorkspaceStore.getState().workspaces.find((space) => space.id === "team-empty")?.name).toBe("Renamed"));
    fireEvent.blur(name);
    fireEvent.blur(description);
    expect(await patches()).toHaveLength(2);
  });
  it("the list's half-minute refresh leaves the invitation as it is: an open replacement question, an open poster", async () => {
    const made = await cloud.call("POST", "/v1/workspaces/team-owned/invite-code", { role: "member" }, session.accessToken);
    const code = (made.body as { code: string; id: string }).code;
    await showSpace("team-owned");
    page();
    await waitFor(() => expect(cardNames()).toHaveLength(3));
    fireEvent.click(within(document.querySelector<HTMLElement>(".page-header")!).getByRole("button", { name: "成员管理" }));
    const dialog = await screen.findByRole("dialog");
    await within(dialog).findByText(`邀请码：${code.slice(0, 3)}-${code.slice(3)}`);

    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let now = 0;
    const stop = startWorkspaceRefresh(me, { now: () => now });
    const since = await cloud.lastSeq();
    // One tick of the refresh, done once the list holds new records.
    const tick = async () => {
      const before = useWorkspaceStore.getState().workspaces;
      now += WORKSPACE_REFRESH_INTERVAL_MS;
      await act(async () => void vi.advanceTimersByTime(WORKSPACE_REFRESH_INTERVAL_MS));
      await waitFor(() => expect(useWorkspaceStore.getState().workspaces).not.toBe(before));
      await act(async () => void (await new Promise((done) => setTimeout(done, 50))));
    };
    try {
      fireEvent.click(within(dialog).getByRole("button", { name: "换新邀请码" }));
      await screen.findByRole("dialog", { name: "换新邀请码" });
      await tick();
      expect(screen.getByRole("dialog", { name: "换新邀请码" })).toBeTruthy();
      fireEvent.click(within(screen.getByRole("dialog", { name: "换新邀请码" })).getByRole("button", { name: "取消" }));
      await waitFor(() => expect(screen.queryByRole("dialog", { name: "换新邀请码" })).toBeNull());

      fireEvent.click(within(dialog).getByRole("button", { name: "邀请新人" }));
      const poster = await screen.findByRole("dialog", { name: "邀请海报" });
      await tick();
      expect(screen.getByRole("dialog", { name: "邀请海报" })).toBe(poster);
      // The invitation was read once, before the refreshes.
      expect((await cloud.requests(since)).filter((r) => r.method === "GET" && r.path.includes("invite-link"))).toEqual([]);
    } finally {
      stop();
      vi.useRealTimers();
      await cloud.call("DELETE", `/v1/workspaces/team-owned/invite-link/${(made.body as { id: string }).id}`, undefined, session.accessToken);
    }
  });

  it("removing a member who already left closes the question, says so and lists the members again", async () => {
    await cloud.admin("POST", "/seed", {
      users: [{ email: "leaver@example.com" }],
      workspaces: [{ id: "team-leaver", name: "team-leaver", workspaceType: "team", owner: ME, members: [{ user: "leaver@example.com", role: "member" }] }],
    });
    await showSpace("team-leaver");
    page();
    await screen.findByText("还没上传过技能");
    fireEvent.click(within(document.querySelector<HTMLElement>(".page-header")!).getByRole("button", { name: "成员管理" }));
    const dialog = await screen.findByRole("dialog");
    await within(dialog).findByText("成员(2)");
    fireEvent.click(within(dialog).getByRole("button", { name: "调整 leaver 的角色" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "移除" }));
    const ask = await screen.findByRole("dialog", { name: "移除团队成员" });
    // Meanwhile the member leaves.
    const leaver = (await listMembersOf("team-leaver")).find((member) => member.email === "leaver@example.com")!;
    await cloud.call("DELETE", `/v1/workspaces/team-leaver/members/${leaver.userId}`, undefined, session.accessToken);
    fireEvent.click(within(ask).getByRole("button", { name: "确认移除" }));
    await screen.findByText("该成员不在空间中");
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "移除团队成员" })).toBeNull());
    await within(dialog).findByText("成员(1)");
  });

  it("the members dialog shows the current invitation; a failed read keeps inviting off until a retry; a new role asks before replacing", async () => {
    const made = await cloud.call("POST", "/v1/workspaces/team-owned/invite-code", { role: "member" }, session.accessToken);
    const code = (made.body as { code: string; id: string }).code;
    await cloud.fault({ method: "GET", path: "/v1/workspaces/*/invite-link", status: 503, code: "UNAVAILABLE", message: "服务暂不可用" });
    await showSpace("team-owned");
    page();
    await waitFor(() => expect(cardNames()).toHaveLength(3));
    fireEvent.click(within(document.querySelector<HTMLElement>(".page-header")!).getByRole("button", { name: "成员管理" }));
    const dialog = await screen.findByRole("dialog");
    const failed = await within(dialog).findByText("读取当前邀请失败，请重试。");
    expect(within(dialog).getByRole("button", { name: "邀请新人" })).toHaveProperty("disabled", true);
    const since = await cloud.lastSeq();
    fireEvent.click(within(failed.parentElement!).getByRole("button", { name: "重试" }));
    await within(dialog).findByText(`邀请码：${code.slice(0, 3)}-${code.slice(3)}`);
    expect(within(dialog).getByRole("button", { name: "邀请新人" })).toHaveProperty("disabled", false);

    fireEvent.click(within(dialog).getByRole("combobox", { name: "获得邀请的人可成为：" }));
    fireEvent.click(await screen.findByRole("option", { name: /只读成员/ }));
    const ask = await screen.findByRole("dialog", { name: "换新邀请码" });
    within(ask).getByText(`换新后，当前邀请码 ${code.slice(0, 3)}-${code.slice(3)} 立即失效，持有它的人将无法再用它加入。`);
    fireEvent.click(within(ask).getByRole("button", { name: "取消" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "换新邀请码" })).toBeNull());
    expect(within(dialog).getByRole("combobox", { name: "获得邀请的人可成为：" }).textContent?.trim()).toBe("成员");
    expect((await cloud.requests(since)).filter((r) => r.method === "POST")).toEqual([]);
    await cloud.call("DELETE", `/v1/workspaces/team-owned/invite-link/${(made.body as { id: string }).id}`, undefined, session.accessToken);
  });
});

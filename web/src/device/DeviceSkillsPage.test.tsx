import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { LibrarySkillView } from "../bridge/map";
import type { AgentDetection, ScanResult, SkillEntry } from "../bridge/map/scan";
import { DEFAULT_SETTINGS, useSettingsStore } from "../state/settingsStore";
import { useNavigationStore } from "../chrome/navigation";
import { deployment, libraryView } from "../test/deviceRecords";
import { backendFailure, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { countRender } from "../chrome/e2eHooks";
import { ToastProvider } from "../ui/Toast";
import DeviceSkillsPage from "./DeviceSkillsPage";
// Loaded up front, so the page's lazily loaded detail view opens at once.
import "../skills/detail/SkillDetailView";
import { useDetectedAgentsStore, useLibraryStore } from "../state/libraryStore";
import { useSkillScan, type RunScan } from "./scan";
import { setWorkspaceCatalogFetcher } from "../state/workspaceCatalog";
import { setSignedInUserSource } from "../cloud/signedInUser";
import { useWorkspaceStore } from "../state/workspaces";
import type { SkillCatalogItem } from "../model/deviceSkills";
import { IMAGE_BYTE_LIMIT } from "../skills/files/fileReader";

vi.mock("../chrome/e2eHooks", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../chrome/e2eHooks")>()),
  countRender: vi.fn(),
  exposeToTests: vi.fn(),
}));

function entry(name: string, where: { tool: string } | { project: string }): SkillEntry {
  const project = "project" in where ? where.project : null;
  const tool = "tool" in where ? where.tool : null;
  return {
    name,
    path: project ? `${project}/.agents/skills/${name}` : `/home/u/.${tool}/skills/${name}`,
    slug: name,
    icon: null,
    agentToolType: tool,
    contentHash: `hash-${name}`,
    directoryHash: `hash-${name}`,
    version: null,
    description: `about ${name}`,
    source: project ? "project" : "tool_installed",
    projectRoot: project,
    createdAt: null,
    modifiedAt: null,
  };
}

const codexAgent = {
  instanceId: "codex:default",
  toolType: "codex",
  version: null,
  adapter: "codex",
  skillDirs: ["/home/u/.codex/skills"],
  configDir: "/home/u/.codex",
  binaryPath: null,
  detectionSources: [],
} satisfies AgentDetection;

let bridge: FakeBridge;
let scanAnswer: ScanResult;
let libraryAnswer: LibrarySkillView[];

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, scanSources: [] });
  useNavigationStore.setState({ route: { page: "device-skills" }, deviceScope: "global", selectedAgent: null, selectedProject: null });
  useDetectedAgentsStore.setState({ detectedAgents: [] });
  useLibraryStore.setState({
    libraryViews: [],
    scannedSkills: [],
    scanIssues: [],
    skillFirstSeen: {},
    lastScanSkillPaths: [],
    lastScanOwnerUserId: undefined,
  });
  scanAnswer = { agents: [codexAgent], skills: [], issues: [] };
  libraryAnswer = [];
  bridge = installFakeBridge({
    scan_agents: () => scanAnswer,
    get_skill_scan_state: () => ({ firstSeen: {}, lastScanPaths: [] }),
    save_skill_scan_state: () => null,
    list_library_skills: () => libraryAnswer,
    observe_library_cloud_versions: () => null,
  });
});

afterEach(() => {
  cleanup();
  bridge.remove();
  vi.restoreAllMocks();
});

// Another caller of the shared scan, as the directory watcher is.
let watcherScan: RunScan;
function WatcherScan() {
  watcherScan = useSkillScan().runScan;
  return null;
}

function renderPage() {
  return render(
    <ToastProvider>
      <DeviceSkillsPage />
      <WatcherScan />
    </ToastProvider>,
  );
}

const cardRenders = () => vi.mocked(countRender).mock.calls.filter(([name]) => name === "skill-card").length;

const cardNames = () =>
  Array.from(document.querySelectorAll(".skill-card__name, .skill-card h3")).map((node) => node.textContent);

async function settled() {
  await waitFor(() => expect(screen.getByRole("button", { name: "刷新设备技能" }).hasAttribute("disabled")).toBe(false));
}

// A library skill of the signed-in user's personal space.
const keptAttribution = {
  librarySkillId: "lib-kept",
  ownerUserId: "user-1",
  cloudSkillId: "cs-1",
  workspaceId: "ws-p",
  workspaceType: "personal" as const,
  baseVersion: "v1",
  baseHash: "hash-kept",
  latestCloudVersion: "v2",
  latestCloudHash: "h2",
};

describe("Device Skills page", () => {
  it("shows the library view, a tool view and a project view of the same records", async () => {
    scanAnswer.skills = [entry("scanned", { tool: "codex" }), entry("in-project", { project: "/work/app" })];
    libraryAnswer = [
      libraryView("kept", { deployments: [deployment({ tool: "codex" }, "kept")] }),
      libraryView("space", { relPath: ".spaces/ws/space", deployments: [deployment({ tool: "codex" }, "space")] }),
    ];
    renderPage();
    await screen.findByText("kept");
    await settled();
    expect(cardNames()).toEqual(["kept"]);

    act(() => useNavigationStore.getState().selectAgent("codex"));
    await waitFor(() => expect(cardNames().sort()).toEqual(["kept", "scanned", "space"]));

    act(() => useNavigationStore.getState().selectProject("/work/app/"));
    await waitFor(() => expect(cardNames()).toEqual(["in-project"]));
  });

  it("names the tool or the project it shows in its title, and shows no tool's list in the project scope", async () => {
    scanAnswer.skills = [entry("scanned", { tool: "codex" }), entry("in-project", { project: "/work/app" })];
    useSettingsStore.setState({ scanSources: [{ path: "/work/app", kind: "project" }] });
    renderPage();
    await settled();
    const title = () => screen.getByRole("heading", { level: 1 }).textContent;
    expect(title()).toBe("当前能力");
    act(() => useNavigationStore.getState().selectAgent("codex"));
    expect(title()).toBe("Codex");
    await waitFor(() => expect(cardNames()).toEqual(["scanned"]));
    act(() => {
      useNavigationStore.getState().setDeviceScope("project");
      useNavigationStore.getState().selectProject("/work/app");
    });
    expect(title()).toBe("app");
    await waitFor(() => expect(cardNames()).toEqual(["in-project"]));
    act(() => useNavigationStore.getState().selectProject(null));
    expect(title()).toBe("项目");
    await waitFor(() => expect(cardNames()).toEqual([]));
  });

  it("renders no card again after a rescan that changes nothing", async () => {
    scanAnswer.skills = [entry("scanned", { tool: "codex" })];
    libraryAnswer = [libraryView("kept", { deployments: [deployment({ tool: "codex" }, "kept")] })];
    useNavigationStore.setState({ selectedAgent: "codex" });
    renderPage();
    await screen.findByText("scanned");
    await screen.findByText("kept");
    await settled();
    vi.mocked(countRender).mockClear();
    const listed = bridge.callsOf("list_library_skills").length;
    await act(() => watcherScan({ silent: true, afterCurrent: true }));
    await waitFor(() => expect(bridge.callsOf("list_library_skills").length).toBeGreaterThan(listed));
    await settled();
    expect(cardRenders()).toBe(0);
  });

  it("shows a custom staged icon and an icon file inside a skill on their cards, and the letter for an unreadable one", async () => {
    const staged = `local:${"a".repeat(64)}`;
    scanAnswer.skills = [
      { ...entry("drawn", { tool: "codex" }), icon: "assets/icon.png" },
      { ...entry("missing", { tool: "codex" }), icon: "assets/gone.png" },
    ];
    libraryAnswer = [libraryView("kept", { icon: staged, iconSource: "custom", deployments: [deployment({ tool: "codex" }, "kept")] })];
    bridge.on("read_staged_skill_icon", () => [1, 2, 3]);
    bridge.on("read_skill_file", (args) => ((args as { relativePath: string }).relativePath === "assets/icon.png" ? [4, 5, 6] : Promise.reject("文件不存在")));
    const created = URL.createObjectURL;
    let urls = 0;
    URL.createObjectURL = vi.fn(() => `blob:tarnix://localhost/page-${++urls}`);
    try {
      useNavigationStore.setState({ selectedAgent: "codex" });
      renderPage();
      await settled();
      const picture = (name: string) =>
        screen.getByRole("button", { name }).querySelector(".skill-icon__image")?.getAttribute("src") ?? null;
      await waitFor(() => expect([picture("kept"), picture("drawn")]).toEqual([expect.stringMatching(/^blob:tarnix/), expect.stringMatching(/^blob:tarnix/)]));
      expect(bridge.callsOf("read_staged_skill_icon")).toEqual([{ reference: staged }]);
      await waitFor(() => expect(bridge.callsOf("read_skill_file")).toContainEqual({ rootPath: "/home/u/.codex/skills/missing", relativePath: "assets/gone.png", limit: IMAGE_BYTE_LIMIT + 1 }));
      expect(bridge.callsOf("read_skill_file")).toContainEqual({ rootPath: "/home/u/.codex/skills/drawn", relativePath: "assets/icon.png", limit: IMAGE_BYTE_LIMIT + 1 });
      expect(picture("missing")).toBeNull();
    } finally {
      URL.createObjectURL = created;
    }
  });

  it("hides the category tabs while the list scrolls down and shows them again for another view", async () => {
    scanAnswer.skills = [entry("scanned", { tool: "codex" })];
    libraryAnswer = [libraryView("kept", { deployments: [deployment({ tool: "codex" }, "kept")] })];
    renderPage();
    await screen.findByText("kept");
    await settled();
    const header = document.querySelector(".device-skills__filters")!;
    const list = document.querySelector<HTMLElement>(".device-skills__list")!;
    Object.defineProperty(list, "scrollHeight", { configurable: true, value: 2000 });
    Object.defineProperty(list, "clientHeight", { configurable: true, value: 500 });
    list.scrollTop = 200;
    fireEvent.scroll(list);
    expect(header.classList.contains("ui-scroll-collapse--collapsed")).toBe(true);
    act(() => useNavigationStore.getState().selectAgent("codex"));
    await waitFor(() => expect(header.classList.contains("ui-scroll-collapse--collapsed")).toBe(false));
  });

  it("falls back to the library view when the chosen tool is gone", async () => {
    useNavigationStore.setState({ selectedAgent: "cursor" });
    libraryAnswer = [libraryView("kept")];
    renderPage();
    await waitFor(() => expect(useNavigationStore.getState().selectedAgent).toBeNull());
    await screen.findByText("kept");
  });

  it("filters by the categories present in the view", async () => {
    libraryAnswer = [
      libraryView("mine", {
        source: "personal",
        attribution: {
          ownerUserId: "u",
          cloudSkillId: "c1",
          workspaceId: "ws-me",
          workspaceType: "personal",
          baseVersion: "v1",
          baseHash: "hash-mine",
          latestCloudVersion: "v1",
          latestCloudHash: "hash-mine",
        },
      } as Partial<LibrarySkillView>),
      libraryView("plain"),
    ];
    renderPage();
    await screen.findByText("plain");
    await settled();
    const tabs = screen.getByRole("group", { name: "技能分类" });
    expect(within(tabs).getAllByRole("button").map((tab) => tab.textContent)).toEqual(["全部", "本地", "个人空间"]);
    fireEvent.click(within(tabs).getByRole("button", { name: "个人空间" }));
    await waitFor(() => expect(cardNames()).toEqual(["mine"]));
  });

  it("tells a signed-out user to sign in instead of adding or uploading a skill", async () => {
    scanAnswer.skills = [entry("scanned", { tool: "codex" })];
    useNavigationStore.setState({ selectedAgent: "codex" });
    renderPage();
    await screen.findByText("scanned");
    await settled();
    expect(document.querySelector(".device-skills__notice")?.textContent).toBe("登录后可上传技能到云端");
    const toasts = () => Array.from(document.querySelectorAll(".ui-toast__message")).map((node) => node.textContent);
    fireEvent.click(screen.getByRole("button", { name: "添加技能" }));
    await waitFor(() => expect(toasts()).toContain("登录后可从云端空间添加技能。"));
    fireEvent.click(screen.getByRole("button", { name: "上传" }));
    await waitFor(() => expect(toasts()).toContain("登录后可上传技能到云端"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the scan issues and their dialog on request", async () => {
    scanAnswer.issues = [{ path: "/home/u/.codex/skills/broken", code: "unreadable_skill", message: "bad yaml" }];
    renderPage();
    await screen.findByText("扫描完成，其中 1 项需要注意");
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "查看问题" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("/home/u/.codex/skills/broken")).not.toBeNull();
  });

  it("refreshes with a visible scan queued after the current one", async () => {
    renderPage();
    await settled();
    const before = bridge.callsOf("scan_agents").length;
    fireEvent.click(screen.getByRole("button", { name: "刷新设备技能" }));
    await waitFor(() => expect(bridge.callsOf("scan_agents").length).toBe(before + 1));
  });

  it.each([
    ["one that is gone", backendFailure("directoryMissing", "目录不存在：/home/u/.codex/skills/scanned", { path: "/home/u/.codex/skills/scanned" }), "目录不存在或无法打开，请刷新后重试。"],
    [
      "the reason nothing opens it",
      "无法打开目录：No application is registered as handling this file",
      "无法打开目录：No application is registered as handling this file",
    ],
  ])("opens a skill's directory and reports %s", async (_name, failure, message) => {
    scanAnswer.skills = [entry("scanned", { tool: "codex" })];
    bridge.on("open_local_path", () => {
      throw failure;
    });
    useNavigationStore.setState({ selectedAgent: "codex" });
    renderPage();
    await screen.findByText("scanned");
    fireEvent.click(screen.getByRole("button", { name: "更多操作" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "打开目录" }));
    await screen.findByText(message);
    expect(bridge.callsOf("open_local_path")).toEqual([{ path: "/home/u/.codex/skills/scanned" }]);
  });

  it("opens the detail of a card from its menu, reading the library copy, and reports a failed load", async () => {
    libraryAnswer = [libraryView("kept"), libraryView("broken")];
    bridge.on("inspect_skill_manifest", (args) => {
      const path = (args as { path: string }).path;
      if (path.endsWith("broken")) throw "manifest exploded";
      return { rootPath: path, contentHash: "c", totalSize: 3, files: [{ path: "SKILL.md", blobHash: "b", size: 3, mime: null, executable: false }] };
    });
    bridge.on("read_skill_file", () => Array.from(new TextEncoder().encode("# Kept body")));
    renderPage();
    await screen.findByText("kept");
    const card = (name: string) => screen.getAllByRole("button", { name }).find((node) => node.classList.contains("skill-card"))!;
    fireEvent.click(within(card("kept")).getByRole("button", { name: "更多操作" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: "查看详情" }));
    const detail = await screen.findByRole("dialog", { name: "kept" });
    expect(await within(detail).findByRole("heading", { name: "Kept body" })).toBeTruthy();
    expect(bridge.callsOf("inspect_skill_manifest")).toEqual([{ path: "/home/u/.local/share/library/kept" }]);
    fireEvent.click(within(detail).getAllByRole("button", { name: "返回" })[0]);
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(card("broken"));
    await screen.findByText("读取技能详情失败。");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("after a failed scan keeps the chosen project and offers to add projects in the settings", async () => {
    bridge.on("scan_agents", () => {
      throw "scan exploded";
    });
    useNavigationStore.setState({ selectedProject: "/work/app" });
    renderPage();
    await settled();
    expect(document.querySelector(".device-skills__notice")?.textContent).toContain("scan exploded");
    expect(useNavigationStore.getState().selectedProject).toBe("/work/app");
    fireEvent.click(await screen.findByRole("button", { name: "添加项目" }));
    expect(useNavigationStore.getState().route).toEqual({ page: "settings" });
  });

  it("unbinds a cloud skill from its detail view after asking, keeping it as a local skill", async () => {
    setSignedInUserSource(() => "user-1");
    libraryAnswer = [
      libraryView("kept", {
        relPath: ".spaces/ws-p/kept",
        source: "personal",
        attribution: keptAttribution,
        deployments: [deployment({ tool: "codex" }, "kept")],
      }),
    ];
    useNavigationStore.setState({ selectedAgent: "codex" });
    bridge.on("inspect_skill_manifest", (args) => ({ rootPath: (args as { path: string }).path, contentHash: "c", totalSize: 0, files: [] }));
    bridge.on("clear_library_skill_attribution", () => null);
    try {
      renderPage();
      const card = (await screen.findAllByRole("button", { name: "kept" })).find((node) => node.classList.contains("skill-card"))!;
      fireEvent.click(card);
      const detail = await screen.findByRole("dialog", { name: "kept" });
      fireEvent.click(within(detail).getByRole("button", { name: "解除绑定" }));
      const confirm = await screen.findByRole("dialog", { name: "解除绑定" });
      expect(bridge.callsOf("clear_library_skill_attribution")).toEqual([]);
      fireEvent.click(within(confirm).getByRole("button", { name: "解除绑定" }));
      await screen.findByText("kept 已解除绑定");
      expect(bridge.callsOf("clear_library_skill_attribution")).toEqual([{ ownerUserId: "user-1", librarySkillId: "lib-kept" }]);
    } finally {
      setSignedInUserSource(() => null);
    }
  });

  it("reads the catalogue of the signed-in account's spaces, so a card's update asks about the latest version's scripts", async () => {
    setSignedInUserSource(() => "user-1");
    useWorkspaceStore.setState({
      ownerUserId: "user-1",
      workspaces: [
        { id: "ws-p", workspaceType: "personal", name: "个人空间", role: "owner", memberCount: 1, updatedAt: null, description: null, avatarUrl: null, isDefault: true },
      ],
    });
    const asked: string[] = [];
    const latest = {
      id: "v2",
      skillId: "cs-1",
      versionNo: "2.0.0",
      contentHash: "h2",
      createdAt: "2026-02-01T00:00:00Z",
      manifest: { rootPath: "kept", contentHash: "h2", totalSize: 2, declaredIcon: null, files: [{ path: "run.sh", blobHash: "b", size: 2, mime: null, executable: true }] },
    };
    setWorkspaceCatalogFetcher(async (owner, id) => {
      asked.push(`${owner}/${id}`);
      return [{ skill: { id: "cs-1", workspaceId: id, slug: "kept", name: "kept" }, latestVersion: latest, installations: [] } as unknown as SkillCatalogItem];
    });
    libraryAnswer = [
      libraryView("kept", {
        relPath: ".spaces/ws-p/kept",
        source: "personal",
        actionState: "can_update",
        attribution: keptAttribution,
        deployments: [deployment({ tool: "codex" }, "kept")],
      }),
    ];
    useNavigationStore.setState({ selectedAgent: "codex" });
    try {
      renderPage();
      await screen.findByText("kept");
      await settled();
      await waitFor(() => expect(asked).toContain("user-1/ws-p"));
      fireEvent.click(await screen.findByRole("button", { name: "更新" }));
      await screen.findByText("确认更新含可执行文件的技能");
      expect(screen.getByText("run.sh")).toBeTruthy();
    } finally {
      setSignedInUserSource(() => null);
      setWorkspaceCatalogFetcher(null);
      useWorkspaceStore.getState().resetWorkspaces();
    }
  });
});

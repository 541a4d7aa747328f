// Adding a skill of a cloud space from the Device Skills page, with the real
// dev cloud's catalogue, blobs and device registration, and the recording
// bridge as the backend.

import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { LibrarySkillView } from "../bridge/map";
import type { AgentDetection } from "../bridge/map/scan";
import { useNavigationStore } from "../chrome/navigation";
import { installCloud } from "../cloud/index";
import { getCatalog } from "../cloud/operations/skills";
import { setSignedInUserSource } from "../cloud/signedInUser";
import { openWindow } from "../test/cloudWindow";
import { DEFAULT_SETTINGS, useSettingsStore } from "../state/settingsStore";
import { useWorkspaceStore } from "../state/workspaces";
import { catalogItemsOf } from "../state/cloudRecords";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { agentDetection, deployment, libraryView } from "../test/deviceRecords";
import { backendFailure, blobDownloadThrough, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ToastProvider } from "../ui/Toast";
import { addSkillTargets } from "./addSkill";
import DeviceSkillsPage from "./DeviceSkillsPage";
import { deviceViewOf } from "./deviceView";
import { useDetectedAgentsStore, useLibraryStore } from "../state/libraryStore";
import { setWorkspaceCatalogFetcher } from "../state/workspaceCatalog";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const agent = agentDetection;
const CLAUDE = agent("claude-code");
const CLAUDE_MOVED = agent("claude-code", "/h/.claude-work");
const CODEX = agent("codex");
// Detected, but with nowhere to put skills.
const BARE: AgentDetection = { ...agent("cursor"), skillDirs: [], configDir: null };
const PROJECT = "/work/atlas";

describe("addSkillTargets", () => {
  it.each<[string, [string | null, string | null, "global" | "project"], AgentDetection[], string[]]>([
    ["the library view: every deployable agent, by tool name", [null, null, "global"], [CODEX, BARE, CLAUDE], [CLAUDE.instanceId, CODEX.instanceId]],
    ["a tool view: that tool's instances only", ["claude-code", null, "global"], [CODEX, CLAUDE, CLAUDE_MOVED], [CLAUDE.instanceId, CLAUDE_MOVED.instanceId]],
    ["a tool without a skills folder: none", ["cursor", null, "global"], [BARE, CODEX], []],
    ["a project view: the project", [null, PROJECT, "project"], [CLAUDE, CODEX], [PROJECT]],
    ["the project scope without a project: none", [null, null, "project"], [CLAUDE], []],
  ])("%s", (_name, [tool, project, scope], agents, keys) => {
    const targets = addSkillTargets(deviceViewOf(tool, project, scope), agents);
    expect(targets.map((target) => target.key)).toEqual(keys);
    expect(targets.every((target) => target.kind === (project ? "project" : "agent"))).toBe(true);
  });
});

const EMAIL = "add-skill@example.com";
const PNG = Buffer.from("89504e470d0a1a0a0000000d4948445200000001000000010806000000", "hex").toString("base64");
let cloud: DevCloud;
let userId: string;
let workspaceId: string;
let tidyId: string;
let bridge: FakeBridge;
let agents: AgentDetection[];
let libraryAnswer: LibrarySkillView[];
let installResult: (targetInstanceIds: string[], targetProjectRoots: string[]) => unknown;

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { id: string; personalWorkspaceId: string }[]; skills: { id: string }[] }>("POST", "/seed", {
    users: [{ email: EMAIL }],
    skills: [
      {
        workspace: `personal:${EMAIL}`,
        name: "Tidy",
        slug: "tidy",
        icon: { base64: PNG },
        versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "---\nname: Tidy\n---\n# Keeps things tidy\n" }, { path: "notes.md", text: "n\n" }] }],
      },
      { workspace: `personal:${EMAIL}`, name: "Draft", slug: "draft", versions: [] },
      {
        workspace: `personal:${EMAIL}`,
        name: "Sketch",
        slug: "sketch",
        versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "---\nname: Sketch\nicon: assets/icon.png\n---\n# Sketches\n" }, { path: "assets/icon.png", base64: PNG }] }],
      },
    ],
  });
  workspaceId = seeded.users[0].personalWorkspaceId;
  tidyId = seeded.skills[0].id;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  userId = (await win.signIn(EMAIL)).user.id;
  setSignedInUserSource(() => userId);
  setWorkspaceCatalogFetcher((_owner, id) => getCatalog(id).then(catalogItemsOf));
  URL.createObjectURL = vi.fn(() => "blob:tarnix://localhost/icon");
});
afterAll(async () => {
  setSignedInUserSource(() => null);
  setWorkspaceCatalogFetcher(null);
  installCloud({ transport: null });
  await cloud?.stop();
});

// The library entity the backend keeps after installing Tidy to the targets.
function installedView(tools: string[], projects: string[]): LibrarySkillView {
  return libraryView("tidy", {
    relPath: `.spaces/${workspaceId}/tidy`,
    source: "personal",
    actionState: "idle",
    attribution: {
      librarySkillId: "lib-tidy",
      ownerUserId: userId,
      cloudSkillId: tidyId,
      workspaceId,
      workspaceType: "personal",
      baseVersion: "v1",
      baseHash: "hash-tidy",
      latestCloudVersion: "v1",
      latestCloudHash: "hash-tidy",
    },
    deployments: [...tools.map((tool) => deployment({ tool }, "tidy")), ...projects.map((project) => deployment({ project }, "tidy"))],
  });
}

const toolOf = (instanceId: string) => instanceId.slice(0, instanceId.indexOf(":"));
const deployAll = (targetInstanceIds: string[], targetProjectRoots: string[]) => {
  libraryAnswer = [installedView(targetInstanceIds.map(toolOf), targetProjectRoots)];
  return {
    librarySkillId: "lib-tidy",
    deployments: [
      ...targetInstanceIds.map((id) => ({ targetKind: "agent_global", targetInstanceId: id, targetProjectRoot: null, deploymentId: id, targetPath: `/t/${id}`, success: true, error: null })),
      ...targetProjectRoots.map((root) => ({ targetKind: "project", targetInstanceId: null, targetProjectRoot: root, deploymentId: root, targetPath: `${root}/.agents/skills/tidy`, success: true, error: null })),
    ],
  };
};

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, scanSources: [{ path: PROJECT, kind: "project" }] });
  useNavigationStore.setState({ route: { page: "device-skills" }, deviceScope: "global", selectedAgent: null, selectedProject: null });
  useDetectedAgentsStore.setState({ detectedAgents: [] });
  useLibraryStore.setState({ libraryViews: [], scannedSkills: [], scanIssues: [], skillFirstSeen: {}, lastScanSkillPaths: [], lastScanOwnerUserId: undefined });
  useWorkspaceStore.setState({
    ownerUserId: userId,
    workspaces: [{ id: workspaceId, workspaceType: "personal", name: "Mine", role: "owner", memberCount: 1, updatedAt: null, description: null, avatarUrl: null, isDefault: true }],
  });
  agents = [CLAUDE, CODEX];
  libraryAnswer = [];
  installResult = deployAll;
  bridge = installFakeBridge({
    scan_agents: () => ({ agents, skills: [], issues: [] }),
    get_skill_scan_state: () => ({ firstSeen: {}, lastScanPaths: [] }),
    save_skill_scan_state: () => null,
    list_library_skills: () => libraryAnswer,
    observe_library_cloud_versions: () => null,
    download_skill_blobs: blobDownloadThrough(() => undefined),
    discard_staged_cloud_skill_files: () => null,
    install_cloud_skill_to_library: (args) => {
      const { targetInstanceIds, targetProjectRoots } = args as { targetInstanceIds: string[]; targetProjectRoots: string[] };
      return installResult(targetInstanceIds, targetProjectRoots);
    },
  });
});
afterEach(() => {
  cleanup();
  bridge.remove();
  vi.restoreAllMocks();
  useWorkspaceStore.getState().resetWorkspaces();
});

function renderPage() {
  return render(
    <ToastProvider>
      <DeviceSkillsPage />
    </ToastProvider>,
  );
}

const toasts = () => Array.from(document.querySelectorAll(".ui-toast"), (node) => [node.querySelector(".ui-toast__message")?.textContent, node.className]);
const installs = () =>
  bridge.callsOf("install_cloud_skill_to_library").map((args) => {
    const { targetInstanceIds, targetProjectRoots, cloudSkillId, workspaceId: space } = args as Record<string, unknown>;
    return { targetInstanceIds, targetProjectRoots, cloudSkillId, workspaceId: space };
  });

// Opens the add-skill dialog once the scan and the catalogue are in.
async function openAddDialog() {
  renderPage();
  await waitFor(() => expect(screen.getByRole("button", { name: "刷新设备技能" }).hasAttribute("disabled")).toBe(false));
  fireEvent.click(screen.getByRole("button", { name: "添加技能" }));
  const dialog = await screen.findByRole("dialog", { name: "添加技能" });
  await within(dialog).findByRole("button", { name: "Tidy" });
  return dialog;
}
const card = (dialog: HTMLElement, name: string) => within(dialog).getByRole("button", { name });

describe("adding a space's skill on the Device Skills page", () => {
  it("adds to the tool shown at once, then marks it added; a skill without a version cannot be added", async () => {
    useNavigationStore.setState({ selectedAgent: "codex" });
    const dialog = await openAddDialog();
    const draft = within(card(dialog, "Draft")).getByRole("button", { name: "该技能暂无可安装版本" }) as HTMLButtonElement;
    expect(draft.disabled).toBe(true);

    fireEvent.click(within(card(dialog, "Tidy")).getByRole("button", { name: "添加" }));
    await waitFor(() => expect(toasts()).toContainEqual(["Tidy 已添加。", expect.stringContaining("ui-toast--success")]));
    expect(installs()).toEqual([{ targetInstanceIds: [CODEX.instanceId], targetProjectRoots: [], cloudSkillId: tidyId, workspaceId }]);
    expect(screen.queryByRole("dialog", { name: "添加 Tidy" })).toBeNull();
    // The rescan and the records after it show the skill in this tool: added.
    await waitFor(() => expect(within(card(dialog, "Tidy")).getByRole("img", { name: "已添加" })).toBeTruthy());
    expect(screen.getByRole("dialog", { name: "添加技能" })).toBe(dialog);
  });

  it.each([
    ["the project shown", { selectedProject: PROJECT, deviceScope: "project" as const }, [], [PROJECT], "Tidy 已添加。"],
    // The library view does not list space entities: the toast says where it went.
    ["the one tool of the library view", { selectedAgent: null }, [CODEX.instanceId], [], "Tidy 已添加到 Codex。"],
  ])("adds to %s without asking, and marks it added", async (_name, navigation, instanceIds, roots, told) => {
    useNavigationStore.setState(navigation);
    if (roots.length === 0) agents = [CODEX, BARE];
    const dialog = await openAddDialog();
    fireEvent.click(within(card(dialog, "Tidy")).getByRole("button", { name: "添加" }));
    await waitFor(() => expect(toasts()).toContainEqual([told, expect.stringContaining("ui-toast--success")]));
    expect(installs()).toEqual([{ targetInstanceIds: instanceIds, targetProjectRoots: roots, cloudSkillId: tidyId, workspaceId }]);
    await waitFor(() => expect(within(card(dialog, "Tidy")).getByRole("img", { name: "已添加" })).toBeTruthy());
  });

  it("asks which of several tools in the library view, and tells a partial success", async () => {
    installResult = (ids, roots) => {
      const answer = deployAll(ids, roots) as { deployments: { success: boolean; error: string | null }[] };
      Object.assign(answer.deployments[1], { success: false, error: "目标已存在" });
      return answer;
    };
    const dialog = await openAddDialog();
    const add = within(card(dialog, "Tidy")).getByRole("button", { name: "添加" });
    fireEvent.click(add);
    // Escape cancels the choice and leaves the dialog under it open.
    await screen.findByRole("dialog", { name: "添加 Tidy" });
    fireEvent.keyDown(document, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "添加 Tidy" })).toBeNull());
    expect(screen.getByRole("dialog", { name: "添加技能" })).toBe(dialog);

    fireEvent.click(add);
    const choice = await screen.findByRole("dialog", { name: "添加 Tidy" });
    expect(within(choice).getByText("选择要安装该技能的工具。")).toBeTruthy();
    const boxes = within(choice).getAllByRole("checkbox") as HTMLInputElement[];
    expect(boxes.map((box) => [box.closest("label")?.textContent, box.checked])).toEqual([
      ["Claude Code", true],
      ["Codex", false],
    ]);
    fireEvent.click(boxes[1]);
    expect(bridge.callsOf("install_cloud_skill_to_library")).toEqual([]);
    fireEvent.click(within(choice).getByRole("button", { name: "确认添加" }));
    await waitFor(() => expect(toasts()).toContainEqual(["Tidy：1 个工具已添加，1 个失败。", expect.stringContaining("ui-toast--warning")]));
    expect(installs()).toEqual([{ targetInstanceIds: [CLAUDE.instanceId, CODEX.instanceId], targetProjectRoots: [], cloudSkillId: tidyId, workspaceId }]);
  });

  it.each([
    ["no tool to add to", () => void (agents = [BARE]), ["未检测到可安装的工具，请先扫描。", "ui-toast--warning"], 0],
    [
      "a failed install",
      () => {
        agents = [CODEX];
        installResult = () => {
          throw "无法写入 /home/u/.codex/skills/tidy";
        };
      },
      ["技能添加失败，请重试。", "ui-toast--error"],
      1,
    ],
    [
      "a same-named skill in the tool, which it does not overwrite",
      () => {
        agents = [CODEX];
        installResult = () => {
          throw backendFailure("installCollision", "目标位置已被技能库中的另一个技能占用：lib-mine", { id: "lib-mine" }, "conflict");
        };
      },
      ["技能添加失败，请重试。", "ui-toast--error"],
      1,
    ],
  ])("tells %s", async (_name, arrange, [text, variant], calls) => {
    arrange();
    useNavigationStore.setState({ selectedAgent: null });
    const dialog = await openAddDialog();
    fireEvent.click(within(card(dialog, "Tidy")).getByRole("button", { name: "添加" }));
    await waitFor(() => expect(toasts()).toContainEqual([text, expect.stringContaining(variant)]));
    expect(bridge.callsOf("install_cloud_skill_to_library")).toHaveLength(calls);
    expect(within(card(dialog, "Tidy")).queryByRole("img", { name: "已添加" })).toBeNull();
  });

  it("shows on each card the space's stored icon, else the icon file its skill declares, else the letter", async () => {
    const dialog = await openAddDialog();
    const picture = (name: string) => card(dialog, name).querySelector(".skill-icon__image")?.getAttribute("src") ?? null;
    await waitFor(() => expect([picture("Tidy"), picture("Sketch")]).toEqual(["blob:tarnix://localhost/icon", "blob:tarnix://localhost/icon"]));
    expect(picture("Draft")).toBeNull();
    expect(card(dialog, "Draft").querySelector(".skill-icon__glyph")?.textContent).toBe("D");
  });

  it("previews a skill's SKILL.md with its space's icon from its card", async () => {
    const dialog = await openAddDialog();
    fireEvent.click(card(dialog, "Tidy"));
    const preview = await screen.findByRole("dialog", { name: "Tidy" });
    await within(preview).findByRole("heading", { name: "Keeps things tidy" });
    await waitFor(() => expect(preview.querySelector(".skill-preview-dialog__icon img")?.getAttribute("src")).toBe("blob:tarnix://localhost/icon"));
    expect(bridge.callsOf("install_cloud_skill_to_library")).toEqual([]);
    fireEvent.keyDown(document, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Tidy" })).toBeNull());
    expect(screen.getByRole("dialog", { name: "添加技能" })).toBe(dialog);
  });
});

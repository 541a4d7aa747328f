// The Personal Skills page against the real dev cloud, with the recording
// bridge as the backend: what it shows in each state, its cards' menu and
// installed targets, removing a target, and how share outcomes read.

import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { useAuthStore } from "../state/authStore";
import { registerDevice } from "../state/cloudDevice";
import type { LibrarySkillView } from "../bridge/map";
import { useNavigationStore } from "../chrome/navigation";
import { installCloud } from "../cloud/index";
import { createInstallation } from "../cloud/operations/installations";
import { getCatalog } from "../cloud/operations/skills";
import { listWorkspaces } from "../cloud/operations/workspaces";
import { openWindow } from "../test/cloudWindow";
import { useDetectedAgentsStore, useLibraryStore } from "../state/libraryStore";
import { DEFAULT_SETTINGS, useSettingsStore } from "../state/settingsStore";
import { clearSpaceCatalogCache } from "../state/catalogCache";
import { uninstallReportsSettled } from "../sync/uninstallReports";
import { startDevCloud, TokenFile, type DevCloud, type SignedIn } from "../test/devCloud";
import { agentDetection, deployment, libraryView } from "../test/deviceRecords";
import { backendFailure, blobDownloadThrough, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ToastProvider } from "../ui/Toast";
import PersonalSkillsPage from "./PersonalSkillsPage";
import { useWorkspaceStore, WorkspaceLoader } from "../state/workspaces";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const EMAIL = "personal-page@example.com";
const SLUGS = ["alpha", "beta", "gamma"];
let cloud: DevCloud;
let session: SignedIn;
let owner: string;
let personal: string;
let skillIds: Record<string, string>;
let bridge: FakeBridge;
let views: LibrarySkillView[];

const agent = agentDetection;

// The library entity of alpha, tied to the personal space and deployed to
// two Claude Code instances and to Codex.
function alphaView(): LibrarySkillView {
  const claudeOne = { ...deployment({ tool: "claude-code" }, "alpha"), id: "d-claude-1" };
  const claudeTwo = { ...deployment({ tool: "claude-code" }, "alpha"), id: "d-claude-2", agentInstanceId: "claude-code:/w" };
  const codex = { ...deployment({ tool: "codex" }, "alpha"), id: "d-codex" };
  return libraryView("alpha", {
    relPath: ".spaces/p/alpha",
    title: "Alpha",
    description: "",
    contentHash: "h",
    attribution: {
      librarySkillId: "lib-alpha",
      ownerUserId: owner,
      cloudSkillId: skillIds.alpha,
      workspaceId: personal,
      workspaceType: "personal",
      baseVersion: "v",
      baseHash: "h",
      latestCloudVersion: "v",
      latestCloudHash: "h",
    },
    attributionWorkspaceIds: [personal],
    actionState: "idle",
    listingSyncState: "synced",
    source: "personal",
    libraryPath: "/l/alpha",
    deployments: [claudeOne, claudeTwo, codex],
  });
}

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { id: string; personalWorkspaceId: string }[]; skills: { id: string; slug: string }[] }>(
    "POST",
    "/seed",
    {
      users: [{ email: EMAIL }],
      skills: SLUGS.map((slug) => ({
        workspace: `personal:${EMAIL}`,
        name: slug[0].toUpperCase() + slug.slice(1),
        slug,
        versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: `# ${slug}\n` }] }],
      })),
    },
  );
  owner = seeded.users[0].id;
  personal = seeded.users[0].personalWorkspaceId;
  skillIds = Object.fromEntries(seeded.skills.map((skill) => [skill.slug, skill.id]));
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  session = await win.signIn(EMAIL);
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});

async function signIn(withWorkspaces = true): Promise<void> {
  useAuthStore.setState({ session: { ...session, user: session.user } as never });
  useWorkspaceStore.getState().activateWorkspaceScope(owner);
  if (withWorkspaces) useWorkspaceStore.getState().replaceWorkspaces(owner, await listWorkspaces());
}

beforeEach(() => {
  localStorage.clear();
  clearSpaceCatalogCache();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, scanSources: [] });
  useNavigationStore.setState({ route: { page: "personal-skills" } });
  useAuthStore.setState({ session: null });
  useWorkspaceStore.getState().resetWorkspaces();
  useLibraryStore.setState({ libraryViews: [], scannedSkills: [], scanIssues: [], lastScanOwnerUserId: undefined });
  useDetectedAgentsStore.setState({ detectedAgents: [] });
  views = [];
  const agents = [agent("codex", "/h/.codex"), agent("claude-code", "/h/.claude")];
  bridge = installFakeBridge({
    list_library_skills: () => views,
    scan_agents: () => ({ agents, skills: [], issues: [] }),
    get_skill_scan_state: () => ({ firstSeen: {}, lastScanPaths: [] }),
    save_skill_scan_state: () => null,
    remove_deployment: () => null,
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
      <PersonalSkillsPage />
    </ToastProvider>,
  );
const cardNames = () => [...document.querySelectorAll(".skill-card")].map((card) => card.querySelector(".skill-card__name")?.textContent);
const cardOf = (name: string) => screen.getByRole("button", { name });

describe("the Personal Skills page", () => {
  it.each([
    ["signed out", async (): Promise<void> => undefined, "登录后查看个人空间", null],
    // The space is not known yet: neither empty nor failed.
    ["signed in before the space list is loaded", () => signIn(false), null, null],
    [
      "signed in while the catalogue fails",
      async () => {
        await cloud.fault({ method: "GET", path: "/v1/workspaces/*/skill-catalog", status: 503, code: "UNAVAILABLE", message: "服务暂不可用", always: true });
        await signIn();
      },
      "空间技能加载失败",
      "服务暂不可用",
    ],
  ] as const)("%s shows its state", async (_, prepare, title, alertText) => {
    await prepare();
    page();
    if (title !== null) await screen.findByText(title);
    else await screen.findByRole("status", { name: "正在加载个人空间" });
    expect(screen.queryByText("个人空间还是空的")).toBeNull();
    if (alertText !== null) {
      const alert = await screen.findByRole("alert");
      expect(alert.textContent).toContain(alertText);
      within(alert).getByRole("button", { name: "重试" });
      expect(screen.queryByRole("button", { name: "从设备技能添加" })).toBeNull();
    } else {
      expect(screen.queryByRole("alert")).toBeNull();
    }
    expect(document.querySelector(".skill-card")).toBeNull();
  });

  it("with the service out of reach says so instead of an empty space, and its retry brings the cards", async () => {
    await signIn(false);
    // The connection is cut: the list cannot be loaded.
    await cloud.fault({ method: "GET", path: "/v1/workspaces", drop: true, always: true });
    await new WorkspaceLoader().load(owner).catch(() => undefined);
    page();
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("无法连接云端服务");
    expect(screen.queryByText("个人空间还是空的")).toBeNull();
    expect(screen.queryByRole("button", { name: "从设备技能添加" })).toBeNull();

    await cloud.clearFaults();
    fireEvent.click(within(alert).getByRole("button", { name: "重试" }));
    await waitFor(() => expect(cardNames()).toHaveLength(3));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("started again without the service, shows the cards held from the last start under the notice", async () => {
    await signIn();
    page();
    await waitFor(() => expect(cardNames()).toHaveLength(3));
    await waitFor(() => expect(localStorage.getItem("tarnix-held-catalogs")).not.toBeNull());
    cleanup();

    // The next start: nothing in memory, and the service out of reach.
    clearSpaceCatalogCache({ held: false });
    useWorkspaceStore.getState().resetWorkspaces();
    await signIn(false);
    await cloud.fault({ method: "GET", path: "/v1/workspaces", drop: true, always: true });
    await cloud.fault({ method: "GET", path: "/v1/workspaces/*/skill-catalog", drop: true, always: true });
    await new WorkspaceLoader().load(owner).catch(() => undefined);
    page();
    await waitFor(() => expect(cardNames()).toHaveLength(3));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("无法连接云端服务。下面是上次加载的技能。重试");
    // The list of spaces held from the last start shows, marked offline.
    expect(useWorkspaceStore.getState()).toMatchObject({ offline: true, workspaces: [expect.objectContaining({ workspaceType: "personal" })] });

    await cloud.clearFaults();
    fireEvent.click(within(alert).getByRole("button", { name: "重试" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    await waitFor(() => expect(cardNames()).toHaveLength(3));
  });

  it("opens the import dialog from its header, into the personal space", async () => {
    await signIn();
    page();
    fireEvent.click(await screen.findByRole("button", { name: "导入技能" }));
    const dialog = await screen.findByRole("dialog", { name: "导入技能" });
    expect(within(dialog).getByRole("tab", { name: "图片导入" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(within(dialog).getByRole("button", { name: "取消" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("lists the space's skills in catalogue order, with the card menu and one chip per tool", async () => {
    await signIn();
    views = [alphaView()];
    page();
    await waitFor(() => expect(cardNames()).toHaveLength(3));
    const catalogue = (await getCatalog(personal)).map((item) => item.skill.name);
    expect(catalogue).not.toEqual([...catalogue].sort());
    expect(cardNames()).toEqual(catalogue);

    const alpha = cardOf("Alpha");
    await waitFor(() => within(alpha).getByRole("button", { name: "移除 Claude Code 的部署" }));
    expect(within(alpha).getAllByRole("button", { name: /^移除 .* 的部署$/ }).map((b) => b.getAttribute("aria-label"))).toEqual([
      "移除 Claude Code 的部署",
      "移除 Codex 的部署",
    ]);

    fireEvent.click(within(alpha).getByRole("button", { name: "更多操作" }));
    const items = await screen.findAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual(["查看详情", "安装技能", "分享", "移出个人空间"]);
  });

  it.each([
    ["both deployments go, one after another", null, "已移除 Claude Code 的部署。", ["d-claude-1", "d-claude-2"], []],
    ["the second one fails", "d-claude-2", "移除部署失败，请稍后重试。", ["d-claude-1", "d-claude-2"], ["claude-code:/w"]],
  ] as const)("removing the chip of a tool with two instances: %s", async (_, failing, toast, asked, keptOnService) => {
    await signIn();
    views = [alphaView()];
    // Both instances' copies were installed from the space on this device.
    const deviceId = await registerDevice("当前设备");
    const deployments = alphaView().deployments.filter((entry) => entry.toolType === "claude-code");
    for (const entry of deployments) {
      await createInstallation(personal, skillIds.alpha, { deviceId, instanceId: entry.agentInstanceId!, localPath: entry.targetPath });
    }
    const onService = async () =>
      (await getCatalog(personal))
        .find((item) => item.skill.id === skillIds.alpha)!
        .installations.filter((installation) => installation.deviceId === deviceId)
        .map((installation) => installation.instanceId);
    expect(await onService()).toEqual(["claude-code:default", "claude-code:/w"]);
    const seq = await cloud.lastSeq();
    bridge.on("remove_deployment", (args) => {
      if ((args as { deploymentId: string }).deploymentId === failing) throw new Error("");
      return null;
    });
    page();
    const alpha = await waitFor(() => cardOf("Alpha"));
    const remove = await waitFor(() => within(alpha).getByRole("button", { name: "移除 Claude Code 的部署" }));
    const scansBefore = bridge.callsOf("scan_agents").length;
    fireEvent.click(remove);
    await screen.findByText(toast);
    expect(bridge.callsOf("remove_deployment")).toEqual(asked.map((deploymentId) => ({ librarySkillId: "lib-alpha", deploymentId })));
    // A removal that went through is followed by the silent rescan.
    expect(bridge.callsOf("scan_agents").length > scansBefore).toBe(failing === null);
    // Each installation removed is reported to the service, and only those.
    await uninstallReportsSettled();
    const reported = (await cloud.requests(seq)).filter((r) => r.method === "POST" && r.path.endsWith("/installations/uninstall"));
    const removed = deployments.filter((entry) => entry.id !== failing);
    expect(reported.map((r) => [r.path, r.body])).toEqual(
      removed.map((entry) => [
        `/v1/workspaces/${personal}/skills/${skillIds.alpha}/installations/uninstall`,
        { deviceId, instanceId: entry.agentInstanceId, localPath: entry.targetPath },
      ]),
    );
    expect(await onService()).toEqual(keptOnService);
    expect(localStorage.getItem("tarnix.installation-cleanup.v1")).toBeNull();
    await waitFor(() => expect(within(alpha).getByRole("button", { name: "移除 Claude Code 的部署" })).toHaveProperty("disabled", false));
  });

  it("offers a scan in the install dialog when no tool was found, and reports its failure", async () => {
    await signIn();
    bridge.on("scan_agents", () => {
      throw new Error("");
    });
    page();
    const gamma = await waitFor(() => cardOf("Gamma"));
    fireEvent.click(within(gamma).getByRole("button", { name: "安装到其他工具和项目" }));
    const dialog = await screen.findByRole("dialog", { name: "安装 Gamma" });
    within(dialog).getByText("尚未发现可安装的工具技能目录。");
    expect(within(dialog).getByRole("button", { name: "确认安装" })).toHaveProperty("disabled", true);
    fireEvent.click(within(dialog).getByRole("button", { name: "扫描工具" }));
    await screen.findByText("扫描失败，请稍后重试。");
    expect(bridge.callsOf("scan_agents")).toHaveLength(1);
  });

  // The overwrite question names what the install met: another skill in a
  // tool's slot, or a copy already in this space's library.
  it.each([
    ["installCollision", "已有同名技能在工具中", "工具与项目中只允许一个同名技能存在，覆盖后原技能将从该工具移除。"],
    ["libraryCopyCollision", "技能库中已有同名技能", "技能库的该空间中已有一份同名或内容相同的技能副本，覆盖后该副本将替换为此版本。"],
  ])("an install meeting %s asks about it by name", async (code, title, description) => {
    await signIn();
    bridge.on("download_skill_blobs", blobDownloadThrough(() => undefined));
    bridge.on("discard_staged_cloud_skill_files", () => null);
    bridge.on("install_cloud_skill_to_library", () => {
      throw backendFailure(code, "占用：lib-2", { id: "lib-2" }, "conflict");
    });
    page();
    const gamma = await waitFor(() => cardOf("Gamma"));
    fireEvent.click(within(gamma).getByRole("button", { name: "安装到其他工具和项目" }));
    const dialog = await screen.findByRole("dialog", { name: "安装 Gamma" });
    fireEvent.click(within(dialog).getByRole("button", { name: "扫描工具" }));
    fireEvent.click(await within(dialog).findByLabelText(/Codex/));
    fireEvent.click(within(dialog).getByRole("button", { name: "确认安装" }));
    const question = await screen.findByRole("dialog", { name: title });
    within(question).getByText(description);
    within(question).getByRole("button", { name: "覆盖已有技能" });
  });

  it("shares a skill's install link from its menu", async () => {
    await signIn();
    const copied: string[] = [];
    bridge.on("plugin:clipboard-manager|write_text", (args) => void copied.push((args as { text: string }).text));
    page();
    const beta = await waitFor(() => cardOf("Beta"));
    fireEvent.click(within(beta).getByRole("button", { name: "更多操作" }));
    await act(async () => fireEvent.click(await screen.findByRole("menuitem", { name: "分享" })));
    await screen.findByText("安装链接已复制，24 小时内有效。");
    expect(copied).toHaveLength(1);
    expect(copied[0]).toContain("Beta");
  });

  it("edits a skill's info from its detail: the detail and the card follow the save", async () => {
    await signIn();
    page();
    fireEvent.click(await waitFor(() => cardOf("Gamma")));
    const detail = await waitFor(() => {
      const shown = document.querySelector<HTMLElement>(".skill-detail-page");
      if (!shown) throw new Error("no detail yet");
      return shown;
    });
    fireEvent.click(await within(detail).findByRole("button", { name: "编辑信息" }));
    const editor = await waitFor(() => {
      const shown = document.querySelector<HTMLElement>(".skill-ingest-dialog [role=dialog]");
      if (!shown) throw new Error("no editor yet");
      return shown;
    });
    fireEvent.change(within(editor).getByRole("textbox", { name: /名称/ }), { target: { value: "Gamma Two" } });
    fireEvent.click(within(editor).getByRole("button", { name: "保存" }));
    await screen.findByText("「Gamma Two」的信息已更新。");
    await waitFor(() => expect(detail.querySelector(".skill-detail-page__title")?.textContent).toBe("Gamma Two"));
    await waitFor(() => expect(cardNames()).toContain("Gamma Two"));
    expect((await getCatalog(personal)).map((item) => item.skill.name)).toContain("Gamma Two");
  });

  it("says why a skill without a version can be neither installed nor tried, and offers its removal", async () => {
    // A skill whose first upload never made a version.
    await cloud.admin("POST", "/seed", { skills: [{ workspace: `personal:${EMAIL}`, name: "Hollow", slug: "hollow", versions: [] }] });
    await signIn();
    page();
    const hollow = await waitFor(() => cardOf("Hollow"));
    within(hollow).getByText("该技能暂无可用版本");
    expect(within(hollow).queryByRole("button", { name: "安装到其他工具和项目" })).toBeNull();
    expect(hollow.querySelector(".skill-trial-button")).toBeNull();
    // A card with a version keeps its install strip and trial.
    within(cardOf("Beta")).getByRole("button", { name: "安装到其他工具和项目" });
    expect(cardOf("Beta").querySelector(".skill-trial-button")).not.toBeNull();
    fireEvent.click(hollow);
    expect(document.querySelector(".skill-detail-page")).toBeNull();

    fireEvent.click(within(hollow).getByRole("button", { name: "更多操作" }));
    const items = await screen.findAllByRole("menuitem");
    expect(items.map((item) => item.textContent)).toEqual(["分享", "移出个人空间"]);
    fireEvent.click(items[1]);
    const dialog = await screen.findByRole("dialog", { name: "从个人空间移出" });
    fireEvent.click(within(dialog).getByRole("button", { name: "仅移出空间" }));
    await screen.findByText("已从个人空间移出 1 个技能。");
    await waitFor(() => expect(cardNames()).not.toContain("Hollow"));
    expect((await getCatalog(personal)).map((item) => item.skill.slug)).not.toContain("hollow");
  });
});

import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { useAuthStore } from "../../state/authStore";
import { registerDevice } from "../../state/cloudDevice";
import { DEVICE_ID_KEY } from "../../state/deviceId";
import { installCloud } from "../../cloud/index";
import { createInstallation } from "../../cloud/operations/installations";
import { getCatalog, listVersions } from "../../cloud/operations/skills";
import { openWindow } from "../../test/cloudWindow";
import { CLEANUP_QUEUE_KEY, readCleanupQueue } from "../../sync/cleanupQueue";
import { uninstallReportsSettled } from "../../sync/uninstallReports";
import { startDevCloud, TokenFile, type DevCloud } from "../../test/devCloud";

import { useSettingsStore } from "../../state/settingsStore";
import type { UpdateOutcome } from "../../sync/copy/updateCopy";
import { backendFailure, installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { memoryDiskCommands, memoryManifest, type MemoryDisk } from "../../test/memoryDisk";
import { formatVersionDate } from "../../skills/detail/detailModel";
import { ToastProvider } from "../../ui/Toast";
import { useDetectedAgentsStore } from "../../state/libraryStore";
import type { DeviceSkillRecord } from "../../model/deviceSkills";
import { useDeviceSkillActions, type DeviceSkillActions, type DeviceSkillActionsOptions, type DeviceSkillView } from ".";
import { agent, agentDeployment, libraryRecord, projectDeploymentOf, scannedRecord } from "../../test/actionRecords";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const claude = agent("claude-code");
const codex = agent("codex");
const LIBRARY: DeviceSkillView = { scope: "global", toolFilter: "library", projectFilter: null };
const toolView = (tool: string): DeviceSkillView => ({ scope: "global", toolFilter: tool, projectFilter: null });
const projectView = (root: string): DeviceSkillView => ({ scope: "project", toolFilter: "library", projectFilter: root });

let bridge: FakeBridge;
let actions: DeviceSkillActions;
let refresh: ReturnType<typeof vi.fn>;
let rescan: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  bridge = installFakeBridge();
  useDetectedAgentsStore.setState({ detectedAgents: [claude, codex] });
  useSettingsStore.setState({ scanSources: [{ kind: "project", path: "/w/app" }] });
  refresh = vi.fn();
  rescan = vi.fn(() => Promise.resolve());
});
afterEach(() => {
  cleanup();
  bridge.remove();
  vi.restoreAllMocks();
});

function Harness(props: Omit<DeviceSkillActionsOptions, "refresh" | "rescan">) {
  actions = useDeviceSkillActions({ ...props, refresh, rescan });
  return <>{actions.dialogs}</>;
}

function setup(records: DeviceSkillRecord[], view: DeviceSkillView = LIBRARY, extra: Partial<DeviceSkillActionsOptions> = {}) {
  const tree = (shown: DeviceSkillView) => (
    <ToastProvider>
      <Harness records={records} view={shown} {...extra} />
    </ToastProvider>
  );
  const { rerender } = render(tree(view));
  return { showView: (next: DeviceSkillView) => rerender(tree(next)) };
}

// Lets answered commands and the steps after them run.
async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}


function toastTexts(): string[] {
  return Array.from(document.querySelectorAll(".ui-toast")).map(
    (toast) => `${toast.className.match(/ui-toast--(\w+)/)?.[1]}: ${toast.textContent}`,
  );
}

const dialog = () => screen.getByRole("dialog");
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("installing a library skill", () => {
  const skill = libraryRecord("a", "笔记", [agentDeployment("d0", codex, "notes")], "notes");
  const other = libraryRecord("b", "别的笔记", [agentDeployment("x", claude, "notes")], "other/notes");

  function openAndChoose(...labels: string[]) {
    act(() => actions.run.deploy(skill, "both"));
    for (const label of labels) fireEvent.click(within(dialog()).getByLabelText(new RegExp(label)));
    click("确认安装");
  }

  it("offers the tools and projects, with the tool that holds it disabled", () => {
    setup([skill]);
    act(() => actions.run.deploy(skill, "both"));
    expect(screen.getByText("安装「笔记」")).toBeTruthy();
    const boxes = Array.from(dialog().querySelectorAll<HTMLInputElement>("input[type=checkbox]"));
    expect(boxes.map((box) => box.closest("label")?.textContent)).toEqual([
      expect.stringContaining("Claude Code"),
      expect.stringContaining("Codex"),
      expect.stringContaining("app"),
    ]);
    expect(boxes.map((box) => box.disabled)).toEqual([false, true, false]);
  });

  it("asks before overwriting a skill of the same folder name, then sends replaceConflicts", async () => {
    bridge.on("add_library_skill_deployment", () => [
      { targetKind: "agent_global", targetInstanceId: claude.instanceId, targetProjectRoot: null, deploymentId: "n", targetPath: "", success: true, error: null },
    ]);
    setup([skill, other]);
    openAndChoose("Claude Code");
    expect(screen.getByText("已有同名技能在工具中")).toBeTruthy();
    expect(bridge.callsOf("add_library_skill_deployment")).toEqual([]);
    click("覆盖已有技能");
    await settle();
    expect(bridge.callsOf("add_library_skill_deployment")).toEqual([
      { librarySkillId: "a", targetInstanceIds: [claude.instanceId], targetProjectRoots: [], replaceConflicts: true, ownerUserId: null },
    ]);
    expect(toastTexts()).toEqual(["success: 已将「笔记」安装到 1 个工具。"]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(refresh).toHaveBeenCalled();
    expect(rescan).not.toHaveBeenCalled();
  });

  const result = (success: boolean, error: string | null = null) => ({
    targetKind: "agent_global",
    targetInstanceId: claude.instanceId,
    targetProjectRoot: null,
    deploymentId: "n",
    targetPath: "",
    success,
    error,
  });
  it.each([
    ["every target succeeds", [result(true), result(true)], ["success: 已将「笔记」安装到 2 个工具。"]],
    [
      "some targets fail",
      [result(true), result(false, "未检测到智能体实例: x")],
      ["warning: 「笔记」部分安装成功：1 成功，1 失败。", "error: 部分目标安装失败，请刷新后重试。"],
    ],
    ["every target fails", [result(false, "install-collision:b"), result(false)], ["error: 部分目标安装失败，请刷新后重试。"]],
  ])("%s", async (_name, answer, toasts) => {
    bridge.on("add_library_skill_deployment", () => answer);
    setup([skill]);
    openAndChoose("Claude Code", "app");
    await settle();
    expect(bridge.callsOf("add_library_skill_deployment")).toEqual([
      { librarySkillId: "a", targetInstanceIds: [claude.instanceId], targetProjectRoots: ["/w/app"], replaceConflicts: false, ownerUserId: null },
    ]);
    expect(toastTexts()).toEqual(toasts);
  });

  it.each([
    ["a project in a git work tree names the credential files the copy carries", ["/w/app"]],
    ["a project outside one says nothing", []],
  ])("%s", async (_name, gitProjects) => {
    bridge.on("project_copy_credentials", () => ({
      files: gitProjects.length > 0 ? [{ path: ".env", kind: "secretConfig" }, { path: ".ssh/github", kind: "privateKey" }] : [],
      gitProjects,
    }));
    setup([skill]);
    act(() => actions.run.deploy(skill, "both"));
    fireEvent.click(within(dialog()).getByLabelText(/app/));
    await settle();
    expect(bridge.callsOf("project_copy_credentials")).toEqual([{ skillPath: skill.library!.libraryPath, projectRoots: ["/w/app"] }]);
    const alert = dialog().querySelector(".agent-target-dialog__warning");
    if (gitProjects.length === 0) {
      expect(alert).toBeNull();
    } else {
      expect(alert?.textContent).toBe("所选项目 app 是 Git 工作区：此技能的凭据文件会一并复制进去，可能随项目提交：.env和.ssh/github");
    }
  });

  it("shows no success while the call runs, keeps the dialog open and busy, and stays open on failure", async () => {
    let reject: (reason: unknown) => void = () => undefined;
    bridge.on("add_library_skill_deployment", () => new Promise((_, fail) => (reject = fail)));
    setup([skill]);
    openAndChoose("Claude Code");
    await settle();
    expect(toastTexts()).toEqual([]);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.getByRole("button", { name: "确认安装" }).getAttribute("aria-busy")).toBe("true");
    await act(async () => reject("数据库错误"));
    await settle();
    expect(toastTexts()).toEqual(["error: 添加部署失败，请重试。"]);
    expect(screen.getByRole("button", { name: "确认安装" }).hasAttribute("disabled")).toBe(false);
    expect(refresh).not.toHaveBeenCalled();
  });
});

describe("copying a scanned skill", () => {
  const skill = scannedRecord("draft", [{ tool: "codex", path: "/home/u/.codex/skills/draft" }]);

  it.each([
    [{ copied: ["a", "b"], errors: [], failures: [] }, "success: 已将「draft」复制到 2 个目标。"],
    [
      { copied: ["a"], errors: ["项目不存在: /w/app"], failures: [{ targetKind: "project", target: "/w/app", reason: "projectMissing" }] },
      "warning: 已复制到 1 个目标，1 个目标失败。",
      "error: 以下目标复制失败：app（项目目录不存在）",
    ],
  ])("copies from its path and reports %j", async (answer, ...toasts) => {
    bridge.on("copy_skill_to_agents", () => answer);
    setup([skill]);
    act(() => actions.run.deploy(skill, "both"));
    expect(screen.getByText("安装技能")).toBeTruthy();
    expect(screen.getByRole("button", { name: "复制" }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByLabelText(/Claude Code/));
    fireEvent.click(screen.getByLabelText(/app/));
    click("复制");
    await settle();
    expect(bridge.callsOf("copy_skill_to_agents")).toEqual([
      { sourcePath: "/home/u/.codex/skills/draft", agentInstanceIds: [claude.instanceId], projectRoots: ["/w/app"] },
    ]);
    expect(toastTexts()).toEqual(toasts);
    expect(rescan).toHaveBeenCalled();
    expect(refresh).toHaveBeenCalled();
  });

  it("offers the skill's own tool and project disabled, with the reason shown", () => {
    const both = scannedRecord("both", [
      { tool: "codex", path: "/home/u/.codex/skills/both" },
      { tool: null, path: "/w/app/.agents/skills/both", projectRoot: "/w/app" },
    ]);
    setup([both]);
    act(() => actions.run.deploy(both, "both"));
    const box = (label: RegExp) => screen.getByLabelText(label) as HTMLInputElement;
    expect([box(/Codex/).disabled, box(/Claude Code/).disabled, box(/app/).disabled]).toEqual([true, false, true]);
    expect(within(box(/Codex/).closest("label")!).getByText("已安装到该工具")).toBeTruthy();
    expect(within(box(/app/).closest("label")!).getByText("已安装到该项目")).toBeTruthy();
  });

  it("names each target that failed, with its reason and without its path", async () => {
    bridge.on("copy_skill_to_agents", () => {
      return {
        copied: [],
        errors: [`智能体 ${claude.instanceId}: 目标已存在同名技能: /home/u/.claude-code/skills/draft`, "项目不存在: /w/app"],
        failures: [
          { targetKind: "agent", target: claude.instanceId, reason: "exists" },
          { targetKind: "project", target: "/w/app", reason: "projectMissing" },
        ],
      };
    });
    setup([skill]);
    act(() => actions.run.deploy(skill, "both"));
    fireEvent.click(screen.getByLabelText(/Claude Code/));
    fireEvent.click(screen.getByLabelText(/app/));
    click("复制");
    await settle();
    expect(toastTexts()).toEqual(["error: 以下目标复制失败：Claude Code（已有同名技能）和app（项目目录不存在）"]);
    expect(screen.getByText("安装技能")).toBeTruthy();
  });

  it("stays open with the failure when the copy is refused", async () => {
    bridge.on("copy_skill_to_agents", () => {
      throw "复制源必须是含 SKILL.md 的普通技能目录";
    });
    setup([skill]);
    act(() => actions.run.deploy(skill, "tools"));
    fireEvent.click(screen.getByLabelText(/Claude Code/));
    click("复制");
    await settle();
    expect(toastTexts()).toEqual(["error: 复制技能失败，请重试。"]);
    expect(screen.getByText("安装技能")).toBeTruthy();
  });
});

describe("uninstalling", () => {
  const onlyCodex = libraryRecord("a", "甲", [agentDeployment("d1", codex, "a")]);
  const spread = libraryRecord("b", "乙", [
    agentDeployment("d1", codex, "b"),
    agentDeployment("d2", agent("codex", "/opt/codex"), "b"),
    agentDeployment("d3", claude, "b"),
  ]);

  it.each([
    [
      "only in the tool shown: its installation removed, the library copy kept",
      onlyCodex,
      [{ librarySkillId: "a", deploymentId: "d1" }],
      "success: 已移除「甲」的安装。从本机删除",
    ],
    [
      "also elsewhere: its installations in the tool removed",
      spread,
      [
        { librarySkillId: "b", deploymentId: "d1" },
        { librarySkillId: "b", deploymentId: "d2" },
      ],
      "success: 已移除「乙」的安装。",
    ],
  ])("a library skill from a tool view %s, without asking", async (_name, record, calls, toast) => {
    bridge.on("remove_deployment", () => null);
    setup([record], toolView("codex"));
    act(() => actions.run.uninstall(record));
    expect(screen.queryByRole("dialog")).toBeNull();
    await settle();
    expect(bridge.calls.map((call) => call.name)).toEqual(calls.map(() => "remove_deployment"));
    expect(bridge.callsOf("remove_deployment")).toEqual(calls);
    expect(toastTexts()).toEqual([toast]);
    expect(rescan).toHaveBeenCalled();
  });

  it("offers removing the library copy after a tool's last installation, only through the confirmation", async () => {
    bridge.on("remove_deployment", () => null);
    bridge.on("remove_from_library", () => null);
    setup([onlyCodex], toolView("codex"));
    act(() => actions.run.uninstall(onlyCodex));
    await settle();
    click("从本机删除");
    expect(within(dialog()).getByText(/确定卸载「甲」吗？将删除本机文件与全部安装/)).toBeTruthy();
    expect(bridge.callsOf("remove_from_library")).toEqual([]);
    click("取消");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.callsOf("remove_from_library")).toEqual([]);

    // Shown in a tool without an installation there (the tool reads the
    // library copy itself): the same confirmation, never a silent removal.
    act(() => actions.run.uninstall(libraryRecord("a", "甲", [])));
    expect(within(dialog()).getByText(/确定卸载「甲」吗？/)).toBeTruthy();
    click("卸载");
    await settle();
    expect(bridge.callsOf("remove_from_library")).toEqual([{ librarySkillId: "a" }]);
  });

  it("asks in the library view, naming each target and the ones with local changes", async () => {
    const record = libraryRecord("c", "丙", [
      agentDeployment("d1", codex, "c"),
      projectDeploymentOf("d2", "/w/app", "c", { healthStatus: "locally_modified" }),
    ]);
    bridge.on("remove_from_library", () => null);
    setup([record]);
    act(() => actions.run.uninstall(record));
    const items = within(dialog()).getAllByRole("listitem").map((item) => item.textContent);
    expect(items).toEqual(["/home/u/.codex/skills/c", "/w/app/.agents/skills/c（有本地修改，删除后不可恢复）"]);
    expect(bridge.calls).toEqual([]);
    click("卸载");
    await settle();
    expect(bridge.callsOf("remove_from_library")).toEqual([{ librarySkillId: "c" }]);
    expect(toastTexts()).toEqual(["success: 已删除「丙」（含全部安装）。"]);
  });

  const scanned = scannedRecord("tool-skill", [
    { tool: "codex", path: "/home/u/.codex/skills/tool-skill" },
    { tool: "claude-code", path: "/home/u/.claude-code/skills/tool-skill" },
  ]);
  it.each([
    ["removes its directories", () => ["/home/u/.claude-code/skills/tool-skill"], ["success: 已卸载「tool-skill」。"], true],
    ["removes nothing", () => [], [], false],
    [
      "is refused",
      () => {
        throw "路径不在最近扫描结果中，拒绝删除：/x";
      },
      ["error: 卸载「tool-skill」失败。"],
      false,
    ],
  ])("a scanned skill's uninstall that %s", async (_name, answer, toasts, rescans) => {
    bridge.on("uninstall_skills", answer);
    setup([scanned], toolView("claude-code"));
    act(() => actions.run.uninstall(scanned));
    expect(within(dialog()).getByText(/将卸载「tool-skill」并删除其全部本地文件/)).toBeTruthy();
    click("卸载");
    await settle();
    expect(bridge.callsOf("uninstall_skills")).toEqual([{ paths: ["/home/u/.claude-code/skills/tool-skill"], customRoots: [] }]);
    expect(toastTexts()).toEqual(toasts);
    expect(rescan).toHaveBeenCalledTimes(rescans ? 1 : 0);
  });
});

describe("reporting removed installations to the cloud service", () => {
  let cloud: DevCloud;
  let workspaceId: string;
  let skillId: string;
  beforeAll(async () => {
    cloud = await startDevCloud();
    const seeded = await cloud.admin<{ users: { personalWorkspaceId: string }[]; skills: { id: string }[] }>("POST", "/seed", {
      users: [{ email: "device-actions@example.com" }],
      skills: [{ workspace: "personal:device-actions@example.com", name: "Cloudy", slug: "cloudy", versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "# cloudy\n" }] }] }],
    });
    workspaceId = seeded.users[0].personalWorkspaceId;
    skillId = seeded.skills[0].id;
    const win = openWindow(cloud, new TokenFile());
    installCloud({ transport: win.transport });
    const session = await win.signIn("device-actions@example.com");
    useAuthStore.setState({ session: { ...session, user: session.user } as never });
  });
  afterAll(async () => {
    useAuthStore.setState({ session: null });
    installCloud({ transport: null });
    await cloud?.stop();
  });
  afterEach(async () => {
    localStorage.removeItem(CLEANUP_QUEUE_KEY);
    await cloud.clearFaults();
  });

  // Installed from the space into three agent instances and a project.
  const installedCopies = () => {
    const record = libraryRecord("cloudy", "云端技能", [
      agentDeployment("d1", codex, "cloudy"),
      agentDeployment("d2", agent("codex", "/opt/codex"), "cloudy"),
      agentDeployment("d3", claude, "cloudy"),
      projectDeploymentOf("d4", "/w/app", "cloudy"),
    ]);
    record.library = { ...record.library!, cloudSkillId: skillId, workspaceId, workspaceType: "personal" };
    return record;
  };
  const uninstallTool = (record: DeviceSkillRecord) => actions.run.uninstall(record);
  const unlinkProject = (record: DeviceSkillRecord) => actions.run.removeProjectDeployment(record);
  // [what the user does, the view, the action, its confirmation, the deployment whose removal fails, reports refused, the copies reported]
  it.each([
    ["a tool view's uninstall", toolView("codex"), uninstallTool, null, null, false, ["d1", "d2"]],
    ["a tool view's uninstall whose second removal fails", toolView("codex"), uninstallTool, null, "d2", false, ["d1"]],
    ["the library view's uninstall", LIBRARY, uninstallTool, "卸载", null, false, ["d1", "d2", "d3"]],
    ["the library view's uninstall with the reports refused", LIBRARY, uninstallTool, "卸载", null, true, ["d1", "d2", "d3"]],
    ["unlinking the project", projectView("/w/app"), unlinkProject, "解除关联", null, false, []],
  ] as const)("%s reports exactly the installations it removed", async (_name, view, run, confirm, failing, refused, reported) => {
    const record = installedCopies();
    const agents = record.library!.deployments.filter((deployment) => deployment.scope === "agent_global");
    const place = (id: string) => {
      const deployment = agents.find((candidate) => candidate.id === id)!;
      return [deployment.agentInstanceId, deployment.targetPath];
    };
    // This device, with the service's installation of each agent copy.
    localStorage.setItem(DEVICE_ID_KEY, JSON.stringify(`device-${crypto.randomUUID()}`));
    const deviceId = await registerDevice("当前设备");
    for (const deployment of agents) {
      await createInstallation(workspaceId, skillId, { deviceId, instanceId: deployment.agentInstanceId!, localPath: deployment.targetPath });
    }
    const onService = async () =>
      (await getCatalog(workspaceId))[0].installations
        .filter((installation) => installation.deviceId === deviceId)
        .map((installation) => [installation.instanceId, installation.localPath])
        .sort();
    if (refused) await cloud.fault({ method: "POST", path: "/v1/workspaces/*/skills/*/installations/uninstall", status: 503, code: "UNAVAILABLE", always: true });
    bridge.on("remove_deployment", (args) => {
      if ((args as { deploymentId: string }).deploymentId === failing) throw "请先关闭正在使用该技能的 IDE 再卸载";
      return null;
    });
    bridge.on("remove_from_library", () => null);

    setup([record], view);
    act(() => run(record));
    if (confirm) click(confirm);
    await settle();
    await uninstallReportsSettled();
    const kept = agents.map((deployment) => deployment.id).filter((id) => refused || !(reported as readonly string[]).includes(id));
    expect(await onService()).toEqual(kept.map(place).sort());
    // A refused report waits in the queue for the sync passes; a delivered one leaves none behind.
    expect(readCleanupQueue().map((entry) => [entry.workspaceId, entry.skillId, entry.deviceId, entry.instanceId, entry.localPath])).toEqual(
      refused ? reported.map((id) => [workspaceId, skillId, deviceId, ...place(id)]) : [],
    );
  });
});

describe("project copies", () => {
  const record = libraryRecord("p", "项目技能", [
    agentDeployment("d1", codex, "p"),
    projectDeploymentOf("d2", "/w/app", "p", { healthStatus: "diverged" }),
  ]);

  it("unlinks the project copy after asking, or warns when the project holds none", async () => {
    bridge.on("remove_deployment", () => null);
    setup([record], projectView("/w/other"));
    act(() => actions.run.removeProjectDeployment(record));
    expect(toastTexts()).toEqual(["warning: 未找到本项目的安装记录，请刷新后重试。"]);
    cleanup();
    setup([record], projectView("/w/app/"));
    act(() => actions.run.removeProjectDeployment(record));
    click("解除关联");
    await settle();
    expect(bridge.callsOf("remove_deployment")).toEqual([{ librarySkillId: "p", deploymentId: "d2" }]);
    expect(toastTexts()).toEqual(["success: 已移除「项目技能」的安装。"]);
  });

  const sync = { deploymentId: "d2", targetPath: "/w/app/.agents/skills/p", status: "ok" };
  it.each([
    ["pushProject", "push_project_deployment", "success: 已推送「项目技能」到项目。"],
    ["pullProject", "pull_project_deployment", "success: 已将「项目技能」收回本机。"],
    ["submitProject", "pull_project_deployment", "success: 已将「项目技能」收回本机。"],
  ] as const)("%s sends %s for the project shown", async (action, command, toast) => {
    bridge.on(command, () => sync);
    setup([record], projectView("/w/app"));
    await act(async () => {
      await actions.run[action](record);
    });
    expect(bridge.calls).toEqual([{ name: command, args: { librarySkillId: "p", projectRoot: "/w/app" } }]);
    expect(toastTexts()).toEqual([toast]);
  });

  it("a refused pull shows its failure and no success", async () => {
    bridge.on("pull_project_deployment", () => {
      throw "库内容更新于项目副本，请先推送再收回";
    });
    setup([record], projectView("/w/app"));
    let pulled: boolean | undefined;
    await act(async () => {
      pulled = await actions.run.pullProject(record);
    });
    expect(pulled).toBe(false);
    expect(toastTexts()).toEqual(["error: 收回本机失败，请重试。"]);
    expect(refresh).not.toHaveBeenCalled();
  });

  it.each([
    ["保留项目", "keep_target"],
    ["使用本机版本", "use_library"],
    ["都保留", "keep_both"],
  ])("resolving a divergence with %s sends %s", async (button, action) => {
    bridge.on("resolve_project_divergence", () => sync);
    setup([record], projectView("/w/app"));
    act(() => actions.run.resolveProjectDivergence(record));
    expect(screen.getByText("处理项目技能冲突")).toBeTruthy();
    click(button);
    await settle();
    expect(bridge.callsOf("resolve_project_divergence")).toEqual([{ librarySkillId: "p", projectRoot: "/w/app", action }]);
    expect(toastTexts()).toEqual(["success: 「项目技能」的项目冲突已处理。"]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("a replaced link", () => {
  const record = libraryRecord("l", "链接技能", [
    agentDeployment("d1", codex, "l"),
    agentDeployment("d2", claude, "l", { healthStatus: "link_replaced" }),
  ]);

  it("is settled for its replaced deployment with the chosen action", async () => {
    bridge.on("resolve_library_link_replaced", () => ({
      deploymentId: "d2",
      targetPath: "",
      action: "keep_both",
      preservedPath: "/home/me/.codex/skills/tool-replaced-backup-1a2b3c4d",
      deploymentRemoved: false,
    }));
    setup([record]);
    act(() => actions.run.resolveLinkReplaced(record));
    expect((screen.getByLabelText("使用本机版本并覆盖目标") as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByLabelText("保留两者并重建软链"));
    click("处理链接冲突");
    await settle();
    expect(bridge.callsOf("resolve_library_link_replaced")).toEqual([
      { librarySkillId: "l", deploymentId: "d2", action: "keep_both" },
    ]);
    // The toast says where the user's content was kept.
    expect(toastTexts()).toEqual([
      "success: 已恢复「链接技能」的软链，原内容保留在 /home/me/.codex/skills/tool-replaced-backup-1a2b3c4d。",
    ]);
    // Real content in the slot is nothing to take into the library.
    expect(screen.queryByLabelText("将该目录纳入技能库并改用它")).toBeNull();
  });

  const theirs = "/home/me/.otherstore/链接技能";
  const repointed = libraryRecord("l", "链接技能", [
    agentDeployment("d1", codex, "l"),
    agentDeployment("d2", claude, "l", { healthStatus: "link_replaced", replacedBy: theirs }),
  ]);

  it("re-pointed by another skills tool says where it leads and offers taking that folder in", async () => {
    bridge.on("resolve_library_link_replaced", () => ({
      deploymentId: "d2",
      targetPath: repointed.library!.deployments[1].targetPath,
      action: "adopt_target",
      preservedPath: "/home/me/.agents/skills/l-2",
      deploymentRemoved: false,
    }));
    setup([repointed]);
    act(() => actions.run.resolveLinkReplaced(repointed));
    expect(
      screen.getByText(
        `「链接技能」在 ${repointed.library!.deployments[1].targetPath} 的软链已被其他技能工具改为指向 ${theirs}，请选择处置方式。`,
      ),
    ).toBeTruthy();
    const choices = screen.getAllByRole("radio").map((radio) => (radio as HTMLInputElement).value);
    expect(choices).toEqual(["use_library", "adopt_target", "keep_target", "keep_both"]);
    fireEvent.click(screen.getByLabelText("将该目录纳入技能库并改用它"));
    click("处理链接冲突");
    await settle();
    expect(bridge.callsOf("resolve_library_link_replaced")).toEqual([
      { librarySkillId: "l", deploymentId: "d2", action: "adopt_target" },
    ]);
    expect(toastTexts()).toEqual(["success: 已将「链接技能」在其他工具中的目录纳入技能库：/home/me/.agents/skills/l-2。"]);
  });

  it("restored over another tool's link says the link went to the Trash", async () => {
    bridge.on("resolve_library_link_replaced", () => ({
      deploymentId: "d2",
      targetPath: repointed.library!.deployments[1].targetPath,
      action: "use_library",
      preservedPath: "/home/me/.local/share/Trash/files/l",
      deploymentRemoved: false,
    }));
    setup([repointed]);
    act(() => actions.run.resolveLinkReplaced(repointed));
    click("处理链接冲突");
    await settle();
    expect(bridge.callsOf("resolve_library_link_replaced")).toEqual([
      { librarySkillId: "l", deploymentId: "d2", action: "use_library" },
    ]);
    expect(toastTexts()).toEqual([
      "success: 已使用本机版本恢复「链接技能」的软链，原内容已移到废纸篓：/home/me/.local/share/Trash/files/l。",
    ]);
  });
});

describe("cloud actions without an account", () => {
  const attributed: DeviceSkillRecord = {
    ...libraryRecord("c", "云技能"),
    source: "personal",
    actionState: "can_update",
    latestVersion: { id: "v2", skillId: "cs", versionNo: "2.0.0", contentHash: "h2", manifest: { files: [] }, createdAt: "" },
  };
  attributed.library = { ...attributed.library!, cloudSkillId: "cs", workspaceId: "w" };

  it("an update marks the row for a retry and says the space is not ready", async () => {
    setup([attributed]);
    act(() => actions.run.update(attributed));
    await settle();
    expect(actions.rowOperations).toEqual({ [attributed.skill.id]: "retryable_error" });
    expect(toastTexts()).toEqual(["error: 个人空间尚未准备好，请稍后重试。"]);
  });

  const withFiles = (executable: boolean): DeviceSkillRecord => ({
    ...attributed,
    latestVersion: {
      ...attributed.latestVersion!,
      manifest: { files: [{ path: "SKILL.md", executable: false }, { path: "bin/run.sh", executable }] },
    },
  });
  it.each([
    ["new executable files", withFiles(true), "确认更新含可执行文件的技能"],
    ["local changes off the cloud version", { ...withFiles(false), actionState: "conflict" as const }, "继续更新会覆盖本地改动"],
    ["new executable files over local changes", { ...withFiles(true), actionState: "can_upload" as const }, "继续更新会覆盖本地改动"],
    ["neither", withFiles(false), null],
  ])("an update with %s asks first: %s", async (_name, record, title) => {
    setup([record]);
    act(() => actions.run.update(record));
    if (title !== null) {
      expect(screen.getByText(title)).toBeTruthy();
      expect(actions.rowOperations).toEqual({});
      const executable = record.latestVersion!.manifest!.files.some((file) => file.executable);
      // One question says every fact that holds.
      if (executable) expect(screen.getByText("bin/run.sh")).toBeTruthy();
      if (executable && title !== "确认更新含可执行文件的技能") expect(screen.getByText("新版本包含可执行文件。请确认文件列表后再继续。")).toBeTruthy();
      click("继续更新");
    }
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(actions.rowOperations).toEqual({ [record.skill.id]: "retryable_error" });
  });

  it("sharing says there is no cloud version to share", async () => {
    setup([attributed]);
    await act(() => actions.run.share(attributed));
    expect(toastTexts()).toEqual(["warning: 该技能暂无可分享的云端版本，请先上传或提交。"]);
  });

  it("sharing makes the link in the space the skill belongs to", async () => {
    const createInstallPrompt = vi.fn(() => Promise.resolve({ ok: true as const }));
    const teamSkill: DeviceSkillRecord = { ...attributed, source: "team", library: { ...attributed.library!, workspaceId: "team-w", workspaceType: "team" } };
    setup([teamSkill], LIBRARY, { cloud: { createInstallPrompt } });
    await act(() => actions.run.share(teamSkill));
    expect(createInstallPrompt).toHaveBeenCalledWith({ workspaceId: "team-w", cloudSkillId: "cs", versionId: "v2", name: "云技能" });
    expect(toastTexts()).toEqual(["success: 安装链接已复制，24 小时内有效。"]);
  });

});

// The record may not show an edit yet (no scan since it was made): the
// backend refuses the update, and the user is asked before anything is
// replaced.
describe("an update the backend refuses for local changes", () => {
  const REFUSED = { kind: "local_edits", versionId: "v2", versionNo: "2.0.0" };
  const INSTALLED = {
    kind: "installed",
    versionId: "v2",
    versionNo: "2.0.0",
    keptFilesReplaced: { files: [], keptAt: null },
    localEditsKeptAt: "/home/u/.agents/.tarnix-snapshots/s2",
  };
  const record: DeviceSkillRecord = {
    ...libraryRecord("c", "云技能"),
    source: "personal",
    actionState: "can_update",
    latestVersion: {
      id: "v2",
      skillId: "cs",
      versionNo: "2.0.0",
      contentHash: "h2",
      manifest: { files: [{ path: "SKILL.md", executable: false }, { path: "bin/run.sh", executable: true }] },
      createdAt: "",
    },
  };
  record.library = { ...record.library!, cloudSkillId: "cs", workspaceId: "w", workspaceType: "personal" };
  let updateCopy: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    updateCopy = vi.fn(() => Promise.resolve(INSTALLED));
    updateCopy.mockImplementationOnce(() => Promise.resolve(REFUSED));
  });
  const copy = expect.objectContaining({ librarySkillId: "c", cloudSkillId: "cs", workspaceId: "w" });

  async function refuse() {
    setup([record], LIBRARY, { ownerUserId: "u1", cloud: { updateCopy } });
    act(() => actions.run.update(record));
    expect(screen.getByText("确认更新含可执行文件的技能")).toBeTruthy();
    click("继续更新");
    await settle();
    expect(updateCopy.mock.calls).toEqual([[copy, { kind: "latest" }, { force: false, confirmedVersionId: "v2" }]]);
  }

  it("asks whether to overwrite the local changes, naming the executable files in the same question", async () => {
    await refuse();
    expect(toastTexts()).toEqual([]);
    expect(screen.getByText("继续更新会覆盖本地改动")).toBeTruthy();
    expect(screen.getByText("新版本包含可执行文件。请确认文件列表后再继续。")).toBeTruthy();
    expect(screen.getByText("bin/run.sh")).toBeTruthy();
    expect(actions.rowOperations).toEqual({});
    expect(refresh).toHaveBeenCalled();
    click("继续更新");
    await settle();
    expect(updateCopy.mock.calls[1]).toEqual([copy, { kind: "latest" }, { force: true, confirmedVersionId: "v2" }]);
    expect(toastTexts()).toEqual(["success: 云技能 已更新到最新版本。覆盖前的本机改动已存为快照，可在该技能详情的“快照”页恢复。"]);
  });

  it("cancelled, replaces nothing and leaves the next update to ask again", async () => {
    await refuse();
    click("取消");
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(updateCopy).toHaveBeenCalledTimes(1);
    updateCopy.mockImplementationOnce(() => Promise.resolve(REFUSED));
    act(() => actions.run.update(record));
    click("继续更新");
    await settle();
    expect(updateCopy.mock.calls.map(([, , options]) => options.force)).toEqual([false, false]);
    expect(screen.getByText("继续更新会覆盖本地改动")).toBeTruthy();
  });
});

describe("an update that replaced the device's kept files", () => {
  it("says which files the version replaced and where the device's copies are, after the success", async () => {
    const record: DeviceSkillRecord = {
      ...libraryRecord("c", "云技能"),
      source: "personal",
      actionState: "can_update",
      latestVersion: { id: "v2", skillId: "cs", versionNo: "2.0.0", contentHash: "h2", manifest: { files: [] }, createdAt: "" },
    };
    record.library = { ...record.library!, cloudSkillId: "cs", workspaceId: "w", workspaceType: "personal" };
    const updateCopy = vi.fn(() =>
      Promise.resolve({
        kind: "installed" as const,
        versionId: "v2",
        versionNo: "2.0.0",
        keptFilesReplaced: { files: [".env", "keys/id_ed25519"], keptAt: "/home/u/.agents/.tarnix-snapshots/s1" },
        localEditsKeptAt: null,
      }),
    );
    setup([record], LIBRARY, { ownerUserId: "u1", cloud: { updateCopy } });
    act(() => actions.run.update(record));
    await settle();
    expect(toastTexts()).toEqual([
      "success: 云技能 已更新到最新版本。",
      "warning: “云技能”的新版本自带了 .env, keys/id_ed25519，已替换本设备上的同名文件；本设备的文件保留在 /home/u/.agents/.tarnix-snapshots/s1",
    ]);
  });
});

// The update reads the service right before it acts: what it met there is
// what the page says, and nothing is reported as updated otherwise.
describe("an update meeting the service as it is now", () => {
  const record: DeviceSkillRecord = {
    ...libraryRecord("c", "云技能"),
    source: "personal",
    actionState: "can_update",
    latestVersion: { id: "v2", skillId: "cs", versionNo: "2.0.0", contentHash: "h2", manifest: { files: [] }, createdAt: "" },
  };
  record.library = { ...record.library!, cloudSkillId: "cs", workspaceId: "w", workspaceType: "team" };

  it.each([
    ["a lost space", { kind: "lost", what: "space" } as UpdateOutcome, ["warning: 该技能已不在云端，或该空间你已没有权限，未做任何更改。"]],
    ["no version left", { kind: "no_version" } as UpdateOutcome, ["error: 该技能暂无可用版本"]],
  ])("with %s says so and reports no update", async (_name, outcome, toasts) => {
    const updateCopy = vi.fn(() => Promise.resolve(outcome));
    setup([record], LIBRARY, { ownerUserId: "u1", cloud: { updateCopy } });
    act(() => actions.run.update(record));
    await settle();
    expect(toastTexts()).toEqual(toasts);
    expect(actions.rowOperations).toEqual({});
  });

  // A reset goes back to the copy's base and a roll-back to the version
  // chosen, each as the service holds it when confirmed; the toast names
  // the version the service answered with.
  it.each([
    [
      "a reset",
      () => actions.run.reset(record, []),
      "确认重置",
      { kind: "base" },
      { kind: "installed", versionId: "v1", versionNo: "1.0.0", keptFilesReplaced: { files: [], keptAt: null }, localEditsKeptAt: null },
      ["success: 「云技能」已重置回 1.0.0 版本。"],
    ],
    [
      "a reset replacing local changes",
      () => actions.run.reset(record, []),
      "确认重置",
      { kind: "base" },
      { kind: "installed", versionId: "v1", versionNo: "1.0.0", keptFilesReplaced: { files: [], keptAt: null }, localEditsKeptAt: "/s/1" },
      ["success: 「云技能」已重置回 1.0.0 版本。覆盖前的本机改动已存为快照，可在该技能详情的“快照”页恢复。"],
    ],
    ["a reset without its base", () => actions.run.reset(record, []), "确认重置", { kind: "base" }, { kind: "no_version" }, ["error: 未能定位该技能本地所属的云端版本，暂时无法重置。"]],
    [
      "a roll-back",
      () => actions.run.rollbackVersion(record, { ...record.latestVersion!, id: "v1", versionNo: "1.0.0" }),
      "回滚",
      { kind: "version", versionId: "v1" },
      { kind: "installed", versionId: "v1", versionNo: "1.0.0", keptFilesReplaced: { files: [], keptAt: null }, localEditsKeptAt: null },
      ["success: 已将「云技能」回滚到 v1.0.0。"],
    ],
    [
      "a roll-back replacing local changes",
      () => actions.run.rollbackVersion(record, { ...record.latestVersion!, id: "v1", versionNo: "1.0.0" }),
      "回滚",
      { kind: "version", versionId: "v1" },
      { kind: "installed", versionId: "v1", versionNo: "1.0.0", keptFilesReplaced: { files: [], keptAt: null }, localEditsKeptAt: "/s/2" },
      ["success: 已将「云技能」回滚到 v1.0.0。覆盖前的本机改动已存为快照，可在该技能详情的“快照”页恢复。"],
    ],
    [
      "a roll-back to a version gone meanwhile",
      () => actions.run.rollbackVersion(record, { ...record.latestVersion!, id: "v1", versionNo: "1.0.0" }),
      "回滚",
      { kind: "version", versionId: "v1" },
      { kind: "no_version" },
      ["error: 该技能暂无可用版本"],
    ],
  ] as const)("%s", async (_name, start, confirm, target, outcome, toasts) => {
    const updateCopy = vi.fn(() => Promise.resolve(outcome as UpdateOutcome));
    setup([record], LIBRARY, { ownerUserId: "u1", cloud: { updateCopy } });
    act(() => start());
    fireEvent.click(within(dialog()).getByRole("button", { name: confirm }));
    await settle();
    expect(updateCopy.mock.calls).toEqual([[expect.objectContaining({ cloudSkillId: "cs" }), target, { force: true }]]);
    expect(toastTexts()).toEqual(toasts);
  });

  it("asks about the executable files of a newer latest, and the confirmation holds for that version", async () => {
    const updateCopy = vi.fn<(copy: unknown, target: unknown, options: unknown) => Promise<UpdateOutcome>>(() =>
      Promise.resolve({ kind: "installed", versionId: "v3", versionNo: "3.0.0", keptFilesReplaced: { files: [], keptAt: null }, localEditsKeptAt: null }),
    );
    updateCopy.mockImplementationOnce(() => Promise.resolve({ kind: "confirm_executable", versionId: "v3", versionNo: "3.0.0" }));
    setup([record], LIBRARY, { ownerUserId: "u1", cloud: { updateCopy } });
    act(() => actions.run.update(record));
    await settle();
    expect(toastTexts()).toEqual([]);
    click("继续更新");
    await settle();
    expect(updateCopy.mock.calls.map(([, , options]) => options)).toEqual([
      { force: false, confirmedVersionId: null },
      { force: false, confirmedVersionId: "v3" },
    ]);
    expect(toastTexts()).toEqual(["success: 云技能 已更新到最新版本。"]);
  });
});

describe("the cloud conflict", () => {
  const EMAIL = "device-conflict@example.com";
  let cloud: DevCloud;
  let disk: MemoryDisk;
  let record: DeviceSkillRecord;
  let versions: { id: string; contentHash: string; createdAt: string }[];
  beforeAll(async () => {
    cloud = await startDevCloud();
    const seeded = await cloud.admin<{ users: { id: string; personalWorkspaceId: string }[]; skills: { id: string; versions: { id: string }[] }[] }>("POST", "/seed", {
      users: [{ email: EMAIL }],
      skills: [
        {
          workspace: `personal:${EMAIL}`,
          name: "云技能",
          slug: "cloud-skill",
          versions: [
            { versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "# one\n" }] },
            { versionNo: "1.1.0", files: [{ path: "SKILL.md", text: "# two\n" }] },
          ],
        },
      ],
    });
    const win = openWindow(cloud, new TokenFile());
    installCloud({ transport: win.transport });
    await win.signIn(EMAIL);
    const { personalWorkspaceId } = seeded.users[0];
    const skill = seeded.skills[0];
    versions = (await listVersions(personalWorkspaceId, skill.id)).map((version) => ({ ...version, createdAt: version.createdAt ?? "" }));
    record = { ...libraryRecord("c", "云技能"), source: "personal", actionState: "conflict" };
    record.library = { ...record.library!, cloudSkillId: skill.id, workspaceId: personalWorkspaceId, workspaceType: "personal", baseVersion: skill.versions[0].id };
  });
  afterAll(async () => {
    installCloud({ transport: null });
    await cloud?.stop();
  });
  beforeEach(() => {
    disk = new Map([[record.library!.libraryPath, new Map([["SKILL.md", Buffer.from("# one, edited here\n")]])]]);
    bridge.remove();
    bridge = installFakeBridge({
      ...memoryDiskCommands(disk),
      prepare_skill_upload: (args) => (args as { paths: string[] }).paths.map((root) => ({ manifest: memoryManifest(disk, root), localVersion: null })),
    });
  });
  afterEach(() => cloud.clearFaults());

  const sides = () => Array.from(document.querySelectorAll(".cloud-conflict-dialog__side")).map((line) => line.textContent);
  const buttonsEnabled = () =>
    ["取消", "采用云端", "保留本地"].every((name) => !(screen.getByRole("button", { name }) as HTMLButtonElement).disabled);
  const open = async () => {
    setup([record], LIBRARY, { ownerUserId: "u1", cloud: {} });
    act(() => actions.run.cloudConflict(record));
    expect(screen.getByText("「云技能」的云端与本机各有一个新版本，请选择保留哪一边：")).toBeTruthy();
    expect((screen.getByRole("button", { name: "保留本地" }) as HTMLButtonElement).disabled).toBe(true);
    await vi.waitFor(() => expect(buttonsEnabled()).toBe(true));
  };

  it("is busy while it reads both sides, then names the copy's base and the cloud's latest", async () => {
    await open();
    const latest = versions[0];
    expect(sides()).toEqual([
      `本机版本：基于 v1.0.0 修改 · 本设备 · 内容 ${memoryManifest(disk, record.library!.libraryPath).contentHash.slice(0, 8)}…`,
      `云端版本：v1.1.0 · ${formatVersionDate(latest.createdAt)} · device-conflict 提交 · 内容 ${latest.contentHash.slice(0, 8)}…`,
    ]);
    expect(toastTexts()).toEqual([]);
  });

  it("reads the sides again each time it opens", async () => {
    await open();
    cleanup();
    disk.get(record.library!.libraryPath)!.set("SKILL.md", Buffer.from("# one\n"));
    await open();
    expect(sides()[0]).toMatch(/^本机版本：与 v1\.0\.0 相同 · 本设备 · /);
  });

  it("says when the sides cannot be read, and stays usable", async () => {
    await cloud.fault({ method: "GET", path: "/v1/workspaces/*/skills/*/versions", status: 500, code: "INTERNAL", always: true });
    await open();
    expect(sides()).toEqual([]);
    expect(screen.getByText("暂时无法读取两边的版本，请取消后重试。")).toBeTruthy();
    expect(toastTexts()).toEqual([]);
  });
});

it("unbinding from the cloud drops this account's attribution after asking", async () => {
  const record = libraryRecord("u", "绑定技能");
  bridge.on("clear_library_skill_attribution", () => null);
  setup([record], LIBRARY, { ownerUserId: "user-1" });
  act(() => actions.run.unbind(record));
  expect(bridge.calls).toEqual([]);
  fireEvent.click(within(dialog()).getByRole("button", { name: "解除绑定" }));
  await settle();
  expect(bridge.callsOf("clear_library_skill_attribution")).toEqual([{ ownerUserId: "user-1", librarySkillId: "u" }]);
  expect(toastTexts()).toEqual(["success: 绑定技能 已解除绑定"]);
  expect(refresh).toHaveBeenCalled();
});

it("keeps its runners across renders, acting on the view shown now", async () => {
  const record = libraryRecord("p", "项目技能", [projectDeploymentOf("d2", "/w/app", "p")]);
  bridge.on("remove_deployment", () => null);
  const { showView } = setup([record], projectView("/w/other"));
  const first = actions.run;
  showView(projectView("/w/app"));
  expect(actions.run).toBe(first);
  act(() => first.removeProjectDeployment(record));
  click("解除关联");
  await settle();
  expect(bridge.callsOf("remove_deployment")).toEqual([{ librarySkillId: "p", deploymentId: "d2" }]);
});

it("opening a vanished directory says so", async () => {
  bridge.on("open_local_path", () => {
    throw backendFailure("directoryMissing", "目录不存在：/gone", { path: "/gone" }, "not_found");
  });
  setup([]);
  await act(() => actions.run.openDirectory("/gone"));
  expect(bridge.callsOf("open_local_path")).toEqual([{ path: "/gone" }]);
  expect(toastTexts()).toEqual(["error: 目录不存在或无法打开，请刷新后重试。"]);
});


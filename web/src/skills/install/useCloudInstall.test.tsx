// The one-click install and the space pages' install dialog, with the real
// dev cloud's blobs and the recording bridge as the backend.

import { act, renderHook, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { AgentDetection } from "../../bridge/map/scan";
import { installCloud } from "../../cloud/index";
import { getCatalog } from "../../cloud/operations/skills";
import type { SkillCatalogItem } from "../../cloud/records";
import { openWindow } from "../../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../../test/devCloud";
import { backendFailure, blobDownloadThrough, installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { agentTarget, type InstallTarget } from "./cloudInstall";
import { useOneClickInstall, useSpaceSkillInstall, type InstallOutcome } from "./useCloudInstall";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const EMAIL = "hooks@example.com";
let cloud: DevCloud;
let userId: string;
let workspaceId: string;
let item: SkillCatalogItem;
let bridge: FakeBridge;

const agent = (tool: string): AgentDetection => ({
  instanceId: `${tool}:/h/.${tool}`,
  toolType: tool,
  version: null,
  adapter: tool,
  skillDirs: [`/h/.${tool}/skills`],
  configDir: `/h/.${tool}`,
  binaryPath: null,
  detectionSources: [],
});
const [A, B, C] = ["claude", "codex", "cursor"].map((tool) => agentTarget(agent(tool))!);

// Deploys to every agent target the backend is asked for.
const deployAll = (args: unknown) => {
  const { targetInstanceIds } = args as { targetInstanceIds: string[] };
  return {
    librarySkillId: "lib-1",
    deployments: targetInstanceIds.map((id) => ({ targetKind: "agent_global", targetInstanceId: id, targetProjectRoot: null, deploymentId: id, targetPath: `/t/${id}`, success: true, error: null })),
  };
};

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { personalWorkspaceId: string }[] }>("POST", "/seed", {
    users: [{ email: EMAIL }],
    skills: [{ workspace: `personal:${EMAIL}`, name: "Tidy", slug: "tidy", versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "# Tidy\n" }] }] }],
  });
  workspaceId = seeded.users[0].personalWorkspaceId;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  userId = (await win.signIn(EMAIL)).user.id;
  item = (await getCatalog(workspaceId))[0];
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge({
    install_cloud_skill_to_library: deployAll,
    // The backend's download of the blobs into its staging.
    download_skill_blobs: blobDownloadThrough(() => undefined),
    discard_staged_cloud_skill_files: () => null,
  });
});
afterEach(() => bridge.remove());

function pageHandlers() {
  const order: string[] = [];
  const outcomes: InstallOutcome[] = [];
  return {
    order,
    outcomes,
    rescan: vi.fn(async () => void order.push("rescan")),
    refresh: vi.fn(async () => void order.push("refresh")),
    onOutcome: (outcome: InstallOutcome) => outcomes.push(outcome),
  };
}

const installedTo = () => bridge.callsOf("install_cloud_skill_to_library").map((args) => (args as { targetInstanceIds: string[] }).targetInstanceIds);

describe("one-click install", () => {
  it("reports no targets, installs to a single target at once, and asks which of several", async () => {
    const page = pageHandlers();
    const { result } = renderHook(() =>
      useOneClickInstall({ ownerUserId: userId, deviceName: "当前设备", workspaceUnavailableMessage: "空间不可用", ...page }),
    );
    const choice = (targets: InstallTarget[]) => ({ item, workspaceId, workspaceType: "personal" as const, targets });

    act(() => result.current.requestAdd(choice([])));
    expect(page.outcomes.map((o) => o.kind)).toEqual(["no-targets"]);

    act(() => result.current.requestAdd(choice([A])));
    await waitFor(() => expect(page.outcomes).toHaveLength(2));
    expect(page.outcomes[1]).toMatchObject({ kind: "success", successCount: 1, failedCount: 0 });
    expect(page.order).toEqual(["rescan", "refresh"]);
    expect(installedTo()).toEqual([[A.key]]);

    act(() => result.current.requestAdd(choice([A, B, C])));
    expect(result.current.pendingChoice?.targets).toHaveLength(3);
    expect(result.current.selectedTargetKeys).toEqual([A.key]);
    // A second request while a choice is pending is ignored.
    act(() => result.current.requestAdd(choice([B])));
    act(() => {
      result.current.toggleTarget(A.key, false);
      result.current.toggleTarget(C.key, true);
    });
    act(() => result.current.confirmChoice());
    await waitFor(() => expect(page.outcomes).toHaveLength(3));
    expect(installedTo()).toEqual([[A.key], [C.key]]);
    expect(result.current.pendingChoice).toBeNull();
    expect(result.current.installingId).toBeNull();
  });

  it("ends a collision as an error outcome, without offering to overwrite", async () => {
    bridge.on("install_cloud_skill_to_library", () => {
      throw backendFailure("installCollision", "目标位置已被技能库中的另一个技能占用：lib-2", { id: "lib-2" }, "conflict");
    });
    const page = pageHandlers();
    const { result } = renderHook(() =>
      useOneClickInstall({ ownerUserId: userId, deviceName: "当前设备", workspaceUnavailableMessage: "空间不可用", ...page }),
    );
    act(() => result.current.requestAdd({ item, workspaceId, workspaceType: "personal", targets: [A] }));
    await waitFor(() => expect(page.outcomes).toHaveLength(1));
    expect(page.outcomes[0]).toMatchObject({ kind: "error", error: { message: "目标位置已被技能库中的另一个技能占用：lib-2" } });
    expect(page.rescan).not.toHaveBeenCalled();
  });

  it("cancels a download under way: the backend's transfer ends, nothing is installed and no error is reported", async () => {
    let ended!: () => void;
    const cancelled = new Promise<void>((resolve) => (ended = resolve));
    let started!: () => void;
    const downloading = new Promise<void>((resolve) => (started = resolve));
    bridge.on("download_skill_blobs", async () => {
      started();
      await cancelled;
      return { remaining: [0], failure: null, cancelled: true };
    });
    bridge.on("cancel_skill_blob_download", () => {
      ended();
      return null;
    });
    const page = pageHandlers();
    const { result } = renderHook(() =>
      useOneClickInstall({ ownerUserId: userId, deviceName: "当前设备", workspaceUnavailableMessage: "空间不可用", ...page }),
    );
    act(() => result.current.requestAdd({ item, workspaceId, workspaceType: "personal", targets: [A] }));
    await downloading;
    expect(result.current.installingId).toBe(item.skill.id);
    act(() => result.current.cancelInstall());
    await waitFor(() => expect(page.outcomes).toHaveLength(1));
    expect(page.outcomes[0]).toMatchObject({ kind: "cancelled" });
    expect(bridge.callsOf("cancel_skill_blob_download")).toHaveLength(1);
    expect(installedTo()).toEqual([]);
    expect(result.current.installingId).toBeNull();
  });
});

describe("space install dialog", () => {
  it("keeps installed targets out, asks on a collision with the selection kept, and overwrites once confirmed", async () => {
    bridge.on("list_library_skills", () => [
      { attribution: { cloudSkillId: item.skill.id }, deployments: [{ agentInstanceId: (A as Extract<InstallTarget, { kind: "agent" }>).agent.instanceId, projectRoot: null }] },
    ]);
    bridge.on("install_cloud_skill_to_library", (args) => {
      if (!(args as { confirmOverwrite: boolean }).confirmOverwrite) throw backendFailure("installCollision", "目标位置已被技能库中的另一个技能占用：lib-2", { id: "lib-2" }, "conflict");
      return deployAll(args);
    });
    const page = pageHandlers();
    const { result } = renderHook(() =>
      useSpaceSkillInstall({
        ownerUserId: userId,
        workspaceId,
        workspaceType: "personal",
        targets: [A, B, C],
        deviceName: "当前设备",
        workspaceUnavailableMessage: "空间不可用",
        ...page,
      }),
    );
    act(() => result.current.open(item));
    await waitFor(() => expect(result.current.installedTargetKeys).toEqual([A.key]));
    act(() => {
      result.current.toggleTarget(A.key, true);
      result.current.toggleTarget(B.key, true);
      result.current.toggleTarget(C.key, true);
    });
    expect(result.current.selectedTargetKeys).toEqual([B.key, C.key]);

    await act(() => result.current.confirm());
    expect(result.current.pendingConflict).toBe(true);
    expect(result.current.pendingInstall).toBe(item);
    expect(result.current.selectedTargetKeys).toEqual([B.key, C.key]);
    expect(page.outcomes).toEqual([]);

    await act(() => result.current.confirm(true));
    expect(bridge.callsOf("install_cloud_skill_to_library").map((args) => (args as { confirmOverwrite: boolean }).confirmOverwrite)).toEqual([false, true]);
    expect(page.outcomes[0]).toMatchObject({ kind: "success", successCount: 2 });
    expect(page.order).toEqual(["rescan", "refresh"]);
    expect(result.current.pendingInstall).toBeNull();
    expect(result.current.pendingConflict).toBe(false);
  });

  it.each([
    ["a skill in a tool's slot", "installCollision", false],
    ["a library copy in the space", "libraryCopyCollision", true],
  ])("says whether the clash is with %s", async (_name, code, libraryCopy) => {
    bridge.on("list_library_skills", () => []);
    bridge.on("install_cloud_skill_to_library", () => {
      throw backendFailure(code, "占用：lib-2", { id: "lib-2" }, "conflict");
    });
    const page = pageHandlers();
    const { result } = renderHook(() =>
      useSpaceSkillInstall({
        ownerUserId: userId,
        workspaceId,
        workspaceType: "personal",
        targets: [A],
        deviceName: "当前设备",
        workspaceUnavailableMessage: "空间不可用",
        ...page,
      }),
    );
    act(() => result.current.open(item));
    act(() => result.current.toggleTarget(A.key, true));
    await act(() => result.current.confirm());
    expect(result.current.pendingConflict).toBe(true);
    expect(result.current.conflictWithLibraryCopy).toBe(libraryCopy);
  });

  it("offers its cancel while the download runs and none once the install writes the files", async () => {
    let release!: () => void;
    const written = new Promise<void>((resolve) => (release = resolve));
    let writing!: () => void;
    const writeStarted = new Promise<void>((resolve) => (writing = resolve));
    let downloaded!: () => void;
    const downloadGate = new Promise<void>((resolve) => (downloaded = resolve));
    let downloadStarted!: () => void;
    const downloading = new Promise<void>((resolve) => (downloadStarted = resolve));
    const through = blobDownloadThrough(() => undefined);
    bridge.on("list_library_skills", () => []);
    bridge.on("download_skill_blobs", async (args) => {
      downloadStarted();
      await downloadGate;
      return through(args);
    });
    bridge.on("install_cloud_skill_to_library", async (args) => {
      writing();
      await written;
      return deployAll(args);
    });
    const page = pageHandlers();
    const { result } = renderHook(() =>
      useSpaceSkillInstall({
        ownerUserId: userId,
        workspaceId,
        workspaceType: "personal",
        targets: [A],
        deviceName: "当前设备",
        workspaceUnavailableMessage: "空间不可用",
        ...page,
      }),
    );
    act(() => result.current.open(item));
    act(() => result.current.toggleTarget(A.key, true));
    let confirmed!: Promise<void>;
    act(() => {
      confirmed = result.current.confirm();
    });
    await downloading;
    expect(result.current.installingId).toBe(item.skill.id);
    expect(result.current.cancelInstall).toBeTypeOf("function");
    downloaded();
    await writeStarted;
    await waitFor(() => expect(result.current.cancelInstall).toBeUndefined());
    release();
    await act(() => confirmed);
    expect(page.outcomes[0]).toMatchObject({ kind: "success", successCount: 1 });
    expect(result.current.cancelInstall).toBeTypeOf("function");
  });
});

import { describe, expect, it } from "vitest";

import { BackendError } from "../../bridge/errors";
import {
  chosenTargets,
  copyFailures,
  countDeployResults,
  hasNameConflict,
  targetOptions,
  targetProjects,
  uninstallPlan,
  type DeviceSkillView,
} from "./plan";
import { agent, agentDeployment, libraryRecord, projectDeploymentOf, scannedRecord } from "../../test/actionRecords";

const claude = agent("claude-code");
const codex = agent("codex");
const cursor = agent("cursor");

describe("target projects", () => {
  it("joins scan sources, record roots and project deployments once each, by folder name", () => {
    const deployed = libraryRecord("a", "A", [projectDeploymentOf("d1", "/w/zeta", "a")]);
    const scanned = scannedRecord("s", [{ tool: null, path: "/w/beta/.agents/skills/s", projectRoot: "/w/beta" }]);
    const projects = targetProjects(
      [deployed, scanned],
      [
        { kind: "project", path: "/w/alpha" },
        { kind: "project", path: "/w/beta/" },
      ],
    );
    expect(projects).toEqual(["/w/alpha", "/w/beta/", "/w/zeta"]);
  });
});

describe("target options", () => {
  const record = libraryRecord("a", "A", [
    agentDeployment("d1", codex, "a"),
    projectDeploymentOf("d2", "/w/one", "a"),
  ]);

  it.each([
    ["tools", ["claude-code:/home/u/.claude-code", "codex:/home/u/.codex"]],
    ["projects", ["/w/one", "/w/two"]],
    ["both", ["claude-code:/home/u/.claude-code", "codex:/home/u/.codex", "/w/one", "/w/two"]],
  ] as const)("focus %s offers %j", (focus, keys) => {
    const options = targetOptions([codex, claude], ["/w/one", "/w/two"], focus, record.library!.deployments);
    expect(options.map((option) => option.key)).toEqual(keys);
  });

  it("disables the agent and the project that already hold the skill, and ignores them when chosen", () => {
    const options = targetOptions([codex, claude], ["/w/one/", "/w/two"], "both", record.library!.deployments);
    expect(options.filter((option) => option.disabled).map((option) => option.key)).toEqual([codex.instanceId, "/w/one/"]);
    const chosen = chosenTargets(options, [codex.instanceId, claude.instanceId, "/w/one/", "/w/two", "/w/unknown"]);
    expect(chosen).toEqual({ agentIds: [claude.instanceId], projectRoots: ["/w/two"] });
  });
});

describe("name check", () => {
  const skill = libraryRecord("a", "A", [], ".spaces/ws/notes");
  const cases: [string, ReturnType<typeof libraryRecord>[], { agentIds: string[]; projectRoots: string[] }, boolean][] = [
    ["same folder in a chosen tool", [libraryRecord("b", "B", [agentDeployment("x", claude, "notes")])], { agentIds: [claude.instanceId], projectRoots: [] }, true],
    ["same folder in a tool not chosen", [libraryRecord("b", "B", [agentDeployment("x", claude, "notes")])], { agentIds: [codex.instanceId], projectRoots: [] }, false],
    ["other folder in a chosen tool", [libraryRecord("b", "B", [agentDeployment("x", claude, "notes-2")])], { agentIds: [claude.instanceId], projectRoots: [] }, false],
    ["same folder in a chosen project", [libraryRecord("b", "B", [projectDeploymentOf("x", "/w/p", "notes")])], { agentIds: [], projectRoots: ["/w/p/"] }, true],
    ["its own deployment", [libraryRecord("a", "A", [agentDeployment("x", claude, "notes")])], { agentIds: [claude.instanceId], projectRoots: [] }, false],
    ["a scanned skill of that name", [scannedRecord("notes", [{ tool: "claude-code", path: "/home/u/.claude-code/skills/notes" }])], { agentIds: [claude.instanceId], projectRoots: [] }, false],
  ];
  it.each(cases)("%s", (_name, others, targets, conflict) => {
    expect(hasNameConflict(skill, [skill, ...others], targets)).toBe(conflict);
  });
});

describe("deploy results", () => {
  it("counts successes and failures and keeps the first failure's text", () => {
    const result = (success: boolean, error: string | null = null) => ({
      targetKind: "agent_global" as const,
      targetInstanceId: "i",
      targetProjectRoot: null,
      deploymentId: "",
      targetPath: "",
      success,
      error,
    });
    expect(countDeployResults([result(true), result(false, "first"), result(false, "second")])).toEqual({
      success: 1,
      failed: 2,
      firstError: "first",
      trashed: [],
    });
  });

  it("gathers where replaced content went in the Trash", () => {
    const placed = (trashedPaths?: string[]) => ({
      targetKind: "agent_global" as const,
      targetInstanceId: "i",
      targetProjectRoot: null,
      deploymentId: "d",
      targetPath: "/home/u/.codex/skills/s",
      success: true,
      error: null,
      trashedPaths,
    });
    expect(countDeployResults([placed(["/t/files/s"]), placed(), placed([])]).trashed).toEqual(["/t/files/s"]);
  });

  it("keeps the first failure whole when the answer carries it", () => {
    const kept = { kind: "conflict", code: "installCollision", message: "目标位置已被技能库中的另一个技能占用：s1", details: { id: "s1", keptCopy: "/w/p/.claude/skills/n" } };
    const failed = { targetKind: "project" as const, targetInstanceId: null, targetProjectRoot: "/w/p", deploymentId: "", targetPath: "", success: false, error: kept.message, failure: kept };
    const { firstError } = countDeployResults([failed]);
    expect(firstError).toBeInstanceOf(BackendError);
    expect(firstError).toMatchObject({ code: "installCollision", details: { keptCopy: "/w/p/.claude/skills/n" } });
  });
});

describe("uninstall plan", () => {
  const library: DeviceSkillView = { scope: "global", toolFilter: "library", projectFilter: null };
  const inTool = (tool: string): DeviceSkillView => ({ scope: "global", toolFilter: tool, projectFilter: null });
  const onlyCodex = libraryRecord("a", "A", [agentDeployment("d1", codex, "a"), agentDeployment("d2", agent("codex", "/opt/codex"), "a")]);
  const spread = libraryRecord("b", "B", [agentDeployment("d1", codex, "b"), agentDeployment("d2", cursor, "b"), projectDeploymentOf("d3", "/w/p", "b")]);
  const scanned = scannedRecord("s", [
    { tool: "codex", path: "/home/u/.codex/skills/s" },
    { tool: "cursor", path: "/home/u/.cursor/skills/s" },
  ]);

  it.each([
    ["a library skill in the library view", onlyCodex, library, { kind: "confirm-remove-from-library" }],
    [
      "a library skill only in the tool shown",
      onlyCodex,
      inTool("codex"),
      { kind: "remove-deployments", deploymentIds: ["d1", "d2"], offerLibraryRemoval: true },
    ],
    [
      "a library skill also elsewhere",
      spread,
      inTool("codex"),
      { kind: "remove-deployments", deploymentIds: ["d1"], offerLibraryRemoval: false },
    ],
    ["a library skill shown in a tool it has no installation in", onlyCodex, inTool("cursor"), { kind: "confirm-remove-from-library" }],
    ["a scanned skill in the library view", scanned, library, { kind: "confirm-uninstall-paths", paths: ["/home/u/.codex/skills/s", "/home/u/.cursor/skills/s"] }],
    ["a scanned skill in a tool view", scanned, inTool("cursor"), { kind: "confirm-uninstall-paths", paths: ["/home/u/.cursor/skills/s"] }],
  ] as const)("%s", (_name, record, view, plan) => {
    expect(uninstallPlan(record, view)).toEqual(plan);
  });
});

describe("copy failures", () => {
  const options = targetOptions([claude, codex], ["/w/app"], "both");
  it.each([
    [{ targetKind: "agent", target: claude.instanceId, reason: "exists" }, { target: "Claude Code", reason: "exists" }],
    [{ targetKind: "agent", target: codex.instanceId, reason: "toolMissing" }, { target: "Codex", reason: "toolMissing" }],
    [{ targetKind: "project", target: "/w/app", reason: "inLibrary" }, { target: "app", reason: "inLibrary" }],
    // A project root that names no option, or an agent id sent as a project.
    [{ targetKind: "project", target: "/w/other", reason: "other" }, { target: "", reason: "other" }],
    [{ targetKind: "project", target: claude.instanceId, reason: "exists" }, { target: "", reason: "exists" }],
  ] as const)("%o", (failure, shown) => {
    expect(copyFailures([failure], options)).toEqual([shown]);
  });
});

// The space pages' deployments-by-cloud-skill map, the team picker and the
// removal dialog of the dialog bundle.

import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { DeploymentRecord, LibrarySkillView } from "../bridge/map";
import { deploymentsByCloudSkill } from "./deploymentsByCloudSkill";
import { SpaceSkillDialogs, type SpaceSkillDialogsProps } from "./SpaceSkillDialogs";
import { TeamPickerDialog, type PickableTeam } from "./TeamPickerDialog";

afterEach(cleanup);

const deployment = (id: string, fields: Partial<DeploymentRecord>): DeploymentRecord =>
  ({ id, scope: "agent_global", toolType: null, projectRoot: null, ...fields }) as DeploymentRecord;

const view = (id: string, owner: string | null, cloudSkillId: string, deployments: DeploymentRecord[] = []): LibrarySkillView =>
  ({ id, deployments, attribution: owner ? { ownerUserId: owner, cloudSkillId, workspaceId: `ws-${owner}` } : null }) as unknown as LibrarySkillView;

describe("deployments by cloud skill", () => {
  const toolName = (tool: string) => `Tool ${tool}`;

  it("groups an owner's deployments into one target per tool type and per project, in order, with their cloud installations", () => {
    const views = [
      view("lib-a", "u1", "cs-a", [
        deployment("d1", { toolType: "claude-code", agentInstanceId: "claude-code:/h", targetPath: "/h/skills/a" }),
        deployment("d2", { scope: "project", projectRoot: "/w/app/", toolType: "claude-code", targetPath: "/w/app/.agents/skills/a" }),
        deployment("d3", { toolType: "codex" }),
        deployment("d4", { toolType: "claude-code", agentInstanceId: "claude-code:/w", targetPath: "/w/skills/a" }),
        deployment("d5", {}),
        deployment("d6", { scope: "project" }),
      ]),
      view("lib-b", "u1", "cs-b"),
    ];
    expect(Object.fromEntries(deploymentsByCloudSkill(views, "u1", toolName))).toEqual({
      "cs-a": {
        librarySkillId: "lib-a",
        workspaceId: "ws-u1",
        targets: [
          {
            key: "agent:claude-code",
            kind: "agent",
            toolType: "claude-code",
            name: "Tool claude-code",
            deploymentIds: ["d1", "d4"],
            installations: {
              d1: { instanceId: "claude-code:/h", localPath: "/h/skills/a" },
              d4: { instanceId: "claude-code:/w", localPath: "/w/skills/a" },
            },
          },
          { key: "project:/w/app/", kind: "project", toolType: "claude-code", name: "app", deploymentIds: ["d2"], installations: {} },
          // Without its agent instance a deployment is no installation the service knows.
          { key: "agent:codex", kind: "agent", toolType: "codex", name: "Tool codex", deploymentIds: ["d3"], installations: {} },
        ],
      },
      "cs-b": { librarySkillId: "lib-b", workspaceId: "ws-u1", targets: [] },
    });
  });

  it.each([
    ["another account's attribution", [view("lib-a", "u2", "cs-a")], "u1"],
    ["no attribution", [view("lib-a", null, "cs-a")], "u1"],
    ["no account", [view("lib-a", "u1", "cs-a")], null],
  ])("leaves out views with %s", (_name, views, owner) => {
    expect(deploymentsByCloudSkill(views, owner, toolName).size).toBe(0);
  });
});

const TEAMS: PickableTeam[] = ["Alpha", "Beta", "Gamma"].map((name) => ({ id: `w-${name}`, name, workspaceType: "team", avatarUrl: null }));

describe("team picker", () => {
  it("starts empty on each opening and hands the choice over in the given order", () => {
    const onConfirm = vi.fn();
    const picker = (open: boolean) => (
      <TeamPickerDialog open={open} teams={TEAMS} title="发布至团队" confirmLabel="确认发布" cancelLabel="取消" onClose={() => undefined} onConfirm={onConfirm} />
    );
    const { rerender } = render(picker(true));
    const box = (name: string) => within(screen.getByRole("dialog")).getByLabelText(new RegExp(name)) as HTMLInputElement;
    fireEvent.click(box("Gamma"));
    fireEvent.click(box("Alpha"));
    fireEvent.click(screen.getByRole("button", { name: "确认发布" }));
    expect(onConfirm).toHaveBeenCalledWith([TEAMS[0], TEAMS[2]]);

    rerender(picker(false));
    rerender(picker(true));
    expect(TEAMS.map((team) => box(team.name).checked)).toEqual([false, false, false]);
    expect((screen.getByRole("button", { name: "确认发布" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("the dialog bundle", () => {
  const closed = { open: false, title: "", cancelLabel: "取消", confirmLabel: "确认", onClose: () => undefined, onConfirm: () => undefined };
  const bundle = (removal: Partial<SpaceSkillDialogsProps["removal"]>): SpaceSkillDialogsProps => ({
    install: {
      ...closed,
      targets: [],
      installedKeys: [],
      installedReason: "",
      selectedKeys: [],
      busy: false,
      onToggle: () => undefined,
    },
    overwrite: closed,
    removal: {
      open: true,
      title: "从个人空间移出",
      cancelLabel: "取消",
      confirmLabel: "仅移出空间",
      dangerLabel: "彻底删除",
      busy: false,
      pendingAction: null,
      onClose: () => undefined,
      onDetach: () => undefined,
      onPurge: () => undefined,
      ...removal,
    },
  });

  it.each([
    ["idle", { busy: false, pendingAction: null }, [false, false]],
    ["detaching", { busy: true, pendingAction: "detach" }, [false, true]],
    ["purging", { busy: true, pendingAction: "purge" }, [true, false]],
  ] as const)("shows progress on the removal action that runs: %s", (_name, state, busy) => {
    render(<SpaceSkillDialogs {...bundle(state)} />);
    const buttons = ["彻底删除", "仅移出空间"].map((name) => screen.getByRole("button", { name }));
    expect(buttons.map((button) => button.getAttribute("aria-busy") === "true")).toEqual(busy);
    // No publishing parts without their props.
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
  });
});

import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { AgentTargetDialog, groupHeaders, splitPath, type AgentTargetOption, type AgentTargetDialogProps } from "./AgentTargetDialog";

afterEach(cleanup);

const agent = (key: string, tool: string, extra: Partial<AgentTargetOption> = {}): AgentTargetOption => ({
  key,
  kind: "agent",
  agent: tool,
  ...extra,
});
const project = (key: string, extra: Partial<AgentTargetOption> = {}): AgentTargetOption => ({
  key,
  kind: "project",
  label: key.split("/").pop(),
  ...extra,
});

describe("agent target groups", () => {
  it.each<[string, AgentTargetOption[], (string | null)[]]>([
    ["only agents: no header", [agent("a", "codex"), agent("b", "cursor")], [null, null]],
    [
      "agents then projects",
      [agent("a", "codex"), agent("b", "cursor"), project("/w/app"), project("/w/site")],
      ["工具", null, "项目", null],
    ],
    ["a project first", [project("/w/app"), agent("a", "codex")], ["项目", "工具"]],
    [
      "given group labels win",
      [agent("a", "codex", { groupLabel: "本机" }), agent("b", "cursor", { groupLabel: "本机" }), project("/w/app")],
      ["本机", null, "项目"],
    ],
  ])("%s", (_name, options, headers) => {
    expect(groupHeaders(options, "工具", "项目")).toEqual(headers);
  });
});

function renderDialog(props: Partial<AgentTargetDialogProps> = {}) {
  const handlers = { onClose: vi.fn(), onConfirm: vi.fn(), onSelectionChange: vi.fn() };
  render(
    <AgentTargetDialog
      open
      title="安装「pdf」"
      options={[agent("i-1", "claude-code"), agent("i-2", "cursor"), agent("i-3", "roo-code", { disabled: true, disabledReason: "已安装到该工具" })]}
      selectionMode="multi"
      selectedKeys={[]}
      confirmLabel="确认安装"
      cancelLabel="取消"
      {...handlers}
      {...props}
    />,
  );
  return handlers;
}

describe("target paths", () => {
  it.each([
    ["/home/someone-with-a-long-name/.claude/skills", "/home/someone-with-a-long-name", "/.claude/skills"],
    ["/w/projects/atlas-web", "/w", "/projects/atlas-web"],
    ["/w/app", "", "/w/app"],
    ["skills", "", "skills"],
  ])("%s keeps its last two segments whole", (path, head, tail) => {
    expect(splitPath(path)).toEqual({ head, tail });
  });
});

describe("AgentTargetDialog", () => {
  it("says on a disabled target why it is disabled, and gives the path's end its own place", () => {
    renderDialog({
      options: [
        agent("i-1", "claude-code", { sublabel: "/home/u/.claude/skills" }),
        agent("i-3", "roo-code", { disabled: true, disabledReason: "已安装到该工具", sublabel: "/home/u/.roo/skills" }),
      ],
    });
    const [free, taken] = (screen.getAllByRole("checkbox") as HTMLInputElement[]).map((box) => box.closest("label")!);
    expect(taken.querySelector(".agent-target-dialog__reason")?.textContent).toBe("已安装到该工具");
    expect(free.querySelector(".agent-target-dialog__reason")).toBeNull();
    expect(taken.querySelector(".agent-target-dialog__path-tail")?.textContent).toBe("/.roo/skills");
  });

  it("keeps confirm disabled while nothing is selected, even when the caller allows it", () => {
    const { onConfirm } = renderDialog({ confirmDisabled: false });
    const confirm = screen.getByRole("button", { name: "确认安装" }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.click(confirm);
    expect(onConfirm).not.toHaveBeenCalled();
    cleanup();
    const next = renderDialog({ selectedKeys: ["i-2"] });
    fireEvent.click(screen.getByRole("button", { name: "确认安装" }));
    expect(next.onConfirm).toHaveBeenCalledTimes(1);
  });

  it("shows names, logos and letter badges, and reports changes of enabled options", () => {
    const { onSelectionChange } = renderDialog();
    const boxes = screen.getAllByRole("checkbox") as HTMLInputElement[];
    expect(screen.getByText("Claude Code")).toBeTruthy();
    const cursorLogo = boxes[1].closest("label")!.querySelector("img")!;
    expect(cursorLogo.className).toContain("tool-logo--mono");
    // A tool without a logo gets the first letter of its name.
    const roo = boxes[2].closest("label")!;
    expect(roo.querySelector("img")).toBeNull();
    expect(roo.querySelector(".agent-target-dialog__icon--fallback")!.textContent).toBe("R");
    expect(roo.className).toContain("agent-target-dialog__option--disabled");
    expect(boxes[2].disabled).toBe(true);
    fireEvent.click(boxes[0]);
    expect(onSelectionChange).toHaveBeenCalledWith("i-1", true);
  });

  it("refuses to close and to change the selection while busy", () => {
    const { onClose } = renderDialog({ busy: true, selectedKeys: ["i-1"] });
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getAllByRole("checkbox") as HTMLInputElement[]).every((box) => box.disabled)).toBe(true);
    expect(screen.getByRole("button", { name: "确认安装" }).getAttribute("aria-busy")).toBe("true");
  });

  it("while busy with a cancel, its button and Escape cancel the work instead of closing", () => {
    const onCancelBusy = vi.fn();
    const { onClose } = renderDialog({ busy: true, selectedKeys: ["i-1"], onCancelBusy });
    const cancel = screen.getByRole("button", { name: "取消" }) as HTMLButtonElement;
    expect(cancel.disabled).toBe(false);
    fireEvent.click(cancel);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onCancelBusy).toHaveBeenCalledTimes(2);
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getAllByRole("checkbox") as HTMLInputElement[]).every((box) => box.disabled)).toBe(true);
  });

  it("offers a scan without options", () => {
    const onScan = vi.fn();
    renderDialog({ options: [], emptyMessage: "尚未发现可安装的工具或项目。", scanLabel: "扫描", onScan });
    expect(screen.getByText("尚未发现可安装的工具或项目。")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "扫描" }));
    expect(onScan).toHaveBeenCalledTimes(1);
  });
});

import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { ImportTab } from "../flow";
import type { ImportRow, RowStatus } from "../sources";
import { COPIED_MS, SkillImportDialog, type DialogFlowState, type SkillImportDialogProps } from "./SkillImportDialog";

afterEach(cleanup);

const SPACES = [
  { key: "personal", label: "个人空间" },
  { key: "ws-team", label: "Team A" },
];

function row(name: string, status: RowStatus, label = "本机文件夹 · /skills"): ImportRow {
  return {
    key: `folder:/skills#${name}`,
    name,
    description: `${name} does things`,
    version: null,
    sourceKind: "folder",
    sourceLabel: label,
    sourceUrl: null,
    evidence: null,
    status,
    cloudSkillId: null,
    absPath: `/skills/${name}`,
    contentHash: null,
    source: null,
    credentialFiles: [],
  };
}

function flowState(patch: Partial<DialogFlowState> = {}): DialogFlowState {
  return {
    open: true,
    tab: "image",
    phase: "input",
    error: null,
    warnings: [],
    failures: [],
    unresolved: [],
    selectedKeys: new Set(),
    keptCredentials: new Map(),
    spaceKey: "personal",
    submitting: false,
    results: [],
    catalogueLoading: false,
    catalogueError: null,
    ...patch,
  };
}

// Prepared screenshots keep their bytes (the canvas encoder is the
// browser's); the dialog's own rules (count, total size, order) still apply.
const prepareAsIs = async (files: File[]) => files.map((file, i) => new File([file], `screenshot-${i + 1}.webp`));
const png = (name: string) => new File([new Uint8Array([137, 80, 78, 71])], name, { type: "image/png" });

type Seams = Pick<SkillImportDialogProps, "prepareImages" | "pickFolders" | "copyText">;

// The dialog over a state the test drives; `moveTo` changes it the way the
// flow would, and every handler is recorded.
function mount(initial: Partial<DialogFlowState> = {}, rows: ImportRow[] = [], overrides: Partial<Seams> = {}) {
  const handlers = {
    onTab: vi.fn(),
    onRecognizeImages: vi.fn(),
    onImportFolders: vi.fn(),
    onToggleRow: vi.fn(),
    onKeepCredential: vi.fn(),
    onSelectAll: vi.fn(),
    onSpaceChange: vi.fn(),
    onRetrySource: vi.fn(),
    onRetryCandidate: vi.fn(),
    onReset: vi.fn(),
    onBack: vi.fn(),
    onClose: vi.fn(),
    onViewSpace: vi.fn(),
    onConfirm: vi.fn(),
    prepareImages: prepareAsIs,
    ...overrides,
  };
  let moveTo: (patch: Partial<DialogFlowState>) => void = () => undefined;
  function Harness() {
    const [state, setState] = useState(() => flowState(initial));
    moveTo = (patch) => setState((current) => ({ ...current, ...patch }));
    return (
      <SkillImportDialog
        {...handlers}
        state={state}
        rows={rows}
        spaceOptions={SPACES}
        onTab={(tab: ImportTab) => {
          handlers.onTab(tab);
          setState((current) => ({ ...current, tab }));
        }}
        onReset={() => {
          handlers.onReset();
          setState((current) => ({ ...current, phase: "input", results: [] }));
        }}
      />
    );
  }
  render(<Harness />);
  return { handlers, moveTo: (patch: Partial<DialogFlowState>) => act(() => moveTo(patch)) };
}

const fileInput = () => screen.getByTestId("skill-import-file") as HTMLInputElement;
const choose = (files: File[]) => fireEvent.change(fileInput(), { target: { files } });
const listedNames = () =>
  Array.from(document.querySelectorAll(".skill-import__source-name")).map((element) => element.textContent);
const currentStep = () => document.querySelector(".skill-import__step.is-current")?.textContent;

function paste(files: File[], text = "") {
  const event = new Event("paste", { bubbles: true, cancelable: true }) as ClipboardEvent;
  Object.defineProperty(event, "clipboardData", {
    value: { files, getData: () => text, types: files.length ? ["Files"] : ["text/plain"] },
  });
  document.body.dispatchEvent(event);
  return event;
}

describe("import dialog inputs", () => {
  it.each([
    { what: "two images on the screenshot tab", tab: "image" as const, files: 2, taken: true },
    { what: "text on the screenshot tab", tab: "image" as const, files: 0, taken: false },
    { what: "images on the folder tab", tab: "folder" as const, files: 2, taken: false },
  ])("a paste of $what", async ({ tab, files, taken }) => {
    mount({ tab });
    const event = paste(
      Array.from({ length: files }, (_, i) => png(`pasted-${i}.png`)),
      "npx skills add owner/repo",
    );
    expect(event.defaultPrevented).toBe(taken);
    if (taken) await waitFor(() => expect(listedNames()).toEqual(["pasted-0.png", "pasted-1.png"]));
    else expect(document.querySelectorAll(".skill-import__source")).toHaveLength(0);
  });

  it("refuses a seventh screenshot and keeps the four already added", async () => {
    mount();
    choose(["a", "b", "c", "d"].map((n) => png(`${n}.png`)));
    await waitFor(() => expect(listedNames()).toHaveLength(4));
    choose(["e", "f", "g"].map((n) => png(`${n}.png`)));
    expect(await screen.findByText("最多选择 6 张图片")).toBeTruthy();
    expect(listedNames()).toEqual(["a.png", "b.png", "c.png", "d.png"]);
    expect(screen.getByText("已添加 4 / 6 张")).toBeTruthy();
  });

  it("prepares batches one after another and maps preparation errors to their messages", async () => {
    let release: () => void = () => undefined;
    const first = new Promise<void>((resolve) => (release = resolve));
    const prepare = vi.fn(async (files: File[]) => {
      if (files[0].name === "slow.png") await first;
      if (files[0].name === "bad.gif") throw Object.assign(new Error("x"), { name: "Other" });
      return prepareAsIs(files);
    });
    mount({}, [], { prepareImages: prepare });
    choose([png("slow.png")]);
    choose([png("fast.png")]);
    await Promise.resolve();
    expect(prepare).toHaveBeenCalledTimes(1);
    expect(screen.getByText("正在处理图片…")).toBeTruthy();
    release();
    await waitFor(() => expect(listedNames()).toEqual(["slow.png", "fast.png"]));
    expect(screen.queryByText("正在处理图片…")).toBeNull();
    choose([new File([new Uint8Array(1)], "bad.gif", { type: "image/gif" })]);
    expect(await screen.findByText("图片读取失败，请重试")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "移除 slow.png" }));
    expect(listedNames()).toEqual(["fast.png"]);
    expect(screen.queryByText("图片读取失败，请重试")).toBeNull();
  });

  it("lists a folder chosen twice once, by its last segment", async () => {
    const answers: (string | string[] | null)[] = [["/home/u/skills/", " /home/u/other "], "/home/u/skills/", null];
    const pickFolders = vi.fn(async () => answers.shift() ?? null);
    const { handlers } = mount({ tab: "folder" }, [], { pickFolders });
    for (let i = 0; i < 3; i++) {
      fireEvent.click(screen.getByRole("button", { name: "选择文件夹" }));
      await waitFor(() => expect(pickFolders).toHaveBeenCalledTimes(i + 1));
      await waitFor(() => expect(screen.queryByText("正在选择文件夹…")).toBeNull());
    }
    expect(listedNames()).toEqual(["skills", "other"]);
    expect(screen.getByTitle("/home/u/skills/")).toBeTruthy();
    expect(screen.getByText("已选择 2 个文件夹")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "扫描文件夹" }));
    expect(handlers.onImportFolders).toHaveBeenCalledWith(["/home/u/skills/", "/home/u/other"]);
  });

  it("says so when the folder picker fails", async () => {
    mount({ tab: "folder" }, [], { pickFolders: () => Promise.reject(new Error("no portal")) });
    fireEvent.click(screen.getByRole("button", { name: "选择文件夹" }));
    expect(await screen.findByText("无法打开文件夹选择器")).toBeTruthy();
  });

  it("starts recognition with the prepared screenshots", async () => {
    const { handlers } = mount();
    const start = screen.getByRole("button", { name: "导入图片" }) as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    choose([png("a.png"), png("b.png")]);
    await waitFor(() => expect(start.disabled).toBe(false));
    fireEvent.click(start);
    const files = handlers.onRecognizeImages.mock.calls[0][0] as File[];
    expect(files.map((file) => file.name)).toEqual(["screenshot-1.webp", "screenshot-2.webp"]);
  });
});

describe("import dialog rows", () => {
  const ROWS = [row("alpha", "new"), row("beta", "update"), row("gamma", "identical"), row("delta", "duplicate")];
  const confirmButton = () => screen.getByRole("button", { name: /^导入 \d+ 项$/ }) as HTMLButtonElement;

  it("shows each row's status and lets only importable rows be chosen", () => {
    mount({ phase: "ready", selectedKeys: new Set([ROWS[0].key, ROWS[1].key]) }, ROWS);
    for (const [name, status, text] of [
      ["alpha", "new", "可导入"],
      ["beta", "update", "将更新"],
      ["gamma", "identical", "已存在"],
      ["delta", "duplicate", "同批重复"],
    ]) {
      const item = document.querySelector(`[data-key="folder:/skills#${name}"]`) as HTMLElement;
      expect(item.querySelector(`.skill-import__badge.is-${status}`)?.textContent).toBe(text);
      expect((within(item).getByRole("checkbox") as HTMLInputElement).disabled).toBe(status === "identical" || status === "duplicate");
    }
    expect(screen.getByText("识别到 4 项 · 已选 2 项")).toBeTruthy();
    expect(screen.getByText("2 项已选，其中 1 项更新。")).toBeTruthy();
    expect((screen.getByRole("checkbox", { name: "全选可导入项" }) as HTMLInputElement).checked).toBe(true);
    expect(confirmButton().disabled).toBe(false);
  });

  it.each([
    { what: "every row already in the space", rows: [row("a", "identical"), row("b", "identical")], patch: {} },
    { what: "the space catalogue loading", rows: ROWS, patch: { catalogueLoading: true } },
    { what: "the space catalogue failing", rows: ROWS, patch: { catalogueError: "boom" } },
    { what: "a target space without a label", rows: ROWS, patch: { spaceKey: "gone" } },
  ])("keeps confirm disabled with $what", ({ rows, patch }) => {
    mount({ phase: "ready", selectedKeys: new Set(rows.map((r) => r.key)), ...patch }, rows);
    expect(confirmButton().disabled).toBe(true);
    const selectAll = screen.getByRole("checkbox", { name: "全选可导入项" }) as HTMLInputElement;
    const noneImportable = rows.every((r) => r.status === "identical");
    expect(selectAll.disabled).toBe(noneImportable || patch.catalogueLoading === true);
  });

  it("groups rows by source, shows the evidence and retries a failed source", () => {
    const linked = { ...row("remote", "new", "GitHub · owner/repo"), evidence: "npx skills add owner/repo" };
    const source = { kind: "github", owner: "owner", repo: "broken" } as const;
    const { handlers } = mount(
      {
        phase: "ready",
        failures: [{ source, label: "GitHub · owner/broken", message: "404" }],
      },
      [row("a", "new"), linked, row("b", "new")],
    );
    const groups = Array.from(document.querySelectorAll(".skill-import__group")).map((group) => ({
      label: group.querySelector(".skill-import__group-label")?.textContent,
      names: Array.from(group.querySelectorAll(".skill-import__row-name")).map((n) => n.textContent),
    }));
    expect(groups).toEqual([
      { label: "本机文件夹 · /skills", names: ["a", "b"] },
      { label: "GitHub · owner/repo", names: ["remote"] },
    ]);
    const remote = document.querySelector('[data-key="folder:/skills#remote"] .skill-import__row-description');
    expect(remote?.getAttribute("title")).toBe("remote does things\n识别依据：npx skills add owner/repo");
    expect(screen.getByText("来源获取失败 · GitHub · owner/broken：404")).toBeTruthy();
    expect((screen.getByRole("checkbox", { name: "全选可导入项" }) as HTMLInputElement).indeterminate).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "重试来源" }));
    expect(handlers.onRetrySource).toHaveBeenCalledWith(source);
  });

  it("reads 已复制 for the copy's while and drops it on an edit", async () => {
    vi.useFakeTimers();
    try {
      const copyText = vi.fn(() => Promise.resolve());
      const { handlers } = mount(
        { phase: "ready", unresolved: [{ name: "tool", reason: "未识别到", installCommand: "uvx tool" }] },
        [],
        { copyText },
      );
      const field = screen.getByRole("textbox", { name: "修正 tool 的来源" }) as HTMLInputElement;
      expect(field.value).toBe("uvx tool");
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "复制" })));
      expect(copyText).toHaveBeenCalledWith("uvx tool");
      expect(screen.getByRole("button", { name: "已复制" })).toBeTruthy();
      act(() => void vi.advanceTimersByTime(COPIED_MS - 1));
      expect(screen.getByRole("button", { name: "已复制" })).toBeTruthy();
      act(() => void vi.advanceTimersByTime(1));
      expect(screen.getByRole("button", { name: "复制" })).toBeTruthy();

      await act(async () => fireEvent.click(screen.getByRole("button", { name: "复制" })));
      fireEvent.change(field, { target: { value: "  owner/repo " } });
      expect(screen.getByRole("button", { name: "复制" })).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: "重试" }));
      expect(handlers.onRetryCandidate).toHaveBeenCalledWith(0, "owner/repo");

      copyText.mockImplementation(() => Promise.reject(new Error("denied")));
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "复制" })));
      expect(screen.getByText("复制失败，请选择文本手动复制。")).toBeTruthy();
      fireEvent.change(field, { target: { value: "" } });
      expect((screen.getByRole("button", { name: "重试" }) as HTMLButtonElement).disabled).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("import dialog progress and results", () => {
  it("shows the running import and blocks closing", () => {
    const { handlers } = mount({
      phase: "ready",
      submitting: true,
      spaceKey: "ws-team",
      results: [
        { key: "a", name: "a", status: "imported" },
        { key: "b", name: "b", status: "waiting" },
      ],
    });
    expect(screen.getByText("正在导入到Team A")).toBeTruthy();
    expect(screen.getByText("1 / 2 项已处理")).toBeTruthy();
    const bar = document.querySelector("progress") as HTMLProgressElement;
    expect([bar.max, bar.value]).toEqual([2, 1]);
    expect((screen.getByRole("button", { name: "正在导入…" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(handlers.onClose).not.toHaveBeenCalled();
    expect(currentStep()).toContain("确认导入");
  });

  it.each([
    {
      what: "one failed and one rejected",
      statuses: ["imported", "failed", "rejected"] as const,
      title: "部分技能未能导入",
      counts: "1 项已完成 · 2 项失败",
      buttons: ["查看空间", "重试失败项"],
    },
    {
      what: "only a rejected one",
      statuses: ["imported", "rejected"] as const,
      title: "部分技能未能导入",
      counts: "1 项已完成 · 1 项失败",
      buttons: ["继续导入", "查看空间"],
    },
    {
      what: "one awaiting review",
      statuses: ["imported", "pending"] as const,
      title: "已提交导入",
      counts: "1 项已完成 · 1 项审核中",
      buttons: ["继续导入", "查看空间"],
    },
  ])("sums up a result with $what", ({ statuses, title, counts, buttons }) => {
    const { handlers } = mount({
      phase: "result",
      results: statuses.map((status, i) => ({ key: `k${i}`, name: `skill-${i}`, status })),
    });
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(counts)).toBeTruthy();
    expect(screen.getByText("目标空间：个人空间")).toBeTruthy();
    const footer = document.querySelector(".skill-import__buttons") as HTMLElement;
    expect(within(footer).getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
    for (const [i, status] of statuses.entries()) {
      expect(document.querySelector(`[data-key="k${i}"] .is-${status}`)).toBeTruthy();
    }
    if (buttons.includes("重试失败项")) {
      fireEvent.click(screen.getByRole("button", { name: "重试失败项" }));
      expect(handlers.onConfirm).toHaveBeenCalledTimes(1);
    }
  });

  it("empties the inputs and returns to the first step on 继续导入", async () => {
    const { handlers, moveTo } = mount();
    choose([png("a.png")]);
    await waitFor(() => expect(listedNames()).toEqual(["a.png"]));
    moveTo({ phase: "result", results: [{ key: "a", name: "a", status: "imported" }] });
    expect(currentStep()).toContain("导入结果");
    fireEvent.click(screen.getByRole("button", { name: "继续导入" }));
    expect(handlers.onReset).toHaveBeenCalledTimes(1);
    expect(currentStep()).toContain("添加来源");
    expect(listedNames()).toEqual([]);
    expect(screen.getByText("已添加 0 / 6 张")).toBeTruthy();
  });

  it("resets the inputs when closed, and a preparation finishing later adds nothing", async () => {
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    const { handlers, moveTo } = mount({}, [], {
      prepareImages: async (files) => {
        await held;
        return prepareAsIs(files);
      },
    });
    choose([png("late.png")]);
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    expect(handlers.onClose).toHaveBeenCalledTimes(1);
    release();
    await act(async () => held);
    moveTo({ open: true });
    expect(listedNames()).toEqual([]);
    expect(screen.queryByText("正在处理图片…")).toBeNull();
  });
});

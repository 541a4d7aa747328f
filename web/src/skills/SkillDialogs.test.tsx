import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { LocaleProvider } from "../i18n";
import type { DeviceSkillRecord } from "../model/deviceSkills";
import { AddSkillDialog, type AddSkillItem } from "./AddSkillDialog";
import type { CloudFileReader } from "./media";
import { ScanIssuesDialog } from "./ScanIssuesDialog";
import { SimilarSkillDialog } from "./SimilarSkillDialog";
import { SkillInstallCard, type CatalogItemView } from "./SkillInstallCard";
import { UpdateRiskDialog } from "./UpdateRiskDialog";

afterEach(cleanup);

const item = (id: string, latest = true, tags: string[] = []): CatalogItemView => ({
  skill: { id, name: `Skill ${id}`, description: "", tags },
  latestVersion: latest ? { id: `v-${id}`, contentHash: "h" } : null,
});
const labels = { add: "添加", added: "已添加", versionUnavailable: "该技能暂无可安装版本" };

describe("SkillInstallCard", () => {
  it.each([
    ["installed", { installed: true }, null],
    ["without a version", { item: item("a", false) }, "该技能暂无可安装版本"],
    ["busy", { busy: true }, "添加"],
  ])("offers no add when %s", (_name, props, addLabel) => {
    const onAdd = vi.fn();
    render(<SkillInstallCard item={item("a")} installed={false} labels={labels} onAdd={onAdd} {...props} />);
    if (addLabel === null) {
      expect(screen.getByRole("img", { name: "已添加" })).toBeTruthy();
      expect(screen.queryByRole("button", { name: "添加" })).toBeNull();
    } else {
      const button = screen.getByRole("button", { name: addLabel }) as HTMLButtonElement;
      expect(button.disabled).toBe(true);
      fireEvent.click(button);
    }
    expect(onAdd).not.toHaveBeenCalled();
  });

  it("adds without opening, opens on Enter only when the card has the focus, and counts extra tags", () => {
    const onAdd = vi.fn();
    const onOpen = vi.fn();
    const { container } = render(
      <SkillInstallCard item={item("a", true, ["x", "y", "z"])} installed={false} labels={labels} onAdd={onAdd} onOpen={onOpen} />,
    );
    const add = screen.getByRole("button", { name: "添加" });
    fireEvent.click(add);
    fireEvent.keyDown(add, { key: "Enter" });
    expect(onAdd).toHaveBeenCalledTimes(1);
    expect(onOpen).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole("button", { name: "Skill a" }), { key: "Enter" });
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(container.querySelector(".skill-install-card__description")!.textContent).toBe("—");
    expect(Array.from(container.querySelectorAll(".skill-card__tag"), (n) => n.textContent)).toEqual(["x", "y", "+1"]);
  });
});

describe("AddSkillDialog", () => {
  const entries: AddSkillItem[] = [
    { item: item("a"), workspaceId: "w1", installed: false },
    { item: item("b"), workspaceId: "w1", installed: false },
  ];
  const base = {
    open: true,
    tabs: [
      { id: "w1", label: "个人空间" },
      { id: "w2", label: "设计组" },
    ],
    activeTab: "w1",
    onTabChange: vi.fn(),
    onAdd: vi.fn(),
    onClose: vi.fn(),
  };

  it("marks the active tab, blocks other adds while one installs and can keep Escape for itself", () => {
    const onClose = vi.fn();
    render(<AddSkillDialog {...base} items={entries} installingSkillId="a" closeOnEscape={false} onClose={onClose} />);
    expect(screen.getByRole("group", { name: "选择技能来源空间" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "个人空间" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "设计组" }).getAttribute("aria-pressed")).toBe("false");
    const [busy, other] = screen.getAllByRole("button", { name: "添加" }) as HTMLButtonElement[];
    expect(busy.getAttribute("aria-busy")).toBe("true");
    expect(other.disabled).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    [true, "正在加载技能列表…"],
    [false, "该空间暂无可添加的技能"],
  ])("shows a status line without items (loading %s)", (loading, text) => {
    render(<AddSkillDialog {...base} items={[]} loading={loading} />);
    expect(screen.getByRole("status").textContent).toBe(text);
  });
});

describe("UpdateRiskDialog", () => {
  const record = {
    skill: { name: "pdf" },
    latestVersion: {
      manifest: {
        files: [
          { path: "run.sh", executable: true },
          { path: "SKILL.md", executable: false },
          { path: "bin/tool", executable: true },
        ],
      },
    },
  } as unknown as DeviceSkillRecord;

  it("lists the new executable files and confirms with the record", () => {
    const onConfirm = vi.fn();
    render(<UpdateRiskDialog record={record} onClose={vi.fn()} onConfirm={onConfirm} />);
    expect(screen.getByText("确认更新含可执行文件的技能")).toBeTruthy();
    expect(screen.getByText("run.sh、bin/tool")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "继续更新" }));
    expect(onConfirm).toHaveBeenCalledWith(record);
  });

  it("warns about overwritten changes for kind overwrite", () => {
    render(<UpdateRiskDialog record={record} kind="overwrite" onClose={vi.fn()} onConfirm={vi.fn()} />);
    expect(screen.getByText("继续更新会覆盖本地改动")).toBeTruthy();
    expect(screen.queryByText("run.sh、bin/tool")).toBeNull();
  });

  it("says both facts in one question for kind executable_overwrite", () => {
    const onConfirm = vi.fn();
    render(<UpdateRiskDialog record={record} kind="executable_overwrite" onClose={vi.fn()} onConfirm={onConfirm} />);
    expect(screen.getByText("继续更新会覆盖本地改动")).toBeTruthy();
    expect(screen.getByText("本地技能已被修改过且未提交，继续更新会用云端版本覆盖这些改动；覆盖前的内容会存为快照，可在该技能详情的“快照”页恢复。")).toBeTruthy();
    expect(screen.getByText("新版本包含可执行文件。请确认文件列表后再继续。")).toBeTruthy();
    expect(screen.getByText("run.sh、bin/tool")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "继续更新" }));
    expect(onConfirm).toHaveBeenCalledWith(record);
  });
});

describe("ScanIssuesDialog", () => {
  it("gives known codes a title and a suggestion, and others only their code", () => {
    render(
      <ScanIssuesDialog
        open
        onClose={vi.fn()}
        issues={[
          { code: "permission_denied", path: "/home/u/.codex/skills", message: "EACCES", failure: null },
          { code: "something_new", path: "/tmp/x", message: "不显示", failure: { kind: "io", code: null, message: "boom", details: {} } },
        ]}
      />,
    );
    expect(screen.getByText("本次扫描发现 2 个问题。请根据路径和建议检查目录。")).toBeTruthy();
    const [known, other] = screen.getAllByRole("listitem");
    expect(known.querySelector(".scan-issues-dialog__title")!.textContent).toBe("没有访问权限");
    expect(known.querySelector(".scan-issues-dialog__suggestion")).not.toBeNull();
    expect(known.querySelector("pre")).toBeNull();
    expect(other.querySelector(".scan-issues-dialog__title")).toBeNull();
    expect(other.querySelector(".scan-issues-dialog__suggestion")).toBeNull();
    expect(other.querySelector(".scan-issues-dialog__code")!.textContent).toBe("something_new");
    expect(other.querySelector("pre")!.textContent).toBe("boom");
  });

  // Each issue's words come from its code and failure in the reader's
  // language; the zh-CN message it carries for logs is never shown.
  const issues = [
    {
      code: "unreadable_skill",
      path: "/lib/team/a:b",
      message: "库内技能目录名无效，已跳过登记: team/a:b",
      failure: { kind: "invalid_input", code: "libraryDirNameInvalid", message: "库内技能目录名无效，已跳过登记: team/a:b", details: { relPath: "team/a:b" } },
    },
    {
      code: "content_copy_adopt_failed",
      path: "/home/u/.codex/skills/s",
      message: "database is locked",
      failure: { kind: "conflict", code: "databaseBusy", message: "数据库正忙", details: {} },
    },
  ];
  it.each([
    ["zh-CN", ["库内技能目录名无效，已跳过登记: team/a:b", "未能登记与技能库内容相同的副本", "技能库正被其他任务占用，请稍后重试。"]],
    [
      "en-US",
      [
        "The skill folder name in the library is invalid; it was not registered: team/a:b",
        "Could not register a copy matching a library skill",
        "The skill library is busy with another task. Try again shortly.",
      ],
    ],
  ] as const)("words issues by code and failure in %s", (locale, [detail, title, busy]) => {
    render(
      <LocaleProvider locale={locale}>
        <ScanIssuesDialog open onClose={vi.fn()} issues={issues} />
      </LocaleProvider>,
    );
    const [invalid, copy] = screen.getAllByRole("listitem");
    expect(invalid.querySelector("pre")!.textContent).toBe(detail);
    expect(copy.querySelector(".scan-issues-dialog__title")!.textContent).toBe(title);
    expect(copy.querySelector("pre")!.textContent).toBe(busy);
  });
});

describe("SimilarSkillDialog", () => {
  const conflict = { candidate: { catalogItem: item("c"), reason: "same_slug" }, localSkillName: "pdf" };

  it("names the personal space by default and refuses closing while busy", () => {
    const onClose = vi.fn();
    render(
      <SimilarSkillDialog conflict={conflict} busy onClose={onClose} onView={vi.fn()} onOverwrite={vi.fn()} onCreateNew={vi.fn()} />,
    );
    expect(screen.getByText("本地技能「pdf」与个人空间中的「Skill c」可能是同一个技能。请选择如何继续。")).toBeTruthy();
    expect(screen.getByText("技能标识相同")).toBeTruthy();
    expect(screen.getByText("该技能暂未提供说明。")).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByRole("button", { name: "新建技能" }) as HTMLButtonElement).disabled).toBe(true);
  });

  describe("the candidate's icon", () => {
    let urls = 0;
    const created = URL.createObjectURL;
    beforeAll(() => {
      URL.createObjectURL = vi.fn(() => `blob:tarnix://localhost/similar-${++urls}`);
    });
    afterAll(() => {
      URL.createObjectURL = created;
    });
    const PICTURE = /^blob:tarnix:\/\/localhost\/similar-\d+$/;

    // Every case names its own files: the caches live as long as the window.
    it.each<[string, { icon?: string; declaredIcon?: string }, string | RegExp | null]>([
      ["the stored web address", { icon: "https://cdn.example/similar.png" }, "https://cdn.example/similar.png"],
      ["the icon file the latest version declares", { declaredIcon: "assets/similar-a.png" }, PICTURE],
      ["the declared file when the stored icon names no space", { icon: `blob:${"7".repeat(64)}`, declaredIcon: "assets/similar-b.png" }, PICTURE],
      ["the letter without an icon", {}, null],
    ])("shows %s", async (_name, { icon, declaredIcon }, src) => {
      const read = vi.fn<CloudFileReader>(async () => new Uint8Array([1, 2, 3]));
      const files = declaredIcon ? [{ path: declaredIcon, blobHash: `hash-${declaredIcon}` }] : [];
      const catalogItem: CatalogItemView = {
        skill: { id: "c", name: "Skill c", icon },
        latestVersion: { id: "v-c", contentHash: "h", manifest: { declaredIcon, files } },
      };
      const { container } = render(
        <SimilarSkillDialog
          conflict={{ candidate: { catalogItem, reason: "same_name" }, localSkillName: "pdf" }}
          fileReader={read}
          onClose={vi.fn()}
          onView={vi.fn()}
          onOverwrite={vi.fn()}
          onCreateNew={vi.fn()}
        />,
      );
      const shown = () => container.ownerDocument.querySelector(".similar-skill-dialog__candidate .skill-icon__image")?.getAttribute("src") ?? null;
      if (src === null) expect(container.ownerDocument.querySelector(".similar-skill-dialog__candidate .skill-icon__glyph")?.textContent).toBe("S");
      else await waitFor(() => expect(shown()).toMatch(src));
      expect(read.mock.calls.map(([, file]) => file.path)).toEqual(src === PICTURE && declaredIcon ? [declaredIcon] : []);
    });
  });
});

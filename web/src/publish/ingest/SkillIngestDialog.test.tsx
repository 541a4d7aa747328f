// The skill form in its four modes: what each mode says, which messages show
// and when, when it can be confirmed, and "apply to all" over several rows.

import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { libraryRecord } from "../../test/deviceRecords";
import { ToastProvider } from "../../ui/Toast";
import { rowFromLibrarySkill, type IngestDialogMode, type IngestDialogRow } from "./rows";
import { SkillIngestDialog } from "./SkillIngestDialog";

afterEach(cleanup);

const rowOf = (name: string, fields: Parameters<typeof libraryRecord>[2] = {}) =>
  rowFromLibrarySkill(libraryRecord(name, [], { displayDescription: `About ${name}`, ...fields }).library!);

function open(rows: IngestDialogRow[], mode: IngestDialogMode = "edit", busy = false) {
  const onConfirm = vi.fn<(rows: IngestDialogRow[], note: string | null) => void>();
  const onClose = vi.fn();
  const ui = (isOpen: boolean, isBusy: boolean) => (
    <ToastProvider>
      <SkillIngestDialog open={isOpen} mode={mode} rows={rows} busy={isBusy} onClose={onClose} onConfirm={onConfirm} />
    </ToastProvider>
  );
  const view = render(ui(true, busy));
  const dialog = () => screen.getByRole("dialog");
  return {
    onConfirm,
    onClose,
    dialog,
    rerender: (isOpen: boolean, isBusy = false) => view.rerender(ui(isOpen, isBusy)),
    rows: () => [...dialog().querySelectorAll<HTMLElement>(".ingest-dialog__row")],
    confirmButton: () => dialog().querySelector<HTMLButtonElement>(".skill-ingest-dialog__save")!,
    alerts: () => within(dialog()).queryAllByRole("alert").map((alert) => alert.textContent),
  };
}

const nameOf = (row: HTMLElement) => within(row).getByRole("textbox", { name: /名称/ }) as HTMLInputElement;
const versionOf = (row: HTMLElement) => within(row).getByRole("textbox", { name: /版本号/ }) as HTMLInputElement;
const descriptionOf = (row: HTMLElement) => row.querySelector<HTMLTextAreaElement>(".skill-ingest-dialog__description")!;

describe("the skill form", () => {
  it.each<[IngestDialogMode, string, string, string, boolean]>([
    ["claim", "上传技能", "请填写技能的基本信息", "立即上传", true],
    ["upload", "上传技能", "请填写技能的基本信息", "立即上传", true],
    ["submit", "提交新版本", "请填写技能的基本信息", "提交", true],
    ["edit", "编辑展示信息", "修改本机展示名称 / 简介 / 图标 / 标签 / 版本；不上传云端，也不改写技能目录中的 SKILL.md。", "保存", false],
  ])("in %s mode says %s / %s / %s", (mode, title, description, confirm, note) => {
    const form = open([rowOf("notes")], mode);
    const dialog = form.dialog();
    expect(dialog.closest(".skill-ingest-dialog")?.classList.contains("ui-dialog--form")).toBe(true);
    expect(within(dialog).getByRole("heading").textContent).toBe(title);
    expect(within(dialog).getByText(description)).toBeTruthy();
    expect(form.confirmButton().textContent).toBe(confirm);
    expect(within(dialog).queryByRole("textbox", { name: "变更内容" }) !== null).toBe(note);
  });

  it.each([
    [" v2.3.0 ", "2.3.0", []],
    ["2.3", null, ["版本号格式错误，请使用 semver 格式（如 1.0.0）"]],
    ["", null, ["版本号格式错误，请使用 semver 格式（如 1.0.0）"]],
  ])("takes the version %j as %s", (typed, stored, messages) => {
    const form = open([rowOf("notes")], "submit");
    const [row] = form.rows();
    fireEvent.change(versionOf(row), { target: { value: typed } });
    // Said while typing: the disabled button takes no click that would leave the field.
    expect(form.alerts()).toEqual(messages);
    fireEvent.blur(versionOf(row));
    expect(form.alerts()).toEqual(messages);
    expect(form.confirmButton().disabled).toBe(stored === null);
    fireEvent.change(within(form.dialog()).getByRole("textbox", { name: "变更内容" }), { target: { value: "  typo fixed  " } });
    fireEvent.click(form.confirmButton());
    if (stored === null) return expect(form.onConfirm).not.toHaveBeenCalled();
    expect(form.onConfirm).toHaveBeenCalledWith([expect.objectContaining({ values: expect.objectContaining({ version: stored }) })], "typo fixed");
  });

  it.each([
    ["1.0.0", "版本号须高于云端最新版本"],
    ["0.9.0", "版本号须高于云端最新版本"],
    ["abc", "版本号格式错误，请使用 semver 格式（如 1.0.0）"],
  ])("a new version %j says why it cannot be submitted, before the field is left", (typed, message) => {
    const form = open([{ ...rowOf("notes"), versionFloor: "1.0.0" }], "submit");
    fireEvent.change(versionOf(form.rows()[0]), { target: { value: `${typed} ` } });
    expect(form.alerts()).toEqual([message]);
    expect(form.confirmButton().disabled).toBe(true);
  });

  it("takes at most 120 characters of name and keeps a name of spaces from being confirmed", () => {
    const form = open([rowOf("notes")]);
    const name = nameOf(form.rows()[0]);
    expect(name.maxLength).toBe(120);
    fireEvent.change(name, { target: { value: "   " } });
    expect(form.alerts()).toEqual([]);
    expect(form.confirmButton().disabled).toBe(true);
    fireEvent.blur(name);
    expect(form.alerts()).toEqual(["显示名称不能为空"]);
    expect(form.confirmButton().disabled).toBe(true);
  });

  it("keeps the cover style without a cover from being confirmed", () => {
    const form = open([rowOf("notes")]);
    const cover = within(form.dialog()).getByRole("button", { name: "大图" });
    fireEvent.click(cover);
    expect(form.confirmButton().disabled).toBe(true);
    fireEvent.blur(cover, { relatedTarget: document.body });
    expect(form.alerts()).toEqual(["大图模式需上传封面图片"]);
  });

  it("confirms in edit mode without a note, and does nothing while busy", () => {
    const form = open([rowOf("notes")]);
    fireEvent.click(form.confirmButton());
    expect(form.onConfirm).toHaveBeenCalledWith([expect.objectContaining({ key: "lib-notes" })], null);
    form.rerender(true, true);
    expect(form.confirmButton().disabled).toBe(true);
    expect((within(form.dialog()).getByRole("button", { name: "取消" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(form.dialog()).getByRole("button", { name: "关闭对话框" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(form.onClose).not.toHaveBeenCalled();
  });

  it("starts again from the given rows at each opening", () => {
    const form = open([rowOf("notes")]);
    fireEvent.change(nameOf(form.rows()[0]), { target: { value: "Discarded" } });
    fireEvent.blur(nameOf(form.rows()[0]));
    form.rerender(false);
    form.rerender(true);
    expect(nameOf(form.rows()[0]).value).toBe("notes");
  });

  it("applies the first row's picture, style, tags and version to every row and keeps each name and description", () => {
    const form = open(["one", "two", "three"].map((name) => rowOf(name)), "upload");
    const [first, ...others] = form.rows();
    expect(others.every((row) => within(row).queryByRole("button", { name: "应用到全部" }) === null)).toBe(true);
    fireEvent.change(versionOf(first), { target: { value: "4.2.0" } });
    fireEvent.click(first.querySelector(".skill-tag-picker__trigger")!);
    fireEvent.click(screen.getByRole("button", { name: "开发编程" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "代码审查" }));
    fireEvent.click(within(first).getByRole("button", { name: "应用到全部" }));
    const rows = form.rows();
    expect(rows.map((row) => [nameOf(row).value, descriptionOf(row).value, versionOf(row).value])).toEqual([
      ["one", "About one", "4.2.0"],
      ["two", "About two", "4.2.0"],
      ["three", "About three", "4.2.0"],
    ]);
    fireEvent.click(form.confirmButton());
    const [confirmed] = form.onConfirm.mock.calls[0];
    expect(confirmed.map((row) => [row.key, row.values.displayName, row.values.displayDescription, row.values.tags])).toEqual([
      ["lib-one", "one", "About one", ["development", "code-review"]],
      ["lib-two", "two", "About two", ["development", "code-review"]],
      ["lib-three", "three", "About three", ["development", "code-review"]],
    ]);
  });
});

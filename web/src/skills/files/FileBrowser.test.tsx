import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { ManifestFile } from "../../bridge/map";
import { browserEntries, formatFileSize, type FileChangeSet } from "./fileEntries";
import { FileBrowser } from "./FileBrowser";

afterEach(cleanup);

const file = (path: string, size = 10): ManifestFile => ({ path, blobHash: `h-${path}`, size, mime: null, executable: false });

// What a folder lists, as "name" for files and "name/" for directories,
// each with its change (or the change beneath a directory after "·").
function rows() {
  const list = screen.getByRole("list", { name: "文件目录" });
  return within(list)
    .getAllByRole("button")
    .map((row) => {
      const name = row.querySelector(".skill-file-browser__name")!.textContent!;
      const directory = row.classList.contains("skill-file-browser__row--directory");
      const badge = row.querySelector(".skill-file-change-badge")?.textContent;
      const dot = row.querySelector(".skill-file-browser__dot")?.getAttribute("aria-label");
      const struck = row.classList.contains("skill-file-browser__row--deleted") ? " struck" : "";
      return `${name}${directory ? "/" : ""}${badge ? ` ${badge}` : ""}${dot ? ` ·${dot}` : ""}${struck}`;
    });
}

describe("file browser entries", () => {
  it.each<[string, ManifestFile[], FileChangeSet | undefined, string[]]>([
    ["directories first, each part sorted by name", [file("b.md"), file("z/1.md"), file("a.md"), file("c/2.md")], undefined, ["c/", "z/", "a.md", "b.md"]],
    ["a folder whose only file is new", [file("a.md"), file("docs/x.md")], { byPath: { "docs/x.md": "added" }, deleted: [] }, ["docs/ 新增", "a.md"]],
    [
      "the strongest change beneath a folder",
      [file("lib/a.md"), file("lib/b.md"), file("lib/c.md")],
      { byPath: { "lib/a.md": "modified", "lib/b.md": "added" }, deleted: [] },
      ["lib/ ·已修改"],
    ],
    ["a folder that lost a file", [file("lib/a.md")], { byPath: {}, deleted: [file("lib/gone.md")] }, ["lib/ ·已删除"]],
    ["a folder that is gone", [file("a.md")], { byPath: {}, deleted: [file("old/x.md"), file("old/deep/y.md")] }, ["old/ 已删除 struck", "a.md"]],
    [
      "files with their changes, deleted ones struck",
      [file("a.md"), file("b.md")],
      { byPath: { "a.md": "modified", "b.md": "added" }, deleted: [file("c.md")] },
      ["a.md 已修改", "b.md 新增", "c.md 已删除 struck"],
    ],
    ["changes named with back slashes", [file("lib/a.md")], { byPath: { "lib\\a.md": "modified" }, deleted: [] }, ["lib/ ·已修改"]],
  ])("lists %s", (_name, files, changes, expected) => {
    render(<FileBrowser files={files} changes={changes} onSelectFile={() => undefined} />);
    expect(rows()).toEqual(expected);
  });

  it("lists only what lies in the folder", () => {
    const files = [file("a.md"), file("docs/x.md"), file("docs/deep/y.md"), file("docsextra/z.md")];
    expect(browserEntries(files, "docs").map((entry) => entry.name)).toEqual(["deep", "x.md"]);
  });
});

describe("file sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10240, "10 KB"],
    [1048576, "1.0 MB"],
    [5 * 1024 ** 3, "5.0 GB"],
    [2048 * 1024 ** 3, "2048 GB"],
  ])("writes %i bytes as %s", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe("FileBrowser", () => {
  const files = [file("SKILL.md", 1536), file("docs/guide/x.md"), file("docs/y.md", 1023)];

  it("walks into folders and back by the breadcrumb and the back button", () => {
    const onSelectFile = vi.fn();
    render(<FileBrowser files={files} onSelectFile={onSelectFile} />);
    expect(screen.getByText("共 3 个文件")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /^docs/ }));
    fireEvent.click(screen.getByRole("button", { name: /^guide/ }));
    expect(rows()).toEqual(["x.md"]);
    expect(screen.getByText("guide").getAttribute("aria-current")).toBe("location");
    fireEvent.click(screen.getByRole("button", { name: "docs" }));
    expect(rows()).toEqual(["guide/", "y.md"]);
    expect(screen.getByText("1023 B")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "返回" }));
    expect(rows()).toEqual(["docs/", "SKILL.md"]);
    expect(screen.queryByRole("button", { name: "返回" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /^SKILL\.md/ }));
    expect(onSelectFile).toHaveBeenCalledWith("SKILL.md");
  });

  it("leaves a folder held by the caller to the caller", () => {
    const onFolderChange = vi.fn();
    render(<FileBrowser files={files} folderPath="docs/guide" onFolderChange={onFolderChange} onSelectFile={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "返回" }));
    expect(onFolderChange).toHaveBeenCalledWith("docs");
    expect(rows()).toEqual(["x.md"]);
  });

  it("marks the selected file and counts the changes in the header", () => {
    render(
      <FileBrowser
        files={files}
        selectedPath="SKILL.md"
        changes={{ byPath: { "SKILL.md": "modified", "docs/y.md": "added" }, deleted: [file("old.md")] }}
        headerExtra={<button>extra</button>}
        onSelectFile={() => undefined}
      />,
    );
    expect(screen.getByText("· 3 处变更")).toBeTruthy();
    expect(screen.getByRole("button", { name: "extra" })).toBeTruthy();
    expect(screen.getByRole("button", { name: /^SKILL\.md/ }).getAttribute("aria-current")).toBe("true");
    expect(screen.getByRole("button", { name: /^old\.md/ }).getAttribute("aria-current")).toBeNull();
  });
});

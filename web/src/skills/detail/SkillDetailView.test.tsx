import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { SkillManifest } from "../../bridge/map";
import { libraryRecord } from "../../test/deviceRecords";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { SkillMediaProvider, type SkillMediaSources } from "../coverLoader";
import { IMAGE_BYTE_LIMIT } from "../files/fileReader";
import type { SkillDetail } from "./detailModel";
import { SkillDetailView } from "./SkillDetailView";

const TEXTS: Record<string, string> = {
  "SKILL.md": "---\nname: demo\ndescription: hidden front matter\n---\n# Demo skill\n\nUse **it**.",
  "docs/guide.md": "---\ntitle: Guide\n---\n## Guide body",
  "scripts/run.py": "print('<b>hi</b>')",
};
const PNG = [0x89, 0x50, 0x4e, 0x47];

function manifest(paths: string[]): SkillManifest {
  return {
    rootPath: "/home/u/.local/share/library/demo",
    contentHash: "c",
    totalSize: 0,
    files: paths.map((path) => ({
      path,
      blobHash: `h-${path}`,
      size: 2048,
      mime: path.endsWith(".png") ? "image/png" : null,
      executable: false,
    })),
  };
}

function detail(paths: string[], fields: Partial<SkillDetail> = {}): SkillDetail {
  return {
    skill: {
      id: "library:lib-demo",
      name: "demo",
      icon: null,
      iconTone: 2,
      cover: null,
      displayStyle: null,
      description: "about demo",
      displayDescription: "about demo",
      version: null,
      tags: [],
      modifiedAt: null,
      source: null,
      sourceBadge: null,
      hasCloudPointer: false,
      cloudMissing: false,
      agentToolTypes: [],
    },
    manifest: manifest(paths),
    cloudVersions: [],
    ...fields,
  };
}

let bridge: FakeBridge;
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  bridge = installFakeBridge({
    read_skill_file: (args) => {
      const path = (args as { relativePath: string }).relativePath;
      if (path.endsWith(".png")) return PNG;
      return Array.from(new TextEncoder().encode(TEXTS[path] ?? ""));
    },
  });
  URL.createObjectURL = vi.fn(() => "blob:tarnix://localhost/image-1");
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  cleanup();
  bridge.remove();
  vi.restoreAllMocks();
});

const ALL = ["SKILL.md", "docs/guide.md", "scripts/run.py", "assets/logo.png"];
const page = () => document.querySelector<HTMLElement>(".skill-detail-page")!;
const reads = () => bridge.callsOf("read_skill_file").map((args) => (args as { relativePath: string }).relativePath);

function show(shown: SkillDetail) {
  return render(<SkillDetailView detail={shown} record={libraryRecord("demo")} onClose={() => undefined} />);
}

describe("skill detail view", () => {
  it("opens at the overview with SKILL.md rendered without its front matter, and no versions for a local skill", async () => {
    show(detail(ALL));
    expect(await screen.findByRole("heading", { name: "Demo skill" })).toBeTruthy();
    expect(page().textContent).not.toContain("hidden front matter");
    expect(page().querySelector("strong")?.textContent).toBe("it");
    expect(reads()).toEqual(["SKILL.md"]);
    const nav = page().querySelector("nav")!;
    expect(within(nav).getAllByRole("button").map((button) => button.textContent)).toEqual(["返回", "概述", "文件目录"]);
  });

  it.each([
    ["with a cloud pointer", { hasCloudPointer: true, cloudMissing: false }, true],
    ["missing in the cloud", { hasCloudPointer: true, cloudMissing: true }, false],
  ])("offers the versions of a skill %s: %s", async (_name, fields, shown) => {
    const base = detail(ALL);
    show({ ...base, skill: { ...base.skill, ...fields } });
    await screen.findByRole("heading", { name: "Demo skill" });
    expect(within(page().querySelector("nav")!).queryByRole("button", { name: "版本记录" }) !== null).toBe(shown);
  });

  it.each([
    ["with a cloud pointer", false, ["解除绑定", "更新"]],
    ["missing in the cloud", true, ["解除绑定"]],
  ])("offers the cloud actions of a skill %s that the cloud can take", async (_name, cloudMissing, offered) => {
    const base = detail(ALL);
    const record = { ...libraryRecord("demo"), actionState: "can_update" as const };
    render(
      <SkillDetailView
        detail={{ ...base, skill: { ...base.skill, hasCloudPointer: true, cloudMissing } }}
        record={record}
        onClose={() => undefined}
        onUpdate={() => undefined}
        onUnbind={() => undefined}
      />,
    );
    await screen.findByRole("heading", { name: "Demo skill" });
    const names = within(page()).getAllByRole("button").map((button) => button.textContent);
    expect(["解除绑定", "更新"].filter((name) => names.includes(name))).toEqual(offered);
  });

  it("names the skill's tags in the interface's language, an unknown slug as it is", async () => {
    const base = detail(ALL);
    show({ ...base, skill: { ...base.skill, tags: ["development", "code-review", "legacy-tag"] } });
    await screen.findByRole("heading", { name: "Demo skill" });
    const text = page().textContent ?? "";
    for (const label of ["开发编程", "代码审查", "legacy-tag"]) expect(text).toContain(label);
    expect(text).not.toContain("code-review");
  });

  it("keeps the section the reader picks the moment the skill shows", async () => {
    const base = detail(ALL);
    const shown = { ...base, skill: { ...base.skill, hasCloudPointer: true } };
    let reveal!: () => void;
    // The detail arrives as a loader's read gives it: on its own, outside act().
    function Arriving() {
      const [ready, setReady] = useState(false);
      reveal = () => setReady(true);
      return <SkillDetailView detail={ready ? shown : null} record={libraryRecord("demo")} onClose={() => undefined} />;
    }
    const view = render(<Arriving />);
    // The click lands as soon as the page is in the document, before
    // anything the page runs after it has been painted.
    const picked = new Promise<void>((resolve) => {
      const observer = new MutationObserver(() => {
        const tab = screen.queryByRole("button", { name: "版本记录" });
        if (!tab) return;
        observer.disconnect();
        tab.click();
        resolve();
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    reveal();
    await picked;
    await waitFor(() => expect(reads()).toEqual(["SKILL.md"]));
    // Whatever the page still had scheduled is done before looking.
    act(() => view.rerender(<Arriving />));
    expect(screen.getByRole("button", { name: "版本记录" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getByText("该技能暂无可用版本")).toBeTruthy();
  });

  it("shows an empty overview without a SKILL.md and reads nothing", async () => {
    show(detail(["notes.txt"]));
    await act(async () => undefined);
    expect(reads()).toEqual([]);
    expect(page().querySelector(".skill-detail-page__document")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("previews a Markdown file with its front matter, code coloured as text, and goes back by the breadcrumb", async () => {
    show(detail(ALL));
    await screen.findByRole("heading", { name: "Demo skill" });
    fireEvent.click(screen.getByRole("button", { name: "文件目录" }));
    expect(screen.getByText("共 4 个文件")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /^docs/ }));
    fireEvent.click(screen.getByRole("button", { name: /guide\.md/ }));
    expect(await screen.findByRole("heading", { name: "Guide body" })).toBeTruthy();
    expect(page().querySelector(".skill-detail-page__front-matter")?.textContent).toBe("title: Guide");

    fireEvent.click(within(page().querySelector(".skill-detail-page__breadcrumb")!).getByRole("button", { name: "docs" }));
    expect(screen.getByRole("list", { name: "文件目录" })).toBeTruthy();
    fireEvent.click(within(page().querySelector(".skill-file-browser__header")!).getByRole("button", { name: "返回" }));
    fireEvent.click(screen.getByRole("button", { name: /^scripts/ }));
    fireEvent.click(screen.getByRole("button", { name: /run\.py/ }));
    await waitFor(() => expect(page().querySelector(".skill-detail-page__code pre code")).not.toBeNull());
    const code = page().querySelector(".skill-detail-page__code pre code")!;
    expect(code.textContent).toBe("print('<b>hi</b>')");
    expect(code.querySelector("b")).toBeNull();
    expect(code.querySelector(".hljs-string")?.textContent).toBe("'<b>hi</b>'");
  });

  it("shows an image from an object URL of its type and zooms it from the fit scale", async () => {
    show(detail(ALL));
    await screen.findByRole("heading", { name: "Demo skill" });
    fireEvent.click(screen.getByRole("button", { name: "文件目录" }));
    fireEvent.click(screen.getByRole("button", { name: /^assets/ }));
    fireEvent.click(screen.getByRole("button", { name: /logo\.png/ }));
    const image = await screen.findByRole("img", { name: "assets/logo.png" });
    expect(image.getAttribute("src")).toBe("blob:tarnix://localhost/image-1");
    const blob = vi.mocked(URL.createObjectURL).mock.calls[0][0] as Blob;
    expect(blob.type).toBe("image/png");
    const zoom = screen.getByRole("group", { name: "图片缩放" });
    expect(within(zoom).getByRole("button", { name: "适应窗口" }).textContent).toBe("100%");
    fireEvent.click(within(zoom).getByRole("button", { name: "放大" }));
    expect(within(zoom).getByRole("button", { name: "适应窗口" }).textContent).toBe("125%");
    fireEvent.click(within(page().querySelector(".skill-detail-page__preview-header")!).getByRole("button", { name: "返回" }));
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:tarnix://localhost/image-1");
  });

  it("shows the deletion hint for a deleted file without reading it", async () => {
    show(
      detail(["SKILL.md"], {
        fileChanges: {
          byPath: {},
          deleted: [{ path: "old.md", blobHash: "o", size: 0, mime: null, executable: false }],
        },
      }),
    );
    await screen.findByRole("heading", { name: "Demo skill" });
    fireEvent.click(screen.getByRole("button", { name: "文件目录" }));
    fireEvent.click(screen.getByRole("button", { name: /old\.md/ }));
    expect(screen.getByText("该文件已从本地删除，提交后将同步移除云端版本。")).toBeTruthy();
    expect(reads()).toEqual(["SKILL.md"]);
  });

  it("previews only the head of a large file, says so, and asks the backend for no more", async () => {
    const LIMIT = 256 * 1024;
    // The fake backend honours the limit the way the real one does.
    const big = "# Big\n\n" + "长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长长\n".repeat(4_000);
    bridge.on("read_skill_file", (args) => {
      const { relativePath, limit } = args as { relativePath: string; limit?: number };
      const bytes = new TextEncoder().encode(relativePath === "notes.txt" ? "y".repeat(2 * LIMIT) : big);
      return Array.from(limit === undefined ? bytes : bytes.subarray(0, limit));
    });
    show(detail(["SKILL.md", "notes.txt"]));
    expect(await screen.findByRole("heading", { name: "Big" })).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("文件过大，仅显示前 256 KiB");
    const shown = page().querySelector(".skill-detail-page__document")!.textContent!;
    expect(shown.length).toBeLessThan(LIMIT / 3 + 10);
    expect(shown).not.toContain("\uFFFD");
    expect(bridge.callsOf("read_skill_file")).toEqual([
      { rootPath: "/home/u/.local/share/library/demo", relativePath: "SKILL.md", limit: LIMIT + 1 },
    ]);

    fireEvent.click(screen.getByRole("button", { name: "文件目录" }));
    fireEvent.click(screen.getByRole("button", { name: /notes\.txt/ }));
    await waitFor(() => expect(page().querySelector(".skill-detail-page__text")).not.toBeNull());
    expect(page().querySelector(".skill-detail-page__text")!.textContent).toHaveLength(LIMIT);
    expect(screen.getByRole("status").textContent).toContain("文件过大");
  });

  it.each([
    ["a small file", "x".repeat(100)],
    ["a file of exactly the cap", "x".repeat(256 * 1024)],
  ])("shows %s whole, without the notice", async (_name, text) => {
    bridge.on("read_skill_file", () => Array.from(new TextEncoder().encode(`# Small\n\n${text}`.slice(0, text.length))));
    show(detail(["SKILL.md"]));
    await waitFor(() => expect(page().querySelector(".skill-detail-page__document")).not.toBeNull());
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    ["diagram.svg", null, "image/svg+xml"],
    ["Photo.JPG", null, "image/jpeg"],
    ["logo.png", "image/png", "image/png"],
    ["icon.ico", "application/octet-stream", "image/x-icon"],
  ])("serves the image %s (manifest type %s) as %s", async (path, mime, type) => {
    const shown = detail(["SKILL.md"]);
    shown.manifest.files.push({ path, blobHash: "i", size: 10, mime, executable: false });
    show(shown);
    await screen.findByRole("heading", { name: "Demo skill" });
    fireEvent.click(screen.getByRole("button", { name: "文件目录" }));
    fireEvent.click(screen.getByRole("button", { name: new RegExp(path.replace(".", "\\.")) }));
    await screen.findByRole("img", { name: path });
    const blob = vi.mocked(URL.createObjectURL).mock.calls[0][0] as Blob;
    expect(blob.type).toBe(type);
    expect(bridge.callsOf("read_skill_file").at(-1)).toEqual({ rootPath: "/home/u/.local/share/library/demo", relativePath: path, limit: IMAGE_BYTE_LIMIT + 1 });
  });

  it.each([
    ["a device record's attribution", "device", {}, { workspaceId: "ws-lib", skillId: "cloud-lib" }],
    ["the given space of a cloud skill", "cloud", { workspaceId: "ws-page" }, { workspaceId: "ws-page", skillId: "library:lib-demo" }],
    ["the given space and skill", "device", { workspaceId: "ws-given", skillId: "sk-given" }, { workspaceId: "ws-given", skillId: "sk-given" }],
  ] as const)("shows the cloud cover of %s", async (_name, context, given, expected) => {
    const HASH = "c".repeat(64);
    const readCloudCover = vi.fn<NonNullable<SkillMediaSources["readCloudCover"]>>(() => Promise.resolve(new Uint8Array(PNG)));
    const base = detail(["SKILL.md"]);
    const record = libraryRecord("demo", [], { workspaceId: "ws-lib", cloudSkillId: "cloud-lib" });
    render(
      <SkillMediaProvider sources={{ readCloudCover }}>
        <SkillDetailView
          detail={{ ...base, skill: { ...base.skill, cover: `blob:${HASH}`, displayStyle: "cover" } }}
          context={context}
          record={context === "device" ? record : null}
          onClose={() => undefined}
          {...given}
        />
      </SkillMediaProvider>,
    );
    await waitFor(() => expect(page().querySelector(".skill-detail-page__cover img")).not.toBeNull());
    expect(readCloudCover).toHaveBeenCalledWith({ reference: `blob:${HASH}`, hash: HASH, ...expected });
  });
});

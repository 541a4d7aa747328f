import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { ManifestFile, SkillManifest } from "../../bridge/map";
import { backendFailure, installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { findSkillMd, type SkillFileReader } from "./fileReader";
import { SkillPreviewDialog, type PreviewSkill } from "./SkillPreviewDialog";

let bridge: FakeBridge | undefined;
afterEach(() => {
  cleanup();
  bridge?.remove();
  bridge = undefined;
});

const file = (path: string): ManifestFile => ({ path, blobHash: `h-${path}`, size: 1, mime: null, executable: false });
const manifest = (...paths: string[]): SkillManifest => ({ rootPath: "/skills/demo", contentHash: "c", totalSize: 1, files: paths.map(file) });
const skill = (m: SkillManifest): PreviewSkill => ({ name: "demo", icon: null, iconTone: 3, manifest: m });
const bytes = (text: string) => Array.from(new TextEncoder().encode(text));

const DOCUMENT = "---\nname: demo\ndescription: secret front matter\n---\n# Demo skill\n\nUse **it**.";

describe("findSkillMd", () => {
  it.each([
    [["README.md", "SKILL.md"], "SKILL.md"],
    [["docs/skill.MD", "SKILL.md"], "docs/skill.MD"],
    [["nested\\Skill.md"], "nested\\Skill.md"],
    [["MYSKILL.md", "skill.md.bak"], undefined],
  ])("in %j finds %s", (paths, expected) => {
    expect(findSkillMd(paths.map(file))?.path).toBe(expected);
  });
});

describe("SkillPreviewDialog", () => {
  it("reads only SKILL.md from the device and shows it without its front matter", async () => {
    let answer!: (value: number[]) => void;
    bridge = installFakeBridge({ read_skill_file: () => new Promise((resolve) => (answer = resolve)) });
    render(<SkillPreviewDialog skill={skill(manifest("assets/a.png", "SKILL.md", "b.md"))} onClose={() => undefined} />);
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("demo");
    expect(screen.getByText("正在读取技能详情…")).toBeTruthy();
    await act(async () => answer(bytes(DOCUMENT)));
    expect(screen.getByRole("heading", { name: "Demo skill" })).toBeTruthy();
    expect(dialog.querySelector("strong")?.textContent).toBe("it");
    expect(dialog.textContent).not.toContain("secret front matter");
    expect(bridge.callsOf("read_skill_file")).toEqual([{ rootPath: "/skills/demo", relativePath: "SKILL.md", limit: 256 * 1024 + 1 }]);
  });

  it.each([
    ["a plain failure as given", "无法读取技能文件 permission denied", "读取文件失败: 无法读取技能文件 permission denied"],
    ["a coded failure as its code's message", backendFailure("skillDirMissing", "x"), "读取文件失败: 技能目录已不存在，可能已被删除或移动。"],
  ])("shows %s", async (_name, failure, shown) => {
    bridge = installFakeBridge({
      read_skill_file: () => {
        throw failure;
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(<SkillPreviewDialog skill={skill(manifest("SKILL.md"))} onClose={() => undefined} />);
    expect((await screen.findByRole("alert")).textContent).toBe(shown);
  });

  it("reads through the caller's reader once, also when the caller renders a new reader", async () => {
    bridge = installFakeBridge();
    const read = vi.fn<SkillFileReader>(async () => new TextEncoder().encode("cloud body"));
    const shown = skill(manifest("SKILL.md"));
    const { rerender } = render(<SkillPreviewDialog skill={shown} reader={(m, f) => read(m, f)} onClose={() => undefined} />);
    expect(await screen.findByText("cloud body")).toBeTruthy();
    rerender(<SkillPreviewDialog skill={shown} reader={(m, f) => read(m, f)} onClose={() => undefined} />);
    expect(read).toHaveBeenCalledTimes(1);
    expect(read.mock.calls[0][1]).toMatchObject({ path: "SKILL.md" });
    expect(bridge.calls).toEqual([]);
  });

  it("shows the picture the skill declares, read through the caller's reader", async () => {
    bridge = installFakeBridge();
    URL.createObjectURL = vi.fn(() => "blob:tarnix://localhost/declared");
    const read = vi.fn<SkillFileReader>(async (_m, f) => (f.path === "SKILL.md" ? new TextEncoder().encode("body") : new Uint8Array([1, 2, 3])));
    const shown: PreviewSkill = { ...skill({ ...manifest("SKILL.md", "assets/icon.png"), declaredIcon: "assets/icon.png" }), icon: "assets/icon.png" };
    render(<SkillPreviewDialog skill={shown} reader={read} workspaceId="w" skillId="s" onClose={() => undefined} />);
    const picture = () => screen.getByRole("dialog").querySelector(".skill-preview-dialog__icon img");
    await waitFor(() => expect(picture()?.getAttribute("src")).toBe("blob:tarnix://localhost/declared"));
    expect(read.mock.calls.map(([, f]) => f.path).sort()).toEqual(["SKILL.md", "assets/icon.png"]);
    expect(bridge.calls).toEqual([]);
  });

  it("shows an empty body for a skill without SKILL.md", () => {
    bridge = installFakeBridge();
    render(<SkillPreviewDialog skill={skill(manifest("README.md"))} onClose={() => undefined} />);
    const body = screen.getByRole("dialog").querySelector(".skill-preview-dialog__body")!;
    expect(body.textContent).toBe("");
    expect(bridge.calls).toEqual([]);
  });
});

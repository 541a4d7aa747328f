// The display-style field: picking an icon or a cover processes it with its
// preset (the real WebP encoder), stages it through the backend and hands
// the form the "local:" reference; a failure leaves the field unchanged.

import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { loadWebpEncoderForTests, testPipeline } from "../test/images";
import { ToastProvider } from "../ui/Toast";
import { SkillMediaProvider } from "./coverLoader";
import { skillMediaSources } from "./mediaSources";
import { isWebp } from "../shared/processImage";
import { SkillCoverField, type SkillCoverFieldProps } from "./SkillCoverField";

let bridge: FakeBridge;
let urls = 0;
beforeAll(async () => {
  URL.createObjectURL = vi.fn(() => `blob:tarnix://localhost/field-${++urls}`);
  await loadWebpEncoderForTests();
}, 30_000);
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  bridge.remove();
});

const HASH = "7".repeat(64);

function renderField(props: Partial<SkillCoverFieldProps>, width = 1500, height = 400) {
  const events: string[] = [];
  const pipeline = testPipeline(width, height);
  render(
    <ToastProvider>
      <SkillCoverField
        displayName="demo"
        style="icon"
        coverRef={null}
        icon={null}
        iconTone={3}
        onStyleChange={(s) => events.push(`style ${s}`)}
        onIconChange={(r) => events.push(`icon ${r}`)}
        onCoverChange={(r) => events.push(`cover ${r}`)}
        onModuleBlur={() => events.push("blur")}
        pipeline={pipeline}
        {...props}
      />
    </ToastProvider>,
  );
  return { events, pipeline };
}

const pick = (type = "image/png") =>
  fireEvent.change(screen.getByTestId("skill-cover-field-input"), { target: { files: [new File([new Uint8Array(8)], "p", { type })] } });

describe("SkillCoverField", () => {
  it.each([
    ["an icon", "icon", "上传图标", "save_staged_skill_icon", ["style icon", `icon local:${HASH}`]],
    ["a cover", "cover", "上传自定义封面", "save_staged_skill_cover", ["style cover", `cover local:${HASH}`]],
  ] as const)("stages %s and hands over its reference", async (_name, style, label, command, expected) => {
    let staged: number[] = [];
    bridge.on(command, (args) => {
      staged = (args as { bytes: number[] }).bytes;
      return `local:${HASH}`;
    });
    bridge.on("read_staged_skill_icon", () => staged);
    const { events } = renderField({ style });
    fireEvent.click(screen.getByRole("button", { name: label }));
    pick();
    await waitFor(() => expect(events).toEqual(expected));
    expect(isWebp(Uint8Array.from(staged))).toBe(true);
    expect(bridge.callsOf(style === "icon" ? "save_staged_skill_cover" : "save_staged_skill_icon")).toEqual([]);
    if (style === "icon") await waitFor(() => screen.getByRole("button", { name: "替换图标" }));
  });

  it.each([
    ["a refused picture", "image/gif", () => `local:${HASH}`],
    ["a staging failure", "image/png", () => Promise.reject("数据库错误")],
  ])("shows the processing failure for %s and changes nothing", async (_name, type, answer) => {
    bridge.on("save_staged_skill_icon", answer);
    const { events } = renderField({});
    fireEvent.click(screen.getByRole("button", { name: "上传图标" }));
    pick(type);
    await screen.findByText("图片处理失败，请选择其他图片。");
    expect(events).toEqual([]);
  });

  it("offers the two styles and reports leaving the field", () => {
    const { events } = renderField({ style: "cover", coverError: "请上传封面" });
    expect(screen.getByRole("alert").textContent).toBe("请上传封面");
    expect(screen.getByText("比例 1:2～2:1 · 最长边 1024")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "图标" }));
    fireEvent.blur(screen.getByRole("button", { name: "图标" }), { relatedTarget: document.body });
    expect(events).toEqual(["style icon", "blur"]);
  });

  it("previews a picked cover from its staged picture, in place of the one shown before", async () => {
    const CLOUD = "e".repeat(64);
    const PICKED = "f".repeat(64);
    let staged: number[] = [];
    bridge.on("save_staged_skill_cover", (args) => {
      staged = (args as { bytes: number[] }).bytes;
      return `local:${PICKED}`;
    });
    bridge.on("read_staged_skill_icon", () => staged);
    bridge.on("read_cloud_media_cache", () => [1, 2, 3]);
    // The form around the field keeps what it is handed.
    function Form() {
      const [cover, setCover] = useState<string | null>(`blob:${CLOUD}`);
      return (
        <SkillMediaProvider sources={skillMediaSources}>
          <ToastProvider>
            <SkillCoverField
              displayName="demo"
              style="cover"
              coverRef={cover}
              icon={null}
              iconTone={3}
              cloudSource={{ workspaceId: "ws-1", skillId: "sk-1" }}
              onStyleChange={() => undefined}
              onIconChange={() => undefined}
              onCoverChange={setCover}
              pipeline={testPipeline(1500, 400)}
            />
          </ToastProvider>
        </SkillMediaProvider>
      );
    }
    render(<Form />);
    const shown = () => screen.getByRole("button", { name: "替换封面" }).querySelector("img")?.getAttribute("src");
    await waitFor(() => expect(shown()).toBeTruthy());
    const before = shown();
    expect(bridge.callsOf("read_cloud_media_cache")).toEqual([{ reference: `blob:${CLOUD}` }]);
    fireEvent.click(screen.getByRole("button", { name: "替换封面" }));
    pick();
    await waitFor(() => expect(bridge.callsOf("read_staged_skill_icon")).toEqual([{ reference: `local:${PICKED}` }]));
    await waitFor(() => expect(shown()).not.toBe(before));
    expect(shown()).toBeTruthy();
  });
});

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { useSettingsStore } from "../../state/settingsStore";
import { backendFailure, installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { EditorLaunchButton, placeEditorMenu } from "./EditorLaunchButton";

let bridge: FakeBridge;
beforeEach(() => {
  useSettingsStore.setState({ skillEditEditorId: undefined });
});
afterEach(() => {
  cleanup();
  bridge?.remove();
});

const PATH = "/home/me/.agents/skills/demo";
const EDITORS = [
  { id: "vscode", label: "VS Code" },
  { id: "trae", label: "Trae" },
];

async function renderButton(path: string | null = PATH) {
  const onLaunchError = vi.fn();
  render(<EditorLaunchButton path={path} onLaunchError={onLaunchError} />);
  await act(async () => undefined);
  return onLaunchError;
}

const main = () => screen.getByRole("button", { name: "用编辑器打开技能目录" });
const chooser = () => screen.getByRole("button", { name: "选择编辑器" });
const menuLabels = () => screen.queryAllByRole("menuitem").map((item) => item.textContent);
const saved = () => useSettingsStore.getState().skillEditEditorId;

describe("EditorLaunchButton", () => {
  it("shows nothing until the editors are known, then the file manager first and each editor", async () => {
    let answer!: (value: unknown) => void;
    bridge = installFakeBridge({ detect_skill_editors: () => new Promise((resolve) => (answer = resolve)) });
    render(<EditorLaunchButton path={PATH} onLaunchError={() => undefined} />);
    expect(screen.queryByRole("button")).toBeNull();
    await act(async () => answer(EDITORS));
    fireEvent.click(chooser());
    expect(menuLabels()).toEqual(["资源管理器", "VS Code", "Trae"]);
    const logos = screen.getAllByRole("menuitem").map((item) => item.querySelector("img") !== null);
    expect(logos).toEqual([false, false, true]);
  });

  it("shows nothing without a directory", async () => {
    bridge = installFakeBridge({ detect_skill_editors: () => EDITORS });
    await renderButton(null);
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("offers only the file manager when detection fails", async () => {
    bridge = installFakeBridge({
      detect_skill_editors: () => {
        throw "detection failed";
      },
    });
    await renderButton();
    fireEvent.click(chooser());
    expect(menuLabels()).toEqual(["资源管理器"]);
  });

  it("falls back to the file manager for a saved editor that is gone, keeping the choice until a launch succeeds", async () => {
    useSettingsStore.setState({ skillEditEditorId: "zcode" });
    bridge = installFakeBridge({
      detect_skill_editors: () => EDITORS,
      open_local_path: () => {
        throw backendFailure("directoryMissing", "目录不存在：" + PATH, { path: PATH }, "not_found");
      },
      launch_skill_editor: () => null,
    });
    const onLaunchError = await renderButton();
    await act(async () => void fireEvent.click(main()));
    expect(bridge.callsOf("open_local_path")).toEqual([{ path: PATH }]);
    expect(onLaunchError).toHaveBeenCalledWith("无法在 资源管理器 中打开技能目录，请确认该编辑器已安装。");
    expect(saved()).toBe("zcode");

    fireEvent.click(chooser());
    await act(async () => void fireEvent.click(screen.getByRole("menuitem", { name: "Trae" })));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(bridge.callsOf("launch_skill_editor")).toEqual([{ editorId: "trae", path: PATH }]);
    expect(saved()).toBe("trae");

    await act(async () => void fireEvent.click(main()));
    expect(bridge.callsOf("launch_skill_editor")).toHaveLength(2);
    expect(bridge.callsOf("open_local_path")).toHaveLength(1);
  });

  it.each([
    ["no reason", "", "无法在 VS Code 中打开技能目录，请确认该编辑器已安装。"],
    ["a folder that has gone", backendFailure("directoryMissing", "目录不存在：/skills/a", { path: "/skills/a" }), "无法在 VS Code 中打开技能目录，请确认该编辑器已安装。"],
    [
      "the launcher's reason",
      "无法启动 VS Code：code: No such file or directory (os error 2)",
      "无法启动 VS Code：code: No such file or directory (os error 2)",
    ],
  ])("reports a failed editor launch with %s and keeps the saved choice", async (_name, failure, message) => {
    useSettingsStore.setState({ skillEditEditorId: "explorer" });
    bridge = installFakeBridge({
      detect_skill_editors: () => EDITORS,
      launch_skill_editor: () => {
        throw failure;
      },
    });
    const onLaunchError = await renderButton();
    fireEvent.click(chooser());
    await act(async () => void fireEvent.click(screen.getByRole("menuitem", { name: "VS Code" })));
    expect(onLaunchError).toHaveBeenCalledWith(message);
    expect(saved()).toBe("explorer");
  });

  it("ignores launches while one runs, with both parts disabled", async () => {
    let finish!: () => void;
    bridge = installFakeBridge({
      detect_skill_editors: () => EDITORS,
      open_local_path: () => new Promise<null>((resolve) => (finish = () => resolve(null))),
    });
    await renderButton();
    fireEvent.click(main());
    fireEvent.click(main());
    expect(main()).toHaveProperty("disabled", true);
    expect(chooser()).toHaveProperty("disabled", true);
    expect(bridge.callsOf("open_local_path")).toHaveLength(1);
    await act(async () => finish());
    expect(main()).toHaveProperty("disabled", false);
    expect(saved()).toBe("explorer");
  });

  it("closes the menu on Escape and on a press outside, not on a press inside", async () => {
    bridge = installFakeBridge({ detect_skill_editors: () => EDITORS });
    await renderButton();
    fireEvent.click(chooser());
    fireEvent.mouseDown(screen.getByRole("menu"));
    expect(screen.queryByRole("menu")).not.toBeNull();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(chooser());
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(bridge.calls.map((call) => call.name)).toEqual(["detect_skill_editors"]);
  });
});

describe("placeEditorMenu", () => {
  const viewport = { width: 800, height: 600 };
  const menu = { width: 160, height: 100 };
  it.each([
    ["below, right edges aligned", { top: 100, bottom: 130, left: 400, right: 430 }, { top: 134, left: 270 }],
    ["above when it would come within 8 px of the bottom", { top: 460, bottom: 490, left: 400, right: 430 }, { top: 356, left: 270 }],
    ["below when it ends exactly 8 px above the bottom", { top: 458, bottom: 488, left: 400, right: 430 }, { top: 492, left: 270 }],
    ["left edges aligned when it would leave the window on the left", { top: 100, bottom: 130, left: 20, right: 50 }, { top: 134, left: 20 }],
  ])("places it %s", (_name, anchor, expected) => {
    expect(placeEditorMenu(anchor, menu, viewport)).toEqual(expected);
  });
});

import { afterEach, describe, expect, it } from "vitest";

import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { detectSkillEditors, launchSkillEditor } from "./commands";

describe("skill editor commands", () => {
  let bridge: FakeBridge | undefined;
  afterEach(() => {
    bridge?.remove();
    bridge = undefined;
  });

  it("answers no editors outside the desktop app and launches none", async () => {
    await expect(detectSkillEditors()).resolves.toEqual([]);
    await expect(launchSkillEditor("vscode", "/skills/a")).rejects.toBeInstanceOf(TypeError);
  });

  it("passes the backend's editors and its launch failure through", async () => {
    const editors = [{ id: "trae", label: "Trae" }];
    bridge = installFakeBridge({
      detect_skill_editors: () => editors,
      launch_skill_editor: () => {
        throw "目录不存在：/skills/gone";
      },
    });
    await expect(detectSkillEditors()).resolves.toEqual(editors);
    await expect(launchSkillEditor("trae", "/skills/gone")).rejects.toBe("目录不存在：/skills/gone");
    expect(bridge.callsOf("launch_skill_editor")).toEqual([{ editorId: "trae", path: "/skills/gone" }]);
  });
});

// The desktop side of the cloud client: the token file commands, the base
// URLs the shell hands over, and toasts reading the error's kind.

import { afterEach, describe, expect, it, vi } from "vitest";

import { sanitizeFailureMessage } from "../bridge/sanitize";
import { translate } from "../i18n/translate";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ApiError, CloudError } from "../errors/cloudErrors";
import { primaryBaseUrls } from "./index";
import { desktopTokenStore } from "./platform";

let bridge: FakeBridge | undefined;
afterEach(() => {
  bridge?.remove();
  bridge = undefined;
});

describe("desktop token store", () => {
  it("removes conditionally or outright, and outside the desktop app does nothing", async () => {
    await expect(desktopTokenStore.load()).resolves.toBeNull();
    await desktopTokenStore.remove("t");
    bridge = installFakeBridge({ delete_refresh_token: () => null, load_refresh_token: () => "rt-1" });
    await desktopTokenStore.remove("rt-0");
    await desktopTokenStore.remove();
    expect(bridge.callsOf("delete_refresh_token")).toEqual([{ token: "rt-0" }, {}]);
    await expect(desktopTokenStore.load()).resolves.toBe("rt-1");
    bridge.on("store_refresh_token", () => {
      throw "本地会话凭据写入失败: disk full";
    });
    await expect(desktopTokenStore.store("x")).rejects.toMatchObject({ kind: "backend", message: "本地会话凭据写入失败: disk full" });
  });
});

describe("base URLs", () => {
  it("come from the shell inside the desktop app, else the production address", () => {
    expect(primaryBaseUrls()).toEqual(["https://api.brevandor.app"]);
    bridge = installFakeBridge();
    Object.assign(window.__TARNIX__!, { cloudBaseUrls: ["http://127.0.0.1:4100/", "http://localhost:4101"] });
    expect(primaryBaseUrls()).toEqual(["http://127.0.0.1:4100", "http://localhost:4101"]);
  });
});

describe("failure messages", () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  it.each([
    [new CloudError("network", "x"), translate("zh-CN", "errors.network")],
    [new CloudError("timeout", "连接服务器超时"), translate("zh-CN", "errors.timeout")],
    [new CloudError("aborted", "session changed"), translate("zh-CN", "errors.network")],
    [new CloudError("decode", "x"), translate("zh-CN", "errors.badAnswer")],
    [new ApiError("该空间你已没有权限，或已被删除", { status: 404, requestId: "r" }), "该空间你已没有权限，或已被删除"],
    [new ApiError("Bearer abc leaked", { status: 500, requestId: "r" }), "fallback"],
  ])("%s shows its kind's text", (failure, shown) => {
    expect(sanitizeFailureMessage(failure, "fallback")).toBe(shown);
  });
});

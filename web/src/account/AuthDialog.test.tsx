// The sign-in dialog against the real dev cloud: the e-mail code flow with
// the development code, and the GitHub device flow whose verification
// address is opened only when it is a web page the build may open.

import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installCloud } from "../cloud";
import { openWindow } from "../test/cloudWindow";
import { SettingsLocale } from "../settings/SettingsLocale";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { ToastProvider } from "../ui/Toast";
import { AuthDialog, remainingText } from "./AuthDialog";
import { currentUserId, installSessionCallbacks, useAuthStore } from "../state/authStore";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;
let bridge: FakeBridge;
let file: TokenFile;
let uninstall: () => void;

beforeAll(async () => {
  cloud = await startDevCloud();
  await cloud.admin("POST", "/config", { deviceFlowIntervalSeconds: 1 });
});
afterAll(async () => {
  await cloud?.stop();
});

beforeEach(() => {
  localStorage.clear();
  file = new TokenFile();
  bridge = installFakeBridge({
    load_refresh_token: () => file.token,
    store_refresh_token: (args) => void file.store((args as { token: string }).token).then(() => null),
    delete_refresh_token: (args) => void file.remove((args as { token?: string }).token).then(() => null),
    "plugin:shell|open": () => null,
  });
  (window.__TARNIX__ as { cloudBaseUrls?: string[] }).cloudBaseUrls = [cloud.base];
  installCloud({ transport: openWindow(cloud, file).transport });
  uninstall = installSessionCallbacks();
  useAuthStore.setState({ session: null });
});
afterEach(async () => {
  cleanup();
  uninstall();
  bridge.remove();
  await cloud.admin("POST", "/config", { githubVerificationUri: null });
});

function renderDialog() {
  const onClose = vi.fn();
  const onAuthenticated = vi.fn();
  render(
    <SettingsLocale>
      <ToastProvider>
        <AuthDialog open onClose={onClose} onAuthenticated={onAuthenticated} />
      </ToastProvider>
    </SettingsLocale>,
  );
  return { onClose, onAuthenticated };
}

describe("sign-in dialog", () => {
  it("signs in by e-mail with the development code filled in", async () => {
    const { onClose, onAuthenticated } = renderDialog();
    fireEvent.click(screen.getByRole("button", { name: "邮箱登录" }));
    fireEvent.change(screen.getByPlaceholderText("请输入邮箱"), { target: { value: " Dialog@Example.com " } });
    fireEvent.click(screen.getByRole("button", { name: "发送验证码" }));
    await screen.findByText("开发环境验证码");
    const code = screen.getByPlaceholderText<HTMLInputElement>("请输入验证码");
    expect(code.value).toMatch(/^\d{6}$/);
    expect(screen.getByRole("button", { name: /秒后重发/ })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "立即登录" }));
    await waitFor(() => expect(onAuthenticated).toHaveBeenCalled());
    expect(onClose).toHaveBeenCalled();
    expect(useAuthStore.getState().session?.user.email).toBe("dialog@example.com");
    expect(file.token).not.toBeNull();
  });

  it("shows field errors only once touched and sends nothing for an invalid target", async () => {
    renderDialog();
    expect(screen.queryByText(/例如 \+8613800138000/)).toBeNull();
    const before = await cloud.lastSeq();
    fireEvent.change(screen.getByPlaceholderText("请输入手机号"), { target: { value: "12" } });
    fireEvent.click(screen.getByRole("button", { name: "发送验证码" }));
    expect(await screen.findByText("请输入包含国家或地区码的手机号，例如 +8613800138000。")).not.toBeNull();
    expect((await cloud.requests(before)).filter((r) => r.path === "/v1/auth/verification-code")).toEqual([]);
  });

  it("sends a number with Canada's +1, showing the United States", async () => {
    renderDialog();
    fireEvent.click(screen.getByRole("combobox", { name: "国家或地区区号" }));
    fireEvent.click(screen.getByRole("option", { name: "加拿大 +1" }));
    expect(screen.getByRole("combobox", { name: "国家或地区区号" }).textContent).toBe("美国 +1");
    const seq = await cloud.lastSeq();
    fireEvent.change(screen.getByPlaceholderText("请输入手机号"), { target: { value: "(416) 555-0123" } });
    fireEvent.click(screen.getByRole("button", { name: "发送验证码" }));
    await screen.findByText("开发环境验证码");
    const sent = (await cloud.requests(seq)).filter((r) => r.method === "POST" && r.path === "/v1/auth/verification-code");
    expect(sent.map((r) => r.body)).toEqual([{ channel: "phone", target: "+14165550123" }]);
  });

  it("refuses to open a verification address that is not https", async () => {
    await cloud.admin("POST", "/config", { githubVerificationUri: "http://github.example/login/device" });
    renderDialog();
    fireEvent.click(screen.getByRole("button", { name: "使用 GitHub 登录" }));
    expect(await screen.findByText("GitHub 登录未完成，请稍后重试。")).not.toBeNull();
    expect(bridge.callsOf("plugin:shell|open")).toEqual([]);
    expect(currentUserId()).toBeNull();
  });

  it("opens the loopback verification address of a loopback service, and signs in once approved", async () => {
    const { onAuthenticated } = renderDialog();
    fireEvent.click(screen.getByRole("button", { name: "使用 GitHub 登录" }));
    await screen.findByText("等待 GitHub 授权");
    expect(bridge.callsOf("plugin:shell|open")).toEqual([{ url: `${cloud.base}/__dev/device` }]);
    const userCode = document.querySelector(".auth-github-dialog__code")!.textContent!;
    // This test page has no clipboard: the user is told to copy the code by hand.
    fireEvent.click(document.querySelector(".auth-github-dialog__code")!);
    expect(await screen.findByText("复制失败，请选择文本手动复制。")).not.toBeNull();
    await act(() => cloud.admin("POST", "/device-flow/approve", { userCode, githubLogin: "dialog-octocat" }));
    await waitFor(() => expect(onAuthenticated).toHaveBeenCalled(), { timeout: 10_000 });
    expect(useAuthStore.getState().session?.user.githubLogin).toBe("dialog-octocat");
    expect(useAuthStore.getState().session?.user.username).toBe("dialog-octocat");
  });
  it("without a browser shows the code and the link to open by hand, and signs in once approved", async () => {
    bridge.on("plugin:shell|open", () => {
      throw "no browser";
    });
    const { onAuthenticated } = renderDialog();
    fireEvent.click(screen.getByRole("button", { name: "使用 GitHub 登录" }));
    await screen.findByText("等待 GitHub 授权");
    expect(screen.getByText("无法打开浏览器，请复制下方链接在浏览器中打开，再在 GitHub 页面输入下方代码。")).not.toBeNull();
    expect(document.querySelector(".auth-github-dialog__uri")?.textContent).toBe(`${cloud.base}/__dev/device`);
    const userCode = document.querySelector(".auth-github-dialog__code")!.textContent!;
    expect(userCode).not.toBe("");
    expect(screen.queryByText("GitHub 登录未完成，请稍后重试。")).toBeNull();
    // This test page has no clipboard: the user is told to copy the link by hand.
    fireEvent.click(screen.getByRole("button", { name: "复制链接" }));
    expect(await screen.findByText("复制失败，请选择文本手动复制。")).not.toBeNull();
    // A browser that opens on the second try says so.
    bridge.on("plugin:shell|open", () => null);
    fireEvent.click(screen.getByRole("button", { name: "重新打开浏览器" }));
    expect(await screen.findByText("浏览器已打开，请在 GitHub 页面输入下方代码。")).not.toBeNull();
    await act(() => cloud.admin("POST", "/device-flow/approve", { userCode, githubLogin: "no-browser" }));
    await waitFor(() => expect(onAuthenticated).toHaveBeenCalled(), { timeout: 10_000 });
    expect(useAuthStore.getState().session?.user.githubLogin).toBe("no-browser");
  });
  it("the GitHub wait shows the time the code has left, opens the page again on request, and cancel ends the wait", async () => {
    renderDialog();
    fireEvent.click(screen.getByRole("button", { name: "使用 GitHub 登录" }));
    await screen.findByText("等待 GitHub 授权");
    expect(screen.getByRole("status").textContent).toMatch(/^正在等待授权，剩余 1[45]:\d{2}$/);
    const page = { url: `${cloud.base}/__dev/device` };
    fireEvent.click(screen.getByRole("button", { name: "重新打开浏览器" }));
    await waitFor(() => expect(bridge.callsOf("plugin:shell|open")).toEqual([page, page]));
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    await waitFor(() => expect(screen.queryByText("等待 GitHub 授权")).toBeNull());
    expect(screen.getByRole("button", { name: "使用 GitHub 登录" })).toHaveProperty("disabled", false);
    expect(currentUserId()).toBeNull();
  });

  it.each([
    [900_000, 0, "15:00"],
    [61_000, 0, "1:01"],
    [1, 0, "0:01"],
    [0, 5_000, "0:00"],
  ])("the time left of a deadline %i ms at %i ms reads %s", (deadline, now, text) => {
    expect(remainingText(deadline, now)).toBe(text);
  });
});

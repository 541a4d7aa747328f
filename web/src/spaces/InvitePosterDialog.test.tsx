// The poster dialog around its drawing: what may be pressed while it draws,
// after it failed and once it is ready; a redraw that ends the one before;
// saving through the shell's save dialog and copying the picture.

import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { CloudWorkspace, WorkspaceInvite } from "../cloud/records";
import { canvasRecorder, type CanvasCall } from "../test/canvasRecorder";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ToastProvider } from "../ui/Toast";
import { InvitePosterDialog } from "./InvitePosterDialog";

const space = { id: "s1", name: "Crew", workspaceType: "team", role: "owner", avatarUrl: null } as unknown as CloudWorkspace;
const invite = (code: string): WorkspaceInvite => ({
  id: `i-${code}`,
  role: "member",
  code,
  url: "https://invite.example/crew/join?code=" + code,
  expiresAt: null,
  createdBy: null,
  workspaceId: "s1",
});
const PNG = [137, 80, 78, 71, 13, 10, 26, 10];

let fonts: { resolve: () => void; ready: Promise<void> };
let drawn: CanvasCall[][];
let canvasWorks: boolean;
let bridge: FakeBridge;

function newFonts() {
  let resolve = () => undefined as void;
  const ready = new Promise<void>((done) => (resolve = done));
  fonts = { resolve, ready };
}

beforeEach(() => {
  newFonts();
  drawn = [];
  canvasWorks = true;
  Object.defineProperty(document, "fonts", { configurable: true, get: () => ({ ready: fonts.ready }) });
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function getContext() {
    if (!canvasWorks) return null;
    const { ctx, calls } = canvasRecorder();
    drawn.push(calls);
    return ctx as never;
  });
  vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((done: BlobCallback) => done(new Blob([new Uint8Array(PNG)], { type: "image/png" })));
  bridge = installFakeBridge({
    "plugin:dialog|save": () => "/home/ann/Crew-invitation.png",
    save_exported_file: () => null,
    "plugin:clipboard-manager|write_image": () => null,
    "plugin:clipboard-manager|write_text": () => null,
    record_http_event: () => null,
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  bridge.remove();
  delete (document as { fonts?: unknown }).fonts;
});

function show(current: WorkspaceInvite | null) {
  return (
    <ToastProvider>
      <InvitePosterDialog invite={current} space={space} members={[]} onClose={() => undefined} />
    </ToastProvider>
  );
}

const saveButton = () => screen.getByRole<HTMLButtonElement>("button", { name: "保存图片" });
const copyButton = () => screen.getByRole<HTMLButtonElement>("button", { name: "复制图片" });
// The texts written on the poster canvas (the 760 x 1120 one).
const posterTexts = () => drawn.filter((calls) => calls.some((c) => c.op === "setTransform")).map((calls) => calls.filter((c) => c.op === "fillText").map((c) => c.args[0]));

describe("invitation poster dialog", () => {
  it("keeps save and copy disabled while drawing and after a failure; retry draws again", async () => {
    canvasWorks = false;
    const view = render(show(invite("AB12CD")));
    expect(saveButton().disabled).toBe(true);
    expect(copyButton().disabled).toBe(true);
    await act(async () => fonts.resolve());
    expect(await screen.findByText("邀请海报生成失败，请重试。")).toBeTruthy();
    expect(saveButton().disabled).toBe(true);
    expect(copyButton().disabled).toBe(true);

    canvasWorks = true;
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await waitFor(() => expect(saveButton().disabled).toBe(false));
    expect(copyButton().disabled).toBe(false);
    expect(screen.queryByText("邀请海报生成失败，请重试。")).toBeNull();
    view.unmount();
  });

  it("a new invitation ends the drawing of the one before", async () => {
    const view = render(show(invite("AAA111")));
    view.rerender(show(invite("BBB222")));
    await act(async () => fonts.resolve());
    await waitFor(() => expect(saveButton().disabled).toBe(false));
    const texts = posterTexts();
    expect(texts).toHaveLength(1);
    expect(texts[0]).toContain("BBB-222");
    expect(texts[0]).not.toContain("AAA-111");
    // The hidden text repeats the poster for screen readers.
    expect(document.querySelector(".workspace-qr-dialog__code")?.textContent).toBe("BBB-222");
    expect(document.querySelector(".workspace-qr-dialog__link")?.textContent).toBe("invite.example/crew/j/BBB222");
  });

  it("saves the PNG through the save dialog and copies it as an image", async () => {
    render(show(invite("AB12CD")));
    await act(async () => fonts.resolve());
    await waitFor(() => expect(saveButton().disabled).toBe(false));

    fireEvent.click(saveButton());
    expect(await screen.findByText("邀请海报已保存。")).toBeTruthy();
    expect(bridge.callsOf("plugin:dialog|save")).toEqual([
      { title: "保存图片", defaultPath: "Crew-invitation.png", filters: [{ name: "PNG", extensions: ["png"] }] },
    ]);
    expect(bridge.callsOf("save_exported_file")).toEqual([{ path: "/home/ann/Crew-invitation.png", bytes: PNG }]);

    // A cancelled dialog ends silently.
    bridge.on("plugin:dialog|save", () => null);
    fireEvent.click(saveButton());
    await waitFor(() => expect(bridge.callsOf("plugin:dialog|save")).toHaveLength(2));
    await waitFor(() => expect(saveButton().disabled).toBe(false));
    expect(bridge.callsOf("save_exported_file")).toHaveLength(1);

    bridge.on("save_exported_file", () => {
      throw "写入文件失败：Permission denied";
    });
    bridge.on("plugin:dialog|save", () => "/root/x.png");
    fireEvent.click(saveButton());
    expect(await screen.findByText("保存邀请海报失败。")).toBeTruthy();

    fireEvent.click(copyButton());
    expect(await screen.findByText("图片已复制到剪贴板。")).toBeTruthy();
    expect(bridge.callsOf("plugin:clipboard-manager|write_image")).toEqual([{ bytes: PNG }]);

    fireEvent.click(screen.getByRole("button", { name: "复制邀请码" }));
    expect(await screen.findByText("邀请码已复制。")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "复制链接" }));
    expect(await screen.findByText("邀请链接已复制。")).toBeTruthy();
    expect(bridge.callsOf("plugin:clipboard-manager|write_text")).toEqual([
      { text: "未绑定邮箱的成员 邀请您加入 Crew，邀请码为 AB1-2CD，电脑端下载Brevandor客户端后在我的菜单加入团队中填写邀请码，官网地址https://brevandor.app" },
      // The invitation's address as the service sent it.
      { text: "https://invite.example/crew/join?code=AB12CD#邀请你加入「Crew」团队" },
    ]);
  });

  it.each([
    ["保存图片", "save_exported_file", "保存邀请海报失败。"],
    ["复制图片", "plugin:clipboard-manager|write_image", "复制图片失败。"],
    ["复制邀请码", "plugin:clipboard-manager|write_text", "复制邀请码失败。"],
    ["复制链接", "plugin:clipboard-manager|write_text", "复制邀请链接失败。"],
  ])("%s: a failure of %s shows %s", async (button, command, text) => {
    bridge.on(command, () => {
      throw "refused";
    });
    render(show(invite("AB12CD")));
    await act(async () => fonts.resolve());
    await waitFor(() => expect(saveButton().disabled).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect(await screen.findByText(text)).toBeTruthy();
  });
});

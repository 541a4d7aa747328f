import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ToastProvider } from "../ui/Toast";
import { AppUpdateButton, cardPosition, downloadPercent } from "./AppUpdateButton";
import { SettingsLocale } from "./SettingsLocale";
import { DEFAULT_SETTINGS, useSettingsStore } from "../state/settingsStore";
import { useUpdaterStore, type PendingAppUpdate } from "./updaterStore";

const READY: PendingAppUpdate = {
  version: "1.4.0",
  releaseNotes: "第一行\n<b>第二行</b>",
  manifestUrl: "https://dl.brevandor.app/releases/latest.json",
  filePath: "/cache/p.bin",
  downloadedAt: 1,
  publishedAt: "2026-05-01T08:30:00Z",
  attemptCount: 0,
  lastAttemptAt: null,
};

let bridge: FakeBridge;

function renderButton() {
  return render(
    <SettingsLocale>
      <ToastProvider>
        <AppUpdateButton />
      </ToastProvider>
    </SettingsLocale>,
  );
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  useSettingsStore.setState({ ...DEFAULT_SETTINGS });
  useUpdaterStore.setState({ status: "idle", readyUpdate: null, downloadingVersion: null, downloadProgress: null, restored: true });
  bridge = installFakeBridge({
    get_runtime_bundle_info: () => ({ legacyBundle: false, installer: null }),
    clear_app_update_cache: () => null,
  });
});
afterEach(() => {
  cleanup();
  bridge.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the progress", () => {
  it.each([
    [null, null],
    [{ downloaded: 5, total: null }, null],
    [{ downloaded: 5, total: 0 }, null],
    [{ downloaded: 1, total: 3 }, 33],
    [{ downloaded: 15, total: 10 }, 100],
  ])("of %j is %j percent", (progress, percent) => {
    expect(downloadPercent(progress)).toBe(percent);
  });

  it("shows a ring with the percent, or a flowing arc without a total", () => {
    useUpdaterStore.setState({ status: "downloading", downloadingVersion: "1.4.0", downloadProgress: { downloaded: 1, total: 4 } });
    const { container } = renderButton();
    const ring = screen.getByRole("status", { name: "正在下载 v1.4.0（25%）" });
    expect(ring.classList.contains("app-update-button--ring")).toBe(true);
    const arc = container.querySelector(".app-update-button__ring-value")!;
    const circumference = 2 * Math.PI * 6.5;
    expect(Number(arc.getAttribute("stroke-dasharray"))).toBeCloseTo(circumference);
    expect(Number(arc.getAttribute("stroke-dashoffset"))).toBeCloseTo(circumference * 0.75);
    act(() => useUpdaterStore.setState({ downloadProgress: { downloaded: 9, total: 0 } }));
    screen.getByRole("status", { name: "正在下载 v1.4.0…" });
    expect(container.querySelector(".app-update-button__ring-value--flow")).not.toBeNull();
  });

  it("shows nothing while no download runs and no update is ready", () => {
    const { container } = renderButton();
    expect(container.querySelector(".app-update-button")).toBeNull();
  });
});

describe("the ready update", () => {
  it.each([
    [{ left: 40, top: 700 }, { width: 1200, height: 800 }, { left: 40, bottom: 108 }],
    [{ left: 2, top: 700 }, { width: 1200, height: 800 }, { left: 12, bottom: 108 }],
    [{ left: 300, top: 500 }, { width: 500, height: 800 }, { left: 164, bottom: 308 }],
  ])("places the card for a button at %j in %j", (button, viewport, position) => {
    expect(cardPosition(button, viewport)).toEqual(position);
  });

  it("opens the notes card on hover, as text, and closes it 120 ms after leaving", () => {
    useUpdaterStore.setState({ readyUpdate: READY });
    renderButton();
    vi.useFakeTimers();
    const pill = screen.getByRole("button", { name: "更新" });
    fireEvent.pointerEnter(pill);
    const card = document.body.querySelector(".app-update-card")!;
    expect(card.querySelector(".app-update-card__title")?.textContent).toBe("v1.4.0 更新日志");
    expect(card.querySelector(".app-update-card__date")?.textContent).toBe(
      new Intl.DateTimeFormat("zh-CN", { dateStyle: "medium" }).format(new Date(READY.publishedAt!)),
    );
    expect(card.querySelector(".app-update-card__notes")?.textContent).toBe("第一行\n<b>第二行</b>");
    expect(card.querySelector("b")).toBeNull();
    fireEvent.pointerLeave(pill);
    act(() => {
      vi.advanceTimersByTime(100);
    });
    fireEvent.pointerEnter(card);
    act(() => {
      vi.advanceTimersByTime(500);
    });
    expect(document.body.querySelector(".app-update-card")).not.toBeNull();
    fireEvent.pointerLeave(card);
    act(() => {
      vi.advanceTimersByTime(119);
    });
    expect(document.body.querySelector(".app-update-card")).not.toBeNull();
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(document.body.querySelector(".app-update-card")).toBeNull();
  });

  it("installs on a click, busy meanwhile, and reports a failure with the fixed text", async () => {
    let fail!: (reason: unknown) => void;
    bridge.on("install_signed_app_update", () => new Promise((_resolve, reject) => (fail = reject)));
    useUpdaterStore.setState({ readyUpdate: READY });
    renderButton();
    fireEvent.click(screen.getByRole("button", { name: "更新" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "更新" })).toHaveProperty("disabled", true));
    expect(document.querySelector(".app-update-button__spinner")).not.toBeNull();
    await act(async () => fail("安装失败: /home/someone/.cache secret detail"));
    await screen.findByText("升级未能启动，请手动退出应用后重新打开。");
    expect(screen.queryByText(/secret detail/)).toBeNull();
    // The failed manual installation dropped the update, and the button went.
    expect(document.querySelector(".app-update-button")).toBeNull();
  });
});

it("offers only the new installer on an MSI installation", async () => {
  bridge.on("get_runtime_bundle_info", () => ({ legacyBundle: false, installer: "msi" }));
  bridge.on("plugin:shell|open", () => null);
  renderButton();
  const pill = await screen.findByRole("button", { name: "下载新版" });
  fireEvent.focus(pill);
  expect(document.body.querySelector(".app-update-card")?.textContent).toContain("该版本已下线，请更新到新版使用");
  fireEvent.click(pill);
  expect(document.body.querySelector(".app-update-card")).toBeNull();
  await waitFor(() => expect(bridge.callsOf("plugin:shell|open")).toEqual([{ url: "https://dl.brevandor.app/releases/Brevandor-setup.msi" }]));
});

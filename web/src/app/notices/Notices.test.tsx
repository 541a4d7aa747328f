// The announcement dialog and the legacy-bundle banner over a recording
// bridge, the one-second delay on fake timers.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { useAccountDialogs } from "../../account/AccountHost";
import { DEFAULT_SETTINGS, useSettingsStore } from "../../state/settingsStore";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { campaignsFor, type AnnouncementCampaign } from "./campaigns";
import { Announcements, LegacyBundleBanner } from "./Notices";
import { SUPPRESSED_PROMPTS_KEY, suppressedPrompts, suppressPrompt } from "./suppressedPrompts";

let bridge: FakeBridge;
function desktop(version: string | (() => string), bundleInfo: unknown = { legacyBundle: false, installer: null }) {
  bridge = installFakeBridge({
    "plugin:app|version": typeof version === "function" ? version : () => version,
    get_runtime_bundle_info: () => bundleInfo,
    "plugin:shell|open": () => null,
  });
}

beforeEach(() => {
  localStorage.clear();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, scanSources: [] });
  useAccountDialogs.setState({ signIn: null });
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  bridge?.remove();
});

const titleOf = () => screen.getByRole("dialog").querySelector(".announcement__title")?.textContent;

it.each([
  ["0.7.4", [], ["capture-shortcut", "skill-cover-styles"]],
  ["0.7.2", [], ["capture-shortcut", "skill-cover-styles"]],
  ["0.7.1", [], ["skill-cover-styles"]],
  ["0.7.0", [], []],
  ["0.7.2-beta.1", [], ["skill-cover-styles"]],
  ["0.8.0", ["capture-shortcut"], ["skill-cover-styles"]],
])("version %s having seen %j is shown %j", (version, seen, expected) => {
  expect(campaignsFor(version, seen).map((campaign) => campaign.id)).toEqual(expected);
});

it("orders by priority, keeps the list order among equals and honours the upper bound", () => {
  const media = { kind: "image" as const, src: "x.svg" };
  const keys = { titleKey: "announcement.next" as const, bodyKey: "announcement.next" as const };
  const list: AnnouncementCampaign[] = [
    { id: "a", minVersion: "0.1.0", media, ...keys },
    { id: "b", minVersion: "0.1.0", priority: 2, media, ...keys },
    { id: "c", minVersion: "0.1.0", media, ...keys },
    { id: "d", minVersion: "0.1.0", maxVersion: "0.7.4", priority: 9, media, ...keys },
  ];
  expect(campaignsFor("0.7.4", [], list).map((campaign) => campaign.id)).toEqual(["b", "a", "c"]);
  expect(campaignsFor("0.7.3", [], list).map((campaign) => campaign.id)).toEqual(["d", "b", "a", "c"]);
});

it("shows both campaigns one second after start, and closing on the first marks both seen", async () => {
  desktop("0.7.4");
  const { unmount } = render(<Announcements />);
  await act(() => vi.advanceTimersByTimeAsync(999));
  expect(screen.queryByRole("dialog")).toBeNull();
  await act(() => vi.advanceTimersByTimeAsync(1));
  expect(titleOf()).toBe("快捷键采集技能");
  expect(screen.getByText("1/2")).toBeTruthy();
  expect((screen.getByRole("button", { name: "上一条" }) as HTMLButtonElement).disabled).toBe(true);
  expect(screen.getByRole("dialog").querySelector("img")).toBeTruthy();
  expect(screen.queryByRole("button", { name: "切换静音" })).toBeNull();

  fireEvent.click(screen.getByRole("button", { name: "关闭对话框" }));
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(useSettingsStore.getState().seenAnnouncementIds).toEqual(["capture-shortcut", "skill-cover-styles"]);
  unmount();

  render(<Announcements />);
  await act(() => vi.advanceTimersByTimeAsync(5_000));
  expect(screen.queryByRole("dialog")).toBeNull();
});

it("pages forward and back, and the last page's button finishes", async () => {
  desktop("0.7.4");
  useSettingsStore.setState({ seenAnnouncementIds: ["older"] });
  render(<Announcements />);
  await act(() => vi.advanceTimersByTimeAsync(1_000));
  fireEvent.click(screen.getByRole("button", { name: "下一条" }));
  expect(titleOf()).toBe("新增技能封面样式");
  expect(screen.getByText("2/2")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "上一条" }));
  expect(titleOf()).toBe("快捷键采集技能");
  fireEvent.click(screen.getByRole("button", { name: "下一条" }));
  fireEvent.click(screen.getByRole("button", { name: "我知道了" }));
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(useSettingsStore.getState().seenAnnouncementIds).toEqual(["older", "capture-shortcut", "skill-cover-styles"]);
});

it("shows nothing and marks nothing while the sign-in dialog is open or the version cannot be read", async () => {
  desktop("0.7.4");
  useAccountDialogs.setState({ signIn: {} });
  render(<Announcements />);
  await act(() => vi.advanceTimersByTimeAsync(600));
  act(() => useAccountDialogs.setState({ signIn: null }));
  await act(() => vi.advanceTimersByTimeAsync(999));
  expect(screen.queryByRole("dialog")).toBeNull();
  act(() => useAccountDialogs.setState({ signIn: {} }));
  await act(() => vi.advanceTimersByTimeAsync(5_000));
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(bridge.callsOf("plugin:app|version")).toHaveLength(0);

  bridge.remove();
  desktop(() => {
    throw "no version";
  });
  act(() => useAccountDialogs.setState({ signIn: null }));
  await act(() => vi.advanceTimersByTimeAsync(1_000));
  expect(bridge.callsOf("plugin:app|version")).toHaveLength(1);
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(useSettingsStore.getState().seenAnnouncementIds).toEqual([]);
});

it("shows the legacy-bundle banner until it is dismissed, then never again", async () => {
  desktop("0.7.4", { legacyBundle: true, installer: null });
  const first = render(<LegacyBundleBanner />);
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(screen.getByRole("status").textContent).toContain("应用已更名为 Brevandor");
  fireEvent.click(screen.getByRole("button", { name: "重新下载" }));
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(bridge.callsOf("plugin:shell|open")).toEqual([{ url: "https://api.brevandor.app/#download" }]);
  fireEvent.click(screen.getByRole("button", { name: "知道了" }));
  expect(screen.queryByRole("status")).toBeNull();
  expect(suppressedPrompts()).toEqual(["legacy-macos-bundle"]);
  first.unmount();

  render(<LegacyBundleBanner />);
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(screen.queryByRole("status")).toBeNull();
  expect(bridge.callsOf("get_runtime_bundle_info")).toHaveLength(1);
});

it.each([
  ["missing", null, []],
  ["unparsable", "[oops", []],
  ["not a list", '{"a":1}', []],
  ["a list", '["x"]', ["x"]],
])("suppressed prompts stored %s (%j) read as %j", (_name, stored, expected) => {
  if (stored !== null) localStorage.setItem(SUPPRESSED_PROMPTS_KEY, stored);
  expect(suppressedPrompts()).toEqual(expected);
  suppressPrompt("x");
  suppressPrompt("x");
  expect(suppressedPrompts()).toEqual([...expected.filter((id) => id !== "x"), "x"]);
});

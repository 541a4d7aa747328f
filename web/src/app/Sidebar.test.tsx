import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { LibrarySkillView } from "../bridge/map";
import type { SkillEntry } from "../bridge/map/scan";
import { useDetectedAgentsStore, useLibraryStore } from "../state/libraryStore";
import { SettingsLocale } from "../settings/SettingsLocale";
import { DEFAULT_SETTINGS, useSettingsStore } from "../state/settingsStore";
import { useNavigationStore } from "../chrome/navigation";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ToastProvider } from "../ui/Toast";
import { placeAccountMenu, submenuOpensLeft, SUBMENU_CLOSE_DELAY_MS, type SidebarAccount } from "./AccountMenu";
import { Sidebar, type SidebarProps } from "./Sidebar";
import { agent, deployment, view } from "../test/sidebarRecords";

let bridge: FakeBridge;
let libraryViews: LibrarySkillView[] = [];

function entry(path: string, agentToolType: string | null, source: SkillEntry["source"] = "tool_installed", projectRoot: string | null = null): SkillEntry {
  const slug = path.split("/").pop()!;
  return {
    name: slug,
    path,
    slug,
    icon: null,
    agentToolType,
    contentHash: null,
    directoryHash: null,
    version: null,
    description: null,
    source,
    projectRoot,
    createdAt: null,
    modifiedAt: null,
  };
}

function renderSidebar(props: SidebarProps = {}) {
  return render(
    <SettingsLocale>
      <ToastProvider>
        <Sidebar {...props} />
      </ToastProvider>
    </SettingsLocale>,
  );
}

const originalRect = Element.prototype.getBoundingClientRect;

beforeAll(() => {
  if (typeof window.PointerEvent === "undefined") {
    class FakePointerEvent extends MouseEvent {
      pointerId: number;
      pointerType: string;
      constructor(type: string, init: PointerEventInit = {}) {
        super(type, init);
        this.pointerId = init.pointerId ?? 0;
        this.pointerType = init.pointerType ?? "mouse";
      }
    }
    Object.defineProperty(window, "PointerEvent", { value: FakePointerEvent, configurable: true });
  }
  // Reorderable rows are 36 px high and 40 px apart.
  Element.prototype.getBoundingClientRect = function (this: Element) {
    const id = (this as HTMLElement).dataset?.reorderId;
    if (!id) return originalRect.call(this);
    const top = Array.from(this.parentElement!.children).indexOf(this) * 40;
    return { top, bottom: top + 36, height: 36, left: 0, right: 200, width: 200, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
  };
});
afterAll(() => {
  Element.prototype.getBoundingClientRect = originalRect;
});

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, scanSources: [] });
  useNavigationStore.setState({
    route: { page: "personal-skills" },
    deviceScope: "global",
    scopeCollapsed: false,
    sidebarCollapsed: false,
    sidebarOrder: { spaces: [], agents: [], projects: [] },
    selectedAgent: null,
    selectedProject: null,
  });
  libraryViews = [];
  useLibraryStore.setState({ libraryViews: [], scannedSkills: [] });
  useDetectedAgentsStore.setState({ detectedAgents: [] });
  bridge = installFakeBridge({
    list_library_skills: () => libraryViews,
    migrate_library_entities_to_spaces: () => "moved=0 relinked=0 kept_flat=0 degraded=0",
  });
});
afterEach(() => {
  cleanup();
  bridge.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// A device with a library skill deployed into Claude Code (whose scanned
// copy must not count twice), a scanned skill in Claude Code and Codex, a
// project skill, a detected tool without skills and a library skill inside
// a space.
async function seedDevice() {
  libraryViews = [
    view("lint", [deployment("/h/.claude/skills/lint", "claude-code"), deployment("/w/app/.agents/skills/lint", null, "/w/app")]),
    view(".spaces/w1/notes"),
  ];
  useDetectedAgentsStore.setState({ detectedAgents: [agent("claude-code"), agent("codex"), agent("cursor")] });
  useLibraryStore.setState({
    scannedSkills: [
      entry("/h/.claude/skills/lint", "claude-code"),
      entry("/h/.claude/skills/fmt", "claude-code"),
      entry("/h/.codex/skills/fmt", "codex"),
      entry("/w/site/.claude/skills/deploy", "claude-code", "project", "/w/site"),
    ],
  });
  useSettingsStore.setState({ scanSources: [{ path: "/w/site", kind: "project" }, { path: "/w/empty", kind: "project" }] });
  renderSidebar();
  await waitFor(() => expect(useLibraryStore.getState().libraryViews).toHaveLength(2));
}

const rowsOf = (scope: HTMLElement) =>
  within(scope)
    .getAllByRole("button")
    .filter((b) => b.classList.contains("sidebar__entry"))
    .map((b) => `${b.querySelector(".sidebar__entry-label")!.textContent} ${b.querySelector(".sidebar__entry-count")?.textContent ?? ""}`.trim());

const scopeSection = () => screen.getByRole("region", { name: "本地" });

describe("local section", () => {
  it("counts skills per tool, and per project after switching lists", async () => {
    await seedDevice();
    expect(rowsOf(scopeSection())).toEqual(["全局 1", "Claude Code 2", "Codex 1", "Cursor 0"]);
    fireEvent.click(within(scopeSection()).getByRole("button", { name: "项目" }));
    expect(rowsOf(scopeSection())).toEqual(["app 1", "empty 0", "site 1", "添加项目"]);
  });

  it("opens the Device Skills page filtered by the clicked entry and marks it", async () => {
    await seedDevice();
    const codex = within(scopeSection()).getByRole("button", { name: /Codex/ });
    fireEvent.click(codex);
    expect(useNavigationStore.getState()).toMatchObject({
      route: { page: "device-skills" },
      deviceScope: "global",
      selectedAgent: "codex",
    });
    expect(codex.getAttribute("aria-current")).toBe("page");
    fireEvent.click(within(scopeSection()).getByRole("button", { name: /全局/ }));
    expect(useNavigationStore.getState().selectedAgent).toBeNull();
    expect(within(scopeSection()).getByRole("button", { name: /全局/ }).getAttribute("aria-current")).toBe("page");
    expect(codex.getAttribute("aria-current")).toBeNull();

    fireEvent.click(within(scopeSection()).getByRole("button", { name: "项目" }));
    fireEvent.click(within(scopeSection()).getByRole("button", { name: /site/ }));
    expect(useNavigationStore.getState()).toMatchObject({ deviceScope: "project", selectedProject: "/w/site", selectedAgent: null });
  });

  it("hides empty entries except the pinned one while the lists are folded", async () => {
    await seedDevice();
    fireEvent.click(within(scopeSection()).getByRole("button", { name: "折叠" }));
    expect(useNavigationStore.getState().scopeCollapsed).toBe(true);
    expect(rowsOf(scopeSection())).toEqual(["全局 1", "Claude Code 2", "Codex 1"]);
    fireEvent.click(within(scopeSection()).getByRole("button", { name: "展开" }));
    expect(rowsOf(scopeSection())).toContain("Cursor 0");
  });

  it("saves a dragged order with the hidden entry kept in its place, and swallows the click that ends the drag", async () => {
    useNavigationStore.setState({ scopeCollapsed: true, sidebarOrder: { spaces: [], agents: ["codex", "cursor", "claude-code"], projects: [] } });
    await seedDevice();
    expect(rowsOf(scopeSection())).toEqual(["全局 1", "Codex 1", "Claude Code 2"]);
    const claude = within(scopeSection()).getByRole("button", { name: /Claude Code/ });
    fireEvent.pointerDown(claude, { button: 0, clientY: 58, pointerId: 1 });
    act(() => {
      window.dispatchEvent(new PointerEvent("pointermove", { clientY: 30, pointerId: 1 }));
      window.dispatchEvent(new PointerEvent("pointermove", { clientY: 10, pointerId: 1 }));
      window.dispatchEvent(new PointerEvent("pointerup", { clientY: 10, pointerId: 1 }));
    });
    fireEvent.click(claude);
    expect(useNavigationStore.getState().sidebarOrder.agents).toEqual(["claude-code", "cursor", "codex"]);
    expect(useNavigationStore.getState().route.page).toBe("personal-skills");
  });

  it("on the Device Skills page, switching to projects shows the first project marked, and back the library", async () => {
    useNavigationStore.setState({ route: { page: "device-skills" }, selectedAgent: "codex" });
    await seedDevice();
    fireEvent.click(within(scopeSection()).getByRole("button", { name: "项目" }));
    expect(useNavigationStore.getState()).toMatchObject({ deviceScope: "project", selectedProject: "/w/app", selectedAgent: null });
    expect(within(scopeSection()).getByRole("button", { name: /^app/ }).getAttribute("aria-current")).toBe("page");
    fireEvent.click(within(scopeSection()).getByRole("button", { name: "工具" }));
    expect(useNavigationStore.getState()).toMatchObject({ deviceScope: "global", selectedProject: null, selectedAgent: null });
    expect(within(scopeSection()).getByRole("button", { name: /全局/ }).getAttribute("aria-current")).toBe("page");
  });

  it("shows both lists under their titles in the collapsed sidebar", async () => {
    useNavigationStore.setState({ sidebarCollapsed: true });
    await seedDevice();
    const scope = scopeSection();
    expect(within(scope).queryByRole("group", { name: "切换工具与项目" })).toBeNull();
    expect(within(scope).getByText("工具")).not.toBeNull();
    expect(within(scope).getByText("项目")).not.toBeNull();
    expect(within(scope).getByRole("button", { name: "Codex" })).not.toBeNull();
    expect(within(scope).getByRole("button", { name: "site" })).not.toBeNull();
  });
});

describe("adding a project", () => {
  beforeEach(() => {
    useNavigationStore.setState({ deviceScope: "project" });
    useSettingsStore.setState({ scanSources: [{ path: "/w/app", kind: "project" }] });
    bridge.on("canonicalize_scan_source_path", (args) => {
      const { path } = args as { path: string };
      return path === "/links/app/" ? "/w/app" : path.replace(/\/+$/, "");
    });
  });

  it.each<[string, () => unknown, string | null, string[]]>([
    ["adds a new folder under its canonical path", () => "/w/site/", "项目已添加，正在刷新设备技能。", ["/w/app", "/w/site"]],
    ["refuses a folder inside an added one", () => "/w/app/sub", "该项目与已添加项目的目录范围重复。", ["/w/app"]],
    ["refuses a folder containing an added one", () => "/w", "该项目与已添加项目的目录范围重复。", ["/w/app"]],
    ["refuses the same folder reached through a link", () => "/links/app/", "该项目与已添加项目的目录范围重复。", ["/w/app"]],
    ["ends silently when nothing is chosen", () => null, null, ["/w/app"]],
    [
      "reports a failing picker",
      () => {
        throw "dialog unavailable";
      },
      "无法添加该目录，请检查目录是否存在以及 Brevandor 是否有访问权限。",
      ["/w/app"],
    ],
  ])("%s", async (_name, pick, toast, sources) => {
    bridge.on("plugin:dialog|open", pick);
    renderSidebar();
    fireEvent.click(screen.getByRole("button", { name: "添加项目" }));
    await waitFor(() => expect(bridge.callsOf("plugin:dialog|open")).toEqual([{ directory: true, multiple: false, title: "添加项目" }]));
    if (toast) await screen.findByText(toast);
    else await act(() => Promise.resolve());
    expect(useSettingsStore.getState().scanSources.map((s) => s.path)).toEqual(sources);
    if (!toast) expect(document.querySelector(".ui-toast")).toBeNull();
  });
});

describe("cloud section and account", () => {
  it("opens the Personal Space page and asks for sign-in without an account", () => {
    const onRequestSignIn = vi.fn();
    useNavigationStore.setState({ route: { page: "settings" } });
    renderSidebar({ onRequestSignIn });
    const personal = screen.getByRole("button", { name: "个人空间" });
    fireEvent.click(personal);
    expect(useNavigationStore.getState().route.page).toBe("personal-skills");
    expect(personal.getAttribute("aria-current")).toBe("page");
    fireEvent.click(screen.getByRole("button", { name: "新建空间" }));
    fireEvent.click(screen.getByRole("button", { name: "点击登录" }));
    expect(onRequestSignIn).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("signed out, offers language, feedback, settings and quit from a menu of its own", async () => {
    bridge.on("plugin:process|exit", () => null);
    useNavigationStore.setState({ route: { page: "device-skills" } });
    renderSidebar();
    const more = screen.getByRole("button", { name: "更多" });
    fireEvent.click(more);
    const labels = () => within(screen.getByRole("menu", { name: "更多" })).getAllByRole("menuitem").map((item) => item.textContent);
    expect(labels()).toEqual(["语言简体中文 ›", "意见反馈", "设置", "退出应用"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "设置" }));
    expect(useNavigationStore.getState().route.page).toBe("settings");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(more);
    fireEvent.keyDown(more, { key: "ArrowDown" });
    fireEvent.click(screen.getByRole("menuitem", { name: "退出应用" }));
    await waitFor(() => expect(bridge.callsOf("plugin:process|exit")).toHaveLength(1));
  });

  it("shows the BETA badge only in the beta phase", () => {
    const { rerender } = renderSidebar({ systemPhase: "beta" });
    expect(screen.getByText("BETA")).not.toBeNull();
    rerender(
      <SettingsLocale>
        <ToastProvider>
          <Sidebar systemPhase="ga" />
        </ToastProvider>
      </SettingsLocale>,
    );
    expect(screen.queryByText("BETA")).toBeNull();
  });

  it("lists the library for no account at start, without moving entities", async () => {
    renderSidebar();
    await waitFor(() => expect(bridge.callsOf("list_library_skills")).toHaveLength(2));
    // The library as stored shows first; the listing that refreshes health
    // follows.
    expect(bridge.callsOf("list_library_skills")).toEqual([
      expect.objectContaining({ refreshStatus: false, ownerUserId: null }),
      expect.objectContaining({ refreshStatus: true, ownerUserId: null }),
    ]);
    expect(bridge.callsOf("migrate_library_entities_to_spaces")).toEqual([]);
  });

  it.each([
    ["answers", () => "moved=1 relinked=0 kept_flat=0 degraded=0"],
    [
      "fails",
      () => {
        throw "poisoned lock: another task failed inside";
      },
    ],
  ])("with an account moves its entities into spaces, then lists the library for it, when the move %s", async (_name, answer) => {
    bridge.on("migrate_library_entities_to_spaces", answer);
    renderSidebar({ account: { id: "u1", displayName: "Ada", avatarSrc: null } });
    await waitFor(() => expect(bridge.callsOf("list_library_skills")).toHaveLength(2));
    // (the cloud requests of the account go through the backend and log
    // their failures beside these, and the update button reads the kind of
    // installation)
    const ignored = new Set(["record_http_event", "get_runtime_bundle_info", "send_cloud_api_request"]);
    expect(bridge.calls.map((c) => c.name).filter((name) => !ignored.has(name))).toEqual([
      "list_library_skills",
      "migrate_library_entities_to_spaces",
      "list_library_skills",
    ]);
    expect(bridge.callsOf("migrate_library_entities_to_spaces")).toEqual([{ ownerUserId: "u1" }]);
    expect(bridge.callsOf("list_library_skills")).toEqual([
      expect.objectContaining({ refreshStatus: false, ownerUserId: "u1" }),
      expect.objectContaining({ refreshStatus: true, ownerUserId: "u1" }),
    ]);
  });
});

describe("account menu", () => {
  const account: SidebarAccount = { id: "u1", displayName: "Ada Lovelace", avatarSrc: null };
  const trigger = () => screen.getByRole("button", { name: "Ada Lovelace" });
  const focused = () => document.activeElement?.textContent;

  it.each([
    ["ArrowDown", "加入团队邀请码"],
    ["ArrowUp", "退出登录"],
    ["Enter", "加入团队邀请码"],
    [" ", "加入团队邀请码"],
  ])("opens from the trigger on %j with the focus on the right item", (key, item) => {
    renderSidebar({ account });
    fireEvent.keyDown(trigger(), { key });
    expect(screen.getByRole("menu", { name: "Ada Lovelace" })).not.toBeNull();
    expect(focused()).toBe(item);
  });

  it("moves the focus with wrap-around and closes on Escape, back on the trigger", () => {
    renderSidebar({ account });
    fireEvent.click(trigger());
    const menu = screen.getByRole("menu");
    const keys: [string, string][] = [
      ["ArrowUp", "退出登录"],
      ["ArrowDown", "加入团队邀请码"],
      ["End", "退出登录"],
      ["Home", "加入团队邀请码"],
      ["ArrowDown", "语言简体中文 ›"],
    ];
    for (const [key, item] of keys) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(focused()).toBe(item);
    }
    fireEvent.keyDown(menu, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(trigger());
  });

  it("opens the language submenu on Arrow Right at the current language and closes only it on Arrow Left or Escape", () => {
    useSettingsStore.getState().setLocale("ja-JP");
    renderSidebar({ account });
    fireEvent.keyDown(trigger(), { key: "ArrowDown" });
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    const language = document.activeElement as HTMLElement;
    for (const closeKey of ["ArrowLeft", "Escape"]) {
      fireEvent.keyDown(language, { key: "ArrowRight" });
      expect(screen.getByRole("menuitemradio", { name: /日本語/ })).toBe(document.activeElement);
      fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
      expect(focused()).toBe("한국어");
      fireEvent.keyDown(document.activeElement!, { key: closeKey });
      expect(screen.queryByRole("menuitemradio")).toBeNull();
      expect(screen.getAllByRole("menu")).toHaveLength(1);
      expect(document.activeElement).toBe(language);
    }
  });

  it("sets the chosen language and closes", () => {
    renderSidebar({ account });
    fireEvent.click(trigger());
    fireEvent.click(screen.getByRole("menuitem", { name: /语言/ }));
    const current = screen.getByRole("menuitemradio", { checked: true });
    expect(current.textContent).toBe("简体中文✓");
    fireEvent.click(screen.getByRole("menuitemradio", { name: "English" }));
    expect(useSettingsStore.getState().locale).toBe("en-US");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("closes the submenu 150 ms after the pointer leaves it, unless it comes back", () => {
    vi.useFakeTimers();
    renderSidebar({ account });
    fireEvent.click(trigger());
    const language = screen.getByRole("menuitem", { name: /语言/ });
    fireEvent.pointerEnter(language);
    fireEvent.pointerLeave(language);
    act(() => {
      vi.advanceTimersByTime(SUBMENU_CLOSE_DELAY_MS - 10);
    });
    fireEvent.pointerEnter(screen.getByRole("menu", { name: "语言" }));
    act(() => {
      vi.advanceTimersByTime(SUBMENU_CLOSE_DELAY_MS);
    });
    expect(screen.queryByRole("menu", { name: "语言" })).not.toBeNull();
    fireEvent.pointerLeave(screen.getByRole("menu", { name: "语言" }));
    act(() => {
      vi.advanceTimersByTime(SUBMENU_CLOSE_DELAY_MS);
    });
    expect(screen.queryByRole("menu", { name: "语言" })).toBeNull();
  });

  it.each<[string, () => void]>([
    ["Tab", () => fireEvent.keyDown(document.activeElement!, { key: "Tab" })],
    ["a press outside", () => fireEvent.pointerDown(document.body)],
    ["the settings item", () => fireEvent.click(screen.getByRole("menuitem", { name: "设置" }))],
  ])("closes on %s", (_name, act_) => {
    renderSidebar({ account });
    fireEvent.keyDown(trigger(), { key: "ArrowDown" });
    act_();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("hands join and sign-out to their dialogs and closes when the account changes", () => {
    const onJoinTeam = vi.fn();
    const onRequestSignOut = vi.fn();
    const { rerender } = renderSidebar({ account, onJoinTeam, onRequestSignOut });
    fireEvent.click(trigger());
    fireEvent.click(screen.getByRole("menuitem", { name: /加入团队/ }));
    fireEvent.click(trigger());
    fireEvent.click(screen.getByRole("menuitem", { name: "退出登录" }));
    expect([onJoinTeam.mock.calls.length, onRequestSignOut.mock.calls.length]).toEqual([1, 1]);
    fireEvent.click(trigger());
    rerender(
      <SettingsLocale>
        <ToastProvider>
          <Sidebar account={{ id: "u2", displayName: "Grace", avatarSrc: null }} />
        </ToastProvider>
      </SettingsLocale>,
    );
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each([
    [{ left: 12, top: 700 }, 760, { left: 12, bottom: 68 }],
    [{ left: -4, top: 900 }, 760, { left: 8, bottom: 8 }],
  ])("places the menu above the trigger %o", (rect, height, place) => {
    expect(placeAccountMenu(rect, height)).toEqual(place);
  });

  it.each([
    [220, 1000, false],
    [705, 900, true],
    [704, 900, false],
  ])("opens the submenu to the left when a menu ending at %i does not leave room in %i", (right, width, left) => {
    expect(submenuOpensLeft(right, width)).toBe(left);
  });
});


import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { AUTH_CHANGED_EVENT, useAuthStore, type Session } from "../state/authStore";
import { installCloud } from "../cloud/index";
import { FEATURE_USAGE_QUEUE } from "../cloud/telemetry";
import { openWindow } from "../test/cloudWindow";
import { cancelReviewPolls, setReviewSleepForTests } from "../publish/review";
import { useWorkspaceStore } from "../state/workspaces";
import { startDevCloud, TokenFile, type DevCloud, type SignedIn } from "../test/devCloud";
import { SettingsLocale } from "../settings/SettingsLocale";
import { DEFAULT_SETTINGS, useSettingsStore } from "../state/settingsStore";
import { backendFailure, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { memoryDiskCommands } from "../test/memoryDisk";
import { ToastProvider } from "../ui/Toast";
import { CaptureReadError, readCapturedScreenshot } from "./capture";
import { useCaptureFailedReport } from "./captureFailed";
import { AUTO_CLOSE_MS, autoCloseClock, QuickImportWindow, quickWindowHeight } from "./QuickImportWindow";

vi.mock("./capture", async (original) => ({
  ...(await original<typeof import("./capture")>()),
  readCapturedScreenshot: vi.fn(),
}));

const PNG = new Uint8Array([137, 80, 78, 71, 1, 2, 3]);
const CATALOGUE = {
  stagingId: "stage-1",
  source: { kind: "github", owner: "owner", repo: "repo" },
  sourceKey: "github:owner:repo::::",
  skills: [{ name: "repo-skill", description: "Does things", absPath: "/s/repo-skill", sourceKey: "github:owner:repo::::#repo-skill" }],
};

let bridge: FakeBridge;

function mount() {
  return render(
    <SettingsLocale>
      <ToastProvider>
        <QuickImportWindow />
      </ToastProvider>
    </SettingsLocale>,
  );
}

async function mountReady() {
  const view = mount();
  await waitFor(() => expect(bridge.callsOf("quick_import_ready")).toHaveLength(1));
  return view;
}

beforeEach(() => {
  localStorage.clear();
  useSettingsStore.setState({ ...DEFAULT_SETTINGS, scanSources: [] });
  bridge = installFakeBridge({
    quick_import_ready: () => null,
    quick_import_close: () => null,
    quick_import_relayout: () => null,
    quick_link_expand: () => null,
    "plugin:window|set_size": () => null,
    "plugin:window|take_held_keys": () => ({ text: "", submit: false }),
    discard_import_staging: () => null,
    ocr_extract_text: () => ({ language: "chi_sim", lines: ["see this", "npx skills add owner/repo"] }),
    resolve_import_sources: (args) =>
      (args as { input: { text: string } }).input.text.includes("owner/repo")
        ? { sources: [CATALOGUE.source], warnings: [] }
        : { sources: [], warnings: [] },
    fetch_import_source: () => CATALOGUE,
  });
  vi.mocked(readCapturedScreenshot).mockResolvedValue({ png: PNG, prepared: new File([PNG], "screenshot-1.webp") });
});
afterEach(() => {
  cleanup();
  bridge.remove();
  vi.clearAllMocks();
});

describe("quick-import window", () => {
  it("acknowledges a capture once its working view has rendered, then lists the recognised skill", async () => {
    const renderedAtAck: boolean[] = [];
    bridge.on("quick_import_delivery_ack", () => {
      renderedAtAck.push(screen.queryByText("技能识别中…") !== null);
      return null;
    });
    const skills = ["a", "b", "c"].map((name) => ({ ...CATALOGUE.skills[0], name: `repo-${name}`, sourceKey: `k#${name}` }));
    bridge.on("fetch_import_source", () => ({ ...CATALOGUE, skills }));
    let release!: () => void;
    vi.mocked(readCapturedScreenshot).mockReturnValue(
      new Promise((resolve) => (release = () => resolve({ png: PNG, prepared: new File([PNG], "s.webp") }))),
    );
    await mountReady();
    act(() => bridge.dispatch("quick-import://capture-completed", { seq: 7 }));
    expect(bridge.callsOf("quick_import_delivery_ack")).toEqual([{ seq: 7 }]);
    expect(renderedAtAck).toEqual([true]);

    act(() => release());
    expect(await screen.findByText("repo-c")).toBeTruthy();
    expect(bridge.callsOf("ocr_extract_text")).toEqual([PNG]);
    // The body's height goes to the backend for the delivery being shown.
    await waitFor(() => expect(bridge.callsOf("quick_import_relayout")).toContainEqual({ height: 326, seq: 7 }));
  });

  it("drops the full window's queued resizes once the link pill is shown", async () => {
    bridge.on("quick_import_delivery_ack", () => null);
    const held: (() => void)[] = [];
    bridge.on("plugin:window|set_size", () => new Promise<null>((resolve) => held.push(() => resolve(null))));
    const skills = ["a", "b", "c"].map((name) => ({ ...CATALOGUE.skills[0], name: `repo-${name}`, sourceKey: `k#${name}` }));
    bridge.on("fetch_import_source", () => ({ ...CATALOGUE, skills }));
    await mountReady();
    act(() => bridge.dispatch("quick-import://capture-completed", { seq: 1 }));
    expect(await screen.findByText("repo-c")).toBeTruthy();
    await waitFor(() => expect(held).toHaveLength(1));
    // A second capture of fewer rows asks for another size while the first
    // resize is still under way; then the link shortcut shows the pill.
    bridge.on("fetch_import_source", () => CATALOGUE);
    act(() => bridge.dispatch("quick-import://capture-completed", { seq: 2 }));
    expect(await screen.findByText("repo-skill")).toBeTruthy();
    act(() => bridge.dispatch("quick-import://link-open", { seq: 3 }));
    await act(async () => held.splice(0).forEach((answer) => answer()));
    await act(async () => undefined);
    expect(bridge.callsOf("plugin:window|set_size")).toHaveLength(1);
  });

  it("a resize under way when a newer delivery comes relays out only its own delivery", async () => {
    bridge.on("quick_import_delivery_ack", () => null);
    const held: (() => void)[] = [];
    bridge.on("plugin:window|set_size", () => new Promise<null>((resolve) => held.push(() => resolve(null))));
    const skills = ["a", "b", "c"].map((name) => ({ ...CATALOGUE.skills[0], name: `repo-${name}`, sourceKey: `k#${name}` }));
    bridge.on("fetch_import_source", () => ({ ...CATALOGUE, skills }));
    await mountReady();
    act(() => bridge.dispatch("quick-import://capture-completed", { seq: 1 }));
    expect(await screen.findByText("repo-c")).toBeTruthy();
    await waitFor(() => expect(held).toHaveLength(1));
    // The window is closed and the link shortcut pressed while that resize runs.
    act(() => bridge.dispatch("quick-import://window-hidden", null));
    act(() => bridge.dispatch("quick-import://link-open", { seq: 2 }));
    await act(async () => held.splice(0).forEach((answer) => answer()));
    await act(async () => undefined);
    expect(bridge.callsOf("quick_import_relayout").map((call) => (call as { seq: number }).seq)).not.toContain(2);
    expect(bridge.callsOf("plugin:window|set_size")).toEqual([{ width: 360, height: 326 }]);
  });

  it("reads the clipboard only once the backend has answered the acknowledgement", async () => {
    let answer!: () => void;
    bridge.on("quick_import_delivery_ack", () => new Promise<null>((resolve) => (answer = () => resolve(null))));
    await mountReady();
    act(() => bridge.dispatch("quick-import://capture-completed", { seq: 2 }));
    await act(async () => undefined);
    expect(readCapturedScreenshot).not.toHaveBeenCalled();
    await act(async () => answer());
    expect(readCapturedScreenshot).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["on a compositing screen keeps its rounded corners", true, false],
    ["without a compositor draws square corners", false, true],
  ])("signed out shows no space to choose, and %s", async (_name, transparent, square) => {
    (window.__TARNIX__ as unknown as Record<string, unknown>) = { ...window.__TARNIX__, transparent };
    bridge.on("quick_import_delivery_ack", () => null);
    await mountReady();
    act(() => bridge.dispatch("quick-import://capture-completed", { seq: 1 }));
    expect(await screen.findByText("repo-skill")).toBeTruthy();
    expect(screen.queryByRole("combobox")).toBeNull();
    expect(screen.queryByText("个人空间")).toBeNull();
    expect(document.querySelector(".quick-import")!.classList.contains("quick-import--square")).toBe(square);
    act(() => bridge.dispatch("quick-import://link-open", { seq: 2 }));
    expect(document.querySelector(".quick-import--link")!.classList.contains("quick-import--square")).toBe(square);
  });

  it("a delivery without a sequence number is handled but not acknowledged", async () => {
    bridge.on("quick_import_delivery_ack", () => null);
    await mountReady();
    act(() => bridge.dispatch("quick-import://capture-completed", {}));
    expect(await screen.findByText("repo-skill")).toBeTruthy();
    expect(bridge.callsOf("quick_import_delivery_ack")).toEqual([]);
  });

  it("opens the link pill, and Escape closes the window", async () => {
    bridge.on("quick_import_delivery_ack", () => null);
    await mountReady();
    // The window is not resized at start: it has the page's first size.
    expect(bridge.callsOf("quick_import_relayout")).toEqual([]);
    act(() => bridge.dispatch("quick-import://link-open", { seq: 3 }));
    const field = screen.getByPlaceholderText("输入链接，识别技能");
    expect(document.activeElement).toBe(field);
    expect(bridge.callsOf("quick_import_delivery_ack")).toEqual([{ seq: 3 }]);
    // The backend sizes the pill itself.
    expect(bridge.callsOf("quick_link_expand")).toEqual([]);

    fireEvent.keyDown(window, { key: "Escape" });
    expect(bridge.callsOf("quick_import_close")).toEqual([undefined]);
    act(() => bridge.dispatch("quick-import://window-hidden", null));
    expect(screen.queryByPlaceholderText("输入链接，识别技能")).toBeNull();
  });

  it("the pill's field holds the focus as the link delivery returns, so keys right after it are kept", async () => {
    await mountReady();
    // Not inside act(): nothing renders after the event unless the page does it itself.
    bridge.dispatch("quick-import://link-open", { seq: 4 });
    const field = screen.getByPlaceholderText("输入链接，识别技能") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    await act(async () => undefined);
  });

  it("keys held while the pill came before its page go into the field in front of later ones, and a held Enter resolves them", async () => {
    await mountReady();
    let answer!: (held: { text: string; submit: boolean }) => void;
    bridge.on("plugin:window|take_held_keys", () => new Promise((resolve) => (answer = resolve)));
    act(() => bridge.dispatch("quick-import://link-open", { seq: 5 }));
    const field = screen.getByPlaceholderText("输入链接，识别技能") as HTMLInputElement;
    expect(bridge.callsOf("plugin:window|take_held_keys")).toHaveLength(1);
    // A key that reached the field while the held ones were on their way.
    fireEvent.change(field, { target: { value: "o" } });
    await act(async () => answer({ text: "https://github.com/owner/rep", submit: false }));
    expect(field.value).toBe("https://github.com/owner/repo");
    expect(bridge.callsOf("resolve_import_sources")).toEqual([]);

    bridge.on("plugin:window|take_held_keys", () => ({ text: "https://github.com/owner/repo", submit: true }));
    act(() => bridge.dispatch("quick-import://link-open", { seq: 6 }));
    expect(await screen.findByText("repo-skill")).toBeTruthy();
    expect(bridge.callsOf("resolve_import_sources")).toHaveLength(1);
  });

  it("a text without a link in the pill says why nothing was found", async () => {
    await mountReady();
    act(() => bridge.dispatch("quick-import://link-open", {}));
    const field = screen.getByPlaceholderText("输入链接，识别技能");
    fireEvent.change(field, { target: { value: "nothing to see" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(await screen.findByText("没发现任何技能")).toBeTruthy();
    expect(screen.getByText("未识别到 GitHub / SkillHub 链接或安装命令")).toBeTruthy();
  });

  it("follows the other window's language, its title included", async () => {
    await mountReady();
    expect(document.title).toBe("采集技能");
    act(() => bridge.dispatch("settings://changed", { from: "main-page", fields: { locale: "en-US", theme: "dark" } }));
    await waitFor(() => expect(document.title).toBe("Collect skills"));
    expect(useSettingsStore.getState().theme).toBe("dark");
  });

  it("a typed link is resolved, the pill expands and its skills are listed", async () => {
    await mountReady();
    act(() => bridge.dispatch("quick-import://link-open", {}));
    const field = screen.getByPlaceholderText("输入链接，识别技能");
    fireEvent.change(field, { target: { value: "https://github.com/owner/repo" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(await screen.findByText("repo-skill")).toBeTruthy();
    await waitFor(() => expect(bridge.callsOf("quick_link_expand")).toEqual([{ pinned: false }]));
  });

  it("on focus loss a pinned window stays open with its results, but the pill closes", async () => {
    bridge.on("quick_import_delivery_ack", () => null);
    await mountReady();
    act(() => bridge.dispatch("quick-import://capture-completed", {}));
    await screen.findByText("repo-skill");
    fireEvent.click(screen.getByRole("button", { name: "钉住窗口" }));
    expect(screen.getByRole("button", { name: "取消钉住" }).getAttribute("aria-pressed")).toBe("true");
    act(() => bridge.dispatch("window://focus-changed", false));
    expect(bridge.callsOf("quick_import_close")).toEqual([]);

    act(() => bridge.dispatch("quick-import://link-open", {}));
    act(() => bridge.dispatch("window://focus-changed", false));
    expect(bridge.callsOf("quick_import_close")).toEqual([{ onlyIfUnfocused: true }]);
  });

  it.each([
    ["no picture on the clipboard", "no-image", "剪贴板中没有新的截图。"],
    ["a picture that cannot be prepared", "prepare-failed", "截图处理失败，请重试。"],
  ] as const)("%s tells every window and closes", async (_name, reason, message) => {
    vi.mocked(readCapturedScreenshot).mockRejectedValue(new CaptureReadError(reason));
    bridge.on("quick_import_delivery_ack", () => null);
    await mountReady();
    act(() => bridge.dispatch("quick-import://capture-completed", { seq: 1 }));
    await waitFor(() => expect(bridge.callsOf("quick_import_close")).toEqual([undefined]));
    expect(bridge.emitted).toEqual([{ name: "quick-import://capture-failed", args: message }]);
  });

  it("names a recognised link whose download failed instead of showing the empty state", async () => {
    bridge.on("fetch_import_source", () => {
      throw "下载失败：无法连接";
    });
    await mountReady();
    act(() => bridge.dispatch("quick-import://capture-completed", {}));
    expect(await screen.findByText("GitHub · owner/repo")).toBeTruthy();
    expect(screen.getByText("来源获取失败：下载失败：无法连接")).toBeTruthy();
    expect(screen.queryByText("没发现任何技能")).toBeNull();
  });

  it.each([
    ["en-US", "network", "网络请求失败，请检查网络后重试", {}, "Could not fetch the source: The network request failed. Check your network and try again."],
    ["en-US", "downloadFailed", "下载失败 (503)", { status: "503" }, "Could not fetch the source: Download failed (503)"],
    ["en-US", null, "一个没有代码的失败", {}, "Could not fetch the source: 一个没有代码的失败"],
    ["zh-CN", "network", "网络请求失败，请检查网络后重试", {}, "来源获取失败：网络请求失败，请检查网络后重试"],
  ] as const)("in %s a fetch failure coded %s reads in that language", async (locale, code, text, details, shown) => {
    useSettingsStore.setState({ locale });
    bridge.on("fetch_import_source", () => {
      throw backendFailure(code, text, details);
    });
    await mountReady();
    act(() => bridge.dispatch("quick-import://capture-completed", {}));
    expect(await screen.findByText(shown)).toBeTruthy();
  });

  it("without an account, collecting fails the row with the sign-in message and keeps the window open", async () => {
    await mountReady();
    act(() => bridge.dispatch("quick-import://capture-completed", {}));
    fireEvent.click(await screen.findByRole("button", { name: "采集" }));
    expect(await screen.findByText("失败")).toBeTruthy();
    expect(screen.getAllByText("请先在主窗口登录后再使用截图采集。").length).toBeGreaterThan(0);
    expect(bridge.callsOf("quick_import_close")).toEqual([]);
    expect(useSettingsStore.getState().lastImportWorkspaceId).toBeNull();
  });

  it.each([
    ["the expansion", "quick_link_expand"],
    ["the resize", "plugin:window|set_size"],
  ])("a failure of %s is reported as the window's own, not as the network", async (_name, command) => {
    bridge.on(command, () => {
      throw "window gone";
    });
    await mountReady();
    act(() => bridge.dispatch("quick-import://link-open", {}));
    const field = screen.getByPlaceholderText("输入链接，识别技能");
    fireEvent.change(field, { target: { value: "https://github.com/owner/repo" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(await screen.findByText("窗口调整失败，请重试。")).toBeTruthy();
    expect(screen.queryByText("无法连接云端服务，请检查网络后重试。")).toBeNull();
  });

  it.each([
    ["a capture without a picture", "capture", "capture-completed", null, "failed"],
    ["a link pill closed untouched", "link", "link-open", null, "canceled"],
    ["a link that gives no source", "link", "link-open", "nothing to see", "failed"],
  ] as const)("%s is recorded in the feature usage with its outcome", async (_name, feature, event, typed, outcome) => {
    vi.mocked(readCapturedScreenshot).mockRejectedValue(new CaptureReadError("no-image"));
    bridge.on("quick_import_delivery_ack", () => null);
    bridge.on("take_feature_usage_trigger", (args) => ({ feature: (args as { feature: string }).feature, source: "shortcut", elapsed_ms: 0 }));
    await mountReady();
    act(() => bridge.dispatch(`quick-import://${event}`, { seq: 1 }));
    if (event === "capture-completed") await waitFor(() => expect(bridge.callsOf("quick_import_close")).toHaveLength(1));
    if (typed !== null) {
      const field = screen.getByPlaceholderText("输入链接，识别技能");
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.keyDown(field, { key: "Enter" });
      expect(await screen.findByText("没发现任何技能")).toBeTruthy();
    }
    act(() => bridge.dispatch("quick-import://window-hidden", null));
    await waitFor(() => expect(localStorage.getItem(FEATURE_USAGE_QUEUE.key)).not.toBeNull());
    const stored = JSON.parse(localStorage.getItem(FEATURE_USAGE_QUEUE.key)!) as { feature: string; outcome: string }[];
    expect(stored.map((e) => [e.feature, e.outcome])).toEqual([[feature, outcome]]);
  });

  it.each([
    ["three rows and an unresolved candidate", { rows: 3, unresolved: 1, credentials: [] }, 466],
    ["twelve rows reach the cap", { rows: 12, unresolved: 0, credentials: [] }, 560],
    ["the empty state", { rows: 0, unresolved: 2, credentials: [] }, 280],
    ["a row naming four credential files", { rows: 2, unresolved: 0, credentials: [4] }, 430],
    ["a row naming nine credential files scrolls them", { rows: 2, unresolved: 0, credentials: [9] }, 430],
    ["two rows naming one each", { rows: 2, unresolved: 0, credentials: [1, 1] }, 444],
  ])("window height: %s", (_name, { rows, unresolved, credentials }, height) => {
    expect(quickWindowHeight({ bodyView: true, rows, unresolved, catalogueError: false, submitting: false, credentials })).toBe(height);
  });

  it("names a row's credential files with why, in a wrapping notice and a list of its own, and makes room for them", async () => {
    bridge.on("quick_import_delivery_ack", () => null);
    const files = [
      { path: ".env", kind: "secretConfig" },
      { path: "config/deploy/keys/production-cluster-admin.kubeconfig", kind: "secretConfig" },
      { path: ".ssh/github", kind: "privateKey" },
      { path: "notes", kind: "password" },
    ];
    bridge.on("fetch_import_source", () => ({ ...CATALOGUE, skills: [{ ...CATALOGUE.skills[0], credentialFiles: files }] }));
    await mountReady();
    act(() => bridge.dispatch("quick-import://capture-completed", { seq: 4 }));
    const group = await screen.findByRole("group", { name: "可能含凭据的文件" });
    expect(group.querySelector("p.quick-import__credentials-notice")?.textContent).toBe(
      "以下文件通常保存密钥、令牌或密码，默认不会上传。确需上传的，请勾选。",
    );
    const rows = [...group.querySelectorAll(".quick-import__credential-list > li > label")];
    expect(rows.map((row) => [row.getAttribute("data-path"), row.querySelector(".quick-import__credential-reason")?.textContent])).toEqual([
      [".env", "含机密配置"],
      ["config/deploy/keys/production-cluster-admin.kubeconfig", "含机密配置"],
      [".ssh/github", "含私钥"],
      ["notes", "含密码"],
    ]);
    // The window grows by the notice and the four files (one row alone is 218 high).
    await waitFor(() => expect(bridge.callsOf("quick_import_relayout")).toContainEqual({ height: 218 + 62 + 4 * 24, seq: 4 }));
  });
});

// Signed in against the dev cloud: the window's spaces are the account's,
// its collections upload into them, and the account follows the main
// window's announcements. The backend's file reads answer from `disk`.
describe("quick-import window signed in", () => {
  const EMAIL = "collector@example.com";
  const disk = new Map<string, Map<string, Buffer>>();
  let cloud: DevCloud;
  let signed: SignedIn;
  let personalId: string;
  const TEAM = "team-quick";
  let made = 0;


  // A fetched source whose skills are staged on `disk`; extra files make a
  // skill that the upload refuses.
  function catalogueOf(skills: { name: string; extra?: Record<string, string> }[]) {
    made += 1;
    return {
      ...CATALOGUE,
      stagingId: `stage-${made}`,
      skills: skills.map(({ name, extra }) => {
        const root = `/tmp/tarnix-import/staging-${made}/${name}`;
        const files = { "SKILL.md": `---\nname: ${name}\n---\n# ${name} ${made}\n`, ...extra };
        disk.set(root, new Map(Object.entries(files).map(([path, text]) => [path, Buffer.from(text)])));
        return { name, description: `${name} found`, absPath: root, sourceKey: `${CATALOGUE.sourceKey}#${name}-${made}` };
      }),
    };
  }

  const signIn = () => act(() => useAuthStore.getState().setSession({ ...signed, user: { ...signed.user } } as unknown as Session));
  let timers: { run: () => void; ms: number }[];

  beforeAll(async () => {
    cloud = await startDevCloud();
    const seeded = await cloud.admin<{ users: { personalWorkspaceId: string }[] }>("POST", "/seed", {
      users: [{ email: EMAIL }],
      workspaces: [{ id: TEAM, name: "Quick Team", workspaceType: "team", owner: EMAIL }],
    });
    personalId = seeded.users[0].personalWorkspaceId;
    const win = openWindow(cloud, new TokenFile());
    installCloud({ transport: win.transport });
    signed = await win.signIn(EMAIL);
  }, 30_000);
  afterAll(async () => {
    setReviewSleepForTests(null);
    installCloud({ transport: null });
    await cloud?.stop();
  });
  beforeEach(() => {
    setReviewSleepForTests(async () => undefined);
    for (const [name, handler] of Object.entries(memoryDiskCommands(disk))) bridge.on(name, handler);
    bridge.on("quick_import_delivery_ack", () => null);
    timers = [];
    vi.spyOn(autoCloseClock, "start").mockImplementation((run, ms) => timers.push({ run, ms }));
  });
  afterEach(async () => {
    cancelReviewPolls();
    cleanup();
    act(() => useAuthStore.getState().setSession(null));
    useWorkspaceStore.getState().resetWorkspaces();
    await cloud.clearFaults();
  });

  const uploadsSince = async (seq: number) =>
    (await cloud.requests(seq)).filter((r) => r.method === "POST" && r.path.endsWith("/versions")).map((r) => r.path.split("/")[3]);

  async function captureShowing(skills: { name: string; extra?: Record<string, string> }[]) {
    bridge.on("fetch_import_source", () => catalogueOf(skills));
    act(() => bridge.dispatch("quick-import://capture-completed", { seq: 1 }));
    for (const { name } of skills) await screen.findByText(name);
  }

  it("collects into the remembered space, remembers it and closes 1200 ms after completion", async () => {
    useSettingsStore.setState({ lastImportWorkspaceId: TEAM });
    bridge.on("take_feature_usage_trigger", () => ({ feature: "capture", source: "tray", elapsed_ms: 0 }));
    signIn();
    await mountReady();
    await captureShowing([{ name: "team-bound" }]);
    await waitFor(() => expect(screen.getByRole("combobox").textContent).toContain("Quick Team"));
    const seq = await cloud.lastSeq();
    await waitFor(() => expect((screen.getByRole("button", { name: "全部采集" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "全部采集" }));
    expect(await screen.findByText("已采集 1 项。", undefined, { timeout: 15_000 })).toBeTruthy();
    expect(await uploadsSince(seq)).toEqual([TEAM]);
    expect(useSettingsStore.getState().lastImportWorkspaceId).toBe(TEAM);
    expect(timers.map((timer) => timer.ms)).toEqual([AUTO_CLOSE_MS]);
    expect(bridge.callsOf("quick_import_close")).toEqual([]);
    act(() => timers[0].run());
    expect(bridge.callsOf("quick_import_close")).toEqual([undefined]);
    act(() => bridge.dispatch("quick-import://window-hidden", null));
    await waitFor(() => expect(localStorage.getItem(FEATURE_USAGE_QUEUE.key)).not.toBeNull());
    const stored = JSON.parse(localStorage.getItem(FEATURE_USAGE_QUEUE.key)!) as { feature: string; source: string; outcome: string }[];
    expect(stored.map((e) => [e.feature, e.source, e.outcome])).toEqual([["capture", "tray", "succeeded"]]);
  });

  it("a collection with a failed row stays open with the failure tag and still remembers the space", async () => {
    useSettingsStore.setState({ lastImportWorkspaceId: null });
    signIn();
    await mountReady();
    await captureShowing([{ name: "fine-one" }, { name: "packed-one", extra: { "tools/pack.zip": "zip" } }]);
    await waitFor(() => expect((screen.getByRole("button", { name: "全部采集" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "全部采集" }));
    const failedRow = (await screen.findByText("失败", undefined, { timeout: 15_000 })).closest("li")!;
    expect(within(failedRow).getByText("packed-one")).toBeTruthy();
    await waitFor(() => expect(useSettingsStore.getState().lastImportWorkspaceId).toBe(personalId));
    expect(screen.getByText("fine-one").closest("li")!.classList.contains("is-collected")).toBe(true);
    expect(timers).toEqual([]);
    expect(bridge.callsOf("quick_import_close")).toEqual([]);
  });

  it("a remembered space the account no longer has falls back to the personal space with one notice", async () => {
    useSettingsStore.setState({ lastImportWorkspaceId: "space-gone" });
    signIn();
    await mountReady();
    expect(await screen.findByText("上次采集的空间不可用，已切回个人空间。")).toBeTruthy();
    await captureShowing([{ name: "back-home" }]);
    expect(screen.getByRole("combobox").textContent).toContain("个人空间");
    act(() => useWorkspaceStore.setState({ workspaces: [...useWorkspaceStore.getState().workspaces] }));
    expect(screen.getAllByText("上次采集的空间不可用，已切回个人空间。")).toHaveLength(1);
  });

  it("a remembered personal space is offered as the personal space, without a notice", async () => {
    useSettingsStore.setState({ lastImportWorkspaceId: personalId });
    signIn();
    await mountReady();
    await captureShowing([{ name: "at-home" }]);
    await waitFor(() => expect(screen.getByRole("combobox").textContent).toContain("个人空间"));
    expect(screen.queryByText("上次采集的空间不可用，已切回个人空间。")).toBeNull();
  });

  it("loads the spaces again each time it is shown: a space made meanwhile is offered", async () => {
    signIn();
    await mountReady();
    await captureShowing([{ name: "first-look" }]);
    act(() => bridge.dispatch("quick-import://window-hidden", null));
    // Made in the main window and remembered there.
    await cloud.admin("POST", "/seed", { workspaces: [{ id: "team-new", name: "Fresh Team", workspaceType: "team", owner: EMAIL }] });
    act(() => bridge.dispatch("settings://changed", { from: "main-page", fields: { lastImportWorkspaceId: "team-new" } }));
    await captureShowing([{ name: "second-look" }]);
    await waitFor(() => expect(screen.getByRole("combobox").textContent).toContain("Fresh Team"));
  });

  it("while the space check fails, collecting is off and a retry checks again", async () => {
    useSettingsStore.setState({ lastImportWorkspaceId: TEAM });
    await cloud.fault({ method: "GET", path: `/v1/workspaces/${TEAM}/skill-catalog`, status: 404, code: "NOT_FOUND", message: "空间不存在或你已无权访问" });
    signIn();
    await mountReady();
    await captureShowing([{ name: "held-back" }]);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("该空间你已没有权限，或已被删除");
    const collectAll = screen.getByRole("button", { name: "全部采集" }) as HTMLButtonElement;
    const collectOne = screen.getByRole("button", { name: "采集" }) as HTMLButtonElement;
    expect([collectAll.disabled, collectOne.disabled]).toEqual([true, true]);
    fireEvent.click(within(alert).getByRole("button", { name: "重试" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    await waitFor(() => expect(collectAll.disabled).toBe(false));
  });

  it("without a space to collect into reports it and collects nothing", async () => {
    await cloud.fault({ method: "GET", path: "/v1/workspaces", status: 403, code: "FORBIDDEN", always: true });
    signIn();
    await mountReady();
    await captureShowing([{ name: "homeless" }]);
    const seq = await cloud.lastSeq();
    fireEvent.click(screen.getByRole("button", { name: "采集" }));
    expect(await screen.findByText("个人空间尚未准备好，请稍后重试。")).toBeTruthy();
    expect(await uploadsSince(seq)).toEqual([]);
  });

  it("follows the main window's sign-out and sign-in as soon as they are announced", async () => {
    signIn();
    await mountReady();
    await captureShowing([{ name: "left-behind" }]);
    expect(screen.getByRole("combobox")).toBeTruthy();
    act(() => bridge.dispatch(AUTH_CHANGED_EVENT, { session: null }));
    expect(screen.queryByRole("combobox")).toBeNull();
    expect(useAuthStore.getState().session).toBeNull();
    // Collecting now ends in the sign-in message; nothing reaches the cloud.
    const seq = await cloud.lastSeq();
    fireEvent.click(screen.getByRole("button", { name: "采集" }));
    expect(await screen.findByText("失败")).toBeTruthy();
    expect(screen.getAllByText("请先在主窗口登录后再使用截图采集。").length).toBeGreaterThan(0);
    expect(await uploadsSince(seq)).toEqual([]);

    act(() => bridge.dispatch(AUTH_CHANGED_EVENT, { session: { user: signed.user, expiresAt: signed.expiresAt } }));
    expect(screen.getByRole("combobox")).toBeTruthy();
  });

  it("a picture the cloud recogniser needs but that cannot be prepared tells every window and closes", async () => {
    const prepared = Promise.reject(new CaptureReadError("prepare-failed"));
    prepared.catch(() => undefined);
    vi.mocked(readCapturedScreenshot).mockResolvedValue({ png: PNG, prepared });
    bridge.on("ocr_extract_text", () => ({ language: "eng", lines: ["a plain photo caption"] }));
    signIn();
    await mountReady();
    act(() => bridge.dispatch("quick-import://capture-completed", { seq: 1 }));
    await waitFor(() => expect(bridge.callsOf("quick_import_close")).toEqual([undefined]));
    expect(bridge.emitted).toEqual([{ name: "quick-import://capture-failed", args: "截图处理失败，请重试。" }]);
  });
});

function CaptureFailedProbe() {
  useCaptureFailedReport();
  return null;
}

describe("the main window's capture-failure report", () => {
  it.each([
    ["the page's message", "剪贴板中没有新的截图。", "剪贴板中没有新的截图。"],
    ["the tool's empty payload", "", "无法启动系统截图工具，请重试。"],
  ])("shows %s", async (_name, payload, shown) => {
    render(
      <SettingsLocale>
        <ToastProvider>
          <CaptureFailedProbe />
        </ToastProvider>
      </SettingsLocale>,
    );
    await act(async () => undefined);
    act(() => bridge.dispatch("quick-import://capture-failed", payload));
    expect(await screen.findByText(shown)).toBeTruthy();
  });
});

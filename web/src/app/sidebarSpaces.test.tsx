// The sidebar's cloud section and its dialogs against the real dev cloud:
// the account's spaces in the saved order, a team created through the
// two-step dialog, a space joined by its code, and the quota refusal.

import { cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { Sidebar } from "./Sidebar";
import { useNavigationStore } from "../chrome/navigation";
import { installCloud } from "../cloud/index";
import { openWindow } from "../test/cloudWindow";
import { SettingsLocale } from "../settings/SettingsLocale";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ToastProvider } from "../ui/Toast";
import { CATALOG_PREFETCH_DELAY_MS, cachedSpaceCatalog } from "../state/catalogCache";
import { useWorkspaceStore } from "../state/workspaces";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });
// Every answer comes from a real service process on a loaded machine.
configure({ asyncUtilTimeout: 10_000 });

let cloud: DevCloud;
let bridge: FakeBridge;
let account: { id: string; displayName: string; avatarSrc: null };

beforeAll(async () => {
  cloud = await startDevCloud();
  await cloud.admin("POST", "/seed", {
    users: [{ email: "cat@example.com" }, { email: "dan@example.com" }],
    workspaces: [
      { id: "t-one", name: "One", workspaceType: "team", owner: "cat@example.com" },
      { id: "t-two", name: "Two", workspaceType: "team", owner: "cat@example.com" },
      { id: "c-one", name: "Readers", workspaceType: "creator", owner: "cat@example.com" },
      { id: "t-dan", name: "Dan's", workspaceType: "team", owner: "dan@example.com", invitation: { code: "DN4X7K", role: "member", createdBy: "dan@example.com" } },
    ],
  });
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  const session = await win.signIn("cat@example.com");
  account = { id: session.user.id, displayName: "Cat", avatarSrc: null };
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(() => {
  localStorage.clear();
  useWorkspaceStore.getState().resetWorkspaces();
  useNavigationStore.setState({ route: { page: "personal-skills" }, sidebarOrder: { spaces: ["t-two", "gone"], agents: [], projects: [] } });
  bridge = installFakeBridge({
    list_library_skills: () => [],
    migrate_library_entities_to_spaces: () => "",
    record_http_event: () => null,
  });
});
afterEach(async () => {
  cleanup();
  bridge.remove();
  await cloud.clearFaults();
});

function renderSidebar() {
  return render(
    <SettingsLocale>
      <ToastProvider>
        <Sidebar account={account} />
      </ToastProvider>
    </SettingsLocale>,
  );
}

const spaceNames = () =>
  Array.from(screen.getByRole("region", { name: "云端" }).querySelectorAll(".sidebar__space-name")).map((n) => n.textContent);

describe("sidebar spaces", () => {
  it("lists the personal space, the team spaces in the saved order and the creator spaces; a click opens a space", async () => {
    renderSidebar();
    await waitFor(() => expect(spaceNames()).toEqual(["个人空间", "Two", "One", "Readers"]));
    expect(within(screen.getByRole("region", { name: "云端" })).getByText("技能圈")).not.toBeNull();
    fireEvent.click(screen.getByText("One"));
    expect(useNavigationStore.getState().route.page).toBe("team-skills");
    expect(useWorkspaceStore.getState().currentTeamWorkspaceId).toBe("t-one");
    expect(screen.getByText("One").closest("button")!.getAttribute("aria-current")).toBe("page");
  });

  it("creates a team through the two-step dialog and selects it", async () => {
    renderSidebar();
    await waitFor(() => expect(spaceNames()).toContain("Readers"));
    fireEvent.click(screen.getByRole("button", { name: "新建空间" }));
    const typeStep = await screen.findByRole("dialog", { name: "空间类型" });
    expect(within(typeStep).getByRole("radio", { name: /团队空间/ }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(within(typeStep).getByRole("button", { name: "下一步" }));
    const info = await screen.findByRole("dialog", { name: "空间信息" });
    const create = within(info).getByRole("button", { name: "立即创建" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.change(within(info).getByPlaceholderText("输入团队名称"), { target: { value: "  Fresh  " } });
    fireEvent.change(within(info).getByPlaceholderText("输入团队描述"), { target: { value: "made here" } });
    fireEvent.click(create);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const body = (await cloud.requests()).filter((r) => r.method === "POST" && r.path === "/v1/workspaces").pop()?.body;
    expect(body).toEqual({ name: "Fresh", workspaceType: "team", description: "made here" });
    await waitFor(() => expect(spaceNames()).toContain("Fresh"));
    expect(useNavigationStore.getState().route.page).toBe("team-skills");
    const fresh = useWorkspaceStore.getState().workspaces.find((s) => s.name === "Fresh")!;
    expect(useWorkspaceStore.getState().currentTeamWorkspaceId).toBe(fresh.id);
  });

  it("a refused creation keeps the dialog open and says so", async () => {
    renderSidebar();
    await waitFor(() => expect(spaceNames()).toContain("Readers"));
    await cloud.fault({ preset: "create-workspace-409" });
    fireEvent.click(screen.getByRole("button", { name: "新建空间" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "下一步" }));
    const info = await screen.findByRole("dialog", { name: "空间信息" });
    fireEvent.change(within(info).getByPlaceholderText("输入团队名称"), { target: { value: "Clash" } });
    fireEvent.click(within(info).getByRole("button", { name: "立即创建" }));
    await screen.findByText("空间创建冲突，请稍后重试");
    expect(screen.getByRole("dialog", { name: "空间信息" })).not.toBeNull();
  });

  it("with the quota reached the create dialog stays closed", async () => {
    await cloud.admin("POST", "/config", { maxFreeCreations: 1 });
    try {
      renderSidebar();
      await waitFor(() => expect(spaceNames()).toContain("Readers"));
      fireEvent.click(screen.getByRole("button", { name: "新建空间" }));
      await screen.findByText("免费团队数量已达上限，更多团队即将开放");
      expect(screen.queryByRole("dialog")).toBeNull();
    } finally {
      await cloud.admin("POST", "/config", { maxFreeCreations: 0 });
    }
  });

  it("joins a space by a pasted code and opens it", async () => {
    renderSidebar();
    await waitFor(() => expect(spaceNames()).toContain("Readers"));
    fireEvent.click(screen.getByRole("button", { name: "Cat" }));
    fireEvent.click(screen.getByRole("menuitem", { name: /加入团队/ }));
    const dialog = await screen.findByRole("dialog", { name: "加入团队" });
    const cells = within(dialog).getAllByRole("textbox");
    expect(cells).toHaveLength(6);
    fireEvent.click(within(dialog).getByRole("button", { name: "立即加入" }));
    // Not yet six characters: the button is disabled, nothing is sent.
    fireEvent.paste(cells[3], { clipboardData: { getData: () => "dn4-x7k" } });
    expect(cells.map((c) => (c as HTMLInputElement).value).join("")).toBe("DN4X7K");
    fireEvent.click(within(dialog).getByRole("button", { name: "立即加入" }));
    await screen.findByText("已加入「Dan's」。");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(useWorkspaceStore.getState().currentTeamWorkspaceId).toBe("t-dan");
    expect(useNavigationStore.getState().route.page).toBe("team-skills");
    await waitFor(() => expect(spaceNames()).toContain("Dan's"));
  });

  it("fetches a space's catalogue only for a pointer resting on its entry", async () => {
    renderSidebar();
    await waitFor(() => expect(spaceNames()).toContain("Two"));
    const since = await cloud.lastSeq();
    const entry = (name: string) => screen.getByText(name).closest("button")!;
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      fireEvent.pointerEnter(entry("One"));
      vi.advanceTimersByTime(CATALOG_PREFETCH_DELAY_MS - 1);
      fireEvent.pointerLeave(entry("One"));
      fireEvent.pointerEnter(entry("Two"));
      vi.advanceTimersByTime(CATALOG_PREFETCH_DELAY_MS);
      vi.advanceTimersByTime(10 * CATALOG_PREFETCH_DELAY_MS);
    } finally {
      vi.useRealTimers();
    }
    const fetched = async () => (await cloud.requests(since)).filter((r) => r.path.endsWith("/skill-catalog")).map((r) => r.path);
    await vi.waitFor(async () => expect(await fetched()).toEqual(["/v1/workspaces/t-two/skill-catalog"]));
    // The page opened next finds it kept.
    await vi.waitFor(() => expect(cachedSpaceCatalog(account.id, "t-two")).toEqual([]));
  });
});

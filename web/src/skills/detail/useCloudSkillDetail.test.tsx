// The detail of a cloud space's skill, read from the real dev cloud: its
// latest version's files (SKILL.md from the service's blob), the versions
// list with the newest current, and the cloud header.

import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { installCloud } from "../../cloud/index";
import { getCatalog } from "../../cloud/operations/skills";
import type { SkillCatalogItem } from "../../cloud/records";
import { openWindow } from "../../test/cloudWindow";
import { DEFAULT_SETTINGS, useSettingsStore } from "../../state/settingsStore";
import { startDevCloud, TokenFile, type DevCloud } from "../../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { SkillDetailView } from "./SkillDetailView";
import { readCloudSkillFile, useCloudSkillDetail } from "./useCloudSkillDetail";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const EMAIL = "detail@example.com";
const PNG = Buffer.from("89504e470d0a1a0a0000000d4948445200000001000000010806000000", "hex").toString("base64");
let cloud: DevCloud;
let workspaceId: string;
let items: SkillCatalogItem[];
// The files' blobs come through the backend, answered here as it answers.
let bridge: FakeBridge;

beforeAll(async () => {
  bridge = installFakeBridge();
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { personalWorkspaceId: string }[] }>("POST", "/seed", {
    users: [{ email: EMAIL, username: "Dee" }],
    skills: [
      {
        workspace: `personal:${EMAIL}`,
        name: "Notes",
        slug: "notes",
        description: "Takes notes",
        source: { kind: "github", key: "github:o/notes", url: "https://github.com/o/notes", meta: {} },
        versions: [
          { versionNo: "1.0.0", releaseNotes: "first", files: [{ path: "SKILL.md", text: "---\nname: notes\n---\n# Old notes\n" }] },
          { versionNo: "1.1.0", releaseNotes: "second", files: [{ path: "SKILL.md", text: "---\nname: notes\n---\n# Fresh notes\n" }, { path: "ref/a.md", text: "A" }] },
        ],
      },
      { workspace: `personal:${EMAIL}`, name: "Empty", slug: "empty", versions: [] },
      {
        workspace: `personal:${EMAIL}`,
        name: "Pictured",
        slug: "pictured",
        icon: { base64: PNG },
        versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "---\nname: pictured\n---\n# Pictured\n" }] }],
      },
    ],
  });
  workspaceId = seeded.users[0].personalWorkspaceId;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  await win.signIn(EMAIL);
  items = await getCatalog(workspaceId);
});
afterAll(async () => {
  bridge?.remove();
  installCloud({ transport: null });
  await cloud?.stop();
});
afterEach(cleanup);

const item = (slug: string) => items.find((entry) => entry.skill.slug === slug)!;

describe("cloud skill detail", () => {
  it("builds the detail from the catalogue item and the service's versions, and shows it with the cloud header", async () => {
    const onError = vi.fn();
    const { result } = renderHook(() => useCloudSkillDetail(onError));
    act(() => result.current.open(item("notes"), workspaceId));
    await waitFor(() => expect(result.current.detail).not.toBeNull());
    const detail = result.current.detail!;
    expect(detail.skill).toMatchObject({ name: "Notes", version: "1.1.0", displayStyle: "icon", hasCloudPointer: false, sourceBadge: null });
    expect(detail.skill.source).toMatchObject({ kind: "github", url: "https://github.com/o/notes" });
    expect(detail.manifest.files.map((file) => file.path)).toEqual(["SKILL.md", "ref/a.md"]);
    expect(detail.cloudVersions.map((version) => version.versionNo).sort()).toEqual(["1.0.0", "1.1.0"]);

    const handlers = { onEditInfo: vi.fn(), onPublishToTeam: vi.fn(), onRemoveFromWorkspace: vi.fn(), onShare: vi.fn(), onRollback: vi.fn() };
    render(
      <SkillDetailView
        context="cloud"
        detail={detail}
        record={null}
        reader={readCloudSkillFile}
        workspaceType="personal"
        installedTargets={[{ key: "claude:/h/.claude", kind: "agent", toolType: "claude", name: "" }]}
        onClose={() => undefined}
        {...handlers}
      />,
    );
    // SKILL.md comes from the service's blob, without its front matter.
    await screen.findByRole("heading", { name: "Fresh notes" });
    expect(screen.getByRole("link", { name: "GitHub" })).toBeTruthy();
    const header = document.querySelector(".skill-detail-page__header")!;
    expect([...header.querySelectorAll(".skill-detail-page__actions button")].map((b) => b.textContent)).toEqual(["编辑信息", "发布至团队", "移出空间"]);
    fireEvent.click(screen.getByRole("button", { name: "分享安装链接" }));
    expect(handlers.onShare).toHaveBeenCalledTimes(1);
    expect(header.querySelector(".skill-detail-page__subtitle")).toBeNull();

    // The newest version is current; an older one offers no switch here.
    fireEvent.click(screen.getByRole("button", { name: /版本记录/ }));
    const rows = [...document.querySelectorAll(".skill-detail-page__version")].map((row) => row.textContent ?? "");
    expect(rows[0]).toContain("v 1.1.0");
    expect(rows[0]).toContain("当前");
    expect(rows[0]).toContain("second");
    expect(rows[1]).toContain("v 1.0.0");
    expect(screen.queryByRole("button", { name: "切换到该版本" })).toBeNull();
    expect(onError).not.toHaveBeenCalled();
  });

  it("shows the space's stored icon, as the skill's card does, not the letter", async () => {
    const made = vi.fn(() => "blob:tarnix://localhost/stored-icon");
    URL.createObjectURL = made;
    const { result } = renderHook(() => useCloudSkillDetail(vi.fn()));
    act(() => result.current.open(item("pictured"), workspaceId));
    await waitFor(() => expect(result.current.detail).not.toBeNull());
    render(<SkillDetailView context="cloud" detail={result.current.detail!} record={null} reader={readCloudSkillFile} workspaceType="personal" onClose={() => undefined} />);
    await waitFor(() => expect(document.querySelector(".skill-detail-page__icon img")?.getAttribute("src")).toBe("blob:tarnix://localhost/stored-icon"));
  });

  it("a skill without a version goes to the error handler; an older answer does not replace a newer one", async () => {
    const onError = vi.fn();
    const { result } = renderHook(() => useCloudSkillDetail(onError));
    act(() => result.current.open(item("empty"), workspaceId));
    await waitFor(() => expect(onError).toHaveBeenCalledTimes(1));
    expect((onError.mock.calls[0][0] as Error).message).toBe("该技能暂无可用版本");
    expect(result.current.detail).toBeNull();
    // In the reader's language.
    useSettingsStore.setState({ locale: "en-US" });
    try {
      act(() => result.current.open(item("empty"), workspaceId));
      await waitFor(() => expect(onError).toHaveBeenCalledTimes(2));
      expect((onError.mock.calls[1][0] as Error).message).toBe("This skill has no available version yet.");
    } finally {
      useSettingsStore.setState({ ...DEFAULT_SETTINGS });
    }

    act(() => {
      result.current.open(item("notes"), workspaceId);
      result.current.close();
    });
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(result.current.detail).toBeNull();
    expect(result.current.loading).toBe(false);
  });

  it("versions that cannot be read show the detail's own failure with its retry; a space that is gone fails the whole", async () => {
    const onError = vi.fn();
    const { result } = renderHook(() => useCloudSkillDetail(onError));
    await cloud.fault({ method: "GET", path: "/v1/workspaces/*/skills/*/versions", status: 500, code: "INTERNAL", always: true });
    try {
      act(() => result.current.open(item("notes"), workspaceId));
      await waitFor(() => expect(result.current.detail).not.toBeNull());
    } finally {
      await cloud.clearFaults();
    }
    expect(onError).not.toHaveBeenCalled();
    const view = () => (
      <SkillDetailView
        context="cloud"
        detail={result.current.detail!}
        record={null}
        reader={readCloudSkillFile}
        workspaceType="team"
        onRetryVersions={result.current.retryVersions}
        onClose={() => undefined}
      />
    );
    const { rerender } = render(view());
    fireEvent.click(screen.getByRole("button", { name: /版本记录/ }));
    expect(screen.getByRole("alert").textContent).toMatch(/^读取版本记录失败/);
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await waitFor(() => expect(result.current.detail?.cloudVersions).toHaveLength(2));
    rerender(view());
    expect(screen.queryByRole("alert")).toBeNull();
    expect([...document.querySelectorAll(".skill-detail-page__version")]).toHaveLength(2);

    await cloud.fault({ method: "GET", path: "/v1/workspaces/*/skills/*/versions", status: 403, code: "FORBIDDEN", always: true });
    try {
      act(() => result.current.open(item("notes"), workspaceId));
      await waitFor(() => expect(onError).toHaveBeenCalledTimes(1));
    } finally {
      await cloud.clearFaults();
    }
    expect(result.current.detail).toBeNull();
  });
});

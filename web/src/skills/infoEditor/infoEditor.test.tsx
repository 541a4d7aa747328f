// The cloud skill info editor against the real dev cloud: the listing is
// written first, a picked picture is uploaded and written next, and the
// library is told only once the service holds the change; a failure keeps
// the dialog open with the user's values. The form's rules are checked in
// the dialog itself.

import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installCloud } from "../../cloud/index";
import { getCatalog } from "../../cloud/operations/skills";
import type { SkillCatalogItem } from "../../cloud/records";
import { openWindow, type TestWindow } from "../../test/cloudWindow";
import { hashBytes } from "../../cloud/operations/blobs";
import { startDevCloud, TokenFile, type DevCloud } from "../../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { loadWebpEncoderForTests, testPipeline } from "../../test/images";
import { ToastProvider } from "../../ui/Toast";
import { CloudInfoEditDialog, type CloudSkillListingFields } from "./CloudInfoEditDialog";
import { useCloudInfoEditor } from "./useCloudInfoEditor";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });
// Encoding a picture and the service's answers take a while on a loaded machine.
configure({ asyncUtilTimeout: 15_000 });

const WS = "edit-team";
let cloud: DevCloud;
let win: TestWindow;
let bridge: FakeBridge;
let owner: string;
let steps: string[];
let urls = 0;

beforeAll(async () => {
  URL.createObjectURL = vi.fn(() => `blob:tarnix://localhost/edit-${++urls}`);
  await loadWebpEncoderForTests();
  cloud = await startDevCloud();
  await cloud.admin("POST", "/seed", {
    users: [{ email: "eve@example.com" }],
    workspaces: [{ id: WS, name: "Editors", workspaceType: "team", owner: "eve@example.com" }],
    skills: [
      { id: "sk-edit", workspace: WS, name: "Draft", description: "old text", tags: ["education"], versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "---\nname: d\n---\n" }] }] },
    ],
  });
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  owner = (await win.signIn("eve@example.com")).user.id;
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});

beforeEach(() => {
  steps = [];
  const staged = new Map<string, number[]>();
  const stage = async (args: unknown) => {
    const bytes = (args as { bytes: number[] }).bytes;
    await new Promise((r) => setTimeout(r, 400));
    const reference = `local:${await hashBytes(Uint8Array.from(bytes))}`;
    staged.set(reference, bytes);
    return reference;
  };
  bridge = installFakeBridge({
    save_staged_skill_icon: stage,
    save_staged_skill_cover: stage,
    read_staged_skill_icon: (args) => staged.get((args as { reference: string }).reference) ?? Promise.reject("暂存图片不存在"),
    apply_cloud_skill_icon_to_library: async (args) => {
      steps.push(`library icon ${(args as { icon: string }).icon} while cloud=${(await cloudSkill()).icon as string}`);
      return true;
    },
    apply_cloud_skill_cover_to_library: async (args) => {
      const { coverBlobRef, displayStyle } = args as { coverBlobRef: string | null; displayStyle: string };
      const now = await cloudSkill();
      steps.push(`library cover ${coverBlobRef}/${displayStyle} while cloud=${now.cover as string}/${now.displayStyle}`);
      return true;
    },
  });
});
afterEach(async () => {
  cleanup();
  bridge.remove();
  await cloud.clearFaults();
});

async function cloudSkill() {
  return (await getCatalog(WS)).find((i) => i.skill.id === "sk-edit")!.skill;
}

const listingOf = (item: SkillCatalogItem | null): CloudSkillListingFields | null =>
  item && {
    name: item.skill.name,
    description: item.skill.description,
    tags: item.skill.tags,
    icon: typeof item.skill.icon === "string" ? item.skill.icon : null,
    cover: typeof item.skill.cover === "string" ? item.skill.cover : null,
    displayStyle: item.skill.displayStyle,
    tone: item.skill.iconTone,
  };

// A page with the editor: the item is opened by a button.
function Page({ item }: { item: SkillCatalogItem }) {
  const editor = useCloudInfoEditor(WS, owner, {
    onSaved: (s) => steps.push(`saved ${s.name}`),
    onIconSaved: (r) => steps.push(`icon saved ${r}`),
    onCoverSaved: (r, style) => steps.push(`cover saved ${r}/${style}`),
    refresh: () => void steps.push("refresh"),
  });
  return (
    <>
      <button type="button" onClick={() => editor.open(item)}>
        open
      </button>
      <CloudInfoEditDialog
        open={editor.target !== null}
        listing={listingOf(editor.target)}
        cloudSource={editor.target && { workspaceId: WS, skillId: editor.target.skill.id }}
        manifest={editor.target?.latestVersion?.manifest}
        busy={editor.saving}
        onSubmit={(s) => void editor.submit(s)}
        onClose={editor.close}
        pipeline={testPipeline(600, 400)}
      />
    </>
  );
}

async function openEditor() {
  const item = (await getCatalog(WS)).find((i) => i.skill.id === "sk-edit")!;
  render(
    <ToastProvider>
      <Page item={item} />
    </ToastProvider>,
  );
  fireEvent.click(screen.getByText("open"));
  return screen.getByRole("dialog");
}

const nameInput = (dialog: HTMLElement) => within(dialog).getByRole("textbox", { name: /名称/ }) as HTMLInputElement;
const description = (dialog: HTMLElement) => dialog.querySelector<HTMLTextAreaElement>(".skill-ingest-dialog__description")!;
const save = (dialog: HTMLElement) => within(dialog).getByRole("button", { name: "保存" }) as HTMLButtonElement;
const pick = (dialog: HTMLElement, label: string | RegExp) => {
  fireEvent.click(within(dialog).getByRole("button", { name: label }));
  fireEvent.change(within(dialog).getByTestId("skill-cover-field-input"), { target: { files: [new File([new Uint8Array(8)], "p.png", { type: "image/png" })] } });
};
const writes = async (since: number) =>
  (await cloud.requests(since)).filter((r) => r.method !== "GET").map((r) => ({ call: `${r.method} ${r.path}`, body: r.method === "PATCH" ? r.body : undefined }));

describe("the cloud info editor", () => {
  it("saves the listing, then the picked icon, and tells the library after the service took it", async () => {
    const dialog = await openEditor();
    expect(nameInput(dialog).value).toBe("Draft");
    fireEvent.change(nameInput(dialog), { target: { value: "  Polished  " } });
    fireEvent.change(description(dialog), { target: { value: " new text " } });
    fireEvent.click(dialog.querySelector(".skill-tag-picker__trigger")!);
    fireEvent.click(screen.getByRole("button", { name: "开发编程" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "代码审查" }));
    pick(dialog, "上传图标");
    await waitFor(() => within(dialog).getByRole("button", { name: "替换图标" }));
    const [{ bytes }] = bridge.callsOf("save_staged_skill_icon") as { bytes: number[] }[];
    const hash = await hashBytes(Uint8Array.from(bytes));

    const since = await cloud.lastSeq();
    fireEvent.click(save(dialog));
    await screen.findByText("「Polished」的信息已更新。");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(await writes(since)).toEqual([
      { call: `PATCH /v1/workspaces/${WS}/skills/sk-edit`, body: { name: "Polished", description: "new text", tags: ["development", "code-review"] } },
      { call: `PUT /v1/blobs/${hash}`, body: undefined },
      { call: `PATCH /v1/workspaces/${WS}/skills/sk-edit`, body: { icon: `blob:${hash}` } },
      { call: `PATCH /v1/workspaces/${WS}/skills/sk-edit`, body: { cover: null, displayStyle: "icon" } },
    ]);
    expect(steps).toEqual([
      `icon saved blob:${hash}`,
      `library icon blob:${hash} while cloud=blob:${hash}`,
      "cover saved null/icon",
      "library cover null/icon while cloud=null/icon",
      "saved Polished",
      "refresh",
    ]);
    expect(await cloudSkill()).toMatchObject({ name: "Polished", description: "new text", tags: ["development", "code-review"], icon: `blob:${hash}` });
  });

  it("sends no icon request for a changed cover with the icon left as it was", async () => {
    const dialog = await openEditor();
    fireEvent.click(within(dialog).getByRole("button", { name: "大图" }));
    expect(save(dialog).disabled).toBe(true);
    pick(dialog, "上传自定义封面");
    await waitFor(() => expect(save(dialog).disabled).toBe(false));
    const since = await cloud.lastSeq();
    fireEvent.click(save(dialog));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const sent = await writes(since);
    expect(sent.map((w) => w.call)).toEqual([`PATCH /v1/workspaces/${WS}/skills/sk-edit`, expect.stringMatching(/^PUT \/v1\/blobs\//), `PATCH /v1/workspaces/${WS}/skills/sk-edit`]);
    expect(sent[2].body).toEqual({ cover: expect.stringMatching(/^blob:[0-9a-f]{64}$/), displayStyle: "cover" });
    expect(steps.filter((s) => s.includes("icon"))).toEqual([]);
    expect((await cloudSkill()).displayStyle).toBe("cover");
    await cloud.call("PATCH", `/v1/workspaces/${WS}/skills/sk-edit`, { cover: null, displayStyle: "icon" }, win.transport.session.access()!);
  });

  it.each([
    ["the listing is refused", { path: `/v1/workspaces/${WS}/skills/sk-edit`, method: "PATCH", status: 500, code: "INTERNAL_ERROR", message: null }],
    ["the picture upload is refused", { path: "/v1/blobs/*", method: "PUT", status: 400, code: "BLOB_HASH_MISMATCH", message: null }],
  ])("keeps the dialog open with the user's values when %s", async (_name, fault) => {
    await cloud.fault(fault);
    const dialog = await openEditor();
    fireEvent.change(nameInput(dialog), { target: { value: "Kept" } });
    pick(dialog, /上传图标|替换图标/);
    // The picture is in the form once its button is no longer busy.
    await waitFor(() => expect(within(dialog).getByRole("button", { name: /上传图标|替换图标/ }).getAttribute("aria-busy")).toBeNull());
    expect(bridge.callsOf("save_staged_skill_icon")).toHaveLength(1);
    fireEvent.click(save(dialog));
    // An error prompt (in the service's words when it gave some).
    await waitFor(() => expect(document.querySelector(".ui-toast--error")).not.toBeNull());
    expect(screen.getByRole("dialog")).toBe(dialog);
    expect(nameInput(dialog).value).toBe("Kept");
    await waitFor(() => expect(save(dialog).disabled).toBe(false));
    expect(steps.filter((s) => s.startsWith("library") || s.startsWith("saved"))).toEqual([]);
  });
});

describe("the edit-info form", () => {
  const base: CloudSkillListingFields = { name: "Skill", description: "", tags: [], icon: null, cover: null, displayStyle: null, tone: 3 };
  function renderDialog(listing: Partial<CloudSkillListingFields>, skillId = "a") {
    const submitted: unknown[] = [];
    const ui = (l: Partial<CloudSkillListingFields>, id: string, open = true) => (
      <ToastProvider>
        <CloudInfoEditDialog open={open} listing={{ ...base, ...l }} cloudSource={{ workspaceId: WS, skillId: id }} busy={false} onSubmit={(s) => submitted.push(s)} onClose={() => undefined} />
      </ToastProvider>
    );
    const view = render(ui(listing, skillId));
    return { submitted, rerender: (l: Partial<CloudSkillListingFields>, id: string, open?: boolean) => view.rerender(ui(l, id, open)), dialog: () => screen.getByRole("dialog") };
  }

  it.each([
    ["a name of spaces", { name: "   " }, true, "显示名称不能为空"],
    ["a name of 120 characters", { name: "名".repeat(120) }, false, null],
    ["a stored name of 121 characters", { name: "n".repeat(121) }, true, "显示名称超出长度限制"],
    ["a description of 2,001 characters", { description: "d".repeat(2001) }, true, "技能简介超出长度限制"],
    ["a secondary tag without its primary", { tags: ["code-review"] }, true, "标签选择不合法：一级单选，二级须属于所选一级且最多 3 个"],
    ["the cover style without a cover", { displayStyle: "cover" as const }, true, null],
  ])("%s", (_name, listing, disabled, message) => {
    const { dialog } = renderDialog(listing);
    fireEvent.blur(nameInput(dialog()));
    expect(save(dialog()).disabled).toBe(disabled);
    const alerts = within(dialog()).queryAllByRole("alert").map((a) => a.textContent);
    expect(alerts).toEqual(message ? [message] : []);
  });

  it("shows the cover requirement once the picture field was left", () => {
    const { dialog } = renderDialog({});
    const cover = within(dialog()).getByRole("button", { name: "大图" });
    fireEvent.click(cover);
    expect(within(dialog()).queryByRole("alert")).toBeNull();
    fireEvent.blur(cover, { relatedTarget: document.body });
    expect(within(dialog()).getByRole("alert").textContent).toBe("大图模式需上传封面图片");
  });

  it("keeps edits over a newer listing of the same skill, and refills for another skill or a new opening", () => {
    const { rerender, dialog } = renderDialog({ name: "First" });
    fireEvent.change(nameInput(dialog()), { target: { value: "Edited" } });
    rerender({ name: "First (newer)" }, "a");
    expect(nameInput(dialog()).value).toBe("Edited");
    rerender({ name: "Second" }, "b");
    expect(nameInput(dialog()).value).toBe("Second");
    fireEvent.change(nameInput(dialog()), { target: { value: "Discarded" } });
    act(() => rerender({ name: "Second" }, "b", false));
    rerender({ name: "Second" }, "b", true);
    expect(nameInput(dialog()).value).toBe("Second");
  });
});

// The profile card and the account avatar against the real dev cloud: user
// name rules, system avatars, image errors of an upload, and which picture
// an account shows.

import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installCloud } from "../cloud";
import { openWindow } from "../test/cloudWindow";
import { textColor } from "../state/workspaces";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { ToastProvider } from "../ui/Toast";
import { placeholderAvatar, rememberAccountAvatar, resetAccountAvatarCaches, useAccountAvatar } from "./accountAvatar";
import { completeSignIn, installSessionCallbacks, useAuthStore, type Session } from "../state/authStore";
import { ProfileCard } from "./ProfileCard";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;
let uninstall: () => void;
let accounts = 0;
let objectUrls = 0;

beforeAll(async () => {
  cloud = await startDevCloud();
});
afterAll(async () => {
  await cloud?.stop();
});

beforeEach(async () => {
  localStorage.clear();
  resetAccountAvatarCaches();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  // jsdom has no object URLs; the pictures get numbered stand-ins.
  URL.createObjectURL = () => `blob:test/${++objectUrls}`;
  const file = new TokenFile();
  window.__TARNIX__ = {
    cloudBaseUrls: [cloud.base],
    invoke: (name: string, args?: unknown) => {
      const a = (args ?? {}) as { token?: string };
      if (name === "load_refresh_token") return file.load();
      if (name === "store_refresh_token") return file.store(a.token!).then(() => null);
      if (name === "delete_refresh_token") return file.remove(a.token).then(() => null);
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(1),
    unlisten: () => undefined,
    emit: () => Promise.resolve(),
  };
  installCloud({ transport: openWindow(cloud, file).transport });
  uninstall = installSessionCallbacks();
});
afterEach(() => {
  cleanup();
  uninstall();
  useAuthStore.setState({ session: null });
  delete window.__TARNIX__;
  vi.restoreAllMocks();
});

async function signIn(): Promise<Session> {
  const session = (await cloud.signIn(`profile${++accounts}@example.com`)) as unknown as Session;
  return completeSignIn(session);
}

function renderCard() {
  return render(
    <ToastProvider>
      <ProfileCard />
    </ToastProvider>,
  );
}

const sent = async (since: number, method: string, path: string) =>
  (await cloud.requests(since)).filter((r) => r.method === method && r.path.startsWith(path));

describe("user name", () => {
  it.each([["white space only", "   ", "用户名不能为空"]])("refuses %s with the Part's message and stays in edit mode", async (_name, value, message) => {
    await signIn();
    renderCard();
    fireEvent.click(screen.getByRole("button", { name: "修改用户名" }));
    const input = screen.getByRole("textbox", { name: "用户名" });
    expect(document.activeElement).toBe(input);
    const since = await cloud.lastSeq();
    fireEvent.change(input, { target: { value } });
    fireEvent.blur(input);
    expect(await screen.findByText(message)).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "用户名" })).toBe(input);
    expect(await sent(since, "PATCH", "/v1/auth/me/username")).toEqual([]);
  });

  it("saves a name of 32 code points normalised, sends nothing for the unchanged name, and Escape saves nothing", async () => {
    const session = await signIn();
    renderCard();
    const since = await cloud.lastSeq();
    const shown = session.user.username!;
    expect(screen.getByText(shown)).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "修改用户名" }));
    fireEvent.change(screen.getByRole("textbox", { name: "用户名" }), { target: { value: `  ${shown} ` } });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "用户名" }), { key: "Enter" });
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "用户名" })).toBeNull());

    fireEvent.click(screen.getByRole("button", { name: "修改用户名" }));
    fireEvent.change(screen.getByRole("textbox", { name: "用户名" }), { target: { value: "不保存" } });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "用户名" }), { key: "Escape" });
    expect(screen.queryByRole("textbox", { name: "用户名" })).toBeNull();
    expect(await sent(since, "PATCH", "/v1/auth/me/username")).toEqual([]);

    // 32 code points once the white space is collapsed.
    const name = "名".repeat(16) + "😀".repeat(15);
    fireEvent.click(screen.getByRole("button", { name: "修改用户名" }));
    fireEvent.change(screen.getByRole("textbox", { name: "用户名" }), { target: { value: `  ${name.slice(0, 8)}   ${name.slice(8)} ` } });
    fireEvent.blur(screen.getByRole("textbox", { name: "用户名" }));
    await waitFor(() => expect(document.querySelector(".ui-toast")?.textContent).toBe("用户名已更新"));
    const patches = await sent(since, "PATCH", "/v1/auth/me/username");
    expect(patches.map((r) => r.body)).toEqual([{ username: `${name.slice(0, 8)} ${name.slice(8)}` }]);
    expect(useAuthStore.getState().session?.user.username).toBe(`${name.slice(0, 8)} ${name.slice(8)}`);
    // The session kept its tokens.
    expect(useAuthStore.getState().session?.accessToken).toBe(session.accessToken);
  });

  it.each([
    ["33 code points", "名".repeat(16) + "😀".repeat(17), "名".repeat(16) + "😀".repeat(16)],
    ["a pasted 40-character name", "abcdefghij".repeat(4), "abcdefghij".repeat(3) + "ab"],
    ["32 characters once its white space is collapsed", `  ${"x".repeat(16)}   ${"y".repeat(16)}z`, `  ${"x".repeat(16)}   ${"y".repeat(15)}`],
  ])("the field keeps at most 32 characters: %s saves what it kept", async (_name, typed, kept) => {
    await signIn();
    renderCard();
    const since = await cloud.lastSeq();
    fireEvent.click(screen.getByRole("button", { name: "修改用户名" }));
    const input = screen.getByRole<HTMLInputElement>("textbox", { name: "用户名" });
    fireEvent.change(input, { target: { value: typed } });
    expect(input.value).toBe(kept);
    fireEvent.blur(input);
    await waitFor(() => expect(document.querySelector(".ui-toast")?.textContent).toBe("用户名已更新"));
    expect((await sent(since, "PATCH", "/v1/auth/me/username")).map((r) => r.body)).toEqual([{ username: kept.trim().replace(/\s+/g, " ") }]);
  });

  it("keeps the name and says so when the service fails", async () => {
    const session = await signIn();
    renderCard();
    await cloud.fault({ method: "PATCH", path: "/v1/auth/me/username", status: 500, code: "INTERNAL_ERROR", message: null });
    fireEvent.click(screen.getByRole("button", { name: "修改用户名" }));
    fireEvent.change(screen.getByRole("textbox", { name: "用户名" }), { target: { value: "新名字" } });
    fireEvent.blur(screen.getByRole("textbox", { name: "用户名" }));
    await waitFor(() => expect(document.querySelector(".ui-toast--error")).not.toBeNull());
    expect(useAuthStore.getState().session?.user.username).toBe(session.user.username);
    await cloud.clearFaults();
  });
});

describe("avatar picker", () => {
  const tiles = () => [...document.querySelectorAll<HTMLButtonElement>(".avatar-picker__tile:not(.avatar-picker__upload)")];

  it("lists the system avatars after the upload tile and sets the chosen one's reference", async () => {
    await signIn();
    renderCard();
    fireEvent.click(screen.getByRole("button", { name: "选择头像" }));
    await waitFor(() => expect(tiles()).toHaveLength(4));
    expect(document.querySelector(".avatar-picker__tile")!.textContent).toBe("上传图片");
    const assets = (await cloud.call("GET", "/__dev/state")).body as { systemAssets: Record<string, { key: string; blobHash: string }> };
    const second = Object.values(assets.systemAssets).find((a) => a.key === "avatar-02")!;
    const since = await cloud.lastSeq();

    // Each is read out by its place in the list, never by the service's key.
    expect(tiles().map((tile) => tile.getAttribute("aria-label"))).toEqual(["预设头像 1", "预设头像 2", "预设头像 3", "预设头像 4"]);
    fireEvent.click(screen.getByRole("button", { name: "预设头像 2" }));
    await waitFor(() => expect(document.querySelector(".avatar-picker__popover")).toBeNull());
    expect((await sent(since, "PATCH", "/v1/auth/me/avatar")).map((r) => r.body)).toEqual([{ avatarUrl: `blob:${second.blobHash}` }]);
    expect(useAuthStore.getState().session?.user.avatarUrl).toBe(`blob:${second.blobHash}`);

    // Opened again: the current one is marked, and the list is not asked again.
    const before = await cloud.lastSeq();
    fireEvent.click(screen.getByRole("button", { name: "选择头像" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "预设头像 2" }).getAttribute("aria-pressed")).toBe("true"));
    expect(await sent(before, "GET", "/v1/system-assets")).toEqual([]);
    // A press outside closes it.
    fireEvent.mouseDown(document.body);
    expect(document.querySelector(".avatar-picker__popover")).toBeNull();
  });

  it.each([
    ["a GIF", new File(["GIF89a"], "a.gif", { type: "image/gif" }), "仅支持 PNG / JPG / WebP 格式图片"],
    ["a PNG above 1 MiB", new File([new Uint8Array(1_048_577)], "a.png", { type: "image/png" }), "原始图片不能超过 1MB"],
  ])("refuses %s with its own message and uploads nothing", async (_name, file, message) => {
    await signIn();
    renderCard();
    fireEvent.click(screen.getByRole("button", { name: "选择头像" }));
    const since = await cloud.lastSeq();
    const input = document.querySelector<HTMLInputElement>(".avatar-picker__file")!;
    expect(input.accept).toBe("image/png,image/jpeg,image/webp");
    fireEvent.change(input, { target: { files: [file] } });
    expect(await screen.findByText(message)).toBeTruthy();
    expect((await cloud.requests(since)).filter((r) => r.method === "PUT" || r.method === "PATCH")).toEqual([]);
  });
});

function Shown({ avatarUrl, userId, override }: { avatarUrl: string | null; userId: string | null; override?: string }) {
  const avatar = useAccountAvatar(avatarUrl, userId, override ?? null);
  return <img data-testid={`${userId}:${avatarUrl}`} src={avatar.src} data-custom={avatar.customUrl ?? ""} alt="" />;
}

describe("account avatar", () => {
  const img = (id: string) => screen.getByTestId(id) as HTMLImageElement;

  it("shows an override, never an address on another host, and the id's placeholder for an unknown reference", async () => {
    await signIn();
    const since = await cloud.lastSeq();
    render(
      <>
        <Shown avatarUrl="blob:abc" userId="u1" override="blob:test/picked" />
        <Shown avatarUrl="https://example.com/a.png" userId="u2" />
        <Shown avatarUrl={`${new URL(cloud.base).protocol}//user@${new URL(cloud.base).host}/v1/x.png`} userId="u5" />
        <Shown avatarUrl="not-a-system-avatar" userId="u3" />
        <Shown avatarUrl="local:abc" userId="u4" />
        <Shown avatarUrl={null} userId={null} />
      </>,
    );
    expect(img("u1:blob:abc").getAttribute("src")).toBe("blob:test/picked");
    expect(img("u2:https://example.com/a.png").getAttribute("src")).toBe(placeholderAvatar("u2"));
    expect(img("u2:https://example.com/a.png").dataset.custom).toBe("");
    expect([...document.querySelectorAll("img")].some((node) => node.getAttribute("src")?.includes("user@"))).toBe(false);
    await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect((await cloud.requests(since)).filter((r) => r.path.includes("x.png"))).toEqual([]);
    expect(img("u3:not-a-system-avatar").getAttribute("src")).toBe(placeholderAvatar("u3"));
    expect(decodeURIComponent(placeholderAvatar("u3"))).toContain(`fill="${textColor("u3")}"`);
    expect(decodeURIComponent(placeholderAvatar("u3"))).toContain(`width="96" height="96"`);
    expect(img("u4:local:abc").getAttribute("src")).toBe(placeholderAvatar("u4"));
    expect(img("null:null").getAttribute("src")).toBe(placeholderAvatar("guest"));
  });

  it("shows a just-uploaded avatar from its local picture at once, and loads another account's only once", async () => {
    const me = await signIn();
    const other = await signIn();
    // The other account gets an uploaded picture of its own.
    const png = Uint8Array.from(atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="), (c) => c.charCodeAt(0));
    const hash = [...new Uint8Array(await crypto.subtle.digest("SHA-256", png))].map((b) => b.toString(16).padStart(2, "0")).join("");
    await fetch(`${cloud.base}/v1/blobs/${hash}`, { method: "PUT", body: png, headers: { Authorization: `Bearer ${other.accessToken}` } });
    await cloud.call("PATCH", "/v1/auth/me/avatar", { avatarUrl: `blob:${hash}` }, other.accessToken);

    rememberAccountAvatar(me.user.id, "blob:mine", "blob:test/mine");
    const since = await cloud.lastSeq();
    render(
      <>
        <Shown avatarUrl="blob:mine" userId={me.user.id} />
        <Shown avatarUrl={`blob:${hash}`} userId={other.user.id} />
        <Shown avatarUrl={`blob:${hash}`} userId={other.user.id} override="" />
      </>,
    );
    expect(img(`${me.user.id}:blob:mine`).getAttribute("src")).toBe("blob:test/mine");
    await waitFor(() => expect(screen.getAllByTestId(`${other.user.id}:blob:${hash}`).every((node) => node.getAttribute("src")!.startsWith("blob:test/"))).toBe(true));
    const loads = await sent(since, "GET", "/v1/users/");
    expect(loads.map((r) => r.path)).toEqual([`/v1/users/${other.user.id}/avatar`]);
    // An address on the service's own origin is fetched through the cloud
    // client and shown from memory.
    const address = `${cloud.base}/v1/users/${other.user.id}/avatar`;
    render(<Shown avatarUrl={address} userId="u9" />);
    await waitFor(() => expect(img(`u9:${address}`).getAttribute("src")!.startsWith("blob:test/")).toBe(true));
    expect((await sent(since, "GET", "/v1/users/")).map((r) => r.path)).toEqual([
      `/v1/users/${other.user.id}/avatar`,
      `/v1/users/${other.user.id}/avatar`,
    ]);
  });
});

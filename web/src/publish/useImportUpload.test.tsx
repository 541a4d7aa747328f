// The import upload hook against the dev cloud: skills found by an import go
// into a space one after another, the page hears each item's status, one
// summary toast is shown, and pending reviews report their decision later.


import { act, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installCloud } from "../cloud/index";
import { listVersions } from "../cloud/operations/skills";
import type { CloudWorkspace } from "../cloud/records";
import { openWindow } from "../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { memoryDiskCommands, sha256Hex } from "../test/memoryDisk";
import { useWorkspaceStore } from "../state/workspaces";
import { ToastProvider } from "../ui/Toast";
import { cancelReviewPolls, setReviewSleepForTests } from "./review";
import { useImportUpload, type ImportUploadSummary } from "./useImportUpload";
import { resolveUploadTarget, uploadTargetOptions, type ImportedSkill, type ImportItemResult } from "./uploadEngine";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const EMAIL = "importer@example.com";
let cloud: DevCloud;
let workspaceId: string;
let userId: string;
let bridge: FakeBridge;
const disk = new Map<string, Map<string, Buffer>>();

let made = 0;
function found(name: string, extra: Record<string, string> = {}, version: string | null = "v2.1.0"): ImportedSkill {
  made += 1;
  const root = `/tmp/tarnix-import/staging-${made}/${name}`;
  disk.set(root, new Map(Object.entries({ "SKILL.md": `---\nname: ${name}\n---\n# ${name} ${made}\n`, ...extra }).map(([p, c]) => [p, Buffer.from(c)])));
  return { key: `key-${made}`, name, description: `${name} found`, version, absPath: root, contentHash: null };
}

const wrapper = ({ children }: { children: ReactNode }) => <ToastProvider>{children}</ToastProvider>;

function hook(ownerUserId: string | null, refresh = vi.fn()) {
  const { result } = renderHook(
    () => useImportUpload({ ownerUserId, deviceName: "当前设备", refresh, loginRequiredMessage: "请先登录后再导入。" }),
    { wrapper },
  );
  return { upload: result.current, refresh };
}

async function run(upload: ReturnType<typeof hook>["upload"], skills: ImportedSkill[], reported: ImportItemResult[]) {
  let summary: ImportUploadSummary | undefined;
  await act(async () => {
    summary = await upload({ target: { workspaceId }, skills, onItemResult: (item) => reported.push(item) });
  });
  return summary!;
}

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { id: string; personalWorkspaceId: string }[] }>("POST", "/seed", { users: [{ email: EMAIL }] });
  workspaceId = seeded.users[0].personalWorkspaceId;
  userId = seeded.users[0].id;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  await win.signIn(EMAIL);
});
afterAll(async () => {
  setReviewSleepForTests(null);
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(async () => {
  localStorage.clear();
  await cloud.clearFaults();
  setReviewSleepForTests(async () => undefined);
  bridge = installFakeBridge({
    ...memoryDiskCommands(disk),
  });
});
afterEach(() => {
  cancelReviewPolls();
  useWorkspaceStore.getState().resetWorkspaces();
  bridge.remove();
});

describe("useImportUpload", () => {
  it("uploads one after another, reports each item and the partial outcome, and names the skill, not the staging path", async () => {
    const good = found("Good Import");
    const bad = found("Bad Import", { "tools/pack.zip": "zip" });
    const reported: ImportItemResult[] = [];
    const { upload, refresh } = hook(userId);
    const from = await cloud.lastSeq();
    const summary = await run(upload, [bad, good], reported);
    expect(summary).toMatchObject({ successCount: 1, failedCount: 1, pendingCount: 0, successKeys: [good.key], failedKeys: [bad.key] });
    expect(summary.items.map((item) => [item.key, item.status])).toEqual([
      [good.key, "imported"],
      [bad.key, "failed"],
    ]);
    expect(summary.items[1].message).toMatch(/^技能包含无法合规审核的压缩或二进制文件/);
    expect(reported.map((item) => item.status)).toEqual(["failed", "imported"]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(screen.getByText("导入完成：成功 1 个，失败 1 个。")).toBeTruthy();

    const requests = await cloud.requests(from);
    const created = requests.find((r) => r.method === "POST" && r.path.endsWith("/versions"))!;
    expect(created.body).toMatchObject({ versionNo: "2.1.0", manifest: { rootPath: "Good Import" } });
    expect(JSON.stringify(requests.map((r) => r.body))).not.toContain("/tmp/tarnix-import");
  });

  it("reports a pending review, then its approval; a review outlasting its polls stays pending and says so", async () => {
    await cloud.fault({ moderation: { pendingPolls: 1, outcome: "approved" } });
    // The held list names the space the review is in.
    useWorkspaceStore.getState().activateWorkspaceScope(userId);
    useWorkspaceStore.getState().replaceWorkspaces(userId, [{ id: workspaceId, workspaceType: "personal", name: "Ann", role: "owner" } as CloudWorkspace]);
    const reported: ImportItemResult[] = [];
    const { upload, refresh } = hook(userId);
    const skill = found("Reviewed Import");
    const summary = await run(upload, [skill], reported);
    expect(summary).toMatchObject({ successCount: 1, pendingCount: 1 });
    expect(summary.items).toEqual([{ key: skill.key, status: "pending" }]);
    expect(screen.getByText("1 个技能已提交内容审核，通过后自动上架。")).toBeTruthy();
    await waitFor(() => expect(reported.map((item) => item.status)).toEqual(["pending", "imported"]), { timeout: 10_000 });
    await waitFor(() => expect(screen.getByText("Reviewed Import 审核通过，已在「个人空间」上架。")).toBeTruthy(), { timeout: 10_000 });
    expect(refresh).toHaveBeenCalledTimes(2);

    // Forty undecided polls: not a rejection, and no rate-limit text.
    await cloud.fault({ moderation: { pendingPolls: 100, outcome: "approved" } });
    const slow = found("Slow Review");
    const later: ImportItemResult[] = [];
    await run(hook(userId).upload, [slow], later);
    await waitFor(() => expect(screen.getByText("Slow Review 在「个人空间」仍在审核中，审核有结果后会通知你。")).toBeTruthy(), { timeout: 20_000 });
    expect(later.map((item) => item.status)).toEqual(["pending"]);
    expect(screen.queryByText("请求过于频繁，请稍后重试。")).toBeNull();
    await cloud.fault({ moderation: null });
  });

  it("without an account reports every item failed with the sign-in text and sends nothing", async () => {
    const reported: ImportItemResult[] = [];
    const skill = found("Anonymous");
    const from = await cloud.lastSeq();
    const summary = await run(hook(null).upload, [skill], reported);
    expect(summary).toEqual({ items: [{ key: skill.key, status: "failed", message: "请先登录后再导入。" }], successCount: 0, failedCount: 1, pendingCount: 0, successKeys: [], failedKeys: [skill.key] });
    expect(reported).toEqual(summary.items);
    expect(screen.getByText("请先登录后再导入。")).toBeTruthy();
    expect(await cloud.requests(from)).toEqual([]);
  });

  it("leaves the skill's credential files out of the upload, except those the user keeps in", async () => {
    const secrets = [".env", "keys/id_rsa", "deploy.pem"];
    const roots: string[] = [];
    bridge.on("credential_file_paths", (args) => {
      const { root, paths } = args as { root: string; paths: string[] };
      roots.push(root);
      return paths.filter((path) => secrets.includes(path)).map((path) => ({ path, kind: "privateKey" }));
    });
    const skill = found("Keyed Import", {
      ".env": "STRIPE=sk_live_123\n",
      "keys/id_rsa": "-----BEGIN OPENSSH PRIVATE KEY-----\n",
      "deploy.pem": "-----BEGIN PRIVATE KEY-----\n",
      "notes.md": "plain\n",
    });
    const from = await cloud.lastSeq();
    const summary = await run(hook(userId).upload, [{ ...skill, keptCredentialFiles: ["deploy.pem"] }], []);
    expect(summary.successCount).toBe(1);
    // The rule reads the files of the skill's own folder.
    expect(roots).toEqual([skill.absPath]);
    const requests = await cloud.requests(from);
    const created = requests.find((r) => r.method === "POST" && r.path.endsWith("/versions"))!;
    const manifest = (created.body as { manifest: { files: { path: string }[] } }).manifest;
    expect(manifest.files.map((file) => file.path).sort()).toEqual(["SKILL.md", "deploy.pem", "notes.md"]);
    // Nothing of a left-out file reached the service, not even its hash.
    const sent = JSON.stringify(requests.map((r) => [r.path, r.body]));
    expect(sent).not.toContain(sha256Hex(Buffer.from("STRIPE=sk_live_123\n")));
    expect(sent).not.toContain(sha256Hex(Buffer.from("-----BEGIN OPENSSH PRIVATE KEY-----\n")));
    expect(sent).toContain(sha256Hex(Buffer.from("-----BEGIN PRIVATE KEY-----\n")));
  });

  it("updates the cloud skill an import names, reusing the version when nothing changed", async () => {
    const skill = found("Twice");
    const first = await run(hook(userId).upload, [skill], []);
    expect(first.successCount).toBe(1);
    const versions = await cloud.admin<{ skills: Record<string, { id: string; name: string }> }>("GET", "/state");
    const cloudSkillId = Object.values(versions.skills).find((s) => s.name === "Twice")!.id;
    await run(hook(userId).upload, [{ ...skill, cloudSkillId }], []);
    expect((await listVersions(workspaceId, cloudSkillId)).length).toBe(1);
  });
});

describe("upload targets", () => {
  const space = (id: string, workspaceType: CloudWorkspace["workspaceType"], role: CloudWorkspace["role"]) =>
    ({ id, name: `Space ${id}`, workspaceType, role }) as CloudWorkspace;
  const spaces = [space("p", "personal", "owner"), space("t1", "team", "viewer"), space("t2", "team", "member"), space("c", "creator", "admin")];

  it("offers the personal space, then the writable team and creator spaces", () => {
    expect(uploadTargetOptions(spaces, "个人空间")).toEqual([
      { key: "personal", label: "个人空间" },
      { key: "t2", label: "Space t2" },
      { key: "c", label: "Space c" },
    ]);
    expect(resolveUploadTarget("personal", spaces)).toEqual({ workspaceId: "p", workspaceType: "personal" });
    expect(resolveUploadTarget("c", spaces)).toEqual({ workspaceId: "c", workspaceType: "creator" });
    expect(resolveUploadTarget("gone", spaces)).toBeNull();
  });
});

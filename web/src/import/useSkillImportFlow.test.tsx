// A host's import flow against the dev cloud: the signed-in account's spaces
// are the targets, the space's skills give the statuses, the chosen rows are
// uploaded into the space; signed out, nothing reaches the cloud and every
// item fails with the host's message.


import { act, cleanup, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { useAuthStore } from "../state/authStore";
import { installCloud } from "../cloud/index";
import { getCatalog } from "../cloud/operations/skills";
import { openWindow } from "../test/cloudWindow";
import { cancelReviewPolls, setReviewSleepForTests } from "../publish/review";
import { startDevCloud, TokenFile, type DevCloud, type SignedIn } from "../test/devCloud";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { memoryDiskCommands, memoryManifest } from "../test/memoryDisk";
import { ToastProvider } from "../ui/Toast";
import type { ImportSourceCatalog } from "./sources";
import { useSkillImportFlow } from "./useSkillImportFlow";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const EMAIL = "host@example.com";
const LOGIN = "登录后可导入技能到空间";
const FOLDER = "/home/u/skills";

let cloud: DevCloud;
let session: SignedIn;
let personalId: string;
let teamId: string;
let keptHash: string;
let bridge: FakeBridge;

// The folder's skills on disk: one the personal space already holds (same
// content), one it does not.
const disk = new Map<string, Map<string, Buffer>>([
  [`${FOLDER}/kept`, new Map([["SKILL.md", Buffer.from("---\nname: kept\n---\n")]])],
  [`${FOLDER}/fresh`, new Map([["SKILL.md", Buffer.from("---\nname: fresh\n---\n# fresh\n")]])],
]);


const folderCatalogue = (): ImportSourceCatalog => ({
  stagingId: "",
  source: { kind: "folder", path: FOLDER },
  sourceKey: `folder:${FOLDER}`,
  skills: ["kept", "fresh"].map((name) => ({
    name,
    absPath: `${FOLDER}/${name}`,
    contentHash: name === "kept" ? keptHash : memoryManifest(disk, `${FOLDER}/fresh`).contentHash,
    sourceKey: `folder:${FOLDER}#${name}`,
  })),
});

const wrapper = ({ children }: { children: ReactNode }) => <ToastProvider>{children}</ToastProvider>;

function host() {
  const refresh = vi.fn();
  const { result } = renderHook(() => useSkillImportFlow({ defaultSpaceKey: "personal", loginMessage: LOGIN, refresh }), { wrapper });
  return { result, refresh };
}
const statuses = (rows: { name: string; status: string }[]) => rows.map((row) => [row.name, row.status]);

beforeAll(async () => {
  cloud = await startDevCloud();
  const seeded = await cloud.admin<{ users: { personalWorkspaceId: string }[]; workspaces: { id: string }[] }>("POST", "/seed", {
    users: [{ email: EMAIL }, { email: "owner@example.com" }],
    workspaces: [
      { name: "Host Team", workspaceType: "team", owner: EMAIL },
      { name: "Watched", workspaceType: "team", owner: "owner@example.com", members: [{ user: EMAIL, role: "viewer" }] },
    ],
  });
  personalId = seeded.users[0].personalWorkspaceId;
  teamId = seeded.workspaces[0].id;
  const win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  session = await win.signIn(EMAIL);
  keptHash = memoryManifest(disk, `${FOLDER}/kept`).contentHash;
  await cloud.admin("POST", "/seed", {
    skills: [
      {
        workspace: personalId,
        name: "kept",
        slug: "kept",
        createdBy: EMAIL,
        versions: [{ versionNo: "1.0.0", files: [{ path: "SKILL.md", text: "---\nname: kept\n---\n" }] }],
      },
    ],
  });
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(() => {
  setReviewSleepForTests(async () => undefined);
  bridge = installFakeBridge({
    fetch_import_source: () => folderCatalogue(),
    ...memoryDiskCommands(disk),
  });
});
afterEach(() => {
  cleanup();
  cancelReviewPolls();
  setReviewSleepForTests(null);
  useAuthStore.setState({ session: null });
  bridge.remove();
});

describe("a host's import flow", () => {
  it("signed in, targets the account's writable spaces, follows sign-out and uploads the chosen rows into the space", async () => {
    useAuthStore.setState({ session: { ...session, user: session.user } as never });
    const { result, refresh } = host();
    await waitFor(() => expect(result.current.spaceOptions.map((o) => o.label)).toEqual(["个人空间", "Host Team"]));
    expect(result.current.resolveTarget("personal")).toEqual({ workspaceId: personalId, workspaceType: "personal" });
    expect(result.current.resolveTarget(teamId)).toEqual({ workspaceId: teamId, workspaceType: "team" });

    await act(() => result.current.flow.importFolders([FOLDER]));
    const compared = [
      ["kept", "identical"],
      ["fresh", "new"],
    ];
    await waitFor(() => expect(statuses(result.current.rows)).toEqual(compared));

    // Signing out while rows are shown: no space to compare with.
    await act(async () => useAuthStore.setState({ session: null }));
    await waitFor(() => expect(statuses(result.current.rows)).toEqual([["kept", "new"], ["fresh", "new"]]));
    await act(async () => useAuthStore.setState({ session: { ...session, user: session.user } as never }));
    await waitFor(() => expect(statuses(result.current.rows)).toEqual(compared));
    await waitFor(() => expect([...result.current.state.selectedKeys]).toEqual([`folder:${FOLDER}#fresh`]));

    await act(() => result.current.flow.confirm(result.current.resolveTarget("personal")));
    expect(result.current.state.results.map((r) => [r.name, r.status])).toEqual([["fresh", "imported"]]);
    expect(result.current.rows.map((row) => row.name)).toEqual(["kept"]);
    expect(refresh).toHaveBeenCalled();
    expect((await getCatalog(personalId)).map((item) => item.skill.name).sort()).toEqual(["fresh", "kept"]);
  });

  it("signed out, every row is new and importing fails each item with the host's message after an info toast", async () => {
    const { result } = host();
    const from = await cloud.lastSeq();
    await act(() => result.current.flow.importFolders([FOLDER]));
    await waitFor(() => expect(statuses(result.current.rows)).toEqual([["kept", "new"], ["fresh", "new"]]));
    expect(result.current.resolveTarget("personal")).toBeNull();
    await act(() => result.current.flow.confirm(result.current.resolveTarget("personal")));
    expect(result.current.state.results).toEqual([
      { key: `folder:${FOLDER}#kept`, name: "kept", status: "failed", message: LOGIN },
      { key: `folder:${FOLDER}#fresh`, name: "fresh", status: "failed", message: LOGIN },
    ]);
    expect(screen.getByText(LOGIN)).toBeTruthy();
    expect(await cloud.requests(from)).toEqual([]);
  });
});

import { afterEach, beforeEach, expect, it } from "vitest";

import type { LibrarySkillView } from "../bridge/map";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { firstScreenDrawn, holdUntilFirstScreen } from "./firstScreen";
import { listLibraryViews, useLibraryStore } from "./libraryStore";
import { type CloudWorkspace, useWorkspaceStore } from "./workspaces";

// A file of its own: the first screen is held once per window, that is once
// per module.

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  bridge.remove();
  useWorkspaceStore.getState().resetWorkspaces();
});

it("sends only the last of the listings asked for while the first screen is held, and answers them all with it", async () => {
  const view = (id: string) => ({ id }) as LibrarySkillView;
  bridge.on("list_library_skills", (args) => {
    const { visibleWorkspaceIds } = args as { visibleWorkspaceIds: string[] | null };
    return [view(visibleWorkspaceIds === null ? "no spaces" : visibleWorkspaceIds.join("+"))];
  });
  holdUntilFirstScreen();
  // The page asks for the account's listing before its spaces are known,
  // then the account's once they are.
  const page = listLibraryViews("u1");
  const workspaces = useWorkspaceStore.getState();
  workspaces.activateWorkspaceScope("u1");
  workspaces.replaceWorkspaces("u1", [{ id: "w1" }] as CloudWorkspace[]);
  const account = useLibraryStore.getState().refreshLibraryViews("u1");
  firstScreenDrawn();
  const ids = (views: LibrarySkillView[] | null) => views?.map((shown) => shown.id) ?? null;
  expect(ids(await page)).toEqual(["w1"]);
  await account;
  expect(useLibraryStore.getState().libraryViews.map((shown) => shown.id)).toEqual(["w1"]);
  expect(bridge.callsOf("list_library_skills")).toEqual([
    { refreshStatus: true, ownerUserId: "u1", visibleWorkspaceIds: ["w1"], compact: true },
  ]);
  // Once sent, a listing for other spaces is a listing of its own.
  workspaces.replaceWorkspaces("u1", [{ id: "w1" }, { id: "w2" }] as CloudWorkspace[]);
  expect(ids(await listLibraryViews("u1"))).toEqual(["w1+w2"]);
  expect(bridge.callsOf("list_library_skills")).toHaveLength(2);
});

import { cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import type { LibrarySkillView } from "../bridge/map";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";

let bridge: FakeBridge;

// The modules as a new window loads them: its first screen not yet drawn.
async function windowModules() {
  vi.resetModules();
  const [{ runSilentScan }, { listLibraryViews, useLibraryStore }, { useAccountLibrary }] = await Promise.all([
    import("../device/scan"),
    import("../state/libraryStore"),
    import("./Sidebar"),
  ]);
  return { runSilentScan, listLibraryViews, useLibraryStore, useAccountLibrary };
}

beforeEach(() => {
  bridge = installFakeBridge({
    get_skill_scan_state: () => ({ firstSeen: {}, lastScanPaths: [] }),
    save_skill_scan_state: () => null,
    scan_agents: () => ({ skills: [], agents: [], issues: [] }),
  });
});
afterEach(() => {
  cleanup();
  bridge.remove();
});

const listings = () => bridge.callsOf("list_library_skills").map((args) => (args as { refreshStatus: boolean }).refreshStatus);

it("sends the refreshing listing and the scan only once the library as stored was drawn", async () => {
  let answerStored!: (views: LibrarySkillView[]) => void;
  const stored = new Promise<LibrarySkillView[]>((resolve) => {
    answerStored = resolve;
  });
  bridge.on("list_library_skills", (args) =>
    (args as { refreshStatus: boolean }).refreshStatus ? [{ id: "refreshed" }] : stored,
  );
  const { runSilentScan, listLibraryViews, useLibraryStore, useAccountLibrary } = await windowModules();

  renderHook(() => useAccountLibrary(null));
  // A page's own calls at start wait too, and share the one listing.
  const pageListing = listLibraryViews(null);
  const scan = runSilentScan();
  expect(listings()).toEqual([false]);
  expect(bridge.callsOf("scan_agents")).toHaveLength(0);

  answerStored([{ id: "as stored" } as LibrarySkillView]);
  // Then the refreshing listing (the scan may list once more when it ends).
  await waitFor(() => expect(listings().slice(0, 2)).toEqual([false, true]));
  await scan;
  expect(bridge.callsOf("scan_agents")).toHaveLength(1);
  expect((await pageListing)?.map((view) => view.id)).toEqual(["refreshed"]);
  await waitFor(() => expect(useLibraryStore.getState().libraryViews.map((view) => view.id)).toEqual(["refreshed"]));
});

it("lets the start-up calls go when the stored listing fails", async () => {
  bridge.on("list_library_skills", (args) => {
    if ((args as { refreshStatus: boolean }).refreshStatus) return [];
    throw new Error("database is damaged");
  });
  const { runSilentScan, useAccountLibrary } = await windowModules();
  renderHook(() => useAccountLibrary(null));
  await runSilentScan();
  expect(bridge.callsOf("scan_agents")).toHaveLength(1);
  await waitFor(() => expect(listings().slice(listings().indexOf(false))).toContain(true));
});

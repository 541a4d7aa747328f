import { afterEach, describe, expect, it } from "vitest";

import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { emitEvent, invoke, invokeWithBody, listenEvent } from "./core";

// Whether `promise` settled once the tasks queued so far ran.
async function settles(promise: Promise<unknown>): Promise<boolean> {
  let settled = false;
  promise.then(
    () => (settled = true),
    () => (settled = true),
  );
  await new Promise((resolve) => setTimeout(resolve, 0));
  return settled;
}

describe("a page that was left", () => {
  let bridge: FakeBridge | undefined;
  afterEach(() => {
    // The page comes back (as from the page cache) for the tests after.
    window.dispatchEvent(new Event("pageshow"));
    bridge?.remove();
    bridge = undefined;
  });

  it("sends nothing through the window's next page's bridge, and its calls never settle", async () => {
    bridge = installFakeBridge({ get_skill_scan_state: () => ({ firstSeen: {}, lastScanPaths: [] }) });
    await expect(invoke("get_skill_scan_state")).resolves.toEqual({ firstSeen: {}, lastScanPaths: [] });

    // A reload: this page's scripts may still run (an answer that arrives
    // late), while the window already holds the next page's bridge.
    window.dispatchEvent(new Event("pagehide"));
    bridge.remove();
    bridge = installFakeBridge({ get_skill_scan_state: () => ({ firstSeen: {}, lastScanPaths: [] }) });
    const calls = [
      invoke("get_skill_scan_state"),
      invoke("list_library_skills", { refreshStatus: true, compact: true }),
      invokeWithBody("write_cloud_media_cache", { key: "k" } as never, new Uint8Array([1])),
      listenEvent("scan-sources-changed", () => undefined),
      emitEvent("settings-changed", {}),
    ];
    for (const call of calls) expect(await settles(call)).toBe(false);
    expect(bridge.calls).toEqual([]);
    expect(bridge.emitted).toEqual([]);

    // Back from the page cache, the page works again.
    window.dispatchEvent(new Event("pageshow"));
    await expect(invoke("get_skill_scan_state")).resolves.toEqual({ firstSeen: {}, lastScanPaths: [] });
  });
});

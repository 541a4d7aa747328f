import { afterEach, describe, expect, it, vi } from "vitest";

import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";

// The log reads its switch when the module loads: each case loads the
// bridge afresh after setting it.
async function freshInvoke(on: boolean) {
  vi.resetModules();
  if (on) localStorage.setItem("tarnix.e2e-hooks", "1");
  else localStorage.removeItem("tarnix.e2e-hooks");
  return (await import("./core")).invoke;
}

describe("the bridge call log for the end-to-end suite", () => {
  let bridge: FakeBridge | undefined;
  afterEach(() => {
    bridge?.remove();
    localStorage.clear();
    delete window.__tarnixBridgeCalls;
  });

  it("records each call with its arguments and how it settled, answers unchanged", async () => {
    bridge = installFakeBridge({
      open_local_path: () => null,
      read_skill_file: () => {
        throw "dir-missing: /gone";
      },
    });
    const invoke = await freshInvoke(true);
    await expect(invoke("open_local_path", { path: "/tmp/a" })).resolves.toBeNull();
    await expect(invoke("read_skill_file", { rootPath: "/gone", relativePath: "SKILL.md" })).rejects.toBe(
      "dir-missing: /gone",
    );
    const calls = window.__tarnixBridgeCalls ?? [];
    expect(calls.map(({ name, args, ok, error }) => ({ name, args, ok, error }))).toEqual([
      { name: "open_local_path", args: { path: "/tmp/a" }, ok: true, error: undefined },
      {
        name: "read_skill_file",
        args: { rootPath: "/gone", relativePath: "SKILL.md" },
        ok: false,
        error: "dir-missing: /gone",
      },
    ]);
    for (const call of calls) expect(call.settledAt).toBeGreaterThanOrEqual(call.startedAt);
  });

  it("never keeps a credential argument, at any depth", async () => {
    bridge = installFakeBridge({
      store_refresh_token: () => null,
      queue_token_revoke: () => null,
      sign_in: () => null,
    });
    const invoke = await freshInvoke(true);
    const call = invoke as (name: string, args: unknown) => Promise<unknown>;
    await call("store_refresh_token", { token: "rt-secret-1" });
    await call("queue_token_revoke", { token: "rt-secret-2", reason: "sign-out" });
    await call("sign_in", {
      email: "a@b.c",
      form: { password: "pw-secret-3", clientSecret: "cs-secret-4", apiKey: "ak-secret-5", accessToken: "at-secret-6" },
      headers: [{ Authorization: "Bearer at-secret-7" }],
    });
    const calls = window.__tarnixBridgeCalls ?? [];
    expect(calls.map((c) => c.args)).toEqual([
      { token: "<withheld>" },
      { token: "<withheld>", reason: "sign-out" },
      {
        email: "a@b.c",
        form: { password: "<withheld>", clientSecret: "<withheld>", apiKey: "<withheld>", accessToken: "<withheld>" },
        headers: [{ Authorization: "<withheld>" }],
      },
    ]);
    expect(JSON.stringify(window.__tarnixBridgeCalls)).not.toMatch(/-secret-/);
    // The backend still gets the arguments as they were.
    expect(bridge.calls.map((c) => c.args)[0]).toEqual({ token: "rt-secret-1" });
  });

  it("records nothing while the hooks are off", async () => {
    bridge = installFakeBridge({ open_local_path: () => null });
    const invoke = await freshInvoke(false);
    await invoke("open_local_path", { path: "/tmp/a" });
    expect(window.__tarnixBridgeCalls).toBeUndefined();
    expect(bridge.calls).toHaveLength(1);
  });
});

// The account store against the real dev cloud: what reaches storage, the
// start-up refresh from the token file, sign-in, sign-out, expiry, and an
// account change told by the other window. The backend's token file is a
// stand-in bridge answering the three token commands and the three of the
// revokes kept for the service.

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { installCloud } from "../cloud";
import { issuedTokens, openWindow, type TestWindow } from "../test/cloudWindow";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import {
  AUTH_CHANGED_EVENT,
  AUTH_STORAGE_KEY,
  accountDisplayName,
  completeSignIn,
  currentUserId,
  defaultUsername,
  hydrateSession,
  installSessionCallbacks,
  receiveAuthChange,
  signOut,
  useAuthStore,
  type Session,
} from "./authStore";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;
let file: TokenFile;
let win: TestWindow;
let emitted: [string, unknown][];
let uninstall: () => void;
let emails = 0;
const email = () => `account${++emails}@example.com`;

beforeAll(async () => {
  cloud = await startDevCloud();
});
afterAll(async () => {
  await cloud?.stop();
});

function installBridge(tokens: TokenFile) {
  emitted = [];
  let queued: string[] = [];
  window.__TARNIX__ = {
    cloudBaseUrls: [cloud.base],
    invoke: (name: string, args?: unknown) => {
      const a = (args ?? {}) as { token?: string };
      if (name === "load_refresh_token") return tokens.load();
      if (name === "store_refresh_token") return tokens.store(a.token!).then(() => null);
      if (name === "delete_refresh_token") return tokens.remove(a.token).then(() => null);
      if (name === "queue_token_revoke") queued = [...queued.filter((t) => t !== a.token), a.token!];
      if (name === "load_queued_revokes") return Promise.resolve([...queued]);
      if (name === "forget_queued_revoke") queued = queued.filter((t) => t !== a.token);
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(1),
    unlisten: () => undefined,
    emit: (event: string, payload?: unknown) => {
      emitted.push([event, payload]);
      return Promise.resolve();
    },
  };
}

// A new window start: its own transport on the shared token file, the store
// read from storage.
async function startWindow() {
  win = openWindow(cloud, file);
  installCloud({ transport: win.transport });
  uninstall = installSessionCallbacks();
  await useAuthStore.persist.rehydrate();
}

beforeEach(async () => {
  localStorage.clear();
  file = new TokenFile();
  installBridge(file);
  await startWindow();
});
afterEach(() => {
  uninstall();
  delete window.__TARNIX__;
});

async function codeSession(target: string): Promise<Session> {
  return (await cloud.signIn(target)) as unknown as Session;
}

const stored = () => localStorage.getItem(AUTH_STORAGE_KEY) ?? "";
const tokensIn = (text: string) => [...issuedTokens].filter((token) => text.includes(token));

describe("sign-in and storage", () => {
  it("keeps the user and the expiry in storage, the tokens only in memory and the file", async () => {
    const session = await codeSession(email());
    issuedTokens.add(session.accessToken);
    issuedTokens.add(session.refreshToken!);
    const done = await completeSignIn(session);
    expect(currentUserId()).toBe(session.user.id);
    expect(file.token).toBe(session.refreshToken);
    const text = stored();
    expect(JSON.parse(text)).toMatchObject({ version: 2, state: { session: { user: { id: session.user.id }, expiresAt: session.expiresAt } } });
    expect(tokensIn(text)).toEqual([]);
    expect(text).not.toMatch(/accessToken|refreshToken/);
    // The other window hears of the account, without a token.
    expect(emitted).toEqual([[AUTH_CHANGED_EVENT, { session: { user: done.user, expiresAt: session.expiresAt } }]]);
    // The next request is authorised.
    expect(await win.transport.apiRequest("/v1/workspaces")).toBeInstanceOf(Array);
  });

  it("gives a user without a name the default one, and signs in when that fails", async () => {
    const target = email();
    const session = await codeSession(target);
    expect(session.user.username ?? "").toBe("");
    const done = await completeSignIn(session);
    expect(done.user.username).toBe(target.split("@")[0]);

    const other = await codeSession(email());
    await cloud.fault({ method: "PATCH", path: "/v1/auth/me/username", status: 500, code: "INTERNAL_ERROR" });
    const done2 = await completeSignIn(other);
    await cloud.clearFaults();
    expect(currentUserId()).toBe(other.user.id);
    expect(done2.user.username ?? "").toBe("");
  });

  it("fails and stays signed out when the refresh token cannot be stored", async () => {
    const session = await codeSession(email());
    file.store = () => Promise.reject(new Error("disk full"));
    await expect(completeSignIn(session)).rejects.toThrow();
    expect(useAuthStore.getState().session).toBeNull();
    expect(win.transport.session.access()).toBeNull();
  });
});

describe("start-up", () => {
  it("a restart is signed in again from the token file, with a fresh access token", async () => {
    const session = await codeSession(email());
    await completeSignIn(session);
    uninstall();
    await startWindow();
    // Read back from storage: the account, no access token yet.
    expect(useAuthStore.getState().session?.user.id).toBe(session.user.id);
    expect(useAuthStore.getState().session?.accessToken).toBe("");
    await hydrateSession();
    const now = useAuthStore.getState().session!;
    expect(now.user.id).toBe(session.user.id);
    expect(now.accessToken).not.toBe("");
    expect(file.token).not.toBe(session.refreshToken);
    expect(now.refreshToken).toBe(file.token);
    expect(tokensIn(stored())).toEqual([]);
  });

  it.each([
    ["requests first, slow token file", "requests", 80],
    ["requests first, quick token file", "requests", 0],
    ["start-up refresh first, slow token file", "hydrate", 80],
    ["start-up refresh first, quick token file", "hydrate", 0],
  ])("a restart whose first requests meet 401 during the start-up refresh stays signed in (%s)", async (_name, first, delayMs) => {
    const session = await codeSession(email());
    await completeSignIn(session);
    uninstall();
    await startWindow();
    const load = file.load.bind(file);
    file.load = () => new Promise((resolve) => setTimeout(() => resolve(load()), delayMs));
    const requests = () => [0, 1, 2].map(() => win.transport.apiRequest("/v1/workspaces").catch((error: unknown) => error));
    const started = first === "requests" ? [...requests(), hydrateSession()] : [hydrateSession(), ...requests()];
    await Promise.all(started);
    expect(win.expired).not.toHaveBeenCalled();
    const now = useAuthStore.getState().session!;
    expect(now?.user.id).toBe(session.user.id);
    // The file holds the token the service takes now: a later start works.
    expect(file.token).toBe(now.refreshToken);
    expect(await win.transport.apiRequest("/v1/workspaces")).toBeInstanceOf(Array);
    const check = await cloud.call("POST", "/v1/auth/refresh", { refreshToken: file.token });
    expect(check.status).toBe(200);
  });

  it("a session stored by an earlier version keeps its user and loses its tokens", async () => {
    const session = await codeSession(email());
    localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify({ version: 1, state: { session } }));
    await useAuthStore.persist.rehydrate();
    const loaded = useAuthStore.getState().session!;
    expect(loaded.user.id).toBe(session.user.id);
    expect(loaded.accessToken).toBe("");
    expect("refreshToken" in loaded).toBe(false);
    expect(win.transport.session.access()).toBe("");
    expect(stored()).not.toContain(session.refreshToken);
    expect(stored()).not.toContain(session.accessToken);
  });

  it("a token file the service refuses signs out; an unreachable service keeps the account", async () => {
    const session = await codeSession(email());
    await completeSignIn(session);
    await cloud.call("POST", "/v1/auth/revoke", { refreshToken: session.refreshToken });
    uninstall();
    await startWindow();
    await hydrateSession();
    expect(useAuthStore.getState().session).toBeNull();
    expect(file.token).toBeNull();

    const next = await codeSession(email());
    await completeSignIn(next);
    uninstall();
    await startWindow();
    await cloud.fault({ preset: "slow", method: "POST", path: "/v1/auth/refresh", delayMs: 3_000 });
    win.config.requestTimeoutMs = 200;
    await hydrateSession();
    await cloud.clearFaults();
    expect(currentUserId()).toBe(next.user.id);
    expect(file.token).toBe(next.refreshToken);
  });

  it("no token file at start signs out", async () => {
    const session = await codeSession(email());
    await completeSignIn(session);
    file.token = null;
    uninstall();
    await startWindow();
    await hydrateSession();
    expect(useAuthStore.getState().session).toBeNull();
  });
});

describe("expiry and sign-out", () => {
  it("an expiry signs out without touching the token file", async () => {
    const session = await codeSession(email());
    await completeSignIn(session);
    // Another window wrote a newer token meanwhile.
    file.token = "written-by-the-other-window";
    win.transport.session.expireSession();
    expect(useAuthStore.getState().session).toBeNull();
    expect(file.token).toBe("written-by-the-other-window");
  });

  it("a sign-in the service no longer renews signs out and is told once; nothing is told while signed out", async () => {
    uninstall();
    const told = vi.fn();
    uninstall = installSessionCallbacks(told);
    await completeSignIn(await codeSession(email()));
    // Past the refresh token's lifetime on the service's clock.
    await cloud.advanceClock(31 * 24 * 3600);
    await win.transport.apiRequest("/v1/workspaces").catch(() => undefined);
    expect(useAuthStore.getState().session).toBeNull();
    expect(told).toHaveBeenCalledTimes(1);
    await win.transport.apiRequest("/v1/workspaces").catch(() => undefined);
    win.transport.session.expireSession();
    expect(told).toHaveBeenCalledTimes(1);
  });

  it("sign-out revokes the refresh token, removes the file and tells the other window", async () => {
    const session = await codeSession(email());
    await completeSignIn(session);
    const seq = await cloud.lastSeq();
    emitted.length = 0;
    signOut();
    expect(useAuthStore.getState().session).toBeNull();
    await vi.waitFor(async () => {
      const revokes = (await cloud.requests(seq)).filter((r) => r.path === "/v1/auth/revoke" && r.method === "POST");
      expect(revokes.map((r) => r.body)).toEqual([{ refreshToken: session.refreshToken }]);
    });
    expect(file.token).toBeNull();
    expect(emitted).toEqual([[AUTH_CHANGED_EVENT, { session: null }]]);
    expect((await cloud.call("POST", "/v1/auth/refresh", { refreshToken: session.refreshToken })).status).toBe(401);
  });

  it("signing out with no refresh token in memory sends no revoke", async () => {
    const session = await codeSession(email());
    await completeSignIn({ ...session, refreshToken: null });
    const seq = await cloud.lastSeq();
    signOut();
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect((await cloud.requests(seq)).filter((r) => r.path === "/v1/auth/revoke")).toEqual([]);
  });
});

describe("the other window", () => {
  it("takes another account or the sign-out, and keeps its own tokens for the same account", async () => {
    const session = await codeSession(email());
    await completeSignIn(session);
    const access = win.transport.session.access();
    receiveAuthChange({ session: { user: { ...session.user, username: "renamed" }, expiresAt: session.expiresAt } });
    expect(win.transport.session.access()).toBe(access);
    expect(useAuthStore.getState().session?.user.username).toBe("renamed");

    const other = await codeSession(email());
    receiveAuthChange({ session: { user: other.user, expiresAt: other.expiresAt } });
    expect(currentUserId()).toBe(other.user.id);
    expect(win.transport.session.access()).toBe("");

    receiveAuthChange({ session: null });
    expect(useAuthStore.getState().session).toBeNull();
    expect(win.transport.session.access()).toBeNull();
  });
});

describe("names", () => {
  const user = { id: "u", username: null, email: null, phone: null, githubLogin: null, avatarUrl: null };
  it.each([
    [{ githubLogin: "  octo  ", email: "a@b.c" }, "octo"],
    [{ email: " Jane.Doe@example.com " }, "Jane.Doe"],
    [{ phone: "+8613800138000" }, "用户8000"],
    [{ githubLogin: "x".repeat(40) }, "x".repeat(32)],
    [{}, ""],
  ])("default name of %j is %j", (fields, name) => {
    expect(defaultUsername({ ...user, ...fields })).toBe(name);
  });
  it("shows the normalised user name, else the default one", () => {
    expect(accountDisplayName({ ...user, username: "  Ann \n  Lee " })).toBe("Ann Lee");
    expect(accountDisplayName({ ...user, username: "   ", email: "kim@example.com" })).toBe("kim");
  });
});

// The session's tokens against the real dev cloud: one refresh for many
// requests, rotation, what ends a session and what does not, late refresh
// results, windows sharing one token file, failover, and where tokens travel.

import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { sanitizeFailureMessage } from "../bridge/sanitize";
import { translate } from "../i18n/translate";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { CloudError, isApiError } from "../errors/cloudErrors";
import { SESSION_CHANGED } from "./session";
import { issuedTokens, openWindow } from "../test/cloudWindow";

// Each test talks to a real service process.
vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;
let emails = 0;
const email = () => `user${++emails}@example.com`;
const ACCESS_TTL = 900;

beforeAll(async () => {
  cloud = await startDevCloud([0, 0]);
});
afterEach(async () => {
  await cloud.clearFaults();
});
afterAll(async () => {
  await cloud?.stop();
});

const refreshesSince = async (seq: number) =>
  (await cloud.requests(seq)).filter((r) => r.method === "POST" && r.path === "/v1/auth/refresh");

describe("token refresh", () => {
  it("two requests that meet an expired access token share one refresh, and the token rotates", async () => {
    const file = new TokenFile();
    const win = openWindow(cloud, file);
    const first = await win.signIn(email());
    await cloud.advanceClock(ACCESS_TTL + 1);
    const seq = await cloud.lastSeq();
    const [a, b] = await Promise.all([
      win.transport.apiRequest("/v1/workspaces"),
      win.transport.apiRequest("/v1/workspaces"),
    ]);
    expect(a).toEqual(b);
    expect(await refreshesSince(seq)).toHaveLength(1);
    expect(file.token).not.toBeNull();
    expect(file.token).not.toBe(first.refreshToken);
    expect(win.refreshed).toHaveLength(1);
    // The old refresh token is spent.
    expect((await cloud.call("POST", "/v1/auth/refresh", { refreshToken: first.refreshToken })).status).toBe(401);
    expect(win.expired).not.toHaveBeenCalled();
  });

  it("an expiry the client knows of refreshes once before the requests are sent", async () => {
    const file = new TokenFile();
    let now = Date.now();
    const win = openWindow(cloud, file, { now: () => now });
    const session = await win.signIn(email());
    now = Date.parse(session.expiresAt) + 1;
    await cloud.advanceClock(ACCESS_TTL + 1);
    const seq = await cloud.lastSeq();
    await Promise.all([1, 2, 3].map(() => win.transport.apiRequest("/v1/workspaces")));
    const sent = await cloud.requests(seq);
    expect(sent.filter((r) => r.path === "/v1/auth/refresh")).toHaveLength(1);
    // No request but the refresh itself went out with the expired token.
    const withOldToken = sent.filter((r) => r.headers.authorization === `Bearer ${session.accessToken}`);
    expect(withOldToken.map((r) => r.path)).toEqual(["/v1/auth/refresh"]);
  });

  it("with the service clock an hour behind, expiry is judged by the answers' own times: a burst sends no refresh first", async () => {
    const file = new TokenFile();
    // This machine's clock an hour ahead of the service's.
    const win = openWindow(cloud, file, { now: () => Date.now() + 3_600_000 });
    await win.signIn(email());
    await win.transport.apiRequest("/v1/workspaces");
    await win.transport.session.refreshSession();
    const seq = await cloud.lastSeq();
    await Promise.all([1, 2, 3].map(() => win.transport.apiRequest("/v1/workspaces")));
    expect((await cloud.requests(seq)).map((r) => r.path)).toEqual(["/v1/workspaces", "/v1/workspaces", "/v1/workspaces"]);
    // The expiry is still known, on the service's clock.
    const serviceNow = win.transport.serviceNow();
    expect(win.transport.session.accessExpired(serviceNow)).toBe(false);
    expect(win.transport.session.accessExpired(serviceNow + (ACCESS_TTL + 1) * 1000)).toBe(true);
  });

  it("a session read back at start refreshes before its first requests, so none is refused", async () => {
    const file = new TokenFile();
    const signed = await openWindow(cloud, file).signIn(email());
    // The next start: the account from storage, no access token, the refresh token in the file.
    const win = openWindow(cloud, file);
    win.transport.session.applySession({ accessToken: "", expiresAt: "", user: signed.user as never });
    const seq = await cloud.lastSeq();
    await Promise.all([1, 2, 3].map(() => win.transport.apiRequest("/v1/workspaces")));
    const sent = await cloud.requests(seq);
    expect(sent.map((r) => r.path)).toEqual(["/v1/auth/refresh", "/v1/workspaces", "/v1/workspaces", "/v1/workspaces"]);
    const token = win.refreshed[0]?.accessToken;
    expect(sent.slice(1).map((r) => r.headers.authorization)).toEqual([1, 2, 3].map(() => `Bearer ${token}`));
    expect(win.expired).not.toHaveBeenCalled();
  });

  it.each([
    ["the service is unreachable", "network", { portDown: true }],
    ["the refresh times out", "timeout", { delayMs: 3_000 }],
    ["the service answers 503", "http", { status: 503, code: "UNAVAILABLE", message: "维护中" }],
    ["the service answers 500", "http", { status: 500, code: "INTERNAL_ERROR" }],
  ])("when %s the session and its tokens stay, and only that request fails", async (_name, kind, fault) => {
    const file = new TokenFile();
    // One base URL: the second port, so that the first can carry the admin calls.
    let now = Date.now();
    const win = openWindow(cloud, file, { bases: [cloud.bases[1]], now: () => now, config: { requestTimeoutMs: 1_000 } });
    const session = await win.signIn(email());
    now = Date.parse(session.expiresAt) + 1;
    await cloud.advanceClock(ACCESS_TTL + 1);
    if ("portDown" in fault) await cloud.fault({ portDown: cloud.ports[1] });
    else await cloud.fault({ method: "POST", path: "/v1/auth/refresh", ...fault });
    const failure = await win.transport.apiRequest("/v1/workspaces").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CloudError);
    expect((failure as CloudError).kind).toBe(kind);
    if (kind === "network") {
      expect(sanitizeFailureMessage(failure, "fallback")).toBe(translate("zh-CN", "errors.network"));
      expect((failure as Error).message).toBe(translate("zh-CN", "errors.network"));
    }
    expect(win.expired).not.toHaveBeenCalled();
    expect(file.token).toBe(session.refreshToken);
    expect(win.transport.session.access()).toBe(session.accessToken);
    // Once the service is back the same session refreshes and goes on.
    await cloud.clearFaults();
    await expect(win.transport.apiRequest("/v1/workspaces")).resolves.toBeInstanceOf(Array);
    expect(win.refreshed).toHaveLength(1);
  });

  it.each([400, 401, 403])("a refresh refused with %i ends the session and removes the token that failed", async (status) => {
    const file = new TokenFile();
    const win = openWindow(cloud, file);
    await win.signIn(email());
    await cloud.advanceClock(ACCESS_TTL + 1);
    await cloud.fault({ method: "POST", path: "/v1/auth/refresh", status, code: "INVALID_REFRESH_TOKEN" });
    const failure = await win.transport.apiRequest("/v1/workspaces").catch((e: unknown) => e);
    // The caller gets the first 401.
    expect(isApiError(failure) && failure.status).toBe(401);
    expect(win.expired).toHaveBeenCalledTimes(1);
    expect(file.token).toBeNull();
    expect(win.transport.session.access()).toBeNull();
  });

  it("a refresh that completes after sign-out is dropped and stores nothing", async () => {
    const file = new TokenFile();
    const win = openWindow(cloud, file);
    await win.signIn(email());
    await cloud.advanceClock(ACCESS_TTL + 1);
    await cloud.fault({ method: "POST", path: "/v1/auth/refresh", delayMs: 1_500 });
    const seq = await cloud.lastSeq();
    const pending = win.transport.apiRequest("/v1/workspaces").catch((e: unknown) => e);
    // Sign out once the refresh has reached the service.
    await expect.poll(async () => (await refreshesSince(seq)).length, { interval: 50, timeout: 10_000 }).toBe(1);
    win.transport.session.applySession(null);
    await file.remove();
    const failure = await pending;
    expect(failure).toBeInstanceOf(CloudError);
    expect((failure as CloudError).message).toBe(SESSION_CHANGED);
    expect(win.transport.session.access()).toBeNull();
    expect(file.token).toBeNull();
    expect(win.refreshed).toEqual([]);
    expect(win.expired).not.toHaveBeenCalled();
  });

  it("a window whose token another window rotated reloads the stored token and stays signed in", async () => {
    const file = new TokenFile();
    const main = openWindow(cloud, file);
    const quick = openWindow(cloud, file);
    const session = await main.signIn(email());
    // The quick-import window starts with the same session and the token it read.
    quick.transport.session.applySession({ ...session });
    await cloud.advanceClock(ACCESS_TTL + 1);
    await main.transport.apiRequest("/v1/workspaces");
    const rotated = file.token;
    expect(rotated).not.toBe(session.refreshToken);
    // The quick-import window's refresh token is now spent.
    await expect(quick.transport.apiRequest("/v1/workspaces")).resolves.toBeInstanceOf(Array);
    expect(quick.expired).not.toHaveBeenCalled();
    expect(quick.refreshed).toHaveLength(1);
    expect(file.token).toBe(quick.refreshed[0].refreshToken);
    expect(file.token).not.toBe(rotated);
  });

  it("a token refused again after the reload ends the session but leaves a newer stored token", async () => {
    const file = new TokenFile();
    const win = openWindow(cloud, file);
    await win.signIn(email());
    await cloud.advanceClock(ACCESS_TTL + 1);
    await cloud.fault({ method: "POST", path: "/v1/auth/refresh", status: 401, code: "INVALID_REFRESH_TOKEN", times: 2 });
    // Another window stores one token before the reload and another just
    // before this window gives up.
    const load = file.load.bind(file);
    file.load = async () => {
      file.token = "stored-by-the-other-window";
      return load();
    };
    const remove = file.remove.bind(file);
    file.remove = async (onlyIf?: string) => {
      file.token = "stored-again-by-the-other-window";
      return remove(onlyIf);
    };
    await win.transport.apiRequest("/v1/workspaces").catch(() => undefined);
    expect(win.expired).toHaveBeenCalledTimes(1);
    expect(file.token).toBe("stored-again-by-the-other-window");
  });
});

describe("base URLs", () => {
  it("with the first base URL down requests reach the second, which is tried first from then on", async () => {
    const file = new TokenFile();
    const win = openWindow(cloud, file, { bases: [cloud.bases[1], cloud.bases[0]] });
    await win.signIn(email());
    await cloud.fault({ portDown: cloud.ports[1] });
    const seq = await cloud.lastSeq();
    await expect(win.transport.apiRequest("/v1/workspaces")).resolves.toBeInstanceOf(Array);
    expect(win.transport.client.preferredIndex).toBe(1);
    await cloud.clearFaults();
    await win.transport.apiRequest("/v1/workspaces");
    const ports = (await cloud.requests(seq)).map((r) => r.port);
    expect(ports).toEqual([cloud.ports[0], cloud.ports[0]]);
  });
});

describe("where tokens travel", () => {
  it("no recorded request carries a token outside its Authorization header and the refresh and revoke bodies", async () => {
    const file = new TokenFile();
    const win = openWindow(cloud, file);
    const session = await win.signIn(email());
    await win.transport.apiRequest("/v1/auth/revoke", {
      method: "POST",
      body: JSON.stringify({ refreshToken: session.refreshToken }),
    }, { autoRefresh: false });
    const requests = await cloud.requests();
    expect(requests.length).toBeGreaterThan(20);
    expect(issuedTokens.size).toBeGreaterThan(10);
    const leaks: string[] = [];
    for (const request of requests) {
      const { authorization, ...otherHeaders } = request.headers;
      const allowedBody =
        request.method === "POST" && (request.path === "/v1/auth/refresh" || request.path === "/v1/auth/revoke")
          ? JSON.stringify({ ...(request.body as object), refreshToken: undefined })
          : JSON.stringify(request.body ?? null);
      const places = { path: request.path, headers: JSON.stringify(otherHeaders), body: allowedBody };
      for (const token of issuedTokens) {
        for (const [place, text] of Object.entries(places)) {
          if (text.includes(token)) leaks.push(`${request.method} ${request.path}: ${place}`);
        }
        if (authorization !== undefined && authorization !== `Bearer ${token}` && authorization.includes(token)) {
          leaks.push(`${request.method} ${request.path}: authorization`);
        }
      }
    }
    expect(leaks).toEqual([]);
    // Nothing of the session in the page's storage either.
    const stored = Object.keys(localStorage).map((key) => localStorage.getItem(key) ?? "");
    for (const token of issuedTokens) expect(stored.some((value) => value.includes(token))).toBe(false);
  });
});

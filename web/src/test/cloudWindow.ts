// A window's cloud client for the tests: a transport on the dev cloud with
// its own session, sharing a token file with the other test windows.

import { vi } from "vitest";

import type { DevCloud, SignedIn, TokenFile } from "./devCloud";
import { decodeAuthSession } from "../cloud/records";
import { RUNTIME_CONFIG_DEFAULTS, type RuntimeConfig } from "../cloud/runtimeConfig";
import type { AuthSession } from "../cloud/session";
import { CloudTransport } from "../cloud/transport";

export interface TestWindow {
  transport: CloudTransport;
  expired: ReturnType<typeof vi.fn>;
  refreshed: AuthSession[];
  config: RuntimeConfig;
  signIn(email: string): Promise<SignedIn>;
}

// Every token the service handed out in this test file.
export const issuedTokens = new Set<string>();

export function openWindow(
  cloud: DevCloud,
  file: TokenFile,
  options: { bases?: string[]; now?: () => number; config?: Partial<RuntimeConfig> } = {},
): TestWindow {
  // A loaded test machine answers slower than a user's: tries get 20 s
  // unless a test sets its own time-out.
  const config: RuntimeConfig = { ...RUNTIME_CONFIG_DEFAULTS, requestTimeoutMs: 20_000, ...options.config };
  const transport = new CloudTransport({
    baseUrls: options.bases ?? [cloud.base],
    runtimeConfig: () => config,
    tokenStore: () => file,
    mirror: () => null,
    decodeSession: decodeAuthSession,
    now: options.now,
  });
  const expired = vi.fn();
  const refreshed: AuthSession[] = [];
  transport.session.onSessionExpired(expired);
  transport.session.onSessionRefreshed((session) => {
    refreshed.push(session);
    issuedTokens.add(session.accessToken);
    if (session.refreshToken) issuedTokens.add(session.refreshToken);
  });
  return {
    transport,
    expired,
    refreshed,
    config,
    async signIn(email) {
      const session = await cloud.signIn(email);
      issuedTokens.add(session.accessToken);
      issuedTokens.add(session.refreshToken);
      await file.store(session.refreshToken);
      transport.session.applySession(session);
      return session;
    },
  };
}

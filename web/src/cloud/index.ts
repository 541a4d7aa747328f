// The cloud client of this window: one transport, one runtime configuration,
// built on first use from the base URLs the shell allows (or the production
// address outside the desktop app).

import { CLOUD_API_BASE_URL } from "../config/app";
import { isDesktop } from "../bridge/core";
import { backendFetch, type AnswerReadLimits, type CloudFetch } from "./backendFetch";
import { baseUrlList } from "./client";
import { desktopLogMirror, desktopTokenStore, shellCloudBaseUrls } from "./platform";
import { decodeAuthSession } from "./records";
import { RUNTIME_CONFIG_ANSWER_LIMITS, RuntimeConfigStore, type RuntimeConfig } from "./runtimeConfig";
import type { AuthSession } from "./session";
import { CloudTransport, type RequestOptions, type StatusAnswer } from "./transport";

// Extra base URLs tried after the primary ones (none by default).
const ADDITIONAL_BASE_URLS: string[] = [];

export function primaryBaseUrls(): string[] {
  return baseUrlList([shellCloudBaseUrls()?.join(",") ?? CLOUD_API_BASE_URL]);
}

let runtimeConfigStore: RuntimeConfigStore | null = null;
let transport: CloudTransport | null = null;

// In the desktop app the backend sends the cloud requests and reads their
// answers within their limits; elsewhere the page's own fetch does.
function cloudFetch(limits: () => AnswerReadLimits): CloudFetch {
  return isDesktop() ? backendFetch(limits) : globalThis.fetch.bind(globalThis);
}

export function runtimeConfigStoreOf(): RuntimeConfigStore {
  runtimeConfigStore ??= new RuntimeConfigStore({
    baseUrls: primaryBaseUrls,
    fetch: () => cloudFetch(() => RUNTIME_CONFIG_ANSWER_LIMITS),
  });
  return runtimeConfigStore;
}

// The limits of an API answer in the runtime configuration.
function apiAnswerLimits(): AnswerReadLimits {
  const config = getRuntimeConfig();
  return {
    maxBytes: config.maxJsonAnswerBytes,
    headTimeoutMs: config.requestTimeoutMs,
    stallMs: config.answerStallTimeoutMs,
    totalMs: config.answerTotalTimeoutMs,
  };
}

export function getRuntimeConfig(): RuntimeConfig {
  return runtimeConfigStoreOf().get();
}

export function refreshRuntimeConfig(): Promise<boolean> {
  return runtimeConfigStoreOf().refresh();
}

export function cloud(): CloudTransport {
  transport ??= new CloudTransport({
    baseUrls: baseUrlList([...primaryBaseUrls(), ...ADDITIONAL_BASE_URLS]),
    runtimeConfig: getRuntimeConfig,
    tokenStore: () => desktopTokenStore,
    mirror: desktopLogMirror,
    decodeSession: decodeAuthSession,
    fetch: () => cloudFetch(apiAnswerLimits),
    fetchHoldsTimeout: isDesktop(),
  });
  return transport;
}

// Puts this window's cloud client in place (tests build their own).
export function installCloud(next: { transport?: CloudTransport | null; runtimeConfig?: RuntimeConfigStore | null }): void {
  if (next.transport !== undefined) transport = next.transport;
  if (next.runtimeConfig !== undefined) runtimeConfigStore = next.runtimeConfig;
}

export function apiFetch(path: string, init?: RequestInit, options?: RequestOptions): Promise<Response> {
  return cloud().apiFetch(path, init, options);
}

export function apiRequest(path: string, init?: RequestInit, options?: RequestOptions): Promise<unknown> {
  return cloud().apiRequest(path, init, options);
}

export function apiRequestWithStatus(path: string, init?: RequestInit, options?: RequestOptions): Promise<StatusAnswer> {
  return cloud().apiRequestWithStatus(path, init, options);
}

// Session operations for the account code.
export const applySession = (session: AuthSession | null) => cloud().session.applySession(session);
export const setAccessToken = (token: string | null, expiresAt?: string | null) =>
  cloud().session.setAccessToken(token, expiresAt);
export const setRefreshToken = (token: string | null) => cloud().session.setRefreshToken(token);
export const getRefreshToken = () => cloud().session.getRefreshToken();
export const refreshSession = () => cloud().session.refreshSession();
export const expireSession = () => cloud().session.expireSession();
export const onSessionRefreshed = (callback: ((session: AuthSession) => unknown) | null) =>
  cloud().session.onSessionRefreshed(callback);
export const onSessionExpired = (callback: (() => void) | null) => cloud().session.onSessionExpired(callback);
export const persistRefreshToken = (token: string | null) =>
  token === null ? desktopTokenStore.remove() : desktopTokenStore.store(token);
export const loadPersistedRefreshToken = () => desktopTokenStore.load();

export { ApiError, CloudError, isApiError, isCloudError, isUnreachable, type CloudErrorKind } from "../errors/cloudErrors";
export { baseUrlList } from "./client";
export type { AuthSession } from "./session";
export type { RuntimeConfig } from "./runtimeConfig";
export { configureCloudContext } from "./context";

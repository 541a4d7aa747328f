// Accounts: sign-in by code and by GitHub's device flow, revoke, profile.

import { nothing, number, optional, record, string, type Decoder } from "../decode";
import { decodeAuthSession, decodeAuthUser, type AuthUser } from "../records";
import type { AuthSession } from "../session";
import { cloud } from "../index";
import { download, send, seg } from "./common";

export type Channel = "phone" | "email";

export interface VerificationCodeAnswer {
  retryAfterSeconds: number;
  developmentCode?: string;
}

const decodeCodeAnswer: Decoder<VerificationCodeAnswer> = record<VerificationCodeAnswer>({
  retryAfterSeconds: number,
  developmentCode: optional(string),
});

export function requestVerificationCode(channel: Channel, target: string): Promise<VerificationCodeAnswer> {
  return send(decodeCodeAnswer, "POST", "/v1/auth/verification-code", { channel, target });
}

export function createVerificationSession(channel: Channel, target: string, code: string): Promise<AuthSession> {
  return send(decodeAuthSession, "POST", "/v1/auth/verification-session", { channel, target, code });
}

export interface GithubDeviceFlow {
  deviceCode: string;
  userCode: string;
  verificationUri: string;
  interval: number;
  expiresIn: number;
}

const decodeDeviceFlow: Decoder<GithubDeviceFlow> = record<GithubDeviceFlow>({
  deviceCode: string,
  userCode: string,
  verificationUri: string,
  interval: number,
  expiresIn: number,
});

export function startGithubDeviceFlow(): Promise<GithubDeviceFlow> {
  return send(decodeDeviceFlow, "POST", "/v1/auth/github/device");
}

export interface GithubDevicePoll {
  status: string;
  session?: AuthSession;
  retryAfterSeconds?: number;
}

const decodeDevicePoll: Decoder<GithubDevicePoll> = record<GithubDevicePoll>({
  status: string,
  session: optional(decodeAuthSession),
  retryAfterSeconds: optional(number),
});

export function pollGithubDeviceSession(deviceCode: string): Promise<GithubDevicePoll> {
  return send(decodeDevicePoll, "POST", "/v1/auth/github/device/session", { deviceCode });
}

// Sent at sign-out; the caller ignores its answer and failure.
export function revokeRefreshToken(refreshToken: string): Promise<void> {
  return send(nothing, "POST", "/v1/auth/revoke", { refreshToken }, { autoRefresh: false });
}

export function updateAvatar(avatarUrl: string): Promise<AuthUser> {
  return send(decodeAuthUser, "PATCH", "/v1/auth/me/avatar", { avatarUrl });
}

export function updateUsername(username: string): Promise<AuthUser> {
  return send(decodeAuthUser, "PATCH", "/v1/auth/me/username", { username });
}

export function fetchUserAvatar(userId: string): Promise<Blob> {
  return download(`/v1/users/${seg(userId)}/avatar`, "头像加载失败");
}

// The API path of a picture address on one of the service's own origins
// ("https://api.…/v1/users/u1/avatar" -> "/v1/users/u1/avatar"); null for
// an address anywhere else, which no picture is ever fetched from.
export function servicePicturePath(address: string): string | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  const origins = new Set(cloud().client.baseUrls.map((base) => new URL(base).origin));
  if (!origins.has(url.origin) || !url.pathname.startsWith("/v1/") || url.username || url.password) return null;
  return url.pathname + url.search;
}

// A picture at an address on the service's own origins, fetched in the
// pictures' lane; any other address is refused without a request.
export function fetchServicePicture(address: string): Promise<Blob> {
  const path = servicePicturePath(address);
  if (path === null) return Promise.reject(new Error("picture outside the service"));
  return download(path, "头像加载失败");
}

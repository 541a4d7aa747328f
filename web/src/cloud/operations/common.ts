// What the operation files share: JSON bodies, path segments, the time-out
// classes and the raw downloads.

import { BUILT_IN_VERSION } from "../../config/app";
import { cloud, getRuntimeConfig } from "../index";
import { isObject, type Decoder } from "../decode";
import { ApiError } from "../../errors/cloudErrors";
import type { CloudRequestInit } from "../backendFetch";
import type { RequestOptions } from "../transport";

export const CLIENT_VERSION = BUILT_IN_VERSION;

// A path segment as given by the caller, kept inside its segment.
export const seg = (value: string) => encodeURIComponent(value);

// A JSON body without the fields left undefined.
export function jsonBody(fields: Record<string, unknown>): string {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(fields)) if (value !== undefined) out[key] = value;
  return JSON.stringify(out);
}

export const slow = (): RequestOptions => ({ timeoutMs: getRuntimeConfig().slowRequestTimeoutMs });
export const publishTimeout = (): RequestOptions => ({ timeoutMs: getRuntimeConfig().publishRequestTimeoutMs });

export function get<T>(decode: Decoder<T>, path: string, options?: RequestOptions, init: RequestInit = {}): Promise<T> {
  return cloud().request(decode, path, { ...init, method: "GET" }, options);
}

export function send<T>(
  decode: Decoder<T>,
  method: "POST" | "PATCH" | "PUT" | "DELETE",
  path: string,
  fields?: Record<string, unknown>,
  options?: RequestOptions,
  init: RequestInit = {},
): Promise<T> {
  return cloud().request(decode, path, { ...init, method, ...(fields !== undefined && { body: jsonBody(fields) }) }, options);
}

// A binary download: the bytes on 2xx; otherwise an ApiError with the
// body's message (unless `bodyMessage` is off), else `failure` followed by
// " (" + status + ")".
export async function download(path: string, failure: string, init: RequestInit = {}, bodyMessage = true): Promise<Blob> {
  const response = await downloadResponse(path, failure, init, bodyMessage);
  return response.blob();
}

// download() with the bytes read straight from the response: a Blob the
// engine keeps aside would be read back through another process.
export async function downloadBytes(path: string, failure: string, init: RequestInit = {}): Promise<Uint8Array> {
  const response = await downloadResponse(path, failure, init, true);
  return new Uint8Array(await response.arrayBuffer());
}

async function downloadResponse(path: string, failure: string, init: RequestInit, bodyMessage: boolean): Promise<Response> {
  // Downloads wait in the pictures' lane, never ahead of API calls.
  const get: CloudRequestInit = { ...init, method: "GET", lane: "picture" };
  const response = await cloud().apiFetch(path, get);
  if (response.status >= 200 && response.status <= 299) return response;
  const body = await cloud().readErrorBody(response, init.signal);
  const message = bodyMessage && isObject(body) && typeof body.message === "string" ? body.message : `${failure} (${response.status})`;
  const code = isObject(body) && typeof body.code === "string" ? body.code : undefined;
  throw new ApiError(message, { status: response.status, code, requestId: cloud().recordOf(response)?.requestId ?? "" });
}

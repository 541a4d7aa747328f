// The service's phase and its system assets.

import { list, nullable, oneOf, record, string, type Decoder } from "../decode";
import { download, get } from "./common";

export interface SystemPhase {
  phase: "beta" | "ga";
  betaEndsAt: string | null;
}

const decodePhase: Decoder<SystemPhase> = record<SystemPhase>({ phase: oneOf("beta", "ga"), betaEndsAt: nullable(string) });

export function getSystemPhase(timeoutMs = 10_000): Promise<SystemPhase> {
  return get(decodePhase, "/v1/system/phase", { timeoutMs });
}

export interface SystemAsset {
  id: string;
  key: string;
  blobRef: string | null;
}

const decodeAsset: Decoder<SystemAsset> = record<SystemAsset>({ id: string, key: string, blobRef: nullable(string) });

export function listSystemAssets(type: string): Promise<SystemAsset[]> {
  return get(list(decodeAsset), `/v1/system-assets?type=${encodeURIComponent(type)}`);
}

export function fetchSystemAsset(assetId: string): Promise<Blob> {
  return download(`/v1/system-assets/${encodeURIComponent(assetId)}/content`, "系统资源加载失败", {}, false);
}

// Telemetry batches, error reports and screenshot recognition.

import { nothing, object, record, string, type Decoder } from "../decode";
import { cloud } from "../index";
import { redactOutgoing } from "../platform";
import { CLIENT_VERSION, send } from "./common";

// Both leave the machine as the backend's detector leaves them.
export async function postTelemetry(path: "/v1/telemetry/error-prompts" | "/v1/telemetry/feature-usage", events: unknown[]): Promise<void> {
  const safe = await redactOutgoing(events);
  return send(nothing, "POST", path, { events: safe }, { autoRefresh: false }, { headers: { "x-client-version": CLIENT_VERSION } });
}

export async function postClientErrorReport(report: Record<string, unknown>): Promise<string> {
  const safe = await redactOutgoing(report);
  const answer = await send(record<{ reportId: string }>({ reportId: string }), "POST", "/v1/client-error-reports", safe, {
    autoRefresh: false,
  });
  return answer.reportId;
}

export interface RecognitionImage {
  data: Blob;
  name?: string;
}

// Multipart: one "images" field per picture; the form sets its own type.
export async function recognizeScreenshots(images: RecognitionImage[], signal?: AbortSignal): Promise<Record<string, unknown>> {
  const form = new FormData();
  for (const image of images) form.append("images", image.data, image.name ?? "screenshot.webp");
  const body = await cloud().apiRequest("/v1/skill-import/recognize", { method: "POST", body: form, signal }, { timeoutMs: 60_000 });
  return (object as Decoder<Record<string, unknown>>)(body, "");
}

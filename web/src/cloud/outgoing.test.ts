// What the page sends out of the machine, through the real backend's
// redact_outgoing (build/ipc-call) to the real dev cloud: error reports and
// telemetry batches whose texts hold secrets of many shapes reach the
// service without them, with their ids, codes and versions intact.

import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { BUILT_IN_VERSION } from "../config/app";
import { BackendProcess, homeEnv } from "../test/backendProcess";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { configureCloudContext } from "./context";
import { submitErrorReport } from "./errorReports";
import { installCloud } from "./index";
import { postTelemetry } from "./operations/reports";
import { openWindow, type TestWindow } from "../test/cloudWindow";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

let cloud: DevCloud;
let backend: BackendProcess;
let home: string;
let win: TestWindow;

beforeAll(async () => {
  cloud = await startDevCloud();
  home = mkdtempSync(path.join(os.tmpdir(), "outgoing-"));
  backend = new BackendProcess(home, homeEnv(home));
  backend.start();
});
afterAll(async () => {
  installCloud({ transport: null });
  await backend?.stop();
  await cloud?.stop();
  rmSync(home, { recursive: true, force: true });
});
beforeEach(() => {
  backend.install();
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  configureCloudContext({ deviceId: () => "3f2b8c1e-9d4a-4e6b-8c7d-2a1b3c4d5e6f" });
});

// Texts an error's message, context or the user's note may carry, each with
// what must not reach the service.
const samples = (): [string, string][] => [
  ["GET https://api.example.com/v1/items?token=QueryTok3nValue1 failed", "QueryTok3nValue1"],
  ["Authorization: Basic dXNlcjpIdW50ZXIyeEE=", "dXNlcjpIdW50ZXIyeEE"],
  [`push refused for ghp_${"Ab1Cd2Ef3Gh4Ij5Kl6Mn7Op8Qr9St0Uv1Wx2"}`, "Ab1Cd2Ef3Gh4Ij5Kl6Mn7Op8Qr9St0Uv1Wx2"],
  ["key sk-proj-Ab12Cd34Ef56Gh78Ij90Kl12 rejected", "Ab12Cd34Ef56Gh78Ij90Kl12"],
  ["clone https://bob:Hunter2xPw@git.example.com/r.git", "Hunter2xPw"],
  ["mail sent to alice.b@example.co.uk", "alice.b@example.co.uk"],
  ["Cookie: session=Sess10nValue99; theme=dark", "Sess10nValue99"],
  [`cannot read ${path.join(home ?? "", ".ssh/id_rsa")}`, home ?? ""],
  ["open /root/.aws/credentials failed", "/root/.aws"],
  ["AWS key AKIAIOSFODNN7EXAMPLE expired", "AKIAIOSFODNN7EXAMPLE"],
  ["grant client_secret=Cl1entSecretValue", "Cl1entSecretValue"],
  ["password: Hunter2xQq", "Hunter2xQq"],
  ["Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJl", "eyJzdWIiOiIxMjM0In0"],
];

describe("what leaves the machine", () => {
  it("an error report carries no secret of its texts and keeps its ids", async () => {
    for (const [text, needle] of samples()) {
      const event = win.transport.clientEventLog.record(new Error("x"), {
        code: "skillDirUnreadable",
        requestId: "7c9e6679-7425-40de-944b-e07fc1f90ae7",
        message: text,
        context: { detail: text },
      });
      const seq = await cloud.lastSeq();
      expect(await submitErrorReport(event.eventId, `note: ${text}`)).toBe("sent");
      const posted = (await cloud.requests(seq)).filter((r) => r.path === "/v1/client-error-reports");
      expect(posted).toHaveLength(1);
      const body = JSON.stringify(posted[0].body);
      expect(body, text).not.toContain(needle);
      for (const kept of [event.eventId, "7c9e6679-7425-40de-944b-e07fc1f90ae7", "skillDirUnreadable", BUILT_IN_VERSION, "3f2b8c1e-9d4a-4e6b-8c7d-2a1b3c4d5e6f"])
        expect(body, text).toContain(kept);
    }
  });

  it("a telemetry batch carries no secret the service or a failure handed it", async () => {
    const seq = await cloud.lastSeq();
    await postTelemetry(
      "/v1/telemetry/error-prompts",
      samples().map(([text], i) => ({
        event_id: `e-${i}`,
        occurred_at: "2026-12-17T06:00:00.000Z",
        flow: "device-upload",
        code: "network",
        server_code: text,
        fingerprint: text,
        occurrences: 1,
      })),
    );
    const posted = (await cloud.requests(seq)).filter((r) => r.path === "/v1/telemetry/error-prompts");
    expect(posted).toHaveLength(1);
    const body = JSON.stringify(posted[0].body);
    for (const [text, needle] of samples()) expect(body, text).not.toContain(needle);
    for (const kept of ["e-0", "2026-12-17T06:00:00.000Z", "device-upload"]) expect(body).toContain(kept);
  });

  it("the diagnostics summary names the version and the last request", async () => {
    win.transport.clientEventLog.record(new Error("x"), { code: "INTERNAL_ERROR", requestId: "7c9e6679-7425-40de-944b-e07fc1f90ae7" });
    const summary = await win.transport.clientEventLog.diagnosticsSummary();
    expect(summary).toContain(`v${BUILT_IN_VERSION}`);
    expect(summary).toContain("last error: INTERNAL_ERROR @ ");
    expect(summary).toContain("requestId: 7c9e6679-7425-40de-944b-e07fc1f90ae7");
  });

  it("nothing is sent when the backend cannot redact it", async () => {
    window.__TARNIX__ = { ...backend.bridge(), invoke: () => Promise.reject(new Error("backend gone")) };
    const event = win.transport.clientEventLog.record(new Error("x"), { message: "password: Hunter2xQq" });
    const seq = await cloud.lastSeq();
    await expect(submitErrorReport(event.eventId, "")).rejects.toBeTruthy();
    expect((await cloud.requests(seq)).filter((r) => r.path === "/v1/client-error-reports")).toHaveLength(0);
  });
});

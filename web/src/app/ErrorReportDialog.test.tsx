// The error toast and its report dialog against the real dev cloud: which
// failures offer a report, what the report carries, and how the dialog
// behaves when the send fails, is repeated or the event is gone; what the
// dialog shows and sends of a message, through the real backend.

import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";

import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { configureCloudContext, installCloud } from "../cloud";
import { useErrorReportStore } from "../cloud/errorReports";
import { errorPromptOptionsOf } from "../cloud/telemetry";
import { openWindow, type TestWindow } from "../test/cloudWindow";
import { SettingsLocale } from "../settings/SettingsLocale";
import { BackendProcess, homeEnv } from "../test/backendProcess";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { startDevCloud, TokenFile, type DevCloud } from "../test/devCloud";
import { setErrorPromptReporter, ToastProvider, type ToastTelemetry } from "../ui/Toast";
import { useErrorToast } from "../ui/useErrorToast";
import { ErrorReportDialog } from "./ErrorReportDialog";

vi.setConfig({ testTimeout: 30_000, hookTimeout: 30_000 });

const FAILING_PATH = "/v1/client/runtime-config";
const REPORTS = "/v1/client-error-reports";

let cloud: DevCloud;
let win: TestWindow;
let bridge: FakeBridge;
let prompts: (ToastTelemetry | undefined)[];

beforeAll(async () => {
  cloud = await startDevCloud();
});
afterAll(async () => {
  installCloud({ transport: null });
  await cloud?.stop();
});
beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge({ record_client_event: () => null, record_http_event: () => null });
  win = openWindow(cloud, new TokenFile());
  installCloud({ transport: win.transport });
  configureCloudContext({ deviceId: () => "device-under-test" });
  prompts = [];
  setErrorPromptReporter((_message, telemetry) => prompts.push(telemetry));
  useErrorReportStore.getState().close();
});
afterEach(async () => {
  cleanup();
  setErrorPromptReporter(null);
  bridge.remove();
  await cloud.clearFaults();
});

let show: ReturnType<typeof useErrorToast> | null = null;
function Harness() {
  show = useErrorToast();
  return null;
}

function renderWindow({ withDialog = true } = {}) {
  render(
    <SettingsLocale>
      <ToastProvider>
        <Harness />
        {withDialog && <ErrorReportDialog />}
      </ToastProvider>
    </SettingsLocale>,
  );
}

// `n` requests the service answers 500; the last failure.
async function failRequests(n: number): Promise<unknown> {
  await cloud.fault({ method: "GET", path: FAILING_PATH, status: 500, code: "INTERNAL_ERROR", message: "服务器内部错误", times: n });
  let last: unknown;
  for (let i = 0; i < n; i++) last = await win.transport.apiRequest(FAILING_PATH).catch((error: unknown) => error);
  return last;
}

const reportButton = () => screen.queryByRole("button", { name: "反馈此问题" });
const dialog = () => screen.getByRole("dialog", { name: "反馈错误" });

describe("error toast", () => {
  it.each([
    ["a 4xx answer (the user's)", 404, true],
    ["a network failure", null, true],
    ["a server failure where no dialog is hosted", 500, false],
  ])("%s shows a plain toast without the report action", async (_name, status, withDialog) => {
    renderWindow({ withDialog });
    // A network failure: the service cuts the connection without an answer.
    await cloud.fault(status === null ? { method: "GET", path: FAILING_PATH, drop: true, always: true } : { method: "GET", path: FAILING_PATH, status, code: "X" });
    const failure = await win.transport.apiRequest(FAILING_PATH).catch((error: unknown) => error);
    act(() => void show!(failure, "操作失败", { flow: "test" }));
    expect(await screen.findByRole("alert")).toBeTruthy();
    expect(reportButton()).toBeNull();
  });
});

describe("error report dialog", () => {
  it("a server failure is reported once with its event, the five newest failed requests and the note", async () => {
    renderWindow();
    const failure = await failRequests(7);
    let message = "";
    act(() => {
      message = show!(failure, "操作失败", { flow: "device-upload", stage: "upload" });
    });
    expect(message).toBe("服务器暂时无法处理请求，请稍后重试");
    const event = win.transport.clientEventLog.latest()!;
    expect(event).toMatchObject({ code: "INTERNAL_ERROR", category: "server", httpStatus: 500, flow: "device-upload" });
    // The toast hands the event's values to the error-prompt telemetry.
    expect(errorPromptOptionsOf(prompts[0])).toEqual({
      flow: "device-upload",
      code: "INTERNAL_ERROR",
      category: "server",
      httpStatus: 500,
      serverCode: undefined,
      fingerprint: event.fingerprint,
    });

    fireEvent.click(reportButton()!);
    const panel = within(dialog());
    expect(panel.getByText("INTERNAL_ERROR")).toBeTruthy();
    expect(panel.getByText(event.requestId!)).toBeTruthy();
    expect(panel.getByText("发送前会隐去家目录与账号凭据，且不含技能内容。")).toBeTruthy();
    const note = panel.getByLabelText("补充说明（可选）") as HTMLTextAreaElement;
    expect(note.maxLength).toBe(2000);
    fireEvent.change(note, { target: { value: "  上传时出现  " } });

    const seq = await cloud.lastSeq();
    fireEvent.click(panel.getByRole("button", { name: "发送反馈" }));
    expect(await screen.findByText("已收到反馈，感谢！")).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const posted = (await cloud.requests(seq)).filter((r) => r.path === REPORTS);
    expect(posted).toHaveLength(1);
    const body = posted[0].body as Record<string, unknown>;
    expect(body.schema).toBe(1);
    expect(body.deviceId).toBe("device-under-test");
    expect(body.userNote).toBe("上传时出现");
    expect(body.event).toEqual(JSON.parse(JSON.stringify(event)));
    const recent = body.recentRequests as { requestId: string; status: number; path: string; outcome: string }[];
    expect(recent).toEqual(JSON.parse(JSON.stringify(win.transport.requestLog.recent(5))));
    expect(recent).toHaveLength(5);
    expect(recent[0].requestId).toBe(event.requestId);
    expect(recent.every((entry) => entry.status === 500 && entry.path === FAILING_PATH && entry.outcome === "http_error")).toBe(true);

    // Sent once: opening it again for the same event does not contact the service.
    act(() => useErrorReportStore.getState().open(event.eventId));
    fireEvent.click(within(dialog()).getByRole("button", { name: "发送反馈" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect((await cloud.requests(seq)).filter((r) => r.path === REPORTS)).toHaveLength(1);
  });

  it("a failed send keeps the dialog open with the error and may be sent again", async () => {
    renderWindow();
    const failure = await failRequests(1);
    act(() => void show!(failure, "操作失败"));
    fireEvent.click(reportButton()!);
    await cloud.fault({ method: "POST", path: REPORTS, status: 503, code: null, message: null });
    const seq = await cloud.lastSeq();
    fireEvent.click(within(dialog()).getByRole("button", { name: "发送反馈" }));
    const banner = await within(dialog()).findByRole("alert");
    expect(banner.textContent).toBe("云端服务暂时无法完成请求，请稍后重试。");
    expect(within(dialog()).getByRole("button", { name: "发送反馈" })).toHaveProperty("disabled", false);
    fireEvent.click(within(dialog()).getByRole("button", { name: "发送反馈" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const posted = (await cloud.requests(seq)).filter((r) => r.path === REPORTS);
    expect(posted).toHaveLength(2);
    expect(posted[1].body).not.toHaveProperty("userNote");
  });

  it("shows the message as the backend lets it leave, and sends it so", async () => {
    const home = mkdtempSync(path.join(os.tmpdir(), "report-dialog-"));
    const backend = new BackendProcess(home, homeEnv(home));
    try {
      bridge.on("redact_outgoing", (args) => backend.call("redact_outgoing", args));
      renderWindow();
      const failure = await failRequests(1);
      act(() => void show!(failure, "操作失败", { flow: "device-upload" }));
      const event = win.transport.clientEventLog.latest()!;
      event.message = `cannot read ${home}/.ssh/id_rsa: password=Hunter2xQq`;
      fireEvent.click(reportButton()!);
      const shown = await within(dialog()).findByText(/^cannot read /);
      expect(shown.textContent).not.toContain("Hunter2xQq");
      expect(shown.textContent).not.toContain(home);
      const seq = await cloud.lastSeq();
      fireEvent.click(within(dialog()).getByRole("button", { name: "发送反馈" }));
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      const posted = (await cloud.requests(seq)).filter((r) => r.path === REPORTS);
      expect((posted[0].body as { event: { message: string } }).event.message).toBe(shown.textContent);
    } finally {
      await backend.stop();
      rmSync(home, { recursive: true, force: true });
    }
  });

  it("an event that left the log cannot be sent", async () => {
    renderWindow();
    act(() => useErrorReportStore.getState().open("gone-event"));
    const panel = within(dialog());
    expect(panel.getByText("这条错误记录已过期，请重试操作。")).toBeTruthy();
    expect(panel.getByRole("button", { name: "发送反馈" })).toHaveProperty("disabled", true);
    fireEvent.click(panel.getByRole("button", { name: "取消" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

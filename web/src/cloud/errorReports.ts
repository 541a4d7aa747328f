// Sending a user's report about one error: the client event, the newest
// failed requests and the user's note.

import { create } from "zustand";

import { cloudDeviceId } from "./context";
import { cloud } from "./index";
import { postClientErrorReport } from "./operations/reports";

export interface ErrorReportState {
  activeEventId: string | null;
  open(eventId: string): void;
  close(): void;
}

export const useErrorReportStore = create<ErrorReportState>((set) => ({
  activeEventId: null,
  open: (eventId) => set({ activeEventId: eventId }),
  close: () => set({ activeEventId: null }),
}));

// Whether this window shows the report dialog (only the main window does);
// error toasts offer the report only where it can open.
let dialogHosts = 0;
export function hostReportDialog(): () => void {
  dialogHosts += 1;
  let hosted = true;
  return () => {
    if (hosted) dialogHosts -= 1;
    hosted = false;
  };
}
export function reportDialogHosted(): boolean {
  return dialogHosts > 0;
}

export type ReportOutcome = "sent" | "already-sent" | "missing";

// Sends the report for `eventId` once; a second call for the same event does
// not contact the service. Failures are raised to the dialog.
export async function submitErrorReport(eventId: string, note: string): Promise<ReportOutcome> {
  const log = cloud().clientEventLog;
  if (log.reportIdOf(eventId) !== undefined) return "already-sent";
  const event = log.get(eventId);
  if (!event) return "missing";
  const userNote = note.trim().slice(0, 2000);
  const reportId = await postClientErrorReport({
    schema: 1,
    deviceId: cloudDeviceId(),
    event,
    recentRequests: cloud().requestLog.recent(5),
    ...(userNote !== "" && { userNote }),
  });
  log.rememberReport(eventId, reportId);
  return "sent";
}

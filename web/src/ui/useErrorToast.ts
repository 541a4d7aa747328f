import { useCallback } from "react";

import { sanitizeFailureMessage } from "../bridge/sanitize";
import { cloud } from "../cloud";
import { reportDialogHosted, useErrorReportStore } from "../cloud/errorReports";
import { useTranslation } from "../i18n";
import { useToast, type ToastTelemetry } from "./Toast";

export interface ErrorToastOptions {
  flow?: string;
  stage?: string;
  code?: string;
  httpStatus?: number;
  requestId?: string;
  serverCode?: string;
  context?: Record<string, unknown>;
}

export type ErrorToast = (failure: unknown, fallback: string, options?: ErrorToastOptions) => string;

export const ERROR_REPORT_TOAST_MS = 12_000;

// Failures the user can report: neither their own nor the network's.
const REPORTABLE = new Set(["server", "local-io", "bug"]);

// Shows a failure as an error toast and answers the message shown: the
// failure is recorded as a client event, counted as an error prompt and,
// when it is neither the user's nor the network's, offered for a report
// (where the window hosts the report dialog).
export function useErrorToast(): ErrorToast {
  const { showToast } = useToast();
  const { t } = useTranslation();
  return useCallback<ErrorToast>(
    (failure, fallback, options = {}) => {
      const message = sanitizeFailureMessage(failure, fallback, t);
      const event = cloud().clientEventLog.record(failure, { ...options, message });
      const telemetry: ToastTelemetry = {
        flow: options.flow,
        code: event.code,
        category: event.category,
        httpStatus: event.httpStatus,
        serverCode: event.serverCode,
        fingerprint: event.fingerprint,
      };
      if (REPORTABLE.has(event.category) && reportDialogHosted()) {
        showToast(message, "error", {
          durationMs: ERROR_REPORT_TOAST_MS,
          pauseOnHover: true,
          dismissible: true,
          telemetry,
          action: { label: t("errors.reportIssue"), onClick: () => useErrorReportStore.getState().open(event.eventId) },
        });
      } else {
        showToast(message, "error", { telemetry });
      }
      return message;
    },
    [showToast, t],
  );
}

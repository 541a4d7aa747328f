// The main window's report of a capture that failed: the backend sends it
// when the screenshot tool cannot start (with an empty payload), the
// quick-import page when it cannot handle a capture (with its message).

import { useEffect } from "react";

import { listenWhileMounted } from "../bridge/core";
import { useTranslation } from "../i18n";
import { useToast } from "../ui/Toast";

export function useCaptureFailedReport(): void {
  const { t } = useTranslation();
  const { showToast } = useToast();
  useEffect(
    () =>
      listenWhileMounted("quick-import://capture-failed", (payload) => {
        const message = typeof payload === "string" ? payload.trim() : "";
        showToast(message || t("quickImport.captureFailed"), "error", {
          telemetry: { flow: "quick-import", code: "quick_import.capture_failed" },
        });
      }),
    [showToast, t],
  );
}

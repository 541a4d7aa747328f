import { useCallback } from "react";

import { sanitizeFailureMessage } from "../bridge/sanitize";
import { useTranslation, type TranslationKey } from "../i18n";
import { useToast } from "./Toast";

// Shows a failure as an error toast: the safe message of the failure with the
// translated fallback, reported under the named flow.
export function useFailureToast(): (failure: unknown, fallbackKey: TranslationKey, flow: string) => void {
  const { showToast } = useToast();
  const { t } = useTranslation();
  return useCallback(
    (failure, fallbackKey, flow) => {
      showToast(sanitizeFailureMessage(failure, t(fallbackKey), t), "error", { telemetry: { flow } });
    },
    [showToast, t],
  );
}

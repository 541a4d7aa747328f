import { useCallback } from "react";

import { useTranslation, type TranslationKey } from "../i18n";
import { useErrorToast } from "./useErrorToast";

// Shows a failure as an error toast: the safe message of the failure with the
// translated fallback, reported under the named flow.
export function useFailureToast(): (failure: unknown, fallbackKey: TranslationKey, flow: string) => void {
  const report = useErrorToast();
  const { t } = useTranslation();
  return useCallback(
    (failure, fallbackKey, flow) => {
      report(failure, t(fallbackKey), { flow });
    },
    [report, t],
  );
}

// This build has no cloud client: whatever would sign in or reach a cloud
// space says so instead of doing nothing.

import { useCallback } from "react";

import { useTranslation } from "../i18n";
import { useToast } from "../ui/Toast";

export function useCloudUnavailableNotice(): () => void {
  const { t } = useTranslation();
  const { showToast } = useToast();
  return useCallback(() => void showToast(t("nav.cloudUnavailable"), "info"), [t, showToast]);
}

// Translations for components and for code outside them.

import { useCallback, useMemo } from "react";

import { useSettingsStore } from "../settings/store";
import { formatDateTime, formatTime } from "./format";
import { translate, type Locale, type TranslateFn } from "./translate";

export { formatByteSize, formatRelativeTime } from "./format";
export { serverErrorMessage } from "./serverErrors";
export { LOCALES, translate, type Locale, type TranslateFn } from "./translate";

export interface Translation {
  locale: Locale;
  t: TranslateFn;
  formatDateTime(value: string | number | Date): string;
  formatTime(value: string | number | Date): string;
}

// Follows the settings' locale: components redraw when it changes.
export function useTranslation(): Translation {
  const locale = useSettingsStore((state) => state.locale);
  const t = useCallback<TranslateFn>((key, values) => translate(locale, key, values), [locale]);
  return useMemo(
    () => ({
      locale,
      t,
      formatDateTime: (value) => formatDateTime(locale, value),
      formatTime: (value) => formatTime(locale, value),
    }),
    [locale, t],
  );
}

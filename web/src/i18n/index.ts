// Translations for components and for code outside them. The locale comes
// from whoever owns the settings: components read it from the nearest
// LocaleProvider, code outside them passes it to translate().

import { createContext, createElement, useCallback, useContext, useMemo, type ReactNode } from "react";

import { formatDateTime, formatTime } from "./format";
import { DEFAULT_LOCALE, translate, type Locale, type TranslateFn } from "./translate";

export { formatByteSize, formatRelativeTime } from "./format";
export { isLocalizedError, LocalizedError } from "./localizedError";
export { moderationLabelsSuffix, serverErrorMessage } from "./serverErrors";
export { DEFAULT_LOCALE, LOCALES, translate, type Locale, type TranslateFn, type TranslationKey } from "./translate";

export interface Translation {
  locale: Locale;
  t: TranslateFn;
  formatDateTime(value: string | number | Date): string;
  formatTime(value: string | number | Date): string;
}

const LocaleContext = createContext<Locale>(DEFAULT_LOCALE);

// Gives the components below it this locale; without one they show the
// default locale.
export function LocaleProvider({ locale, children }: { locale: Locale; children?: ReactNode }) {
  return createElement(LocaleContext.Provider, { value: locale }, children);
}

// Follows the locale of the nearest LocaleProvider: components redraw when it changes.
export function useTranslation(): Translation {
  const locale = useContext(LocaleContext);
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

import type { ReactNode } from "react";

import { LocaleProvider } from "../i18n";
import { useSettingsStore } from "./store";

// Hands the settings' locale to the translations of everything below it.
export function SettingsLocale({ children }: { children?: ReactNode }) {
  const locale = useSettingsStore((state) => state.locale);
  return <LocaleProvider locale={locale}>{children}</LocaleProvider>;
}

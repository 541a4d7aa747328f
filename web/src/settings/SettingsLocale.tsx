import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";

import { LocaleProvider } from "../i18n";
import { isLocaleLoaded, loadLocale, onLocaleLoaded } from "../i18n/translate";
import { followSettingsChanges, useSettingsStore } from "../state/settingsStore";

// Hands the settings' locale to the translations of everything below it. A
// locale chosen while its table is still loading takes over once the table
// has arrived; until then the previous one stays. The settings follow the
// changes the other window makes while this one is mounted.
export function SettingsLocale({ children }: { children?: ReactNode }) {
  useEffect(() => followSettingsChanges(), []);
  const wanted = useSettingsStore((state) => state.locale);
  const loaded = useSyncExternalStore(onLocaleLoaded, () => isLocaleLoaded(wanted));
  const [shown, setShown] = useState(wanted);
  if (loaded && shown !== wanted) setShown(wanted);
  useEffect(() => {
    if (!loaded) loadLocale(wanted).catch(() => undefined);
  }, [wanted, loaded]);
  return <LocaleProvider locale={loaded ? wanted : shown}>{children}</LocaleProvider>;
}

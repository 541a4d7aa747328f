// What the cloud client needs from the rest of the interface, handed in by
// the application at start-up so that this layer imports no feature code:
// the interface locale (for translated error messages), whether error
// reporting is on (mirroring logs to the backend), and the device id.

import { DEFAULT_LOCALE, translate, type Locale } from "../i18n/translate";

export interface CloudContext {
  locale(): Locale;
  errorReportingEnabled(): boolean;
  deviceId(): string;
}

let context: CloudContext = {
  locale: () => DEFAULT_LOCALE,
  errorReportingEnabled: () => true,
  deviceId: () => "",
};

export function configureCloudContext(next: Partial<CloudContext>): void {
  context = { ...context, ...next };
}

export function cloudLocale(): Locale {
  return context.locale();
}

// The text of a request that got no answer in time, in the interface's
// language of the moment.
export function timeoutMessage(): string {
  return translate(cloudLocale(), "errors.serverTimeout");
}

export function cloudErrorReportingEnabled(): boolean {
  return context.errorReportingEnabled();
}

export function cloudDeviceId(): string {
  return context.deviceId();
}

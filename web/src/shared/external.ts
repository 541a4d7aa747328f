// Opening outside addresses in the user's browser.

import { shellOpen } from "../bridge/framework";
import { FEEDBACK_FORM_URL } from "../config/app";

// Through the shell's open operation; when that fails for any reason, in a
// new browser window without opener or referrer.
export async function openExternalUrl(url: string): Promise<void> {
  try {
    await shellOpen(url);
  } catch {
    window.open(url, "_blank", "noopener,noreferrer");
  }
}

export function openFeedbackForm(): Promise<void> {
  return openExternalUrl(FEEDBACK_FORM_URL);
}

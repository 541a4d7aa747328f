// Identity of the application as the interface knows it.

export const PRODUCT_NAME = "Brevandor";

// The version this interface was built with; shown when the running version
// cannot be read from the desktop shell.
export const BUILT_IN_VERSION = "0.7.4";

// The product web site: its "/terms" and "/privacy" pages are linked from
// the sign-in dialog.
export const PRODUCT_SITE_URL = "https://brevandor.app";

// The feedback survey form, opened in the user's browser.
export const FEEDBACK_FORM_URL = "https://brevandor.app/feedback";

// The cloud service's API base URL (the production service). Inside the
// desktop app the shell hands the page the base URLs it allows instead (the
// same address in a release build).
export const CLOUD_API_BASE_URL = "https://api.brevandor.app";

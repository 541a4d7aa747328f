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

// The release service: the release information document the automatic and
// manual update checks read, the hosts every update address must be on, and
// the current Windows installer that retired MSI installations download.
export const RELEASE_ENDPOINT = "https://dl.brevandor.app/releases/release.json";
export const TRUSTED_UPDATE_HOSTS: readonly string[] = ["brevandor.app", "dl.brevandor.app"];
export const WINDOWS_INSTALLER_URL = "https://dl.brevandor.app/releases/Brevandor-setup.msi";

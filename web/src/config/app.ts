// Identity of the application as the interface knows it.

export const PRODUCT_NAME = "Brevandor";

// The version this interface was built with; shown when the running version
// cannot be read from the desktop shell.
export const BUILT_IN_VERSION = "0.7.4";

// The feedback survey form, opened in the user's browser.
export const FEEDBACK_FORM_URL = "https://brevandor.app/feedback";

// Keeping the app's windows on the app's own pages.
#pragma once

#include "shell/gtk.h"

namespace tarnix::shell {

// Connects the policy handlers to `view`:
// - a navigation to a URI of the app's origin goes ahead (so does the
//   document "about:srcdoc" of a frame with inline content);
// - any other navigation is refused, and so is every request for a new
//   window; an http or https one is opened in the user's browser instead
//   (a failure to open it is only logged);
// - when the view's web process ends abnormally, the page is loaded again.
void guard_navigation(WebKitWebView* view);

}  // namespace tarnix::shell

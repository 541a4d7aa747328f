// The "tarnix" URI scheme: serves the embedded interface from memory.
#pragma once

#include "shell/gtk.h"

namespace tarnix::shell {

// Registers the app scheme on `context` and declares it secure and
// CORS-enabled, so that pages served from it get local storage,
// crypto.subtle and crypto.randomUUID. Each request for
// "tarnix://localhost/<path>" is answered from the embedded asset table
// (app::web_assets::serve): the decompressed body, its content type and, for HTML,
// the "Content-Security-Policy" header. A request for another host or for a
// path the table cannot resolve fails with an error.
void register_app_scheme(WebKitWebContext* context);

}  // namespace tarnix::shell

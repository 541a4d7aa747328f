// Opening an address with the desktop's default application for it, through
// GIO (no GTK): the application the XDG MIME rules (mimeapps.list and the
// desktop entries' MimeType) set for the address's scheme, or for a file
// URI the one for the file's content type. The address is handed to the
// application as it is, never through a shell.
#pragma once

#include <functional>
#include <string>

#include "util/result.h"

namespace tarnix::platform::open_uri {

// Starts the default application for `uri` and answers once it has been
// started (not when it has shown anything). Fails with GIO's text ("unknown
// error" when it gives none) when no application is set for the address or
// it cannot be started. Blocks the calling thread for the look-up and the
// start.
Result<void> open(const std::string& uri);

// Called once with what open() would have answered.
using Done = std::function<void(Result<void>)>;

// The same without blocking: `done` is called from the thread-default main
// context of the calling thread (the GTK main loop on the main thread), which
// must keep running until then.
void open_async(const std::string& uri, Done done);

}  // namespace tarnix::platform::open_uri

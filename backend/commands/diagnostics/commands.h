// The diagnostics commands: recording the interface's failed requests and
// client errors in the event logs, and exporting the diagnostics bundle.
// The work is library/diagnostics/'s.
#pragma once

#include <string>

#include "ipc/dispatcher.h"

namespace tarnix::commands::diagnostics {

// Registers record_http_event (event), record_client_event (event) and
// export_diagnostics (savePath), all synchronous; the manifest names
// `app_version`.
void register_diagnostics_commands(ipc::Dispatcher& dispatcher, std::string app_version);

}  // namespace tarnix::commands::diagnostics

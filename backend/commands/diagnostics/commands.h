// The diagnostics commands: recording the interface's failed requests and
// client errors in the event logs, and exporting the diagnostics bundle.
// The work is library/diagnostics/'s.
#pragma once

#include <string>
#include <string_view>

#include "ipc/dispatcher.h"

namespace tarnix::commands::diagnostics {

// The event the calling window hears while export_diagnostics works:
// {"done": N, "total": N} (library::diagnostics::ExportProgress), whenever
// the figure moves, the last with done == total.
inline constexpr std::string_view kExportProgressEvent = "diagnostics-export-progress";

// Registers record_http_event (event) and record_client_event (event),
// synchronous, redact_outgoing (value), synchronous, and export_diagnostics
// (savePath), asynchronous; the manifest names `app_version`.
//
// redact_outgoing answers `value` (any JSON) as the page may send it out of
// the machine: library::diagnostics::redact_record() with the user's home
// directory, so that error reports, telemetry and the diagnostics summary
// pass the same detector as the bundle.
void register_diagnostics_commands(ipc::Dispatcher& dispatcher, std::string app_version);

}  // namespace tarnix::commands::diagnostics

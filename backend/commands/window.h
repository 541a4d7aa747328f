// `open_diagnostics_console`: the web inspector of the main window.
#pragma once

#include "ipc/dispatcher.h"
#include "util/result.h"

namespace tarnix::commands::window {

// Opens the developer tools of the main window's web view.
// Error: "main window not found" when there is no main window.
Result<void> open_diagnostics_console(ipc::AppHandle& app);

}  // namespace tarnix::commands::window

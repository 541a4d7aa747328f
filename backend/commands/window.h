// The main window's own commands: the interface's ready report and the web
// inspector.
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::window {

// Registers, both synchronous and without arguments:
// - main_window_ready: the interface has rendered; shows, unminimizes and
//   focuses the main window (AppHandle::restore_main_window). null.
// - open_diagnostics_console: opens the developer tools of the main
//   window's web view. null; "main window not found" when there is no main
//   window.
void register_window_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::window

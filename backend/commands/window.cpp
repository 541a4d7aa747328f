#include "commands/window.h"

namespace tarnix::commands::window {

Result<void> open_diagnostics_console(ipc::AppHandle& app) {
  if (!app.open_main_inspector()) return Err("main window not found");
  return Ok();
}

}  // namespace tarnix::commands::window

#include "commands/window.h"

#include "util/json.h"

namespace tarnix::commands::window {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

void register_window_commands(ipc::Dispatcher& d) {
  d.add("main_window_ready", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    inv.app().restore_main_window();
    return Json(nullptr);
  });

  d.add("open_diagnostics_console", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    if (!inv.app().open_main_inspector()) return Err("main window not found");
    return Json(nullptr);
  });
}

}  // namespace tarnix::commands::window

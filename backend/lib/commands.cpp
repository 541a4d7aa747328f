/*
 * Fills the dispatcher with command names, their modes and small handlers. A handler reaches the
 * window side through inv.app() or calls into commands::, and answers with JSON, with null where
 * there is nothing to report, or with an error.
 */
#include "lib/commands.h"

#include "commands/export_file.h"
#include "commands/system_info.h"

namespace tarnix::app {

using ipc::Invocation;
using ipc::Json;
using ipc::Mode;

void register_commands(ipc::Dispatcher& d) {
  // End-to-end probes: they do no work and answer null.
  d.add("e2e_paths", Mode::Sync, [](const Invocation&) -> Result<Json> { return Json(nullptr); });

  d.add("e2e_macos_window_appearance", Mode::Async,
        [](const Invocation&) -> Result<Json> { return Json(nullptr); });

  d.add("get_runtime_bundle_info", Mode::Sync, [](const Invocation&) -> Result<Json> {
    return commands::system_info::get_runtime_bundle_info().to_json();
  });

  // The interface has rendered: show, unminimize and focus the main window.
  d.add("main_window_ready", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    inv.app().restore_main_window();
    return Json(nullptr);
  });

  d.add("open_diagnostics_console", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    // A handle without an inspector answers false, as HeadlessApp does by default, and the caller
    // then gets this error instead of null.
    if (!inv.app().open_main_inspector()) return Err("main window not found");
    return Json(nullptr);
  });

  d.add("save_exported_file", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    // Both arguments are decoded before the save, so a bad path or bad bytes ends the command with
    // nothing written.
    TARNIX_TRY(auto path, inv.arg<std::string>("path"));
    TARNIX_TRY(auto bytes, inv.arg<ipc::Bytes>("bytes"));
    TARNIX_CHECK(commands::export_file::save_exported_file(path, bytes));
    return Json(nullptr);
  });
}

}  // namespace tarnix::app

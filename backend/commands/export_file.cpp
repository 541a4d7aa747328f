/*
 * Hands a path and a byte array from one call to the platform layer's file writer, and answers
 * null or the first error met.
 */
#include "commands/export_file.h"

#include "platform/export_file.h"
#include "util/json.h"

namespace tarnix::commands::export_file {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

void register_export_file_commands(ipc::Dispatcher& d) {
  d.add("save_exported_file", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto path, inv.arg<std::string>("path"));
    TARNIX_TRY(auto bytes, inv.arg<ipc::Bytes>("bytes"));
    TARNIX_CHECK(platform::export_file::save_exported_file(path, bytes));
    return Json(nullptr);
  });
}

}  // namespace tarnix::commands::export_file

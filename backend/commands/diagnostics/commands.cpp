#include "commands/diagnostics/commands.h"

#include "library/diagnostics/event_log.h"
#include "library/diagnostics/export.h"

namespace tarnix::commands::diagnostics {

namespace engine = ::tarnix::library::diagnostics;
using ipc::Invocation;
using ipc::Mode;
using json::Json;

void register_diagnostics_commands(ipc::Dispatcher& d, std::string app_version) {
  d.add("record_http_event", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto event, inv.arg<Json>("event"));
    TARNIX_CHECK(engine::append_json_line(engine::kRequestsLog, event));
    return Json(nullptr);
  });
  d.add("record_client_event", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto event, inv.arg<Json>("event"));
    TARNIX_CHECK(engine::append_json_line(engine::kErrorsLog, event));
    return Json(nullptr);
  });
  d.add("export_diagnostics", Mode::Sync,
        [version = std::move(app_version)](const Invocation& inv) -> Result<Json> {
          TARNIX_TRY(auto save_path, inv.arg<std::string>("savePath"));
          TARNIX_TRY(auto written,
                     engine::export_diagnostics(save_path, engine::current_sources(version)));
          return Json(written);
        });
}

}  // namespace tarnix::commands::diagnostics

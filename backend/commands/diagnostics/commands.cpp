#include "commands/diagnostics/commands.h"

#include "library/diagnostics/event_log.h"
#include "library/diagnostics/export.h"
#include "library/diagnostics/outgoing.h"
#include "platform/paths.h"
#include "util/malloc_arenas.h"
#include "util/utf8.h"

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
  // Everything the page sends out of the machine passes here first.
  d.add("redact_outgoing", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto value, inv.arg<Json>("value"));
    std::optional<std::string> home;
    if (auto dir = platform::paths::home_dir()) home = utf8::lossy(dir->string());
    nlohmann::json plain(value);
    engine::redact_record(plain, home);
    return Json(plain);
  });
  // Off the calling thread: the page waits for the answer, nothing else
  // does. The calling window hears how far it is.
  d.add("export_diagnostics", Mode::Async,
        [version = std::move(app_version)](const Invocation& inv) -> Result<Json> {
          TARNIX_TRY(auto save_path, inv.arg<std::string>("savePath"));
          const auto progress = [&inv](const engine::ExportProgress& at) {
            Json payload = Json::object();
            payload["done"] = at.done;
            payload["total"] = at.total;
            inv.app().emit_to(inv.window(), kExportProgressEvent, payload);
          };
          auto written =
              engine::export_diagnostics(save_path, engine::current_sources(version), progress);
          // The sources' texts and their redacted copies were freed on the
          // threads that made them: their memory goes back to the system
          // rather than staying with the allocator's per-thread arenas.
          malloc_arenas::release_free_memory();
          if (!written) return Err(std::move(written).error());
          return Json(*written);
        });
}

}  // namespace tarnix::commands::diagnostics

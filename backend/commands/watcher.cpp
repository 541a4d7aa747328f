#include "commands/watcher.h"

#include <optional>
#include <vector>

#include "library/library_root.h"
#include "records/scan_types.h"
#include "watcher/watcher.h"

namespace tarnix::commands::watcher {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

void register_watcher_commands(ipc::Dispatcher& d) {
  d.add("configure_scan_watcher", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto sources, inv.arg<std::vector<records::ScanSource>>("sources"));
    TARNIX_TRY(auto state, inv.state<tarnix::watcher::ScanWatcherState>("state"));
    // The library root is watched when start-up has registered it.
    std::optional<std::filesystem::path> library_root;
    if (auto root = inv.state<library::LibraryRoot>("libraryRoot")) library_root = (*root)->path;
    TARNIX_TRY(auto count, tarnix::watcher::configure(inv.app(), *state, sources, library_root));
    return Json(count);
  });
}

}  // namespace tarnix::commands::watcher

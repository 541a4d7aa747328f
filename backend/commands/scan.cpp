/*
 * Binds the four scan commands to the scan engine. Each handler reads its arguments and the shared
 * database or library root from the invocation, calls one engine function and turns the answer
 * into JSON. The handlers keep nothing between calls; what lasts goes through the database state.
 */
#include "commands/scan.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "library/library_root.h"
#include "library/scan.h"
#include "records/scan_types.h"
#include "util/malloc_arenas.h"

namespace tarnix::commands::scan {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;
using FirstSeen = std::map<std::string, std::int64_t>;

}  // namespace

void register_scan_commands(ipc::Dispatcher& d) {
  d.add("scan_agents", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    // A large world's scan allocates tens of megabytes for a moment.
    const malloc_arenas::ReleaseFreeMemoryAtEnd release;
    // `release` above is declared first, so it is destroyed last, when `result` and `text` have
    // already given their memory back.
    TARNIX_TRY(auto sources, inv.opt<std::vector<records::ScanSource>>("sources"));
    TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
    TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
    // An omitted `sources` reaches the engine as an empty list, the same as a list passed empty.
    TARNIX_TRY(auto result,
               library::scan::scan_agents(*db, root->path,
                                          sources.value_or(std::vector<records::ScanSource>{})));
    // Megabytes for a large world: written as text, not built as one value.
    std::string text;
    records::append_json_text(text, result);
    return json::raw_json_text(text);
  });

  // Unlike `sources` above, both arguments are required. They go to the engine in a single call,
  // together with the database.
  d.add("save_skill_scan_state", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto first_seen, inv.arg<FirstSeen>("firstSeen"));
    TARNIX_TRY(auto last_scan_paths, inv.arg<std::vector<std::string>>("lastScanPaths"));
    TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
    TARNIX_CHECK(library::scan::save_skill_scan_state(*db, first_seen, last_scan_paths));
    return Json(nullptr);
  });

  d.add("get_skill_scan_state", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
    TARNIX_TRY(auto state, library::scan::get_skill_scan_state(*db));
    return Json(state);
  });

  // Needs no database or library root: the answer comes from the path argument alone, and a path
  // the engine refuses becomes the command's error.
  d.add("canonicalize_scan_source_path", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto path, inv.arg<std::string>("path"));
    TARNIX_TRY(auto canonical, library::scan::canonical_scan_source_path(path));
    return Json(canonical);
  });
}

}  // namespace tarnix::commands::scan

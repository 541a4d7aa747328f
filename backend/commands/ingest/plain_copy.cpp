/*
 * Registers one asynchronous command that decodes its arguments, fetches the library root and
 * database state, and passes them to the library's plain copy. The first argument or state that
 * fails ends the call before anything is copied.
 */
#include "commands/ingest/plain_copy.h"

#include <string>
#include <vector>

#include "db/db.h"
#include "library/library_root.h"

namespace tarnix::commands::ingest {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

}  // namespace

void register_plain_copy_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("copy_skill_to_agents", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto source_path, inv.arg<std::string>("sourcePath"));
    TARNIX_TRY(auto agent_ids, inv.arg<std::vector<std::string>>("agentInstanceIds"));
    TARNIX_TRY(auto project_roots, inv.opt<std::vector<std::string>>("projectRoots"));
    TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
    TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
    // The state is passed on unlocked. An omitted projectRoots becomes an empty list, which leaves
    // just the chosen agent tools.
    TARNIX_TRY(auto result, ::tarnix::library::ingest::copy_skill_to_agents(
                                *state, source_path, agent_ids,
                                project_roots.value_or(std::vector<std::string>{}), root->path));
    return Json(result);
  });
}

}  // namespace tarnix::commands::ingest

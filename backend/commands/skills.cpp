/*
 * Registers the command that uninstalls skills, passing its paths and custom roots on to the
 * library.
 */
#include "commands/skills.h"

#include <string>
#include <vector>

#include "db/db.h"
#include "library/skills.h"

namespace tarnix::commands::skills {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

}  // namespace

void register_skills_commands(ipc::Dispatcher& d) {
  d.add("uninstall_skills", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto paths, inv.arg<std::vector<std::string>>("paths"));
    // Required even when there are no custom roots: the caller then sends an empty list, as a
    // missing argument ends the command before anything is removed.
    TARNIX_TRY(auto custom_roots, inv.arg<std::vector<std::string>>("customRoots"));
    TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
    TARNIX_TRY(auto removed, library::skills::uninstall_skills(*state, paths, custom_roots));
    return Json(removed);
  });
}

}  // namespace tarnix::commands::skills

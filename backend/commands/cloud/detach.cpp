/*
 * Hands the detaching of one entity to the engine and turns its outcome into one of two answers.
 */
#include "commands/cloud/detach.h"

#include <string>

#include "db/db.h"
#include "library/cloud/detach.h"
#include "library/library_root.h"

namespace tarnix::commands::cloud {

void register_detach_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("detach_space_skill_locally", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto owner, inv.arg<std::string>("ownerUserId"));
                   TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
                   // The handler passes the DbState unlocked, unlike commands that lock first and
                   // pass a connection.
                   TARNIX_TRY(const auto detached,
                              ::tarnix::library::cloud::detach_space_skill_locally(*db, root->path,
                                                                                   owner, id));
                   // Null is the plain outcome. The key keptInLibrary appears only with the value
                   // true, so a caller tests for the object and never sees false.
                   if (!detached.kept_in_library) return json::Json(nullptr);
                   json::Json out = json::Json::object();
                   out["keptInLibrary"] = true;
                   return out;
                 });
}

}  // namespace tarnix::commands::cloud

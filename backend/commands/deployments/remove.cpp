/*
 * Removes either a whole skill from the library or just one of its deployments. Both bodies go
 * through `lock_for_skill`, so an unknown skill is refused before the engine runs, and both hold
 * the lock until the engine is done.
 */
#include "commands/deployments/remove.h"

#include <string>

#include "commands/deployments/deployments.h"
#include "library/deployments/remove.h"
#include "library/library_root.h"

namespace tarnix::commands::deployments {

namespace fs = std::filesystem;

Result<void> remove_from_library(db::DbState& db, const fs::path& library_root,
                                 std::string_view library_skill_id, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto conn, lock_for_skill(db, library_skill_id));
  return library::deployments::remove_from_library(*conn, library_root, library_skill_id, fs);
}

// Needs no library root, unlike the full removal. The skill id is passed on beside the deployment
// id, so the engine can tell which skill the deployment is meant to belong to.
Result<void> remove_deployment(db::DbState& db, std::string_view library_skill_id,
                               std::string_view deployment_id, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto conn, lock_for_skill(db, library_skill_id));
  return library::deployments::remove_deployment(*conn, library_skill_id, deployment_id, fs);
}

void register_remove_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("remove_from_library", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
                   // Success carries no value, so the handler answers null; an error from the
                   // lock, the record lookup or the engine is returned instead, and null therefore
                   // means the removal went through.
                   TARNIX_CHECK(remove_from_library(*db, root->path, id));
                   return json::Json(nullptr);
                 });
  dispatcher.add("remove_deployment", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
                   TARNIX_TRY(auto deployment_id, inv.arg<std::string>("deploymentId"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_CHECK(remove_deployment(*db, id, deployment_id));
                   return json::Json(nullptr);
                 });
}

}  // namespace tarnix::commands::deployments

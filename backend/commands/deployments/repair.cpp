/*
 * Puts the library's link repair behind an IPC command. The registered handler turns the
 * invocation into typed arguments and shared state, the body locks the database, and the library
 * does the repair on that connection. A failure at any step becomes the command's error.
 */
#include "commands/deployments/repair.h"

#include <string>

#include "commands/deployments/deployments.h"
#include "library/deployments/repair.h"
#include "library/library_root.h"

namespace tarnix::commands::deployments {

namespace fs = std::filesystem;

Result<library::deployments::DeploymentAlignResult> repair_library_skill_deployment(
    db::DbState& db, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view deployment_id, bool confirm_replace, fs_seam::FileSystem& fs) {
  // conn lives until the call below has returned, so one lock spans the whole repair, journal row
  // included.
  TARNIX_TRY(auto conn, lock_for_skill(db, library_skill_id));
  return library::deployments::repair_library_skill_deployment(
      *conn, library_root, library_skill_id, deployment_id, confirm_replace, fs);
}

void register_repair_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("repair_library_skill_deployment", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto skill_id, inv.arg<std::string>("librarySkillId"));
                   TARNIX_TRY(auto deployment_id, inv.arg<std::string>("deploymentId"));
                   TARNIX_TRY(auto confirm, inv.arg<bool>("confirmReplace"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
                   // The ids pass as views into strings the handler owns until the call returns;
                   // the file system stays at its default, real_fs().
                   TARNIX_TRY(auto result, repair_library_skill_deployment(
                                               *db, root->path, skill_id, deployment_id, confirm));
                   return json::Json(result);
                 });
}

}  // namespace tarnix::commands::deployments

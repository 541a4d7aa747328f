/*
 * Switches a deployment between copy and link on behalf of an IPC call. The handler decodes the
 * arguments before it fetches shared state, then calls the body, which takes the lock and leaves
 * the switch to the library.
 */
#include "commands/deployments/switch.h"

#include "commands/deployments/deployments.h"
#include "library/deployments/switch.h"
#include "library/library_root.h"

namespace tarnix::commands::deployments {

namespace fs = std::filesystem;
using records::DeploymentMode;

Result<void> switch_deployment_mode(db::DbState& db, const fs::path& library_root,
                                    std::string_view library_skill_id,
                                    std::string_view deployment_id, DeploymentMode mode,
                                    fs_seam::FileSystem& fs) {
  // A failed lock returns here, before the library has opened a journal row or touched the target.
  TARNIX_TRY(auto conn, lock_for_skill(db, library_skill_id));
  return library::deployments::switch_deployment_mode(*conn, library_root, library_skill_id,
                                                      deployment_id, mode, fs);
}

void register_switch_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add(
      "switch_deployment_mode", ipc::Mode::Async,
      [](const ipc::Invocation& inv) -> Result<json::Json> {
        TARNIX_TRY(auto skill_id, inv.arg<std::string>("librarySkillId"));
        TARNIX_TRY(auto deployment_id, inv.arg<std::string>("deploymentId"));
        TARNIX_TRY(auto mode, inv.arg<DeploymentMode>("mode"));
        TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
        // There is no value to bind, so only an error is passed on; null is answered once the
        // switch has succeeded.
        TARNIX_CHECK(switch_deployment_mode(*db, root->path, skill_id, deployment_id, mode));
        return json::Json(nullptr);
      });
}

}  // namespace tarnix::commands::deployments

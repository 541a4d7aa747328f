/*
 * Settles a link deployment whose target was replaced by real content, in the way the caller
 * chooses. The handler parses the ids and the action, and the command body takes the lock through
 * `lock_for_skill` and leaves the work to the engine.
 */
#include "commands/deployments/link_replaced.h"

#include "commands/deployments/deployments.h"
#include "library/library_root.h"

namespace tarnix::commands::deployments {

namespace fs = std::filesystem;
using records::LinkReplacedAction;

Result<LinkReplacedResolutionResult> resolve_library_link_replaced(
    db::DbState& db, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view deployment_id, LinkReplacedAction action, fs_seam::FileSystem& fs) {
  // An unknown skill id ends here, before the engine sees the deployment id or touches a file. The
  // guard then lives until the engine has returned.
  TARNIX_TRY(auto conn, lock_for_skill(db, library_skill_id));
  return library::deployments::resolve_library_link_replaced(*conn, library_root, library_skill_id,
                                                             deployment_id, action, fs);
}

void register_link_replaced_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("resolve_library_link_replaced", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto skill_id, inv.arg<std::string>("librarySkillId"));
                   TARNIX_TRY(auto deployment_id, inv.arg<std::string>("deploymentId"));
                   // Parsed into the enum before the states are looked up, so text that matches no
                   // action is refused without the database being locked.
                   TARNIX_TRY(auto action, inv.arg<LinkReplacedAction>("action"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
                   TARNIX_TRY(auto result, resolve_library_link_replaced(*db, root->path, skill_id,
                                                                         deployment_id, action));
                   return json::Json(result);
                 });
}

}  // namespace tarnix::commands::deployments

/*
 * Deploys a library skill into agent instances and project directories, and registers the whole
 * family of deployment commands. The handler builds a `DeployRequest` and passes it to the command
 * body, which checks the project roots, detects agents, takes the database lock and then calls the
 * engine. `lock_for_skill` is shared with the sibling commands that change one existing skill. The
 * file system is a parameter of the body, so a caller can substitute its own; the handler uses the
 * default.
 */
#include "commands/deployments/deployments.h"

#include <utility>

#include "commands/deployments/link_replaced.h"
#include "commands/deployments/rehome.h"
#include "commands/deployments/remove.h"
#include "commands/deployments/repair.h"
#include "commands/deployments/switch.h"
#include "db/local_management.h"
#include "library/device.h"
#include "library/library_root.h"
#include "library/missing.h"
#include "library/project/project.h"
#include "scanner/scanner.h"

namespace tarnix::commands::deployments {

namespace fs = std::filesystem;
namespace engine = library::deployments;
using library::deployments::DeploymentAlignResult;
using library::deployments::DeployRequest;
using records::AgentDetection;

// Returns the guard still held, so the record found here stays covered by the lock while the
// caller works on it. On an error the guard is dropped on the way out and the caller holds
// nothing. Callers must not lock `db` themselves first, as the lock is taken here.
Result<db::DbState::AccessGuard> lock_for_skill(db::DbState& db,
                                                std::string_view library_skill_id) {
  TARNIX_TRY(auto conn, db.lock(db::Access::Change));
  TARNIX_TRY(const auto record,
             db::to_result(db::local_management::load_library_skill(*conn, library_skill_id)));
  if (!record) return Err(library::record_missing());
  return conn;
}

Result<std::vector<DeploymentAlignResult>> add_library_skill_deployment(
    db::DbState& db, const fs::path& library_root, std::string_view device_key,
    const DeployRequest& request, fs_seam::FileSystem& fs) {
  // The roots are all checked before anything else happens, so a bad one cannot leave a partial
  // deployment. With the roots "/work/a" and "b", the relative second one refuses the request and
  // "/work/a" gets nothing either. A bad root is also reported ahead of an unknown skill id, which
  // is noticed only under the lock.
  for (const auto& root : request.target_project_roots) {
    TARNIX_CHECK(library::project::check_project_root(root));
  }
  // Detected before the lock is taken; only the instances' directories are used.
  const std::vector<AgentDetection> agents = scanner::detect_agents(scanner::VersionProbe::Skip);
  // `conn` has to outlive the engine call below, which works through the connection it guards.
  TARNIX_TRY(auto conn, lock_for_skill(db, request.library_skill_id));
  return engine::add_library_skill_deployment(*conn, library_root, device_key, request, agents, fs);
}

void register_deploy_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("add_library_skill_deployment", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   DeployRequest request;
                   TARNIX_TRY(request.library_skill_id, inv.arg<std::string>("librarySkillId"));
                   TARNIX_TRY(request.target_instance_ids,
                              inv.arg<std::vector<std::string>>("targetInstanceIds"));
                   TARNIX_TRY(request.target_project_roots,
                              inv.arg<std::vector<std::string>>("targetProjectRoots"));
                   TARNIX_TRY(auto replace, inv.opt<bool>("replaceConflicts"));
                   // Without `replaceConflicts` the request does not ask for conflicting content
                   // to be replaced. `ownerUserId` gets no such default and stays an empty
                   // optional when absent.
                   request.replace_conflicts = replace.value_or(false);
                   TARNIX_TRY(request.owner_user_id, inv.opt<std::string>("ownerUserId"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
                   TARNIX_TRY(auto key, inv.state<library::device::DeviceKey>("deviceKey"));
                   TARNIX_TRY(auto results,
                              add_library_skill_deployment(*db, root->path, key->key, request));
                   return json::Json(results);
                 });
  register_remove_commands(dispatcher);
  register_switch_commands(dispatcher);
  register_repair_commands(dispatcher);
  register_link_replaced_commands(dispatcher);
  register_rehome_commands(dispatcher);
}

}  // namespace tarnix::commands::deployments

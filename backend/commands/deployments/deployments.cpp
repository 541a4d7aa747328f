#include "commands/deployments/deployments.h"

#include <utility>

#include "commands/deployments/link_replaced.h"
#include "commands/deployments/rehome.h"
#include "commands/deployments/remove.h"
#include "commands/deployments/repair.h"
#include "commands/deployments/switch.h"
#include "commands/project/project.h"
#include "library/device.h"
#include "library/library_root.h"
#include "scanner/scanner.h"

namespace tarnix::commands::deployments {

namespace fs = std::filesystem;
namespace engine = library::deployments;
using adapters::AgentDetection;

engine::ProjectTie project_tie() {
  engine::ProjectTie tie;
  tie.check_outside_library = [](std::string_view project_root, const fs::path& library_root,
                                 fs_seam::FileSystem& fs) {
    return project::check_project_outside_library(project_root, library_root, fs);
  };
  tie.link = [](db::Connection& conn, const fs::path& library_root,
                std::string_view library_skill_id, std::string_view project_root,
                std::string_view project_skills_dir,
                fs_seam::FileSystem& fs) -> Result<engine::Placed> {
    TARNIX_TRY(auto tied, project::link_project_skill_to_library_inner(
                              conn, library_root, library_skill_id, project_root, project_root,
                              project_skills_dir, fs));
    return engine::Placed{std::move(tied.deployment_id), std::move(tied.target_path)};
  };
  return tie;
}

DeploymentAlignResult deploy_to_project(db::Connection& conn, const fs::path& library_root,
                                        std::string_view library_skill_id,
                                        std::string_view project_root, bool replace_conflicts,
                                        fs_seam::FileSystem& fs) {
  return engine::deploy_to_project(conn, library_root, library_skill_id, project_root,
                                   replace_conflicts, project_tie(), fs);
}

Result<std::vector<DeploymentAlignResult>> deploy_to_targets(
    db::Connection& conn, std::string_view library_skill_id, const fs::path& library_root,
    std::string_view entity_rel_path, const std::vector<std::string>& target_instance_ids,
    const std::vector<std::string>& target_project_roots, bool replace_conflicts,
    const std::vector<AgentDetection>& detected_agents, std::string_view device_key,
    const std::optional<std::string>& owner, fs_seam::FileSystem& fs) {
  return engine::deploy_to_targets(conn, library_skill_id, library_root, entity_rel_path,
                                   target_instance_ids, target_project_roots, replace_conflicts,
                                   detected_agents, device_key, owner, project_tie(), fs);
}

Result<std::vector<DeploymentAlignResult>> add_library_skill_deployment_inner(
    db::Connection& conn, const fs::path& library_root, std::string_view library_skill_id,
    const std::vector<std::string>& target_instance_ids,
    const std::vector<std::string>& target_project_roots, bool replace_conflicts,
    const std::vector<AgentDetection>& detected_agents, std::string_view device_key,
    const std::optional<std::string>& owner, fs_seam::FileSystem& fs) {
  return engine::add_library_skill_deployment_inner(
      conn, library_root, library_skill_id, target_instance_ids, target_project_roots,
      replace_conflicts, detected_agents, device_key, owner, project_tie(), fs);
}

Result<std::vector<DeploymentAlignResult>> add_library_skill_deployment(
    db::DbState& db, const fs::path& library_root, std::string_view device_key,
    const DeployRequest& request, fs_seam::FileSystem& fs) {
  for (const auto& root : request.target_project_roots) {
    TARNIX_CHECK(project::check_project_root(root));
  }
  // Detected before the lock is taken; only the instances' directories are used.
  const std::vector<AgentDetection> agents = scanner::detect_agents(scanner::VersionProbe::Skip);
  TARNIX_TRY(auto conn, db.lock(db::Access::Change));
  return engine::add_library_skill_deployment(*conn, library_root, device_key, request, agents,
                                              project_tie(), fs);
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

#include "commands/cloud/install.h"

#include <string>
#include <utility>

#include "commands/cloud/staged_files.h"
#include "content/downloaded_files.h"
#include "library/device.h"
#include "library/journal.h"
#include "library/library_root.h"
#include "library/project/project.h"
#include "scanner/scanner.h"

namespace tarnix::commands::cloud {

namespace fs = std::filesystem;
using adapters::AgentDetection;
using library::model::CloudWorkspaceType;

namespace {

namespace engine = ::tarnix::library::cloud;

}  // namespace

void to_json(json::Json& out, const LibraryInstallResult& result) {
  out = json::Json::object();
  out["librarySkillId"] = result.library_skill_id;
  json::Json list = json::Json::array();
  for (const auto& item : result.deployments) list.push_back(item);
  out["deployments"] = std::move(list);
}

Result<void> preflight_deployment_conflict(db::Connection& conn, const CloudInstallRequest& request,
                                           std::string_view library_skill_id, std::string_view slug,
                                           const std::vector<AgentDetection>& agents) {
  std::vector<fs::path> targets;
  for (const auto& instance_id : request.target_instance_ids) {
    auto root = library::deployments::resolve_deployment_root(agents, instance_id);
    if (root) targets.push_back(*root / slug);
  }
  for (const auto& project_root : request.target_project_roots) {
    targets.push_back(fs::path(project_root) / ".agents" / "skills" / slug);
  }
  for (const auto& target : targets) {
    TARNIX_TRY(auto occupant, db::to_result(library::deployments::occupying_library_skill_id(
                                  conn, target, library_skill_id)));
    if (occupant) return Err(std::string(kInstallCollisionPrefix) + *occupant);
  }
  return Ok();
}

Result<LibraryInstallResult> install_cloud_skill_to_library_inner(
    db::Connection& conn, const fs::path& library_root, CloudInstallRequest request,
    const std::vector<AgentDetection>& agents, std::string_view device_key,
    std::string_view operation_id, fs_seam::FileSystem& fs) {
  TARNIX_TRY(const auto contents, engine::take_checked_files(request));
  TARNIX_TRY(const auto entity, engine::pick_install_entity(conn, library_root, request, fs));
  const std::string& id = entity.id;
  if (!request.confirm_overwrite) {
    TARNIX_CHECK(preflight_deployment_conflict(conn, request, id, entity.slug, agents));
  }
  TARNIX_TRY(const std::string rel_path,
             engine::write_install_entity(conn, library_root, request, entity, contents,
                                          operation_id, fs));

  if (!operation_id.empty() &&
      (!request.target_instance_ids.empty() || !request.target_project_roots.empty())) {
    library::deployments::DeployRequest deploy_request{
        id, request.target_instance_ids, request.target_project_roots, request.confirm_overwrite,
        request.owner_user_id};
    TARNIX_CHECK(engine::note_deploy_plan(
        conn, operation_id,
        library::deployments::plan_deployment(conn, deploy_request, agents, fs)));
  }
  TARNIX_TRY(auto results, library::deployments::deploy_to_targets(
                               conn, id, library_root, rel_path, request.target_instance_ids,
                               request.target_project_roots, request.confirm_overwrite, agents,
                               device_key, request.owner_user_id, fs));
  return LibraryInstallResult{id, std::move(results)};
}

Result<LibraryInstallResult> install_cloud_skill_to_library(db::DbState& db,
                                                            const fs::path& library_root,
                                                            std::string_view device_key,
                                                            CloudInstallRequest request,
                                                            fs_seam::FileSystem& fs) {
  // A relative project root would resolve against the working directory.
  for (const auto& root : request.target_project_roots) {
    TARNIX_CHECK(library::project::check_project_root(root));
  }
  // Hashing a download of up to 100 MiB happens before the lock is taken.
  TARNIX_CHECK(::tarnix::content::validate_downloaded_files(request.manifest, request.files));
  // Only the instances' directories are used: no version probes.
  const std::vector<AgentDetection> agents = scanner::detect_agents(scanner::VersionProbe::Skip);
  TARNIX_TRY(auto conn, db.lock(db::Access::Change));

  TARNIX_TRY(const std::string operation_id, engine::open_install_operation(*conn, request));

  auto outcome = install_cloud_skill_to_library_inner(*conn, library_root, std::move(request),
                                                      agents, device_key, operation_id, fs);
  auto closed = library::finish_library_operation(*conn, operation_id, std::move(outcome),
                                                  library::kPhaseCompleted);
  if (!closed) return closed;
  TARNIX_CHECK(engine::tie_install_operation(*conn, operation_id, closed->library_skill_id));
  return closed;
}

void register_cloud_install_commands(ipc::Dispatcher& dispatcher) {
  register_staged_files_commands(dispatcher);
  dispatcher.add(
      "install_cloud_skill_to_library", ipc::Mode::Async,
      [](const ipc::Invocation& inv) -> Result<json::Json> {
        CloudInstallRequest request;
        TARNIX_TRY(request.owner_user_id, inv.arg<std::string>("ownerUserId"));
        TARNIX_TRY(request.directory_name, inv.arg<std::string>("directoryName"));
        TARNIX_TRY(request.manifest, inv.arg<::tarnix::content::SkillManifest>("manifest"));
        TARNIX_TRY(request.files, files_argument(inv));
        TARNIX_TRY(request.cloud_skill_id, inv.arg<std::string>("cloudSkillId"));
        TARNIX_TRY(request.cloud_version_id, inv.arg<std::string>("cloudVersionId"));
        TARNIX_TRY(request.workspace_id, inv.arg<std::string>("workspaceId"));
        TARNIX_TRY(request.workspace_type, inv.arg<CloudWorkspaceType>("workspaceType"));
        TARNIX_TRY(request.target_instance_ids,
                   inv.arg<std::vector<std::string>>("targetInstanceIds"));
        TARNIX_TRY(request.target_project_roots,
                   inv.arg<std::vector<std::string>>("targetProjectRoots"));
        TARNIX_TRY(request.confirm_overwrite, inv.arg<bool>("confirmOverwrite"));
        TARNIX_TRY(request.listing, inv.opt<engine::CloudSkillListing>("listing"));
        TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
        TARNIX_TRY(auto key, inv.state<library::device::DeviceKey>("deviceKey"));
        TARNIX_TRY(auto result,
                   install_cloud_skill_to_library(*db, root->path, key->key, std::move(request)));
        return json::Json(result);
      });
}

}  // namespace tarnix::commands::cloud

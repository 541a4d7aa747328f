// The IPC command `add_library_skill_deployment`: deploying a library skill
// into agent-tool instances and projects (library/deployments/align.h),
// with the project tie of commands/project/project.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "library/deployments/align.h"
#include "records/scan_types.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::deployments {

// The engine's names that the callers of this family (the cloud install, the
// tests) use under it.
using ::tarnix::library::deployments::DeploymentAlignResult;
using ::tarnix::library::deployments::DeployRequest;
using ::tarnix::library::deployments::kCopyModifiedText;
using ::tarnix::library::deployments::occupying_library_skill_id;
using ::tarnix::library::deployments::plan_deployment;
using ::tarnix::library::deployments::resolve_deployment_root;

// The project side of project placements: project::check_project_outside_library
// and project::link_project_skill_to_library_inner (the project root is also
// its project id).
::tarnix::library::deployments::ProjectTie project_tie();

// library::deployments::deploy_to_project with project_tie().
DeploymentAlignResult deploy_to_project(db::Connection& conn,
                                        const std::filesystem::path& library_root,
                                        std::string_view library_skill_id,
                                        std::string_view project_root, bool replace_conflicts,
                                        fs_seam::FileSystem& fs = fs_seam::real_fs());

// library::deployments::deploy_to_targets with project_tie().
Result<std::vector<DeploymentAlignResult>> deploy_to_targets(
    db::Connection& conn, std::string_view library_skill_id,
    const std::filesystem::path& library_root, std::string_view entity_rel_path,
    const std::vector<std::string>& target_instance_ids,
    const std::vector<std::string>& target_project_roots, bool replace_conflicts,
    const std::vector<adapters::AgentDetection>& detected_agents, std::string_view device_key,
    const std::optional<std::string>& owner, fs_seam::FileSystem& fs = fs_seam::real_fs());

// library::deployments::add_library_skill_deployment_inner with
// project_tie().
Result<std::vector<DeploymentAlignResult>> add_library_skill_deployment_inner(
    db::Connection& conn, const std::filesystem::path& library_root,
    std::string_view library_skill_id, const std::vector<std::string>& target_instance_ids,
    const std::vector<std::string>& target_project_roots, bool replace_conflicts,
    const std::vector<adapters::AgentDetection>& detected_agents, std::string_view device_key,
    const std::optional<std::string>& owner, fs_seam::FileSystem& fs = fs_seam::real_fs());

// The command body: refuses the request when one of its project roots is
// empty or relative (project::check_project_root's texts; nothing is done),
// detects the agent instances (without their versions), locks the database
// ("poisoned lock: another task failed inside") and runs the journaled
// library::deployments::add_library_skill_deployment with project_tie().
Result<std::vector<DeploymentAlignResult>> add_library_skill_deployment(
    db::DbState& db, const std::filesystem::path& library_root, std::string_view device_key,
    const DeployRequest& request, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers (async)
//   add_library_skill_deployment  librarySkillId: string; targetInstanceIds: string[];
//                                 targetProjectRoots: string[]; replaceConflicts: bool?;
//                                 ownerUserId: string?; state, libraryRoot, deviceKey
// with the family's other commands: switch.h, repair.h, link_replaced.h,
// remove.h and rehome.h.
void register_deploy_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::deployments

// The IPC command `repair_library_skill_deployment`: rebuilding a broken
// link deployment (library/deployments/repair.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "commands/deployments/deployments.h"
#include "db/db.h"
#include "ipc/dispatcher.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::deployments {

// The command body: locks the database ("poisoned lock: another task failed
// inside") and runs library::deployments::repair_library_skill_deployment,
// which opens the journal row "library_link_repair" (an unknown skill id
// fails here with the database's text), runs the repair and closes the row
// ("database_committed" on success) with finish_library_operation, whose
// texts may replace the answer.
Result<library::deployments::DeploymentAlignResult> repair_library_skill_deployment(
    db::DbState& db, const std::filesystem::path& library_root, std::string_view library_skill_id,
    std::string_view deployment_id, bool confirm_replace,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers (async):
//   repair_library_skill_deployment  librarySkillId: string; deploymentId: string;
//                                    confirmReplace: bool; state, libraryRoot
//   answers one DeploymentAlignResult
void register_repair_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::deployments

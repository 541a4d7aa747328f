// The IPC command `switch_deployment_mode`: switching one deployment of a
// library skill between a copy and a symbolic link to the entity, in place
// at its target (library/deployments/switch.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::deployments {

// The command body: locks the database ("poisoned lock: another task failed
// inside") and runs library::deployments::switch_deployment_mode, which
// opens the journal row "library_mode_switch" (target_path the mode's text;
// an unknown skill id fails here with the database's text), runs the switch
// and closes the row ("database_committed" on success) with
// finish_library_operation, whose texts may replace the answer.
Result<void> switch_deployment_mode(db::DbState& db, const std::filesystem::path& library_root,
                                    std::string_view library_skill_id,
                                    std::string_view deployment_id,
                                    tarnix::records::DeploymentMode mode,
                                    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers (async):
//   switch_deployment_mode  librarySkillId: string; deploymentId: string;
//                           mode: "copy" | "symlink"; state, libraryRoot
//   answers null
void register_switch_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::deployments

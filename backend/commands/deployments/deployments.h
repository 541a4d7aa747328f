// The IPC command `add_library_skill_deployment`: deploying a library skill
// into agent-tool instances and projects (library/deployments/align.h).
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

// Locks the database for a change of the library skill `library_skill_id`;
// refuses with "库记录不存在" (code LibraryRecordMissing) when no such record
// exists, so that an unknown id changes nothing and reads as the library's
// own words.
Result<db::DbState::AccessGuard> lock_for_skill(db::DbState& db, std::string_view library_skill_id);

// The command body: refuses the request when one of its project roots is
// empty or relative (library::project::check_project_root's texts; nothing is done),
// detects the agent instances (without their versions), locks the database
// ("poisoned lock: another task failed inside") and runs the journaled
// library::deployments::add_library_skill_deployment.
Result<std::vector<library::deployments::DeploymentAlignResult>> add_library_skill_deployment(
    db::DbState& db, const std::filesystem::path& library_root, std::string_view device_key,
    const library::deployments::DeployRequest& request,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers (async)
//   add_library_skill_deployment  librarySkillId: string; targetInstanceIds: string[];
//                                 targetProjectRoots: string[]; replaceConflicts: bool?;
//                                 ownerUserId: string?; state, libraryRoot, deviceKey
// with the family's other commands: switch.h, repair.h, link_replaced.h,
// remove.h and rehome.h.
void register_deploy_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::deployments

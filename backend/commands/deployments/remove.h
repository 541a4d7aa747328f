// Taking library content out of use: the IPC commands `remove_from_library`
// (a library entity with every deployment of it) and `remove_deployment`
// (one deployment of an entity); the protocol is
// library/deployments/remove.h's.
#pragma once

#include <filesystem>
#include <string_view>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::deployments {

// The command bodies: lock the database ("poisoned lock: another task failed
// inside") and run library::deployments::remove_from_library or
// remove_deployment, which journal the removal ("library_remove" without
// target path, or "library_uninstall" with the deployment id as target path;
// an id without a library record fails on the foreign key, with the
// database's text) and close the row with phase "database_committed"
// (library::finish_library_operation, whose texts may replace the answer).
Result<void> remove_from_library(db::DbState& db, const std::filesystem::path& library_root,
                                 std::string_view library_skill_id,
                                 fs_seam::FileSystem& fs = fs_seam::real_fs());
Result<void> remove_deployment(db::DbState& db, std::string_view library_skill_id,
                               std::string_view deployment_id,
                               fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers (async; both answer null):
//   remove_from_library  librarySkillId: string; state, libraryRoot
//   remove_deployment    librarySkillId: string; deploymentId: string; state
void register_remove_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::deployments

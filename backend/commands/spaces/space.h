// The space placement commands: moving or copying library entities into
// workspace spaces, and moving the flat layout into spaces
// (library/spaces/space.h, which journals each operation). Each holds the
// DbState lock for the whole operation.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "library/space_migrate.h"
#include "library/spaces/space.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::spaces {

// "moved={} relinked={} kept_flat={} degraded={}" (the number of notes).
std::string migration_summary(const ::tarnix::library::space_migrate::SpaceMigrationReport& report);

// Under the lock (its "poisoned lock: another task failed inside"), the
// journaled operation of library::spaces with its texts unchanged.
Result<::tarnix::library::space_migrate::RelocateOutcome> relocate_library_skill_to_space(
    db::DbState& state, const std::filesystem::path& library_root, std::string_view id,
    std::string_view workspace_id, fs_seam::FileSystem& fs = fs_seam::real_fs());
Result<::tarnix::library::space_migrate::ForkOutcome> fork_library_skill_to_space(
    db::DbState& state, const std::filesystem::path& library_root, std::string_view id,
    std::string_view workspace_id, fs_seam::FileSystem& fs = fs_seam::real_fs());
Result<std::string> migrate_library_entities_to_spaces(
    db::DbState& state, const std::filesystem::path& library_root, std::string_view owner_user_id,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers, async (state, libraryRoot injected):
//   fork_library_skill_to_space        librarySkillId, workspaceId: string
//   relocate_library_skill_to_space    librarySkillId, workspaceId: string
//   migrate_library_entities_to_spaces ownerUserId: string
void register_space_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::spaces

// The space placement commands: moving or copying library entities into
// workspace spaces, and moving the flat layout into spaces
// (library::space_migrate). Each holds the DbState lock for the whole
// operation and opens a journal row (library/journal.h) that
// the operation notes its plans in (library/recovery/journal.h), closed with
// finish_library_operation, success phase "completed". None mutes the
// directory watcher.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "library/space_migrate.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::spaces {

// Operation types of their journal rows.
inline constexpr std::string_view kOpLibrarySpaceRelocate = "library_space_relocate";
inline constexpr std::string_view kOpLibrarySpaceFork = "library_space_fork";
inline constexpr std::string_view kOpLibrarySpaceMigration = "library_space_migration";
// Journal rows of resolve_space_upload_target (upload_target.h): a landing
// that changes files, and the retiring of a leftover it lands in place of.
inline constexpr std::string_view kOpLibrarySpaceUploadLanding = "library_space_upload_landing";
inline constexpr std::string_view kOpLibrarySpaceUploadRetire = "library_space_upload_retire";

// "moved={} relinked={} kept_flat={} degraded={}" (the number of notes).
std::string migration_summary(const ::tarnix::library::space_migrate::SpaceMigrationReport& report);

// Under the lock (its "poisoned lock: another task failed inside"), the
// operation of library::space_migrate with its texts unchanged (a failure
// to open or close the journal row answers the database or journal text).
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

// Placing library entities into workspace spaces as journaled operations:
// moving or copying one entity into a space, and moving the flat layout into
// spaces (library::space_migrate). Each opens a journal row
// (library/journal.h) that the operation notes its plans in
// (library/recovery/journal.h), closed with finish_library_operation, success
// phase "completed". The caller holds the DbState lock for the whole call;
// none mutes the directory watcher.
#pragma once

#include <filesystem>
#include <string_view>

#include "db/sqlite.h"
#include "library/space_migrate.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::spaces {

// Operation types of their journal rows.
inline constexpr std::string_view kOpLibrarySpaceRelocate = "library_space_relocate";
inline constexpr std::string_view kOpLibrarySpaceFork = "library_space_fork";
inline constexpr std::string_view kOpLibrarySpaceMigration = "library_space_migration";
// Journal rows of resolve_space_upload_target (library/spaces/upload_target.h):
// a landing that changes files, and the retiring of a leftover it lands in
// place of.
inline constexpr std::string_view kOpLibrarySpaceUploadLanding = "library_space_upload_landing";
inline constexpr std::string_view kOpLibrarySpaceUploadRetire = "library_space_upload_retire";

// The operations of library::space_migrate with their texts unchanged, each
// under a journal row of its own (a failure to open or close the row answers
// the database or journal text).
Result<space_migrate::RelocateOutcome> relocate_library_skill_to_space(
    db::Connection& conn, const std::filesystem::path& library_root, std::string_view id,
    std::string_view workspace_id, fs_seam::FileSystem& fs = fs_seam::real_fs());
Result<space_migrate::ForkOutcome> fork_library_skill_to_space(
    db::Connection& conn, const std::filesystem::path& library_root, std::string_view id,
    std::string_view workspace_id, fs_seam::FileSystem& fs = fs_seam::real_fs());
Result<space_migrate::SpaceMigrationReport> migrate_library_entities_to_spaces(
    db::Connection& conn, const std::filesystem::path& library_root, std::string_view owner_user_id,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::spaces

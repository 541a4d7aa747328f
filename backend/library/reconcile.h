// Retiring the records of library entities whose directory vanished outside
// the application.
//
// Runs with the one database connection, whose lock the caller holds (the
// library view under the DbState lock). Every file-system change goes through
// the given FileSystem, so that tests can make the Nth change fail.
#pragma once

#include <cstddef>
#include <filesystem>

#include "db/sqlite.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library {

// Retires every library entity whose directory is no longer usable
// (library::entity_availability other than Available) with
// retire_unavailable_entity, in record order. A record with an invalid
// relative path is skipped; a retirement that fails is logged as a warning
// ("库实体退场失败，保留记录供下轮重试: {}") and tried again next time.
// Does nothing when the library root is not a directory (links followed).
// Fails only with the database error's text when the records cannot be
// loaded.
Result<void> reconcile_missing_library_entities(db::Connection& conn,
                                                const std::filesystem::path& library_root,
                                                fs_seam::FileSystem& fs = fs_seam::real_fs());

// Whether reconcile_missing_library_entities would find an entity to retire
// (a read: any connection does). Fails only with the database error's text.
Result<bool> any_library_entity_unavailable(db::Connection& conn,
                                            const std::filesystem::path& library_root,
                                            fs_seam::FileSystem& fs = fs_seam::real_fs());

// Retires one entity: the links at its deployment targets that point into
// its directory are moved aside (".tarnix-uninstall-" beside each, muted in
// the watcher first), then its deployment rows, its attributions of every
// account and its record are deleted in one transaction, and the moved
// links are discarded. Anything else at a target (copies, links elsewhere)
// and whatever stands at the entity path stay. On failure everything moved
// goes back and the database is unchanged:
//   "无法读取待退场部署 {target}: {system error}"
//   "无法摘除失效部署链接 {target}: {system error}"
//   library::entity_path's texts, or the database error's text.
Result<void> retire_unavailable_entity(db::Connection& conn,
                                       const std::filesystem::path& library_root,
                                       const ::tarnix::records::LibrarySkillRecord& record,
                                       fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library

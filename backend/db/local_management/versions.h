// The local version history of skill directories (local_skill_versions).
//
// The conventions of db/local_management.h hold: the caller holds the
// DbState lock, statements bind numbered parameters, failures of the
// SQLite layer are DbError::Sqlite.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "db/db.h"
#include "records/manifest_types.h"

namespace tarnix::db::local_management {

// The recorded version of `skill_path` with this content hash; nullopt when
// there is none. A stored manifest that does not parse fails with the
// conversion error of column 4.
DbResult<std::optional<records::LocalSkillVersion>> find_version_by_hash(
    Connection& conn, std::string_view skill_path, std::string_view content_hash);

// Records the manifest's content as a version of its root path: an existing
// version with the same content hash is returned as it is; otherwise a new
// row numbered one above the largest whole number before the first "." of
// the directory's stored version numbers (1 when none reads) as "{n}.0.0".
// Fails with DbError::Json when the manifest cannot be written and with
// DbError::Other "本地版本写入失败" when the new row cannot be read back.
DbResult<records::LocalSkillVersion> record_local_version(Connection& conn,
                                                          const records::SkillManifest& manifest);

// Moves the version history of `old_skill_path` to `new_skill_path`; the
// number of rows changed.
DbResult<std::size_t> repoint_local_versions(Connection& conn, std::string_view old_skill_path,
                                             std::string_view new_skill_path);

}  // namespace tarnix::db::local_management

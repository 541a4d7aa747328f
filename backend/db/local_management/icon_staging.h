// Staged icon images (skill_icon_staging).
//
// The conventions of db/local_management.h hold: the caller holds the
// DbState lock, statements bind numbered parameters, failures of the
// SQLite layer are DbError::Sqlite.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace tarnix::db::local_management {

// Stores `bytes` under `hash`. A row with that hash keeps its created_at;
// its bytes are only written again when they differ from `bytes` (a row
// damaged on disk is mended by saving the image again).
DbResult<void> insert_skill_icon_staging(Connection& conn, std::string_view hash,
                                         const std::vector<std::uint8_t>& bytes);

// The bytes staged under `hash`; nullopt when there is no such row.
DbResult<std::optional<std::vector<std::uint8_t>>> load_skill_icon_staging(Connection& conn,
                                                                           std::string_view hash);

}  // namespace tarnix::db::local_management

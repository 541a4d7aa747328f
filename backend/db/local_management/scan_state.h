// The interface's scan bookkeeping (local_skill_scan_state).
//
// The conventions of db/local_management.h hold: the caller holds the
// DbState lock, statements bind numbered parameters, failures of the
// SQLite layer are DbError::Sqlite.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/db.h"
#include "records/scan_types.h"

namespace tarnix::db::local_management {

// The stored scan bookkeeping. A value that is missing, or is not valid JSON
// of the expected shape (an object of integers for "first_seen", an array
// of texts for "last_scan_paths"), reads as empty; only a failure of the
// query itself is an error.
DbResult<records::SkillScanState> load_scan_state(Connection& conn);

// Stores both values as compact JSON in one deferred transaction: either
// both change or neither.
DbResult<void> save_scan_state(Connection& conn,
                               const std::map<std::string, std::int64_t>& first_seen,
                               const std::vector<std::string>& last_scan_paths);

}  // namespace tarnix::db::local_management

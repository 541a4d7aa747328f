// The audit log: a write-only record of library events in
// local_audit_events. Nothing in the program reads it back; it is there for
// inspecting the database file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"
#include "util/json.h"

namespace tarnix::db::audit {

// Appends one row: a new version-4 UUID as id, the given operation,
// resource type, resource id (NULL when absent), result ("success" or
// "failed"; the table refuses anything else), error code (NULL when absent)
// and `metadata` serialised compactly with object keys in ascending byte
// order at every level; created_at takes the column default. Opens no
// transaction: inside the caller's transaction when one is open. Fails with
// DbError::Json when the metadata cannot be written (nothing is inserted) and
// DbError::Sqlite when the INSERT fails. Callers record events after their
// change has succeeded and ignore this result.
DbResult<void> record_event(Connection& conn, std::string_view operation,
                            std::string_view resource_type,
                            const std::optional<std::string>& resource_id, std::string_view result,
                            const std::optional<std::string>& error_code,
                            const json::Json& metadata);

}  // namespace tarnix::db::audit

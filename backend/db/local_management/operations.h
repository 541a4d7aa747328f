// The operation journal (library_operations).
//
// The conventions of db/local_management.h hold: the caller holds the
// DbState lock, statements bind numbered parameters, failures of the
// SQLite layer are DbError::Sqlite.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace tarnix::db::local_management {

// Status of a journal row. Texts "pending", "completed", "failed" (the table
// also allows "conflict", which the program never writes).
struct LibraryOperationStatus {
  enum Value : std::uint8_t { Pending, Completed, Failed };
  Value value = Pending;

  constexpr LibraryOperationStatus() = default;
  constexpr LibraryOperationStatus(Value v) : value(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }       // NOLINT(google-explicit-constructor)

  std::string_view as_str() const;
};

// The values of a new journal row, in field order.
struct NewLibraryOperation {
  std::string operation_type;  // e.g. "library_deploy"
  std::string phase;           // "started" when an operation begins
  std::optional<std::string> library_skill_id;
  std::optional<std::string> source_path;
  std::optional<std::string> target_path;
  std::optional<std::string> source_hash;
  std::optional<std::string> target_hash;
  std::optional<std::string> snapshot_path;
  LibraryOperationStatus status;
};

// Inserts a journal row under a fresh hyphenated version-4 UUID and returns
// that id. A library skill id without an entity fails on the foreign key.
DbResult<std::string> insert_library_operation(Connection& conn,
                                               const NewLibraryOperation& operation);

// Sets phase, status, last error and resolution JSON text (NULL when absent)
// and updated_at to now on the row with this id.
DbResult<void> update_library_operation(Connection& conn, std::string_view id,
                                        std::string_view phase, LibraryOperationStatus status,
                                        const std::optional<std::string>& last_error,
                                        const std::optional<std::string>& resolution_json);

// Sets the row's library skill id (and updated_at to now). An id without an
// entity fails on the foreign key.
DbResult<void> set_library_operation_skill(Connection& conn, std::string_view id,
                                           std::string_view library_skill_id);

// Sets the row's resolution JSON text (and updated_at to now).
DbResult<void> set_library_operation_resolution(Connection& conn, std::string_view id,
                                                std::string_view resolution_json);

// A journal row still pending: its id and resolution JSON text.
struct PendingLibraryOperation {
  std::string id;
  std::optional<std::string> resolution_json;
};

// Every pending row, by created_at (rows created at the same time in
// insertion order).
DbResult<std::vector<PendingLibraryOperation>> list_pending_library_operations(Connection& conn);

}  // namespace tarnix::db::local_management

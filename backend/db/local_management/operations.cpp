/*
 * Keeps the journal of library operations. A row is inserted under an id generated here, and the
 * caller passes that id to the update functions as the operation moves on. Rows whose status is
 * still pending can be listed again, oldest first, together with the resolution JSON stored for
 * them.
 */
#include "db/local_management/operations.h"

#include <utility>

#include "util/text_enum.h"
#include "util/uuid.h"

namespace tarnix::db::local_management {

namespace {

// These texts are what the status column stores. The query in list_pending_library_operations
// spells out 'pending' itself, so a change to that text has to be made in both places.
constexpr auto kStatusTexts = text_enum::make<LibraryOperationStatus>({
    {LibraryOperationStatus::Pending, "pending"},
    {LibraryOperationStatus::Completed, "completed"},
    {LibraryOperationStatus::Failed, "failed"},
});

}  // namespace

std::string_view LibraryOperationStatus::as_str() const {
  return kStatusTexts.text(*this);
}

DbResult<std::string> insert_library_operation(Connection& conn,
                                               const NewLibraryOperation& operation) {
  // The id is made before the insert, so it can be returned without reading the row back.
  std::string id = uuid::uuid_v4();
  TARNIX_CHECK(conn.execute(
      "INSERT INTO library_operations (id, operation_type, phase, status, library_skill_id, "
      "source_path, target_path, source_hash, target_hash, snapshot_path) VALUES (?1, ?2, "
      "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      id, operation.operation_type, operation.phase, operation.status.as_str(),
      operation.library_skill_id, operation.source_path, operation.target_path,
      operation.source_hash, operation.target_hash, operation.snapshot_path));
  return id;
}

DbResult<void> update_library_operation(Connection& conn, std::string_view id,
                                        std::string_view phase, LibraryOperationStatus status,
                                        const std::optional<std::string>& last_error,
                                        const std::optional<std::string>& resolution_json) {
  // All four values are overwritten. An absent last_error or resolution_json erases the stored
  // one, so a caller that wants to keep a resolution set earlier must pass it again. An unknown id
  // changes no row and still succeeds.
  TARNIX_CHECK(
      conn.execute("UPDATE library_operations SET phase = ?2, status = ?3, last_error = ?4, "
                   "resolution_json = ?5, updated_at = datetime('now') WHERE id = ?1",
                   id, phase, status.as_str(), last_error, resolution_json));
  return {};
}

DbResult<void> set_library_operation_skill(Connection& conn, std::string_view id,
                                           std::string_view library_skill_id) {
  // Lets an operation be journaled before its library skill is known; phase, status and resolution
  // stay as they are.
  TARNIX_CHECK(conn.execute(
      "UPDATE library_operations SET library_skill_id = ?2, updated_at = datetime('now') "
      "WHERE id = ?1",
      id, library_skill_id));
  return {};
}

DbResult<void> set_library_operation_resolution(Connection& conn, std::string_view id,
                                                std::string_view resolution_json) {
  // Unlike update_library_operation, this leaves phase, status and last_error alone, so a pending
  // row stays pending.
  TARNIX_CHECK(conn.execute(
      "UPDATE library_operations SET resolution_json = ?2, updated_at = datetime('now') "
      "WHERE id = ?1",
      id, resolution_json));
  return {};
}

DbResult<std::vector<PendingLibraryOperation>> list_pending_library_operations(Connection& conn) {
  // rowid settles the order of rows that share a created_at, so operations come back in the order
  // they were journaled.
  TARNIX_TRY(auto stmt, conn.prepare("SELECT id, resolution_json FROM library_operations "
                                     "WHERE status = 'pending' ORDER BY created_at, rowid"));
  std::vector<PendingLibraryOperation> rows;
  while (true) {
    TARNIX_TRY(const bool row, stmt.step());
    if (!row) break;
    TARNIX_TRY(auto id, stmt.text(0));
    // The column may be NULL, since insert_library_operation does not write it; such a row is
    // listed without a resolution.
    TARNIX_TRY(auto resolution_json, stmt.opt_text(1));
    rows.push_back({std::move(id), std::move(resolution_json)});
  }
  return rows;
}

}  // namespace tarnix::db::local_management

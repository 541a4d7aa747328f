/*
 * Stores icon image bytes under a hash and reads them back, with at most one row for each hash.
 */
#include "db/local_management/icon_staging.h"

#include <utility>

namespace tarnix::db::local_management {

DbResult<void> insert_skill_icon_staging(Connection& conn, std::string_view hash,
                                         const std::vector<std::uint8_t>& bytes) {
  // IS NOT compares NULL like an ordinary value, where != would yield NULL and skip the update.
  // When the bytes are equal the condition is false and the conflict ends as a successful no-op.
  TARNIX_TRY(auto stmt, conn.prepare("INSERT INTO skill_icon_staging (hash, bytes) VALUES (?1, ?2) "
                                     "ON CONFLICT(hash) DO UPDATE SET bytes = excluded.bytes "
                                     "WHERE skill_icon_staging.bytes IS NOT excluded.bytes"));
  TARNIX_CHECK(stmt.bind(1, hash));
  TARNIX_CHECK(stmt.bind_blob(2, bytes.data(), bytes.size()));
  TARNIX_CHECK(stmt.run());
  return {};
}

DbResult<std::optional<std::vector<std::uint8_t>>> load_skill_icon_staging(Connection& conn,
                                                                           std::string_view hash) {
  TARNIX_TRY(auto stmt, conn.prepare("SELECT bytes FROM skill_icon_staging WHERE hash = ?1"));
  TARNIX_CHECK(stmt.bind(1, hash));
  TARNIX_TRY(bool has_row, stmt.step());
  // An unknown hash is a success without a value, not an error.
  if (!has_row) return std::optional<std::vector<std::uint8_t>>();
  TARNIX_TRY(auto bytes, stmt.blob(0));
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

}  // namespace tarnix::db::local_management

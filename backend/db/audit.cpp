/*
 * Turns one event into a row: the metadata is serialised first, then bound with the other values
 * to a cached INSERT.
 */
#include "db/audit.h"

#include <nlohmann/json.hpp>

#include "util/uuid.h"

namespace tarnix::db::audit {

DbResult<void> record_event(Connection& conn, std::string_view operation,
                            std::string_view resource_type,
                            const std::optional<std::string>& resource_id, std::string_view result,
                            const std::optional<std::string>& error_code,
                            const json::Json& metadata) {
  std::string id = uuid::uuid_v4();
  std::string metadata_json;
  try {
    // dump() throws on a string that is not valid UTF-8; the catch turns that into a DbError
    // before the INSERT is prepared.
    metadata_json = json::with_sorted_keys(metadata).dump();
  } catch (const nlohmann::json::exception& error) {
    return tl::make_unexpected(DbError::json(error.what()));
  }
  TARNIX_TRY(auto stmt, conn.prepare_cached(
                            "INSERT INTO local_audit_events (id, operation, resource_type, "
                            "resource_id, result, error_code, metadata_json) VALUES (?1, ?2, ?3, "
                            "?4, ?5, ?6, ?7)"));
  // The argument order must match the column list: id goes to ?1, metadata_json to ?7.
  TARNIX_CHECK(
      stmt->bind_all(id, operation, resource_type, resource_id, result, error_code, metadata_json));
  TARNIX_CHECK(stmt->run());
  return {};
}

}  // namespace tarnix::db::audit

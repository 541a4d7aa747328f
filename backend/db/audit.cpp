#include "db/audit.h"

#include <nlohmann/json.hpp>

#include "util/uuid.h"

namespace tarnix::db::audit {

namespace {

// The same value with every object's keys in ascending byte order
// (nlohmann::json keeps objects in a std::map of std::string).
nlohmann::json sorted_copy(const json::Json& value) {
  switch (value.type()) {
    case json::Json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, item] : value.items()) out[key] = sorted_copy(item);
      return out;
    }
    case json::Json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : value) out.push_back(sorted_copy(item));
      return out;
    }
    case json::Json::value_t::string:
      return value.get<std::string>();
    case json::Json::value_t::boolean:
      return value.get<bool>();
    case json::Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case json::Json::value_t::number_float:
      return value.get<double>();
    case json::Json::value_t::binary:
      return nlohmann::json::binary(value.get_binary());
    default:
      return nullptr;
  }
}

}  // namespace

DbResult<void> record_event(Connection& conn, std::string_view operation,
                            std::string_view resource_type,
                            const std::optional<std::string>& resource_id, std::string_view result,
                            const std::optional<std::string>& error_code,
                            const json::Json& metadata) {
  std::string id = uuid::uuid_v4();
  std::string metadata_json;
  try {
    metadata_json = sorted_copy(metadata).dump();
  } catch (const nlohmann::json::exception& error) {
    return tl::make_unexpected(DbError::json(error.what()));
  }
  TARNIX_TRY(auto stmt, conn.prepare_cached(
                            "INSERT INTO local_audit_events (id, operation, resource_type, "
                            "resource_id, result, error_code, metadata_json) VALUES (?1, ?2, ?3, "
                            "?4, ?5, ?6, ?7)"));
  TARNIX_CHECK(
      stmt->bind_all(id, operation, resource_type, resource_id, result, error_code, metadata_json));
  TARNIX_CHECK(stmt->run());
  return {};
}

}  // namespace tarnix::db::audit

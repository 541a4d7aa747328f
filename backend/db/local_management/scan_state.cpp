/*
 * Loads and saves two pieces of scan bookkeeping, each kept as JSON text under its own key in a
 * key-value table. Loading is lenient: a value that does not parse into the expected shape becomes
 * empty instead of an error. Saving turns both values into text first and then writes them in one
 * transaction.
 */
#include "db/local_management/scan_state.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace tarnix::db::local_management {

namespace {

// Reads a stored scan-state value; nullopt when it is not of the expected
// shape.
std::optional<std::vector<std::string>> parse_scan_paths(std::string_view text) {
  // With exceptions switched off, a syntax error gives a discarded value, which the next line
  // tests.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // One item of another type rejects the whole list: ["a", 1] gives nullopt, not a list with
    // just "a".
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::map<std::string, std::int64_t>> parse_first_seen(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  std::map<std::string, std::int64_t> out;
  for (const auto& [key, item] : value.items()) {
    // nlohmann::json also reports unsigned numbers as integers, and its parser stores non-negative
    // ones as unsigned. So -5 takes this branch and 5 the next one, where 9223372036854775808 is
    // refused because it is one above the int64 maximum. A fraction such as 1.5 reaches the last
    // branch and rejects the whole object.
    if (item.is_number_integer() && !item.is_number_unsigned()) {
      out[key] = item.get<std::int64_t>();
    } else if (item.is_number_unsigned() &&
               item.get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out[key] = static_cast<std::int64_t>(item.get<std::uint64_t>());
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Compact JSON text of `value`, or `fallback` when it cannot be written.
std::string compact_or(const nlohmann::json& value, const char* fallback) {
  try {
    // dump throws on a string that is not valid UTF-8. The fallback then replaces the complete
    // value, so one such path empties the stored list while the save goes on.
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return fallback;
  }
}

}  // namespace

DbResult<records::SkillScanState> load_scan_state(Connection& conn) {
  TARNIX_TRY(auto stmt, conn.prepare("SELECT key, value FROM local_skill_scan_state "
                                     "WHERE key IN ('first_seen', 'last_scan_paths')"));
  // Both members start out empty, which is what a key without a row leaves behind.
  records::SkillScanState state;
  for (;;) {
    TARNIX_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    TARNIX_TRY(auto key, stmt.text(0));
    TARNIX_TRY(auto value, stmt.text(1));
    if (key == "last_scan_paths") {
      state.last_scan_paths = parse_scan_paths(value).value_or(std::vector<std::string>());
    } else if (key == "first_seen") {
      state.first_seen = parse_first_seen(value).value_or(std::map<std::string, std::int64_t>());
    }
  }
  return state;
}

DbResult<void> save_scan_state(Connection& conn,
                               const std::map<std::string, std::int64_t>& first_seen,
                               const std::vector<std::string>& last_scan_paths) {
  const std::string first_seen_json = compact_or(nlohmann::json(first_seen), "{}");
  const std::string paths_json = compact_or(nlohmann::json(last_scan_paths), "[]");
  constexpr const char* kUpsert =
      "INSERT INTO local_skill_scan_state (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value";
  // This starts a transaction without checking for an open one, so call it in autocommit mode.
  TARNIX_TRY(auto transaction, Transaction::begin(conn, "DEFERRED"));
  TARNIX_CHECK(conn.execute(kUpsert, "first_seen", first_seen_json));
  TARNIX_CHECK(conn.execute(kUpsert, "last_scan_paths", paths_json));
  TARNIX_CHECK(transaction.commit());
  return {};
}

}  // namespace tarnix::db::local_management

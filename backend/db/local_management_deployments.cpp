// Deployments, the operation journal, staged icons, scan state and local
// versions.
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "db/local_management.h"
#include "sync/portable_path.h"
#include "util/uuid.h"

namespace tarnix::db::local_management {

namespace {

// Reads and writes deployment rows, the operation journal, staged icon bytes, scanner bookkeeping
// and local version history in SQLite. The selects that yield whole deployment records share one
// column list, so map_deployment can decode a row from each of them by fixed index. Loaders step
// through their rows until none is left, and a failed prepare, bind or step returns to the caller
// at once. Recording a version chains a lookup by hash, the choice of the next number, the insert
// and a second lookup that reads the stored row back.
#define TARNIX_DEPLOYMENT_COLUMNS                                                        \
  "id, library_skill_id, target_path, scope, agent_instance_id, tool_type, project_id, " \
  "project_root, mode, deployed_hash, health_status, fallback_reason, last_error, "      \
  "last_checked_at, "                                                                    \
  "created_at, updated_at"

// Placeholder ?n takes the nth name of the shared column list, and map_deployment reads the same
// column at index n - 1. A new column therefore has to be added in four places: the list, these
// placeholders, the bind_all call of insert_deployment and map_deployment.
constexpr const char* kInsertDeployment =
    "INSERT INTO skill_deployments (" TARNIX_DEPLOYMENT_COLUMNS
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
// Rows created at the same time come in the order they were inserted.
constexpr const char* kSelectDeploymentsByLibrary =
    "SELECT " TARNIX_DEPLOYMENT_COLUMNS
    " FROM skill_deployments WHERE library_skill_id = ?1 ORDER BY created_at, rowid";
// Uses the same order as the select for one entity, so grouping these rows by entity gives each
// list in the order load_deployments_by_library returns it.
constexpr const char* kSelectAllDeployments =
    "SELECT " TARNIX_DEPLOYMENT_COLUMNS " FROM skill_deployments ORDER BY created_at, rowid";
// target_path is UNIQUE in the schema, so this yields one row at most and needs no ORDER BY.
constexpr const char* kSelectDeploymentByPath =
    "SELECT " TARNIX_DEPLOYMENT_COLUMNS " FROM skill_deployments WHERE target_path = ?1";
// Rows under another text whose final component is ?2 ("/" + name).
constexpr const char* kSelectDeploymentsNamed =
    "SELECT " TARNIX_DEPLOYMENT_COLUMNS
    " FROM skill_deployments WHERE target_path != ?1 AND substr(target_path, -length(?2)) = ?2"
    " ORDER BY created_at, id";
// Migration 025 makes the pair of entity and project root unique among project rows. The root is
// compared as exact text.
constexpr const char* kSelectProjectDeployment = "SELECT " TARNIX_DEPLOYMENT_COLUMNS
                                                 " FROM skill_deployments WHERE library_skill_id = "
                                                 "?1 AND scope = 'project' AND project_root = ?2"
                                                 " ORDER BY created_at LIMIT 1";

#undef TARNIX_DEPLOYMENT_COLUMNS

// The column order matters to find_version_by_hash, which reads by index and reports a bad
// manifest as column 4. UNIQUE(skill_path, content_hash) limits the result to one row.
constexpr const char* kSelectVersionByHash =
    "SELECT id, skill_path, version_no, content_hash, manifest_json, created_at FROM "
    "local_skill_versions "
    "WHERE skill_path = ?1 AND content_hash = ?2";

// Parses column `index` of `row` with an enum parser; an unknown text is the
// conversion error of that column.
template <class Enum>
DbResult<Enum> parse_enum_column(const Statement& row, int index) {
  TARNIX_TRY(auto text, row.text(index));
  auto parsed = Enum::parse(text);
  // An unknown text is an error instead of falling back to a default value, so a row holding an
  // unexpected state is not silently taken for a valid one.
  if (!parsed)
    return tl::make_unexpected(
        DbError(conversion_error(row.type_name(index), index, parsed.error())));
  return *parsed;
}

// Expects a statement that is prepared and fully bound. It steps once and ignores further rows; an
// empty result is an empty optional, while a row that cannot be decoded is an error.
DbResult<std::optional<DeploymentRecord>> first_deployment(Statement& stmt) {
  TARNIX_TRY(bool has_row, stmt.step());
  if (!has_row) return std::optional<DeploymentRecord>();
  TARNIX_TRY(auto record, map_deployment(stmt));
  return std::optional<DeploymentRecord>(std::move(record));
}

// The whole number before the first "." of a stored version number, as a
// signed 64-bit decimal with an optional sign; nullopt when it does not read.
std::optional<std::int64_t> leading_version_number(std::string_view version_no) {
  // Without a "." find returns npos and substr keeps the whole text, so "3.0.0" gives "3" and "12"
  // gives "12".
  std::string_view head = version_no.substr(0, version_no.find('.'));
  bool negative = false;
  // The sign is taken off by hand because std::from_chars accepts neither "+" nor "-" when it
  // reads into an unsigned type.
  if (!head.empty() && (head.front() == '+' || head.front() == '-')) {
    negative = head.front() == '-';
    head.remove_prefix(1);
  }
  // Catches the empty text, a lone sign and texts such as ".5", whose part before the dot is
  // empty.
  if (head.empty()) return std::nullopt;
  // Rejects inner blanks, letters and a second sign, so "1a" and "--1" do not read as numbers.
  for (char c : head) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read as unsigned magnitude so that the smallest value, whose magnitude
  // exceeds the largest, reads too.
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), magnitude);
  // The digits were checked above, so the failure left to catch is a magnitude beyond 64 unsigned
  // bits, such as 18446744073709551616.
  if (error != std::errc() || end != head.data() + head.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  // Negative numbers reach one further than positive ones: a magnitude of 9223372036854775808
  // reads with a "-" and is refused without it.
  if (magnitude > kMax + 1) return std::nullopt;
  // This magnitude has no positive counterpart in int64_t, so it cannot go through the negation
  // below and is returned as a constant.
  if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

// The next version number of `skill_path` as text: one above the largest
// readable stored number, or 1.
DbResult<std::string> next_version_number(Connection& conn, std::string_view skill_path) {
  // The rows are compared here and not with SQL MAX, because version_no is text and "9.0.0" sorts
  // after "10.0.0".
  TARNIX_TRY(auto stmt,
             conn.prepare("SELECT version_no FROM local_skill_versions WHERE skill_path = ?1"));
  TARNIX_CHECK(stmt.bind(1, skill_path));
  std::optional<std::int64_t> largest;
  for (;;) {
    TARNIX_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    TARNIX_TRY(auto version_no, stmt.text(0));
    auto number = leading_version_number(version_no);
    // Rows whose number does not read are skipped, so stored "1.0.0", "3.0.0" and "x" leave 3 as
    // the largest and give "4" as the result.
    if (number && (!largest || *number > *largest)) largest = number;
  }
  if (!largest) return std::string("1");
  // One above the largest 64-bit value is still written as its decimal text.
  if (*largest == std::numeric_limits<std::int64_t>::max())
    return std::string("9223372036854775808");
  return std::to_string(*largest + 1);
}

// Reads a stored scan-state value; nullopt when it is not of the expected
// shape.
std::optional<std::vector<std::string>> parse_scan_paths(std::string_view text) {
  // The false argument turns parse exceptions off: malformed text comes back as a discarded value,
  // which the next line tests.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // One item of another type rejects the whole list, so a caller does not get a partly read set
    // of paths.
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// All or nothing, like parse_scan_paths: one value that is not an integer within the signed 64-bit
// range makes the whole map unreadable.
std::optional<std::map<std::string, std::int64_t>> parse_first_seen(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  std::map<std::string, std::int64_t> out;
  for (const auto& [key, item] : value.items()) {
    // nlohmann stores parsed integers of zero and above as unsigned, and is_number_integer is true
    // for both kinds. This branch therefore takes the negative ones, and the next takes the rest
    // after checking that they fit.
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
  // dump throws when a string is not valid UTF-8, which a path taken from a file system can be.
  // The fallback then replaces the whole value, not just the bad entry.
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return fallback;
  }
}

}  // namespace

// ---- deployments ----

DbResult<DeploymentRecord> map_deployment(const Statement& row) {
  // The indexes below follow the shared column list, so a statement passed in has to select
  // exactly those columns in that order.
  DeploymentRecord record;
  // The three enum columns are decoded first, so a row with several bad columns reports one of
  // these before a plain text column.
  TARNIX_TRY(record.scope, parse_enum_column<DeploymentScope>(row, 3));
  TARNIX_TRY(record.mode, parse_enum_column<DeploymentMode>(row, 8));
  TARNIX_TRY(record.health_status, parse_enum_column<DeploymentStatus>(row, 10));
  TARNIX_TRY(record.id, row.text(0));
  TARNIX_TRY(record.library_skill_id, row.text(1));
  TARNIX_TRY(record.target_path, row.text(2));
  // Which of these four are NULL depends on the scope: the schema requires an agent row to leave
  // both project columns empty, and a project row both agent columns.
  TARNIX_TRY(record.agent_instance_id, row.opt_text(4));
  TARNIX_TRY(record.tool_type, row.opt_text(5));
  TARNIX_TRY(record.project_id, row.opt_text(6));
  TARNIX_TRY(record.project_root, row.opt_text(7));
  TARNIX_TRY(record.deployed_hash, row.text(9));
  TARNIX_TRY(record.fallback_reason, row.opt_text(11));
  TARNIX_TRY(record.last_error, row.opt_text(12));
  TARNIX_TRY(record.last_checked_at, row.text(13));
  TARNIX_TRY(record.created_at, row.text(14));
  TARNIX_TRY(record.updated_at, row.text(15));
  return record;
}

// Both paths are stored in the form portable_path_string gives them, while the caller's record
// stays as it was. The table's constraints apply here: a target_path that is already recorded, or
// columns that do not fit the scope, make the insert fail.
DbResult<void> insert_deployment(Connection& conn, const DeploymentRecord& record) {
  std::optional<std::string> project_root;
  // An absent root stays absent and is bound as NULL, which the schema demands of agent rows.
  if (record.project_root) project_root = sync::portable_path_string(*record.project_root);
  TARNIX_TRY(auto stmt, conn.prepare(kInsertDeployment));
  TARNIX_CHECK(stmt.bind_all(
      record.id, record.library_skill_id, sync::portable_path_string(record.target_path),
      record.scope.as_str(), record.agent_instance_id, record.tool_type, record.project_id,
      project_root, record.mode.as_str(), record.deployed_hash, record.health_status.as_str(),
      record.fallback_reason, record.last_error, record.last_checked_at, record.created_at,
      record.updated_at));
  TARNIX_CHECK(stmt.run());
  return {};
}

// An id that matches no row still counts as success, since the number of deleted rows is not
// looked at.
DbResult<void> delete_deployment(Connection& conn, std::string_view id) {
  TARNIX_CHECK(conn.execute_cached("DELETE FROM skill_deployments WHERE id = ?1", id));
  return {};
}

// Clears a path for one entity by removing the row another entity holds there. As target_path is
// unique, the result is 0 or 1; the path is compared as given, without being put into portable
// form first.
DbResult<std::size_t> delete_deployments_at_path_except(Connection& conn,
                                                        std::string_view target_path,
                                                        std::string_view library_skill_id) {
  TARNIX_CHECK(conn.execute(
      "DELETE FROM skill_deployments WHERE target_path = ?1 AND library_skill_id != ?2",
      target_path, library_skill_id));
  // changes() reports on the latest statement of the connection, so it has to be read before
  // another one runs.
  return static_cast<std::size_t>(conn.changes());
}

// Counts as a fresh, healthy deployment: health returns to 'ok' and the last error is cleared. An
// empty fallback_reason is written as NULL and so erases an earlier one.
DbResult<void> set_deployment_mode(Connection& conn, std::string_view id, DeploymentMode mode,
                                   std::string_view deployed_hash,
                                   const std::optional<std::string>& fallback_reason) {
  TARNIX_CHECK(conn.execute_cached(
      "UPDATE skill_deployments SET mode = ?1, deployed_hash = ?2, health_status = 'ok', "
      "fallback_reason = ?3, last_error = NULL, last_checked_at = datetime('now'), "
      "updated_at = datetime('now') WHERE id = ?4",
      mode.as_str(), deployed_hash, fallback_reason, id));
  return {};
}

// Without a deployed_hash the stored one is kept, which is why there are two statements. An empty
// last_error is written as NULL in both, so a status set without an error clears the previous
// error.
DbResult<void> update_deployment_status(Connection& conn, std::string_view id,
                                        DeploymentStatus status,
                                        const std::optional<std::string>& deployed_hash,
                                        const std::optional<std::string>& last_error) {
  if (deployed_hash) {
    TARNIX_CHECK(conn.execute_cached(
        "UPDATE skill_deployments SET health_status = ?2, deployed_hash = ?3, "
        "last_error = ?4, last_checked_at = datetime('now'), updated_at = datetime('now') "
        "WHERE id = ?1",
        id, status.as_str(), *deployed_hash, last_error));
  } else {
    TARNIX_CHECK(conn.execute_cached(
        "UPDATE skill_deployments SET health_status = ?2, last_error = ?3, "
        "last_checked_at = datetime('now'), updated_at = datetime('now') WHERE id = ?1",
        id, status.as_str(), last_error));
  }
  return {};
}

// The first row that cannot be decoded fails the whole load. The variant for every entity below
// limits such a failure to the entity it belongs to.
DbResult<std::vector<DeploymentRecord>> load_deployments_by_library(
    Connection& conn, std::string_view library_skill_id) {
  TARNIX_TRY(auto stmt, conn.prepare_cached(kSelectDeploymentsByLibrary));
  TARNIX_CHECK(stmt->bind(1, library_skill_id));
  std::vector<DeploymentRecord> out;
  for (;;) {
    TARNIX_TRY(bool has_row, stmt->step());
    if (!has_row) break;
    TARNIX_TRY(auto record, map_deployment(*stmt));
    out.push_back(std::move(record));
  }
  return out;
}

// The outer result fails when stepping or reading an entity id fails; a row that does not decode
// fails its own entity's inner result. Entities without deployments have no entry in the map.
DbResult<std::unordered_map<std::string, DbResult<std::vector<DeploymentRecord>>>>
load_deployments_of_every_library_skill(Connection& conn) {
  TARNIX_TRY(auto stmt, conn.prepare_cached(kSelectAllDeployments));
  std::unordered_map<std::string, DbResult<std::vector<DeploymentRecord>>> out;
  for (;;) {
    TARNIX_TRY(bool has_row, stmt->step());
    if (!has_row) break;
    TARNIX_TRY(auto library_skill_id, stmt->text(1));
    // A new slot starts as a successful result with an empty list, so it can be appended to right
    // away. The flag is true for an entity's first row.
    auto [slot, first] = out.try_emplace(std::move(library_skill_id));
    auto& rows = slot->second;
    if (first) rows->reserve(4);
    if (!rows) continue;  // the entity's list failed at an earlier row
    auto record = map_deployment(*stmt);
    if (!record) {
      // The error replaces the rows gathered so far, and the check above then skips the entity's
      // remaining rows.
      rows = tl::make_unexpected(std::move(record).error());
      continue;
    }
    rows->push_back(std::move(*record));
  }
  return out;
}

// Tries the exact text first, which needs no file system work. When that finds nothing, rows with
// the same final name are compared by the place their path resolves to.
DbResult<std::optional<DeploymentRecord>> load_deployment_by_path(Connection& conn,
                                                                  std::string_view target_path) {
  TARNIX_TRY(auto stmt, conn.prepare(kSelectDeploymentByPath));
  TARNIX_CHECK(stmt.bind(1, target_path));
  TARNIX_TRY(auto exact, first_deployment(stmt));
  if (exact) return exact;

  // The same slot may be recorded under another text that reaches it
  // through a linked directory: same final name, same resolved parent.
  const auto place = sync::canonical_target_place(target_path);
  // A path whose place cannot be determined has nothing to compare with, so the exact lookup was
  // its last chance.
  if (!place) return std::optional<DeploymentRecord>();
  // The "/" stays in the suffix so that "/pdf" matches "/a/pdf" but not "/a/mypdf".
  const std::string suffix = place->substr(place->rfind('/'));
  TARNIX_TRY(auto named, conn.prepare(kSelectDeploymentsNamed));
  TARNIX_CHECK(named.bind_all(target_path, suffix));
  for (;;) {
    TARNIX_TRY(bool has_row, named.step());
    if (!has_row) break;
    TARNIX_TRY(auto text, named.text(2));
    // The SQL condition compares names alone; this comparison decides. A candidate that does not
    // resolve is an empty optional and cannot equal the place found above.
    if (sync::canonical_target_place(text) == place) {
      // Decoding waits until the place matches, so a damaged row of another directory does not
      // fail this lookup.
      TARNIX_TRY(auto record, map_deployment(named));
      return std::optional<DeploymentRecord>(std::move(record));
    }
  }
  return std::optional<DeploymentRecord>();
}

// project_root has to be in the form insert_deployment stores, because the query compares it as
// plain text.
DbResult<std::optional<DeploymentRecord>> find_project_deployment(Connection& conn,
                                                                  std::string_view library_skill_id,
                                                                  std::string_view project_root) {
  TARNIX_TRY(auto stmt, conn.prepare(kSelectProjectDeployment));
  TARNIX_CHECK(stmt.bind_all(library_skill_id, project_root));
  return first_deployment(stmt);
}

DbResult<std::vector<std::string>> load_managed_agent_paths(Connection& conn) {
  TARNIX_TRY(
      auto stmt,
      conn.prepare("SELECT target_path FROM skill_deployments WHERE scope = 'agent_global'"));
  std::vector<std::string> out;
  for (;;) {
    TARNIX_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    TARNIX_TRY(auto path, stmt.text(0));
    out.push_back(std::move(path));
  }
  return out;
}

// ---- operation journal ----

std::string_view LibraryOperationStatus::as_str() const {
  // An out-of-range value also reads as pending. The schema's CHECK accepts these three texts, and
  // also 'conflict', which this function does not produce.
  switch (value) {
    case Completed:
      return "completed";
    case Failed:
      return "failed";
    case Pending:
    default:
      return "pending";
  }
}

// Returns the generated id, which the caller needs for update_library_operation. Timestamps come
// from the column defaults, and last_error and resolution_json start as NULL.
DbResult<std::string> insert_library_operation(Connection& conn,
                                               const NewLibraryOperation& operation) {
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

// Overwrites the error and the resolution on each call, so passing neither clears what an earlier
// phase wrote.
DbResult<void> update_library_operation(Connection& conn, std::string_view id,
                                        std::string_view phase, LibraryOperationStatus status,
                                        const std::optional<std::string>& last_error,
                                        const std::optional<std::string>& resolution_json) {
  TARNIX_CHECK(
      conn.execute("UPDATE library_operations SET phase = ?2, status = ?3, last_error = ?4, "
                   "resolution_json = ?5, updated_at = datetime('now') WHERE id = ?1",
                   id, phase, status.as_str(), last_error, resolution_json));
  return {};
}

// ---- staged icons ----

DbResult<std::optional<std::vector<std::uint8_t>>> load_skill_icon_staging(Connection& conn,
                                                                           std::string_view hash) {
  TARNIX_TRY(auto stmt, conn.prepare("SELECT bytes FROM skill_icon_staging WHERE hash = ?1"));
  TARNIX_CHECK(stmt.bind(1, hash));
  TARNIX_TRY(bool has_row, stmt.step());
  if (!has_row) return std::optional<std::vector<std::uint8_t>>();
  TARNIX_TRY(auto bytes, stmt.blob(0));
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

// ---- scan state ----

DbResult<adapters::SkillScanState> load_scan_state(Connection& conn) {
  // A key without a row leaves its field at the default, so a database that has not been scanned
  // yet loads without error.
  TARNIX_TRY(auto stmt, conn.prepare("SELECT key, value FROM local_skill_scan_state "
                                     "WHERE key IN ('first_seen', 'last_scan_paths')"));
  adapters::SkillScanState state;
  for (;;) {
    TARNIX_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    TARNIX_TRY(auto key, stmt.text(0));
    TARNIX_TRY(auto value, stmt.text(1));
    if (key == "last_scan_paths") {
      // An unreadable value counts as empty instead of failing the load.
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
  // Both texts are made before the transaction opens, so it spans nothing but the two writes.
  const std::string first_seen_json = compact_or(nlohmann::json(first_seen), "{}");
  const std::string paths_json = compact_or(nlohmann::json(last_scan_paths), "[]");
  constexpr const char* kUpsert =
      "INSERT INTO local_skill_scan_state (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value";
  // The two values are committed together, since commit is reached after both upserts have
  // succeeded; a reader does not see new paths beside old first-seen times.
  TARNIX_TRY(auto transaction, Transaction::begin(conn, "DEFERRED"));
  TARNIX_CHECK(conn.execute(kUpsert, "first_seen", first_seen_json));
  TARNIX_CHECK(conn.execute(kUpsert, "last_scan_paths", paths_json));
  TARNIX_CHECK(transaction.commit());
  return {};
}

// ---- local versions ----

DbResult<std::optional<sync::LocalSkillVersion>> find_version_by_hash(
    Connection& conn, std::string_view skill_path, std::string_view content_hash) {
  TARNIX_TRY(auto stmt, conn.prepare(kSelectVersionByHash));
  TARNIX_CHECK(stmt.bind_all(skill_path, content_hash));
  TARNIX_TRY(bool has_row, stmt.step());
  if (!has_row) return std::optional<sync::LocalSkillVersion>();
  sync::LocalSkillVersion version;
  TARNIX_TRY(version.id, stmt.text(0));
  TARNIX_TRY(version.skill_path, stmt.text(1));
  TARNIX_TRY(version.version_no, stmt.text(2));
  TARNIX_TRY(version.content_hash, stmt.text(3));
  TARNIX_TRY(auto manifest_json, stmt.text(4));
  // The stored text is parsed again on each lookup, and a failure names column 4, where the
  // manifest lies in the select.
  auto manifest = sync::SkillManifest::from_json_text(manifest_json);
  if (!manifest)
    return tl::make_unexpected(DbError(conversion_error(stmt.type_name(4), 4, manifest.error())));
  version.manifest = std::move(*manifest);
  TARNIX_TRY(version.created_at, stmt.text(5));
  return std::optional<sync::LocalSkillVersion>(std::move(version));
}

DbResult<sync::LocalSkillVersion> record_local_version(Connection& conn,
                                                       const sync::SkillManifest& manifest) {
  TARNIX_TRY(auto existing, find_version_by_hash(conn, manifest.root_path, manifest.content_hash));
  // Recording unchanged content again is harmless: it returns the earlier row and uses up no
  // number.
  if (existing) return std::move(*existing);
  TARNIX_TRY(auto number, next_version_number(conn, manifest.root_path));
  // Made before the insert, so a manifest that cannot be written leaves no row behind.
  auto manifest_json = manifest.to_json_text();
  if (!manifest_json) return tl::make_unexpected(DbError::json(manifest_json.error()));
  // created_at is left to the column default. With "2.0.0" as the largest stored version, number
  // is "3" and the row gets "3.0.0".
  TARNIX_CHECK(conn.execute(
      "INSERT INTO local_skill_versions (id, skill_path, version_no, content_hash, "
      "manifest_json) VALUES (?1, ?2, ?3, ?4, ?5)",
      uuid::uuid_v4(), manifest.root_path, number + ".0.0", manifest.content_hash, *manifest_json));
  // Reading the row back supplies the created_at that SQLite filled in.
  TARNIX_TRY(auto stored, find_version_by_hash(conn, manifest.root_path, manifest.content_hash));
  if (!stored) return tl::make_unexpected(DbError::other("本地版本写入失败"));
  return std::move(*stored);
}

// Numbers and hashes are unique per path, so when the new path already has a version with the same
// number or hash, the update fails and SQLite undoes the whole statement.
DbResult<std::size_t> repoint_local_versions(Connection& conn, std::string_view old_skill_path,
                                             std::string_view new_skill_path) {
  TARNIX_CHECK(conn.execute("UPDATE local_skill_versions SET skill_path = ?2 WHERE skill_path = ?1",
                            old_skill_path, new_skill_path));
  return static_cast<std::size_t>(conn.changes());
}

}  // namespace tarnix::db::local_management

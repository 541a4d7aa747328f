#include "db/local_management/deployments.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "records/portable_path.h"

namespace tarnix::db::local_management {

namespace {

#define TARNIX_DEPLOYMENT_COLUMNS                                                        \
  "id, library_skill_id, target_path, scope, agent_instance_id, tool_type, project_id, " \
  "project_root, mode, deployed_hash, health_status, fallback_reason, last_error, "      \
  "last_checked_at, "                                                                    \
  "created_at, updated_at"

constexpr const char* kInsertDeployment =
    "INSERT INTO skill_deployments (" TARNIX_DEPLOYMENT_COLUMNS
    ", target_place_parent) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "?15, ?16, ?17)";
// Rows created at the same time come in the order they were inserted.
constexpr const char* kSelectDeploymentsByLibrary =
    "SELECT " TARNIX_DEPLOYMENT_COLUMNS
    " FROM skill_deployments WHERE library_skill_id = ?1 ORDER BY created_at, rowid";
// Put in order in memory, each library skill's rows apart (by created_at,
// then rowid, column 16): a sort by SQLite would copy every row through its
// sorter first.
constexpr const char* kSelectAllDeployments =
    "SELECT " TARNIX_DEPLOYMENT_COLUMNS ", rowid FROM skill_deployments";
constexpr const char* kSelectDeploymentByPath =
    "SELECT " TARNIX_DEPLOYMENT_COLUMNS " FROM skill_deployments WHERE target_path = ?1";
// Rows under another text than ?1 whose final component is ?2 and whose
// recorded parent is ?3 or unknown, through idx_deployments_place (its
// first column is this expression, text for text).
constexpr const char* kSelectDeploymentsAtPlace =
    "SELECT " TARNIX_DEPLOYMENT_COLUMNS
    " FROM skill_deployments"
    " WHERE substr(target_path, length(rtrim(target_path, replace(target_path, '/', ''))) + 1)"
    " = ?2 AND (target_place_parent = ?3 OR target_place_parent IS NULL) AND target_path != ?1"
    " ORDER BY created_at, id";
// Rows under another text than ?1 whose final component is ?2, whatever
// their parent, through the same index.
constexpr const char* kSelectDeploymentsNamed =
    "SELECT " TARNIX_DEPLOYMENT_COLUMNS
    " FROM skill_deployments"
    " WHERE substr(target_path, length(rtrim(target_path, replace(target_path, '/', ''))) + 1)"
    " = ?2 AND target_path != ?1"
    " ORDER BY created_at, id";
constexpr const char* kSelectDeploymentsOfContent =
    "SELECT " TARNIX_DEPLOYMENT_COLUMNS
    " FROM skill_deployments WHERE library_skill_id IN"
    " (SELECT id FROM library_skills WHERE content_hash = ?1) ORDER BY created_at, rowid";
constexpr const char* kSelectProjectDeployment = "SELECT " TARNIX_DEPLOYMENT_COLUMNS
                                                 " FROM skill_deployments WHERE library_skill_id = "
                                                 "?1 AND scope = 'project' AND project_root = ?2"
                                                 " ORDER BY created_at LIMIT 1";

#undef TARNIX_DEPLOYMENT_COLUMNS

// Parses column `index` of `row` with an enum parser; an unknown text is the
// conversion error of that column.
template <class Enum>
DbResult<Enum> parse_enum_column(const Statement& row, int index) {
  TARNIX_TRY(auto text, row.text(index));
  auto parsed = Enum::parse(text);
  if (!parsed)
    return tl::make_unexpected(
        DbError(conversion_error(row.type_name(index), index, parsed.error().text())));
  return *parsed;
}

// A place split at its last "/": the resolved parent ("/" directly under
// the root) and the final name.
std::pair<std::string, std::string> split_place(const std::string& place) {
  const auto slash = place.rfind('/');
  return {place.substr(0, slash == 0 ? 1 : slash), place.substr(slash + 1)};
}

// The earliest row other than `id` (when given) whose stored target, under
// another text than `target_path`, names the place `place`
// (records::canonical_target_place). Candidates come from the place index: the
// same final name, recorded at the same resolved parent or with none
// recorded; each is confirmed against the file system as it is now.
DbResult<std::optional<DeploymentRecord>> deployment_at_place(Connection& conn,
                                                              std::string_view target_path,
                                                              const std::string& place,
                                                              std::string_view id) {
  const auto [parent, name] = split_place(place);
  TARNIX_TRY(auto stmt, conn.prepare_cached(kSelectDeploymentsAtPlace));
  TARNIX_CHECK(stmt->bind_all(target_path, name, parent));
  for (;;) {
    TARNIX_TRY(bool has_row, stmt->step());
    if (!has_row) break;
    TARNIX_TRY(auto row_id, stmt->text(0));
    if (!id.empty() && row_id == id) continue;
    TARNIX_TRY(auto text, stmt->text(2));
    if (records::canonical_target_place(text) == place) {
      TARNIX_TRY(auto record, map_deployment(*stmt));
      return std::optional<DeploymentRecord>(std::move(record));
    }
  }
  // One directory reached under two resolved paths (a project through a
  // bind mount) has one device and inode: the same final name in a parent
  // of the same identity is the same slot.
  const auto identity = records::target_parent_identity(target_path);
  if (!identity) return std::optional<DeploymentRecord>();
  TARNIX_TRY(auto named, conn.prepare_cached(kSelectDeploymentsNamed));
  TARNIX_CHECK(named->bind_all(target_path, name));
  for (;;) {
    TARNIX_TRY(bool has_row, named->step());
    if (!has_row) break;
    TARNIX_TRY(auto row_id, named->text(0));
    if (!id.empty() && row_id == id) continue;
    TARNIX_TRY(auto text, named->text(2));
    if (records::target_parent_identity(text) == identity) {
      TARNIX_TRY(auto record, map_deployment(*named));
      return std::optional<DeploymentRecord>(std::move(record));
    }
  }
  return std::optional<DeploymentRecord>();
}

DbResult<std::optional<DeploymentRecord>> first_deployment(Statement& stmt) {
  TARNIX_TRY(bool has_row, stmt.step());
  if (!has_row) return std::optional<DeploymentRecord>();
  TARNIX_TRY(auto record, map_deployment(stmt));
  return std::optional<DeploymentRecord>(std::move(record));
}

}  // namespace

DbResult<DeploymentRecord> map_deployment(const Statement& row) {
  DeploymentRecord record;
  TARNIX_TRY(record.scope, parse_enum_column<DeploymentScope>(row, 3));
  TARNIX_TRY(record.mode, parse_enum_column<DeploymentMode>(row, 8));
  TARNIX_TRY(record.health_status, parse_enum_column<DeploymentStatus>(row, 10));
  TARNIX_TRY(record.id, row.text(0));
  TARNIX_TRY(record.library_skill_id, row.text(1));
  TARNIX_TRY(record.target_path, row.text(2));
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

DbResult<void> insert_deployment(Connection& conn, const DeploymentRecord& record) {
  std::optional<std::string> project_root;
  if (record.project_root) project_root = records::portable_path_string(*record.project_root);
  const std::string target = records::portable_path_string(record.target_path);
  TARNIX_TRY(auto stmt, conn.prepare_cached(kInsertDeployment));
  TARNIX_CHECK(stmt->bind_all(record.id, record.library_skill_id, target, record.scope.as_str(),
                              record.agent_instance_id, record.tool_type, record.project_id,
                              project_root, record.mode.as_str(), record.deployed_hash,
                              record.health_status.as_str(), record.fallback_reason,
                              record.last_error, record.last_checked_at, record.created_at,
                              record.updated_at, records::canonical_target_parent(target)));
  TARNIX_CHECK(stmt->run());
  return {};
}

DbResult<void> delete_deployment(Connection& conn, std::string_view id) {
  TARNIX_CHECK(conn.execute_cached("DELETE FROM skill_deployments WHERE id = ?1", id));
  return {};
}

DbResult<std::size_t> delete_deployments_at_path_except(Connection& conn,
                                                        std::string_view target_path,
                                                        std::string_view library_skill_id) {
  TARNIX_CHECK(conn.execute_cached(
      "DELETE FROM skill_deployments WHERE target_path = ?1 AND library_skill_id != ?2",
      target_path, library_skill_id));
  return static_cast<std::size_t>(conn.changes());
}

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

DbResult<void> move_deployment_to_library_skill(Connection& conn, std::string_view id,
                                                std::string_view library_skill_id) {
  TARNIX_CHECK(conn.execute_cached(
      "UPDATE skill_deployments SET library_skill_id = ?2 WHERE id = ?1", id, library_skill_id));
  return {};
}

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

DbResult<std::unordered_map<std::string, DbResult<std::vector<DeploymentRecord>>>>
load_deployments_of_every_library_skill(Connection& conn) {
  TARNIX_TRY(auto stmt, conn.prepare_cached(kSelectAllDeployments));
  std::unordered_map<std::string, DbResult<std::vector<DeploymentRecord>>> out;
  // The rowid of each row, index for index with its entity's list.
  std::unordered_map<std::string_view, std::vector<std::int64_t>> rowids;
  for (;;) {
    TARNIX_TRY(bool has_row, stmt->step());
    if (!has_row) break;
    TARNIX_TRY(auto library_skill_id, stmt->text(1));
    auto [slot, first] = out.try_emplace(std::move(library_skill_id));
    auto& rows = slot->second;
    if (first) rows->reserve(4);
    if (!rows) continue;  // the entity's list failed at an earlier row
    auto record = map_deployment(*stmt);
    if (!record) {
      rows = tl::make_unexpected(std::move(record).error());
      continue;
    }
    TARNIX_TRY(const std::int64_t rowid, stmt->int64(16));
    rows->push_back(std::move(*record));
    rowids[slot->first].push_back(rowid);
  }
  for (auto& entry : out) {
    // A plain reference, not a structured binding: the comparison below
    // captures it.
    auto& rows = entry.second;
    if (!rows || rows->size() < 2) continue;
    const std::vector<std::int64_t>& ids = rowids[entry.first];
    std::vector<std::size_t> order(rows->size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const int c = (*rows)[a].created_at.compare((*rows)[b].created_at);
      return c != 0 ? c < 0 : ids[a] < ids[b];
    });
    std::vector<DeploymentRecord> sorted;
    sorted.reserve(rows->size());
    for (const std::size_t i : order) sorted.push_back(std::move((*rows)[i]));
    *rows = std::move(sorted);
  }
  return out;
}

DbResult<std::optional<DeploymentRecord>> load_deployment_by_path(Connection& conn,
                                                                  std::string_view target_path) {
  TARNIX_TRY(auto stmt, conn.prepare_cached(kSelectDeploymentByPath));
  TARNIX_CHECK(stmt->bind(1, target_path));
  TARNIX_TRY(auto exact, first_deployment(*stmt));
  if (exact) return exact;

  // The same slot may be recorded under another text that reaches it
  // through a linked directory: same final name, same resolved parent.
  const auto place = records::canonical_target_place(target_path);
  if (!place) return std::optional<DeploymentRecord>();
  return deployment_at_place(conn, target_path, *place, {});
}

DbResult<std::optional<DeploymentRecord>> find_other_deployment_at_place(
    Connection& conn, std::string_view target_path, std::string_view id) {
  const auto place = records::canonical_target_place(target_path);
  if (!place) return std::optional<DeploymentRecord>();
  return deployment_at_place(conn, target_path, *place, id);
}

DbResult<std::vector<DeploymentRecord>> load_deployments_of_content(Connection& conn,
                                                                    std::string_view content_hash) {
  TARNIX_TRY(auto stmt, conn.prepare_cached(kSelectDeploymentsOfContent));
  TARNIX_CHECK(stmt->bind(1, content_hash));
  std::vector<DeploymentRecord> out;
  for (;;) {
    TARNIX_TRY(bool has_row, stmt->step());
    if (!has_row) break;
    if (auto record = map_deployment(*stmt)) out.push_back(std::move(*record));
  }
  return out;
}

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

}  // namespace tarnix::db::local_management

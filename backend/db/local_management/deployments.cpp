#include "db/local_management/deployments.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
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
// The room the text of a DeploymentTable starts with, and the rows that
// judge the room for the rest.
constexpr std::size_t kDeploymentTableFirstText = 64 * 1024;
constexpr std::size_t kDeploymentRowsJudged = 32;
// The whole table in the table's own order (DeploymentTable).
constexpr const char* kSelectDeploymentTable =
    "SELECT " TARNIX_DEPLOYMENT_COLUMNS ", rowid FROM skill_deployments ORDER BY rowid";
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

namespace {

using DeploymentsByLibrarySkill =
    std::unordered_map<std::string, DbResult<std::vector<DeploymentRecord>>>;

// Adds the rows `stmt` selects (the deployment column list, then the rowid,
// column 16) to `out`, each under its entity, and `rowids` beside them.
DbResult<void> collect_deployments_by_library_skill(
    Statement& stmt, DeploymentsByLibrarySkill& out,
    std::unordered_map<std::string_view, std::vector<std::int64_t>>& rowids) {
  for (;;) {
    TARNIX_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    TARNIX_TRY(auto library_skill_id, stmt.text(1));
    auto [slot, first] = out.try_emplace(std::move(library_skill_id));
    auto& rows = slot->second;
    if (first) rows->reserve(4);
    if (!rows) continue;  // the entity's list failed at an earlier row
    auto record = map_deployment(stmt);
    if (!record) {
      rows = tl::make_unexpected(std::move(record).error());
      continue;
    }
    TARNIX_TRY(const std::int64_t rowid, stmt.int64(16));
    rows->push_back(std::move(*record));
    rowids[slot->first].push_back(rowid);
  }
  return {};
}

// Puts each entity's rows of `out` in created_at order, rows created at the
// same time by rowid.
void order_deployments_by_library_skill(
    DeploymentsByLibrarySkill& out,
    std::unordered_map<std::string_view, std::vector<std::int64_t>>& rowids) {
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
}

// Entities asked for by one statement of load_deployments_of_library_skills.
constexpr std::size_t kLibrarySkillsPerDeploymentQuery = 512;

}  // namespace

DbResult<DeploymentsByLibrarySkill> load_deployments_of_every_library_skill(Connection& conn) {
  TARNIX_TRY(auto stmt, conn.prepare_cached(kSelectAllDeployments));
  DeploymentsByLibrarySkill out;
  // The rowid of each row, index for index with its entity's list.
  std::unordered_map<std::string_view, std::vector<std::int64_t>> rowids;
  TARNIX_CHECK(collect_deployments_by_library_skill(*stmt, out, rowids));
  order_deployments_by_library_skill(out, rowids);
  return out;
}

DbResult<DeploymentsByLibrarySkill> load_deployments_of_library_skills(
    Connection& conn, std::span<const std::string_view> library_skill_ids) {
  DeploymentsByLibrarySkill out;
  std::unordered_map<std::string_view, std::vector<std::int64_t>> rowids;
  std::string sql;
  for (std::size_t start = 0; start < library_skill_ids.size();
       start += kLibrarySkillsPerDeploymentQuery) {
    const std::size_t count =
        std::min(kLibrarySkillsPerDeploymentQuery, library_skill_ids.size() - start);
    // Each id is looked up through the entity index. A full batch's text
    // is the same every time: its statement is kept; a shorter one's is not,
    // so that the connection does not keep one for every length.
    sql = kSelectAllDeployments;
    sql += " WHERE library_skill_id IN (";
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    auto query = [&](Statement& stmt) -> DbResult<void> {
      for (std::size_t i = 0; i < count; ++i) {
        TARNIX_CHECK(stmt.bind(static_cast<int>(i + 1), library_skill_ids[start + i]));
      }
      return collect_deployments_by_library_skill(stmt, out, rowids);
    };
    if (count == kLibrarySkillsPerDeploymentQuery) {
      TARNIX_TRY(auto stmt, conn.prepare_cached(sql));
      TARNIX_CHECK(query(*stmt));
    } else {
      TARNIX_TRY(auto stmt, conn.prepare(sql));
      TARNIX_CHECK(query(stmt));
    }
  }
  order_deployments_by_library_skill(out, rowids);
  return out;
}

namespace {

// One row of the deployment table as texts, read where they stand in the
// statement's current row (valid until the next step).
struct RowTexts {
  std::string_view id, library_skill_id, target_path;
  std::optional<std::string_view> agent_instance_id, tool_type, project_id, project_root;
  std::string_view deployed_hash;
  std::optional<std::string_view> fallback_reason, last_error;
  std::string_view last_checked_at, created_at, updated_at;
  DeploymentScope scope;
  DeploymentMode mode;
  DeploymentStatus health_status;
};

// Reads the row's texts without copying them, column by column as
// map_deployment does, failing where it fails with its error.
DbResult<void> read_row_texts(const Statement& row, RowTexts& out) {
  const auto text = [&row](int index) -> DbResult<std::string_view> {
    const int type = row.column_type(index);
    // Anything else is refused by Statement::text, with the error wanted.
    if (type != SQLITE_TEXT && type != SQLITE_BLOB)
      return tl::make_unexpected(row.text(index).error());
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row.raw(), index));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row.raw(), index));
    return data != nullptr ? std::string_view(data, size) : std::string_view();
  };
  const auto optional_text = [&](int index) -> DbResult<std::optional<std::string_view>> {
    if (row.is_null(index)) return std::optional<std::string_view>();
    TARNIX_TRY(auto found, text(index));
    return std::optional<std::string_view>(found);
  };
  const auto parsed = [&]<class Enum>(int index, Enum& value) -> DbResult<void> {
    TARNIX_TRY(auto found, text(index));
    auto known = Enum::parse(found);
    if (!known) {
      return tl::make_unexpected(
          DbError(conversion_error(row.type_name(index), index, known.error().text())));
    }
    value = *known;
    return {};
  };
  TARNIX_CHECK(parsed(3, out.scope));
  TARNIX_CHECK(parsed(8, out.mode));
  TARNIX_CHECK(parsed(10, out.health_status));
  TARNIX_TRY(out.id, text(0));
  TARNIX_TRY(out.library_skill_id, text(1));
  TARNIX_TRY(out.target_path, text(2));
  TARNIX_TRY(out.agent_instance_id, optional_text(4));
  TARNIX_TRY(out.tool_type, optional_text(5));
  TARNIX_TRY(out.project_id, optional_text(6));
  TARNIX_TRY(out.project_root, optional_text(7));
  TARNIX_TRY(out.deployed_hash, text(9));
  TARNIX_TRY(out.fallback_reason, optional_text(11));
  TARNIX_TRY(out.last_error, optional_text(12));
  TARNIX_TRY(out.last_checked_at, text(13));
  TARNIX_TRY(out.created_at, text(14));
  TARNIX_TRY(out.updated_at, text(15));
  return {};
}

}  // namespace

std::string_view DeploymentTable::view(const Text& text) const {
  return text.size == Text::kNull ? std::string_view()
                                  : std::string_view(text_).substr(text.at, text.size);
}

std::optional<std::string> DeploymentTable::optional(const Text& text) const {
  if (text.size == Text::kNull) return std::nullopt;
  return std::string(view(text));
}

DbResult<std::vector<DeploymentRecord>> DeploymentTable::rows_of(
    std::string_view library_skill_id) const {
  std::vector<DeploymentRecord> out;
  const auto found = entities_.find(library_skill_id);
  if (found == entities_.end()) return out;
  const Entity& entity = found->second;
  if (entity.failure) return tl::make_unexpected(*entity.failure);
  out.reserve(entity.count);
  for (std::uint32_t i = entity.first; i < entity.first + entity.count; ++i) {
    const Row& row = rows_[order_[i]];
    DeploymentRecord& record = out.emplace_back();
    record.id = view(row.id);
    record.library_skill_id = view(row.library_skill_id);
    record.target_path = view(row.target_path);
    record.scope = row.scope;
    record.agent_instance_id = optional(row.agent_instance_id);
    record.tool_type = optional(row.tool_type);
    record.project_id = optional(row.project_id);
    record.project_root = optional(row.project_root);
    record.mode = row.mode;
    record.deployed_hash = view(row.deployed_hash);
    record.health_status = row.health_status;
    record.fallback_reason = optional(row.fallback_reason);
    record.last_error = optional(row.last_error);
    record.last_checked_at = view(row.last_checked_at);
    record.created_at = view(row.created_at);
    record.updated_at = view(row.updated_at);
  }
  return out;
}

DbResult<DeploymentTable> load_deployment_table(Connection& conn) {
  DeploymentTable table;
  using Text = DeploymentTable::Text;
  // Sized from the count (the text by its first rows): growing by doubling
  // would copy the rows and their text again at every step.
  std::size_t expected = 0;
  {
    TARNIX_TRY(auto count, conn.prepare_cached("SELECT COUNT(*) FROM skill_deployments"));
    TARNIX_TRY(bool has_count, count->step());
    if (has_count && count->column_type(0) == SQLITE_INTEGER) {
      TARNIX_TRY(std::int64_t rows, count->int64(0));
      if (rows > 0) expected = static_cast<std::size_t>(rows);
    }
  }
  table.rows_.reserve(expected);
  // Never held inside the string itself (a short text is): the entities'
  // keys look into it, and stay valid when the table is moved.
  table.text_.reserve(kDeploymentTableFirstText);

  const auto keep = [&table](std::string_view text) -> DbResult<Text> {
    if (table.text_.size() + text.size() >= Text::kNull) {
      return tl::make_unexpected(DbError::other("部署记录过多，无法一次读取"));
    }
    Text kept{static_cast<std::uint32_t>(table.text_.size()),
              static_cast<std::uint32_t>(text.size())};
    table.text_ += text;
    return kept;
  };
  const auto keep_optional = [&keep](std::optional<std::string_view> text) -> DbResult<Text> {
    if (!text) return Text{};
    return keep(*text);
  };
  // A text equal to one kept already (a row's times, a group of rows' entity
  // and content hash) is kept once.
  const auto keep_as = [&table, &keep](std::string_view text,
                                       std::initializer_list<Text> kept) -> DbResult<Text> {
    for (const Text& earlier : kept) {
      if (earlier.size != Text::kNull && table.view(earlier) == text) return earlier;
    }
    return keep(text);
  };

  TARNIX_TRY(auto stmt, conn.prepare_cached(kSelectDeploymentTable));
  // Rows that failed to map, in table order, with their entity's id.
  std::vector<std::pair<Text, DbError>> failed;
  RowTexts texts;
  DeploymentTable::Row previous;
  for (;;) {
    TARNIX_TRY(bool has_row, stmt->step());
    if (!has_row) break;
    if (auto read = read_row_texts(*stmt, texts); !read) {
      TARNIX_TRY(auto library_skill_id, stmt->text(1));
      TARNIX_TRY(auto id, keep(library_skill_id));
      failed.emplace_back(id, std::move(read).error());
      continue;
    }
    DeploymentTable::Row row;
    TARNIX_TRY(row.rowid, stmt->int64(16));
    TARNIX_TRY(row.id, keep(texts.id));
    TARNIX_TRY(row.library_skill_id, keep_as(texts.library_skill_id, {previous.library_skill_id}));
    TARNIX_TRY(row.target_path, keep(texts.target_path));
    TARNIX_TRY(row.agent_instance_id, keep_optional(texts.agent_instance_id));
    TARNIX_TRY(row.tool_type, keep_optional(texts.tool_type));
    TARNIX_TRY(row.project_id, keep_optional(texts.project_id));
    TARNIX_TRY(row.project_root, keep_optional(texts.project_root));
    TARNIX_TRY(row.deployed_hash, keep_as(texts.deployed_hash, {previous.deployed_hash}));
    TARNIX_TRY(row.fallback_reason, keep_optional(texts.fallback_reason));
    TARNIX_TRY(row.last_error, keep_optional(texts.last_error));
    TARNIX_TRY(row.created_at, keep_as(texts.created_at, {previous.created_at}));
    TARNIX_TRY(row.updated_at, keep_as(texts.updated_at, {row.created_at, previous.updated_at}));
    TARNIX_TRY(row.last_checked_at,
               keep_as(texts.last_checked_at, {row.updated_at, previous.last_checked_at}));
    row.scope = texts.scope;
    row.mode = texts.mode;
    row.health_status = texts.health_status;
    table.rows_.push_back(row);
    previous = row;
    if (table.rows_.size() == kDeploymentRowsJudged && expected > kDeploymentRowsJudged) {
      const std::size_t per_row = table.text_.size() / kDeploymentRowsJudged;
      table.text_.reserve(per_row * expected * 5 / 4 + kDeploymentTableFirstText);
    }
  }

  // The text is complete: the entities are keyed by views into it. Each
  // entity's rows take one slice of order_, in created_at order, rows
  // created at the same time by rowid.
  auto& entities = table.entities_;
  std::vector<DeploymentTable::Entity*> entity_of(table.rows_.size());
  for (std::size_t i = 0; i < table.rows_.size(); ++i) {
    DeploymentTable::Entity*& entity = entity_of[i];
    if (i > 0 && table.rows_[i].library_skill_id.at == table.rows_[i - 1].library_skill_id.at) {
      entity = entity_of[i - 1];
    } else {
      entity = &entities[table.view(table.rows_[i].library_skill_id)];
    }
    ++entity->count;
  }
  std::uint32_t next = 0;
  for (auto& [id, entity] : entities) {
    entity.first = next;
    next += entity.count;
    entity.count = 0;
  }
  table.order_.resize(table.rows_.size());
  for (std::uint32_t i = 0; i < table.rows_.size(); ++i) {
    DeploymentTable::Entity& entity = *entity_of[i];
    table.order_[entity.first + entity.count++] = i;
  }
  for (auto& [id, entity] : entities) {
    if (entity.count < 2) continue;
    const auto first = table.order_.begin() + entity.first;
    std::sort(first, first + entity.count, [&table](std::uint32_t a, std::uint32_t b) {
      const auto& x = table.rows_[a];
      const auto& y = table.rows_[b];
      const int c = table.view(x.created_at).compare(table.view(y.created_at));
      return c != 0 ? c < 0 : x.rowid < y.rowid;
    });
  }
  // An entity with a row that failed to map answers that error.
  for (auto& [library_skill_id, error] : failed) {
    auto& entity = entities[table.view(library_skill_id)];
    if (!entity.failure) entity.failure = std::move(error);
  }
  return table;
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

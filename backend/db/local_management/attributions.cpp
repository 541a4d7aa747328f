/*
 * Reads and writes library_skill_attributions, where one row ties an entity to a cloud skill for
 * one account. The full-row queries share one column list and one mapper that reads by position,
 * so a column added or moved in the list must change in the mapper too. Listings step until no row
 * is left, and the first error ends them without a partial result. Writers keyed by entity and
 * account reach at most one row, while those keyed by cloud skill reach the rows of every account.
 * Base and latest are separate version and hash pairs: a claim sets both, and the other version
 * writers move just one of them.
 */
#include "db/local_management/attributions.h"

#include <utility>

namespace tarnix::db::local_management {

namespace {

// The attribution column list; listing_hash comes last.
#define TARNIX_ATTRIBUTION_COLUMNS                                                                \
  "library_skill_id, owner_user_id, cloud_skill_id, workspace_id, workspace_type, base_version, " \
  "base_hash, latest_cloud_version, latest_cloud_hash, created_at, updated_at, listing_hash"

// At most one row can match, because the upsert's conflict target relies on this same pair of
// columns being unique.
constexpr const char* kSelectAttribution =
    "SELECT " TARNIX_ATTRIBUTION_COLUMNS
    " FROM library_skill_attributions WHERE library_skill_id = ?1 AND owner_user_id = ?2";
// workspace_id settles the order of rows with equal created_at. Two accounts in the same workspace
// with equal created_at are still in no fixed order.
constexpr const char* kSelectAttributionsForSkill =
    "SELECT " TARNIX_ATTRIBUTION_COLUMNS
    " FROM library_skill_attributions WHERE library_skill_id = ?1 ORDER BY created_at, "
    "workspace_id";
// Needs no ORDER BY, since the rows go into an unordered map.
constexpr const char* kSelectAttributionsForOwner =
    "SELECT " TARNIX_ATTRIBUTION_COLUMNS
    " FROM library_skill_attributions WHERE owner_user_id = ?1";

#undef TARNIX_ATTRIBUTION_COLUMNS

// Runs an attribution query and maps every row.
DbResult<std::vector<LibrarySkillAttribution>> all_attributions(Statement& stmt) {
  std::vector<LibrarySkillAttribution> out;
  // The caller must have bound the parameters already. A row that fails to map drops the rows
  // gathered before it, unlike list_deployment_intents, which keeps them.
  for (;;) {
    TARNIX_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    TARNIX_TRY(auto attribution, map_library_attribution(stmt));
    out.push_back(std::move(attribution));
  }
  return out;
}

}  // namespace

// Positions 0 to 10 are read as required text; only position 11, listing_hash, may be NULL, as the
// insert of a claim does not write it.
DbResult<LibrarySkillAttribution> map_library_attribution(const Statement& row) {
  LibrarySkillAttribution attribution;
  TARNIX_TRY(attribution.library_skill_id, row.text(0));
  TARNIX_TRY(attribution.owner_user_id, row.text(1));
  TARNIX_TRY(attribution.cloud_skill_id, row.text(2));
  TARNIX_TRY(attribution.workspace_id, row.text(3));
  TARNIX_TRY(auto workspace_type, row.text(4));
  auto parsed = CloudWorkspaceType::parse(workspace_type);
  // An unknown type fails the row instead of falling back to a default, so one such row also fails
  // any listing that contains it.
  if (!parsed)
    return tl::make_unexpected(
        DbError(conversion_error(row.type_name(4), 4, parsed.error().text())));
  attribution.workspace_type = *parsed;
  TARNIX_TRY(attribution.base_version, row.text(5));
  TARNIX_TRY(attribution.base_hash, row.text(6));
  TARNIX_TRY(attribution.latest_cloud_version, row.text(7));
  TARNIX_TRY(attribution.latest_cloud_hash, row.text(8));
  TARNIX_TRY(attribution.created_at, row.text(9));
  TARNIX_TRY(attribution.updated_at, row.text(10));
  TARNIX_TRY(attribution.listing_hash, row.opt_text(11));
  return attribution;
}

DbResult<std::optional<LibrarySkillAttribution>> load_library_skill_attribution(
    Connection& conn, std::string_view library_skill_id, std::string_view owner_user_id) {
  TARNIX_TRY(auto stmt, conn.prepare_cached(kSelectAttribution));
  TARNIX_CHECK(stmt->bind_all(library_skill_id, owner_user_id));
  TARNIX_TRY(bool has_row, stmt->step());
  // Finding no row is a success with an empty optional, which keeps it apart from a failed query.
  if (!has_row) return std::optional<LibrarySkillAttribution>();
  TARNIX_TRY(auto attribution, map_library_attribution(*stmt));
  return std::optional<LibrarySkillAttribution>(std::move(attribution));
}

DbResult<std::vector<LibrarySkillAttribution>> list_library_attributions_for_skill(
    Connection& conn, std::string_view library_skill_id) {
  TARNIX_TRY(auto stmt, conn.prepare(kSelectAttributionsForSkill));
  TARNIX_CHECK(stmt.bind(1, library_skill_id));
  return all_attributions(stmt);
}

DbResult<std::unordered_map<std::string, LibrarySkillAttribution>>
load_library_attributions_for_owner(Connection& conn, std::string_view owner_user_id) {
  TARNIX_TRY(auto stmt, conn.prepare(kSelectAttributionsForOwner));
  TARNIX_CHECK(stmt.bind(1, owner_user_id));
  std::unordered_map<std::string, LibrarySkillAttribution> out;
  for (;;) {
    TARNIX_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    TARNIX_TRY(auto attribution, map_library_attribution(stmt));
    // The key is copied out first because the next statement moves the whole attribution, its
    // library_skill_id included.
    std::string key = attribution.library_skill_id;
    out.insert_or_assign(std::move(key), std::move(attribution));
  }
  return out;
}

DbResult<std::unordered_map<std::string, std::vector<std::string>>>
load_library_attribution_workspaces(Connection& conn) {
  // DISTINCT merges accounts that share a workspace: with accounts a and b in w1 and c in w2, the
  // entity's list is w1, w2. The ORDER BY gives each list its ascending order, since rows are
  // appended as they come; the map itself has no order.
  TARNIX_TRY(auto stmt,
             conn.prepare("SELECT DISTINCT library_skill_id, workspace_id FROM "
                          "library_skill_attributions ORDER BY library_skill_id, workspace_id"));
  std::unordered_map<std::string, std::vector<std::string>> out;
  for (;;) {
    TARNIX_TRY(bool has_row, stmt.step());
    if (!has_row) break;
    TARNIX_TRY(auto id, stmt.text(0));
    TARNIX_TRY(auto workspace, stmt.text(1));
    // The first row of an entity creates its empty list here, so no list in the result is ever
    // empty.
    out[std::move(id)].push_back(std::move(workspace));
  }
  return out;
}

DbResult<void> delete_library_skill_attributions(Connection& conn,
                                                 std::string_view library_skill_id) {
  TARNIX_CHECK(conn.execute_cached(
      "DELETE FROM library_skill_attributions WHERE library_skill_id = ?1", library_skill_id));
  return {};
}

DbResult<void> set_library_attribution_listing_hash(Connection& conn,
                                                    std::string_view library_skill_id,
                                                    std::string_view owner_user_id,
                                                    std::string_view listing_hash) {
  // The numbers follow the order of the arguments, not of the SQL text: the hash is ?3 although it
  // stands first in the statement.
  TARNIX_CHECK(
      conn.execute_cached("UPDATE library_skill_attributions SET listing_hash = ?3, updated_at = "
                          "datetime('now') WHERE library_skill_id = ?1 AND owner_user_id = ?2",
                          library_skill_id, owner_user_id, listing_hash));
  return {};
}

DbResult<void> upsert_library_skill_claim(Connection& conn, std::string_view library_skill_id,
                                          std::string_view owner_user_id,
                                          const ClaimedCloudVersion& claimed) {
  // ?6 and ?7 are each used twice, so version 5 with hash h is stored as base 5/h and latest 5/h.
  // The conflict target names only the entity and account pair; a clash on another unique index is
  // not turned into an update and comes back as an error. Columns missing from the SET list keep
  // their old values, so a column added to the table must be considered for both the insert and
  // the SET list.
  TARNIX_CHECK(conn.execute_cached(
      "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, cloud_skill_id, "
      "workspace_id, workspace_type, base_version, base_hash, latest_cloud_version, "
      "latest_cloud_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?6, ?7) "
      "ON CONFLICT(library_skill_id, owner_user_id) DO UPDATE SET "
      "cloud_skill_id = excluded.cloud_skill_id, workspace_id = excluded.workspace_id, "
      "workspace_type = excluded.workspace_type, base_version = excluded.base_version, "
      "base_hash = excluded.base_hash, latest_cloud_version = excluded.latest_cloud_version, "
      "latest_cloud_hash = excluded.latest_cloud_hash, updated_at = datetime('now')",
      library_skill_id, owner_user_id, claimed.cloud_skill_id, claimed.workspace_id,
      claimed.workspace_type.as_str(), claimed.version, claimed.content_hash));
  return {};
}

DbResult<void> set_cloud_skill_latest_version(Connection& conn, std::string_view cloud_skill_id,
                                              std::string_view version,
                                              std::string_view content_hash) {
  // The base pair stays as it was, so a row may now have a latest that differs from its base. Rows
  // that already hold these values are written again and get a new updated_at.
  TARNIX_CHECK(conn.execute_cached(
      "UPDATE library_skill_attributions SET latest_cloud_version = ?2, latest_cloud_hash = ?3, "
      "updated_at = datetime('now') WHERE cloud_skill_id = ?1",
      cloud_skill_id, version, content_hash));
  return {};
}

DbResult<void> set_library_skill_base(Connection& conn, std::string_view library_skill_id,
                                      std::string_view owner_user_id, std::string_view version,
                                      std::string_view content_hash) {
  // The latest pair is not touched, even when the new base equals or passes it.
  TARNIX_CHECK(conn.execute(
      "UPDATE library_skill_attributions SET base_version = ?3, base_hash = ?4, "
      "updated_at = datetime('now') WHERE library_skill_id = ?1 AND owner_user_id = ?2",
      library_skill_id, owner_user_id, version, content_hash));
  return {};
}

DbResult<void> advance_cloud_skill_base_to_local_content(Connection& conn,
                                                         std::string_view cloud_skill_id,
                                                         std::string_view version,
                                                         std::string_view content_hash) {
  // The subquery is tied to the row being updated, so each account's row is judged by its own
  // entity. Given version 3 with hash h3, a row with base h2 moves to 3/h3 if its entity's content
  // hash is h3, and stays if the entity holds anything else. A row whose base hash is already h3
  // is skipped, so its base_version and updated_at remain even when its version text differs from
  // the one given.
  TARNIX_CHECK(conn.execute_cached(
      "UPDATE library_skill_attributions SET base_version = ?2, base_hash = ?3, "
      "updated_at = datetime('now') WHERE cloud_skill_id = ?1 AND base_hash <> ?3 AND EXISTS "
      "(SELECT 1 FROM library_skills l WHERE l.id = library_skill_attributions.library_skill_id "
      "AND l.content_hash = ?3)",
      cloud_skill_id, version, content_hash));
  return {};
}

DbResult<void> set_library_attribution_latest_version(Connection& conn,
                                                      std::string_view library_skill_id,
                                                      std::string_view owner_user_id,
                                                      std::string_view version,
                                                      std::string_view content_hash) {
  // Writes the same columns as set_cloud_skill_latest_version but for one account, so other
  // accounts tied to the same cloud skill keep the latest they had.
  TARNIX_CHECK(conn.execute_cached(
      "UPDATE library_skill_attributions SET latest_cloud_version = ?3, latest_cloud_hash = ?4, "
      "updated_at = datetime('now') WHERE library_skill_id = ?1 AND owner_user_id = ?2",
      library_skill_id, owner_user_id, version, content_hash));
  return {};
}

}  // namespace tarnix::db::local_management

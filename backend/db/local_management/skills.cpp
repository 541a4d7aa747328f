/*
 * Reads and writes the library skill entities, their icons, places and content. The entity queries
 * share one column list, which map_library_skill reads by position; tags live in a table of their
 * own and are added after a row has been mapped. Single lookups go through first_record_with_tags,
 * while the two full loads share load_all_selected, which fetches the tags of all skills in one
 * query. Titles, descriptions and versions are read with the user's display value in front of the
 * skill's own.
 */
#include "db/local_management/skills.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/local_management/tags.h"

namespace tarnix::db::local_management {

namespace {

// The entity column list; every entity query selects exactly these. The
// listing selects, in the manifest's place, only the icon the manifest
// declares (empty when it declares none, gives it another type or is not
// JSON).
#define TARNIX_LIBRARY_SKILL_COLUMNS_AROUND(MANIFEST)                                            \
  "l.id, l.slug, COALESCE(l.display_name, l.title) AS title, "                                   \
  "COALESCE(l.display_description, l.description) AS description, "                              \
  "COALESCE(l.display_version, l.version) AS version, l.icon, l.icon_source, l.cover_blob_ref, " \
  "l.content_hash, " MANIFEST                                                                    \
  ", l.display_name, l.display_description, l.display_version, "                                 \
  "l.created_at, l.updated_at, l.rel_path, l.display_style, l.icon_tone"
// The ordinary form puts the full manifest text in column 9; only the listing query puts something
// else there.
#define TARNIX_LIBRARY_SKILL_COLUMNS TARNIX_LIBRARY_SKILL_COLUMNS_AROUND("l.manifest_json")

constexpr const char* kSelectById =
    "SELECT " TARNIX_LIBRARY_SKILL_COLUMNS " FROM library_skills l WHERE l.id = ?1";
// Several skills may share a slug in different places. Ordering by rel_path makes the choice
// repeatable: of ".spaces/a/x" and ".spaces/b/x", the first is returned.
constexpr const char* kSelectBySlug =
    "SELECT " TARNIX_LIBRARY_SKILL_COLUMNS
    " FROM library_skills l WHERE l.slug = ?1 ORDER BY l.rel_path LIMIT 1";
constexpr const char* kSelectByRelPath =
    "SELECT " TARNIX_LIBRARY_SKILL_COLUMNS " FROM library_skills l WHERE l.rel_path = ?1";
constexpr const char* kSelectByCloud =
    "SELECT " TARNIX_LIBRARY_SKILL_COLUMNS
    " FROM library_skills l JOIN library_skill_attributions a ON a.library_skill_id = l.id"
    " WHERE a.owner_user_id = ?1 AND a.cloud_skill_id = ?2";
// Ordered by created_at in memory: there is no index on it, and letting
// SQLite sort would copy every row, manifest included, through its sorter.
constexpr const char* kSelectAll = "SELECT " TARNIX_LIBRARY_SKILL_COLUMNS " FROM library_skills l";
// json_valid is tested first because json_type raises an error on malformed JSON, which would fail
// the whole listing. The outer COALESCE turns the missing cases into '', as map_library_skill
// reads this column as required text. A manifest of {"declaredIcon": 5} therefore gives ''.
constexpr const char* kSelectAllListed = "SELECT " TARNIX_LIBRARY_SKILL_COLUMNS_AROUND(
    "COALESCE(CASE WHEN json_valid(l.manifest_json) AND "
    "json_type(l.manifest_json, '$.declaredIcon') = 'text' "
    "THEN json_extract(l.manifest_json, '$.declaredIcon') END, '')") " FROM library_skills l";
// Matches in all workspaces come back, since the workspace is checked later, in
// find_library_collision. The order makes the oldest match the first, with the id deciding between
// equal times.
constexpr const char* kSelectCollisionCandidates =
    "SELECT " TARNIX_LIBRARY_SKILL_COLUMNS
    " FROM library_skills l WHERE l.content_hash = ?1 OR l.slug = ?2 ORDER BY l.created_at, l.id";

#undef TARNIX_LIBRARY_SKILL_COLUMNS
#undef TARNIX_LIBRARY_SKILL_COLUMNS_AROUND

// Icon and source as stored: the trimmed icon with its source, or NULL for
// both when the icon is absent or blank.
struct StoredIcon {
  std::optional<std::string> icon;
  std::optional<std::string> source;
};

StoredIcon stored_icon(const std::optional<std::string>& icon,
                       std::optional<SkillIconSource> source) {
  StoredIcon out;
  out.icon = records::normalize_icon_reference(icon);
  // A source is stored only beside an icon. An icon given without a source keeps its text and
  // leaves the source NULL.
  if (out.icon && source) out.source = std::string(source->as_str());
  return out;
}

// Runs a prepared single-entity query and maps its first row, with tags.
DbResult<std::optional<LibrarySkillRecord>> first_record_with_tags(Connection& conn,
                                                                   Statement& stmt) {
  // Only the first row is read, so a query that can match several rows must order them itself. No
  // row is a success with an empty optional.
  TARNIX_TRY(bool has_row, stmt.step());
  if (!has_row) return std::optional<LibrarySkillRecord>();
  TARNIX_TRY(auto record, map_library_skill(stmt));
  TARNIX_TRY(record.tags, load_library_skill_tags(conn, record.id));
  return std::optional<LibrarySkillRecord>(std::move(record));
}

DbResult<void> delete_entity_rows(Connection& conn, std::string_view id) {
  // Attributions refer to the skill by id, so they go first; in the other order they would for a
  // moment name a skill that no longer exists. The two deletes belong together, and
  // delete_library_skill provides the transaction around them.
  TARNIX_CHECK(
      conn.execute("DELETE FROM library_skill_attributions WHERE library_skill_id = ?1", id));
  TARNIX_CHECK(conn.execute("DELETE FROM library_skills WHERE id = ?1", id));
  return {};
}

}  // namespace

// Reads columns 0 to 17 in the order of the shared column list, so a new column has to be added in
// both places. Tags are not part of the row and stay empty until the caller fills them. Title,
// description and version arrive already merged with the display values, which are also returned
// separately.
DbResult<LibrarySkillRecord> map_library_skill(const Statement& row) {
  LibrarySkillRecord record;
  TARNIX_TRY(record.id, row.text(0));
  TARNIX_TRY(record.slug, row.text(1));
  TARNIX_TRY(record.title, row.text(2));
  TARNIX_TRY(record.description, row.opt_text(3));
  TARNIX_TRY(record.version, row.opt_text(4));
  TARNIX_TRY(record.icon, row.opt_text(5));
  TARNIX_TRY(auto icon_source, row.opt_text(6));
  // NULL means no source is recorded. A text that SkillIconSource does not know fails the whole
  // mapping with a conversion error for column 6, rather than dropping the source.
  if (icon_source) {
    auto parsed = SkillIconSource::parse(*icon_source);
    if (!parsed)
      return tl::make_unexpected(
          DbError(conversion_error(row.type_name(6), 6, parsed.error().text())));
    record.icon_source = *parsed;
  }
  TARNIX_TRY(record.cover_blob_ref, row.opt_text(7));
  TARNIX_TRY(record.content_hash, row.text(8));
  TARNIX_TRY(record.manifest_json, row.text(9));
  TARNIX_TRY(record.display_name, row.opt_text(10));
  TARNIX_TRY(record.display_description, row.opt_text(11));
  TARNIX_TRY(record.display_version, row.opt_text(12));
  TARNIX_TRY(record.created_at, row.text(13));
  TARNIX_TRY(record.updated_at, row.text(14));
  TARNIX_TRY(record.rel_path, row.text(15));
  TARNIX_TRY(auto display_style, row.text(16));
  record.display_style = SkillDisplayStyle::parse_or_icon(display_style);
  // Tones run from 1 to 12. A value of another type or outside that range, such as 0 or 13, reads
  // as 1 instead of failing the row.
  record.icon_tone = 1;
  if (row.column_type(17) == SQLITE_INTEGER) {
    TARNIX_TRY(std::int64_t tone, row.int64(17));
    if (tone >= 1 && tone <= 12) record.icon_tone = static_cast<std::uint8_t>(tone);
  }
  return record;
}

DbResult<std::optional<LibrarySkillRecord>> load_library_skill(Connection& conn,
                                                               std::string_view id) {
  // The cached statement has to stay held while first_record_with_tags reads from it, which is why
  // the handle is kept here and passed on by reference.
  TARNIX_TRY(auto stmt, conn.prepare_cached(kSelectById));
  TARNIX_CHECK(stmt->bind(1, id));
  return first_record_with_tags(conn, *stmt);
}

DbResult<std::optional<LibrarySkillRecord>> load_library_skill_by_slug(Connection& conn,
                                                                       std::string_view slug) {
  TARNIX_TRY(auto stmt, conn.prepare_cached(kSelectBySlug));
  TARNIX_CHECK(stmt->bind(1, slug));
  return first_record_with_tags(conn, *stmt);
}

DbResult<std::optional<LibrarySkillRecord>> load_library_skill_by_rel_path(
    Connection& conn, std::string_view rel_path) {
  TARNIX_TRY(auto stmt, conn.prepare_cached(kSelectByRelPath));
  TARNIX_CHECK(stmt->bind(1, rel_path));
  return first_record_with_tags(conn, *stmt);
}

DbResult<std::optional<LibrarySkillRecord>> load_library_skill_by_cloud(
    Connection& conn, std::string_view owner_user_id, std::string_view cloud_skill_id) {
  TARNIX_TRY(auto stmt, conn.prepare_cached(kSelectByCloud));
  // Both arguments are plain texts, so the compiler would not notice them swapped: ?1 is the owner
  // and ?2 the cloud skill.
  TARNIX_CHECK(stmt->bind_all(owner_user_id, cloud_skill_id));
  return first_record_with_tags(conn, *stmt);
}

namespace {

// Every entity selected by `select` (the entity column list, the manifest's
// column as it selects it), in created_at text order, each with its tags.
DbResult<std::vector<LibrarySkillRecord>> load_all_selected(Connection& conn, const char* select) {
  // Works in passes: count the rows, map them, sort them, then attach the tags. Reading all tags
  // in one query avoids a separate query for each skill.
  std::vector<LibrarySkillRecord> records;
  {
    // Sized up front: growing a vector of several thousand records moves
    // every record again on each growth step.
    TARNIX_TRY(auto count, conn.prepare_cached("SELECT COUNT(*) FROM library_skills"));
    TARNIX_TRY(bool has_count, count->step());
    // The count only sizes the buffer. Were it missing or wrong, the result would be the same, at
    // the cost of more moves.
    if (has_count && count->column_type(0) == SQLITE_INTEGER) {
      TARNIX_TRY(std::int64_t rows, count->int64(0));
      if (rows > 0) records.reserve(static_cast<std::size_t>(rows));
    }
  }
  {
    TARNIX_TRY(auto stmt, conn.prepare_cached(select));
    for (;;) {
      TARNIX_TRY(bool has_row, stmt->step());
      if (!has_row) break;
      TARNIX_TRY(auto record, map_library_skill(*stmt));
      records.push_back(std::move(record));
    }
  }
  // Ordered through their indexes: a record is moved once, not at every
  // step of the sort.
  std::vector<std::size_t> order(records.size());
  // With created_at values "c", "a" and "b", the indexes 0, 1, 2 are sorted to 1, 2, 0, so record
  // 1 is moved out first.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The comparison is by text. Records with equal created_at keep the order in which SQLite
  // returned them, because the sort is stable.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return records[a].created_at < records[b].created_at;
  });
  {
    std::vector<LibrarySkillRecord> sorted;
    sorted.reserve(records.size());
    for (const std::size_t i : order) sorted.push_back(std::move(records[i]));
    // The records in the old vector have been moved from by now, so it is replaced before anything
    // reads it again.
    records = std::move(sorted);
  }
  std::unordered_map<std::string, std::vector<std::string>> tags;
  {
    // Sorting by slot within each skill means that appending the rows one by one rebuilds every
    // tag list in its stored order.
    TARNIX_TRY(auto stmt,
               conn.prepare_cached("SELECT library_skill_id, tag_slug FROM library_skill_tags "
                                   "ORDER BY library_skill_id, slot"));
    for (;;) {
      TARNIX_TRY(bool has_row, stmt->step());
      if (!has_row) break;
      TARNIX_TRY(auto id, stmt->text(0));
      TARNIX_TRY(auto slug, stmt->text(1));
      tags[std::move(id)].push_back(std::move(slug));
    }
  }
  for (auto& record : records) {
    // A skill without tags has no entry in the map and keeps its empty list.
    auto found = tags.find(record.id);
    if (found != tags.end()) record.tags = std::move(found->second);
  }
  return records;
}

}  // namespace

DbResult<std::vector<LibrarySkillRecord>> load_all_library_skills(Connection& conn) {
  // Returns complete manifests; load_library_skills_for_listing avoids reading those into memory
  // when only the declared icon is needed.
  return load_all_selected(conn, kSelectAll);
}

DbResult<ListedLibrarySkills> load_library_skills_for_listing(Connection& conn) {
  // In these records manifest_json holds the declared icon or an empty text, not a manifest; the
  // loop below moves it to where it belongs.
  TARNIX_TRY(auto records, load_all_selected(conn, kSelectAllListed));
  ListedLibrarySkills out;
  out.declared_icons.reserve(records.size());
  for (auto& record : records) {
    // The exchange leaves manifest_json empty, so no caller can take the icon text for a manifest.
    // Records from this function must not be written back as if they were complete.
    std::string icon = std::exchange(record.manifest_json, std::string());
    if (icon.empty()) {
      // A skill without a declared icon still gets an entry, so declared_icons[i] belongs to
      // records[i].
      out.declared_icons.emplace_back();
    } else {
      out.declared_icons.emplace_back(std::move(icon));
    }
  }
  out.records = std::move(records);
  return out;
}

DbResult<std::optional<LibrarySkillRecord>> find_library_collision(Connection& conn,
                                                                   std::string_view content_hash,
                                                                   std::string_view slug,
                                                                   std::string_view workspace_id) {
  // The closing slash keeps similar workspace ids apart: the prefix ".spaces/team/" does not match
  // ".spaces/team2/x".
  const std::string prefix = ".spaces/" + std::string(workspace_id) + "/";
  std::optional<LibrarySkillRecord> found;
  {
    TARNIX_TRY(auto stmt, conn.prepare(kSelectCollisionCandidates));
    TARNIX_CHECK(stmt.bind_all(content_hash, slug));
    for (;;) {
      TARNIX_TRY(bool has_row, stmt.step());
      if (!has_row) break;
      TARNIX_TRY(auto record, map_library_skill(stmt));
      // The first match in query order is kept, which is the oldest one in this workspace. A
      // rel_path shorter than the prefix compares as different. The loop still reads the remaining
      // rows, so a row that cannot be mapped fails the search even after a match.
      if (!found && record.rel_path.compare(0, prefix.size(), prefix) == 0)
        found = std::move(record);
    }
  }
  if (found) {
    // Tags are loaded only for the match, after the candidate statement has been closed.
    TARNIX_TRY(found->tags, load_library_skill_tags(conn, found->id));
  }
  return found;
}

DbResult<void> insert_library_skill(Connection& conn, const LibrarySkillRecord& record) {
  const StoredIcon icon = stored_icon(record.icon, record.icon_source);
  // A tone of 0 means that none was chosen; one is then derived from the content hash and the
  // slug.
  const std::uint8_t tone = record.icon_tone != 0 ? record.icon_tone
                                                  : records::skill_icon_tone_from_identity(
                                                        record.content_hash, record.slug);
  // Should the tone still be 0, SQLite picks one at random. random() can be negative, so its
  // remainder lies between -11 and 11; adding 12 and taking the remainder again gives 0 to 11, and
  // the last step 1 to 12. A remainder of -5 becomes 7, which stays 7, and then 8.
  TARNIX_TRY(
      auto stmt,
      conn.prepare_cached(
          "INSERT INTO library_skills (id, slug, rel_path, title, description, version, icon, "
          "icon_source, cover_blob_ref, content_hash, manifest_json, display_name, "
          "display_description, display_version, created_at, updated_at, display_style, "
          "icon_tone) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
          "?15, ?16, ?17, COALESCE(NULLIF(?18, 0), (random() % 12 + 12) % 12 + 1))"));
  // Both timestamps come from the record, unlike in the setters below, which use datetime('now').
  // The id is also the caller's to supply.
  TARNIX_CHECK(stmt->bind_all(
      record.id, record.slug, record.rel_path, record.title, record.description, record.version,
      icon.icon, icon.source, record.cover_blob_ref, record.content_hash, record.manifest_json,
      record.display_name, record.display_description, record.display_version, record.created_at,
      record.updated_at, record.display_style.as_str(), static_cast<std::int64_t>(tone)));
  TARNIX_CHECK(stmt->run());
  // The skill row has to exist before tags can refer to it. No transaction is opened here, so a
  // caller that needs the row and its tags to succeed or fail together must hold one.
  if (!record.tags.empty()) TARNIX_CHECK(replace_library_skill_tags(conn, record.id, record.tags));
  return {};
}

DbResult<void> insert_forked_library_skill(Connection& conn, std::string_view new_id,
                                           std::string_view source_id,
                                           std::string_view new_rel_path,
                                           const std::optional<std::string>& icon,
                                           std::optional<SkillIconSource> icon_source,
                                           std::uint8_t icon_tone, std::string_view now) {
  const StoredIcon stored = stored_icon(icon, icon_source);
  // Copies the content columns from the source row and sets the three display values to NULL, so
  // the fork shows the skill's own title, description and version. The cover and the display style
  // are not copied and take their column defaults, and tags are not copied either. ?5 fills both
  // timestamps.
  TARNIX_TRY(
      auto stmt,
      conn.prepare(
          "INSERT INTO library_skills (id, slug, rel_path, title, description, version, icon, "
          "icon_source, content_hash, manifest_json, display_name, display_description, "
          "display_version, created_at, updated_at, icon_tone) SELECT ?1, slug, ?2, title, "
          "description, version, ?3, ?4, content_hash, manifest_json, NULL, NULL, NULL, ?5, ?5, "
          "?7 FROM library_skills WHERE id = ?6"));
  TARNIX_CHECK(stmt.bind_all(new_id, new_rel_path, stored.icon, stored.source, now, source_id,
                             static_cast<std::int64_t>(icon_tone)));
  TARNIX_CHECK(stmt.run());
  // An INSERT from a SELECT that finds nothing succeeds with no rows, so an unknown source_id is
  // only noticed through the change count.
  if (conn.changes() == 0) return tl::make_unexpected(DbError(no_rows_error()));
  return {};
}

DbResult<void> delete_library_skill(Connection& conn, std::string_view id) {
  // Inside a caller's transaction the deletes simply join it, and the caller's commit or rollback
  // decides about them.
  if (!conn.is_autocommit()) return delete_entity_rows(conn, id);
  TARNIX_TRY(auto transaction, Transaction::begin(conn, "DEFERRED"));
  TARNIX_CHECK(delete_entity_rows(conn, id));  // the transaction rolls back when left uncommitted
  TARNIX_CHECK(transaction.commit());
  return {};
}

DbResult<void> set_library_skill_rel_path(Connection& conn, std::string_view id,
                                          std::string_view rel_path) {
  // An id without a row changes nothing and still succeeds, so a caller that needs the skill to
  // exist has to check that itself.
  TARNIX_CHECK(conn.execute(
      "UPDATE library_skills SET rel_path = ?2, updated_at = datetime('now') WHERE id = ?1", id,
      rel_path));
  return {};
}

DbResult<void> set_library_skill_place(Connection& conn, std::string_view id,
                                       std::string_view rel_path, std::string_view slug) {
  // Path and slug change in one statement, so no reader can see the new path beside the old slug.
  TARNIX_CHECK(conn.execute(
      "UPDATE library_skills SET rel_path = ?2, slug = ?3, updated_at = datetime('now') WHERE id "
      "= ?1",
      id, rel_path, slug));
  return {};
}

DbResult<void> set_library_skill_rel_path_keeping_updated_at(Connection& conn, std::string_view id,
                                                             std::string_view rel_path) {
  // Differs from set_library_skill_rel_path only in leaving updated_at alone, so the move does not
  // make the skill look recently changed.
  TARNIX_CHECK(conn.execute("UPDATE library_skills SET rel_path = ?2 WHERE id = ?1", id, rel_path));
  return {};
}

DbResult<void> set_library_skill_content_hash(Connection& conn, std::string_view id,
                                              std::string_view content_hash,
                                              std::string_view manifest_json) {
  // The hash and the manifest are replaced together so that they keep describing the same content.
  // Title, description and version stay; update_library_skill_content changes those as well.
  TARNIX_CHECK(
      conn.execute("UPDATE library_skills SET content_hash = ?2, manifest_json = ?3, updated_at = "
                   "datetime('now') WHERE id = ?1",
                   id, content_hash, manifest_json));
  return {};
}

DbResult<void> set_library_skill_icon(Connection& conn, std::string_view id,
                                      const std::optional<std::string>& icon,
                                      std::optional<SkillIconSource> icon_source) {
  // A blank or absent icon clears both columns. This write has no condition on the stored source,
  // so it also replaces a custom icon, which sync_library_skill_declared_icon leaves alone.
  const StoredIcon stored = stored_icon(icon, icon_source);
  TARNIX_CHECK(
      conn.execute("UPDATE library_skills SET icon = ?2, icon_source = ?3, updated_at = "
                   "datetime('now') WHERE id = ?1",
                   id, stored.icon, stored.source));
  return {};
}

DbResult<void> sync_library_skill_declared_icon(Connection& conn, std::string_view id,
                                                const std::optional<std::string>& icon) {
  const StoredIcon stored = stored_icon(icon, SkillIconSource::Author);
  // A custom icon wins over the declared one: its row is not matched, and its updated_at stays
  // too. The IS NULL test is needed because NULL != 'custom' yields NULL rather than true, which
  // would leave out skills that have no source yet. For the rows that match, an absent icon clears
  // both columns.
  TARNIX_CHECK(conn.execute_cached(
      "UPDATE library_skills SET icon = ?2, icon_source = ?3, updated_at = datetime('now') "
      "WHERE id = ?1 AND (icon_source IS NULL OR icon_source != 'custom')",
      id, stored.icon, stored.source));
  return {};
}

DbResult<void> set_library_skill_icon_tone(Connection& conn, std::string_view id,
                                           std::uint8_t tone) {
  // The range is not checked here, but map_library_skill reads a stored tone outside 1 to 12 as 1.
  TARNIX_CHECK(conn.execute(
      "UPDATE library_skills SET icon_tone = ?2, updated_at = datetime('now') WHERE id = ?1", id,
      static_cast<std::int64_t>(tone)));
  return {};
}

DbResult<void> set_library_skill_display_style(Connection& conn, std::string_view id,
                                               SkillDisplayStyle style) {
  TARNIX_CHECK(conn.execute(
      "UPDATE library_skills SET display_style = ?2, updated_at = datetime('now') WHERE id = ?1",
      id, style.as_str()));
  return {};
}

DbResult<void> set_library_skill_cover(Connection& conn, std::string_view id,
                                       const std::optional<std::string>& cover_blob_ref) {
  // An absent reference is stored as NULL, which removes the cover.
  TARNIX_CHECK(conn.execute(
      "UPDATE library_skills SET cover_blob_ref = ?2, updated_at = datetime('now') WHERE id = ?1",
      id, cover_blob_ref));
  return {};
}

DbResult<std::optional<std::string>> update_library_skill_content(
    Connection& conn, std::string_view id, const std::optional<std::string>& title,
    const std::optional<std::string>& description, const std::optional<std::string>& version,
    std::string_view content_hash, std::string_view manifest_json) {
  // An absent title keeps the stored one, while an absent description or version clears its
  // column. The display values are not touched, so whatever the user set still shows in front of
  // the new content. RETURNING hands back the title now stored, whether it was given or kept.
  TARNIX_TRY(auto stmt,
             conn.prepare_cached("UPDATE library_skills SET title = COALESCE(?2, title), "
                                 "description = ?3, version = ?4, content_hash = ?5, "
                                 "manifest_json = ?6, updated_at = datetime('now') "
                                 "WHERE id = ?1 RETURNING title"));
  TARNIX_CHECK(stmt->bind_all(id, title, description, version, content_hash, manifest_json));
  std::optional<std::string> stored;
  // Stepping until no row is left lets the cached statement finish, which in autocommit mode is
  // when the change is committed. An unknown id returns no row and so gives an empty optional.
  while (true) {
    TARNIX_TRY(const bool row, stmt->step());
    if (!row) break;
    TARNIX_TRY(auto text, stmt->text(0));
    stored = std::move(text);
  }
  return stored;
}

DbResult<std::vector<LibrarySkillPlace>> find_library_skills_named(Connection& conn,
                                                                   std::string_view name) {
  // Matches the name as the whole path or as its last segment. For "demo" the substr takes the
  // last five characters and compares them with "/demo", so "a/demo" matches and "a/mydemo" does
  // not. Unlike a LIKE pattern, this gives % and _ in a name no special meaning.
  TARNIX_TRY(auto stmt, conn.prepare("SELECT rel_path, content_hash FROM library_skills "
                                     "WHERE rel_path = ?1 OR substr(rel_path, -length(?1) - 1) = "
                                     "'/' || ?1 ORDER BY rel_path"));
  // One bind serves all three uses of ?1 in the query.
  TARNIX_CHECK(stmt.bind(1, name));
  std::vector<LibrarySkillPlace> out;
  while (true) {
    TARNIX_TRY(const bool row, stmt.step());
    if (!row) break;
    TARNIX_TRY(auto rel_path, stmt.text(0));
    TARNIX_TRY(auto content_hash, stmt.text(1));
    out.push_back({std::move(rel_path), std::move(content_hash)});
  }
  return out;
}

// Skills stored outside ".spaces/" are left out; load_library_skill_rel_paths returns the paths of
// those too.
DbResult<std::vector<std::string>> load_space_entity_rel_paths(Connection& conn) {
  // "0" follows "/": the range is every text that begins with ".spaces/".
  TARNIX_TRY(auto stmt, conn.prepare_cached("SELECT rel_path FROM library_skills WHERE "
                                            "rel_path >= '.spaces/' AND rel_path < '.spaces0' "
                                            "ORDER BY rel_path"));
  std::vector<std::string> out;
  while (true) {
    TARNIX_TRY(const bool row, stmt->step());
    if (!row) break;
    TARNIX_TRY(auto rel_path, stmt->text(0));
    out.push_back(std::move(rel_path));
  }
  return out;
}

DbResult<std::vector<std::string>> load_library_skill_rel_paths(Connection& conn) {
  // Without an ORDER BY the order of the paths is not defined, so a caller that depends on one has
  // to sort them.
  TARNIX_TRY(auto stmt, conn.prepare_cached("SELECT rel_path FROM library_skills"));
  std::vector<std::string> out;
  while (true) {
    TARNIX_TRY(const bool row, stmt->step());
    if (!row) break;
    TARNIX_TRY(auto rel_path, stmt->text(0));
    out.push_back(std::move(rel_path));
  }
  return out;
}

}  // namespace tarnix::db::local_management

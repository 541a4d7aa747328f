/*
 * Reads and rewrites one entity's tag rows, with the slot number carrying the order from the
 * writer to the reader. Replacing clears the old rows before it filters and sorts the new list, so
 * a list with no known slug leaves the entity untagged.
 */
#include "db/local_management/tags.h"

#include <cstdint>
#include <utility>

#include "records/tag_pack.h"

namespace tarnix::db::local_management {

DbResult<std::vector<std::string>> load_library_skill_tags(Connection& conn,
                                                           std::string_view library_skill_id) {
  TARNIX_TRY(auto stmt, conn.prepare_cached("SELECT tag_slug FROM library_skill_tags WHERE "
                                            "library_skill_id = ?1 ORDER BY slot"));
  TARNIX_CHECK(stmt->bind(1, library_skill_id));
  std::vector<std::string> out;
  for (;;) {
    TARNIX_TRY(bool has_row, stmt->step());
    if (!has_row) break;
    TARNIX_TRY(auto slug, stmt->text(0));
    out.push_back(std::move(slug));
  }
  return out;
}

DbResult<void> replace_library_skill_tags(Connection& conn, std::string_view library_skill_id,
                                          const std::vector<std::string>& tags) {
  TARNIX_CHECK(
      conn.execute("DELETE FROM library_skill_tags WHERE library_skill_id = ?1", library_skill_id));
  // Points into `tags` rather than copying, so the caller's list must stay unchanged until the
  // inserts finish.
  std::vector<const std::string*> ordered;
  // One pass per level: a level 2 slug followed by a level 1 slug is stored with the level 1 slug
  // in slot 1.
  for (std::uint8_t level : {1, 2}) {
    for (const auto& slug : tags) {
      const auto* tag = records::tag_pack::find_tag(slug);
      if (tag != nullptr && tag->level == level) ordered.push_back(&slug);
    }
  }
  if (ordered.empty()) return {};
  TARNIX_TRY(auto stmt,
             conn.prepare("INSERT INTO library_skill_tags(library_skill_id, tag_slug, slot) "
                          "VALUES (?1, ?2, ?3)"));
  std::int64_t slot = 0;
  for (const auto* slug : ordered) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    stmt.reset();
    TARNIX_CHECK(stmt.bind_all(library_skill_id, *slug, ++slot));
    TARNIX_CHECK(stmt.run());
  }
  return {};
}

}  // namespace tarnix::db::local_management

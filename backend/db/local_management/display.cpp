/*
 * Writes a library skill's display values and, when given, its tag list as one unit. The public
 * function decides who owns the transaction: it opens its own in autocommit mode and otherwise
 * joins the one already open on the connection. On both paths the same helper does the work, the
 * skill row first and then the tags.
 */
#include "db/local_management/display.h"

#include "db/local_management/tags.h"

namespace tarnix::db::local_management {

namespace {

DbResult<void> write_display_metadata(Connection& conn, std::string_view id,
                                      const std::optional<std::string>& display_name,
                                      const std::optional<std::string>& display_description,
                                      const std::optional<std::string>& display_version,
                                      const std::optional<std::vector<std::string>>& tags) {
  // An absent value reaches COALESCE as NULL, which falls back to the column itself. An empty
  // string is not NULL and is stored, so a display value cannot be set back to NULL here.
  TARNIX_CHECK(
      conn.execute("UPDATE library_skills SET display_name = COALESCE(?2, display_name), "
                   "display_description = COALESCE(?3, display_description), "
                   "display_version = COALESCE(?4, display_version), updated_at = datetime('now') "
                   "WHERE id = ?1",
                   id, display_name, display_description, display_version));
  if (tags) TARNIX_CHECK(replace_library_skill_tags(conn, id, *tags));
  return {};
}

}  // namespace

DbResult<void> set_library_skill_display_metadata(
    Connection& conn, std::string_view id, const std::optional<std::string>& display_name,
    const std::optional<std::string>& display_description,
    const std::optional<std::string>& display_version,
    const std::optional<std::vector<std::string>>& tags) {
  // SQLite does not nest BEGIN, so a second one inside an open transaction would fail.
  if (!conn.is_autocommit()) {
    return write_display_metadata(conn, id, display_name, display_description, display_version,
                                  tags);
  }
  TARNIX_TRY(auto transaction, Transaction::begin(conn, "DEFERRED"));
  // Left uncommitted, the transaction rolls back.
  TARNIX_CHECK(
      write_display_metadata(conn, id, display_name, display_description, display_version, tags));
  TARNIX_CHECK(transaction.commit());
  return {};
}

}  // namespace tarnix::db::local_management

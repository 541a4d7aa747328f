/*
 * Keeps the rows that record snapshots of skill directories. A row starts out active through the
 * column default and stays in the table when it is expired; the two listings filter on the active
 * status, while the lookups by id and by path see a row in either state. The readers of full rows
 * share one column list and one mapping function, which must agree on the order of columns.
 */
#include "db/local_management/download_snapshots.h"

#include <utility>

namespace tarnix::db::local_management {

DbResult<std::vector<DownloadSnapshot>> list_surplus_download_snapshots(Connection& conn,
                                                                        std::string_view skill_path,
                                                                        std::int64_t keep) {
  // SQLite accepts OFFSET only after a LIMIT, and LIMIT -1 means no upper bound. With five active
  // rows and keep = 2, the two newest are skipped and the other three returned.
  TARNIX_TRY(auto stmt,
             conn.prepare("SELECT id, snapshot_path FROM local_download_snapshots "
                          "WHERE skill_path = ?1 AND status = 'active' ORDER BY created_at DESC "
                          "LIMIT -1 OFFSET ?2"));
  TARNIX_CHECK(stmt.bind_all(skill_path, keep));
  std::vector<DownloadSnapshot> rows;
  for (;;) {
    TARNIX_TRY(const bool row, stmt.step());
    if (!row) break;
    TARNIX_TRY(auto id, stmt.text(0));
    TARNIX_TRY(auto snapshot_path, stmt.text(1));
    rows.push_back({std::move(id), std::move(snapshot_path)});
  }
  return rows;
}

DbResult<void> insert_download_snapshot(Connection& conn, const NewDownloadSnapshot& snapshot) {
  // The values are bound by position, so the column list and the arguments have to change
  // together.
  TARNIX_CHECK(conn.execute(
      "INSERT INTO local_download_snapshots (id, skill_path, snapshot_path, "
      "previous_cloud_skill_id, previous_version_id, previous_content_hash, "
      "installed_version_id, installed_content_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      snapshot.id, snapshot.skill_path, snapshot.snapshot_path, snapshot.previous_cloud_skill_id,
      snapshot.previous_version_id, snapshot.previous_content_hash, snapshot.installed_version_id,
      snapshot.installed_content_hash));
  return {};
}

DbResult<bool> download_snapshot_recorded(Connection& conn, std::string_view snapshot_path) {
  // Status is not part of the condition, so an expired row still counts as naming its path.
  TARNIX_TRY(auto stmt,
             conn.prepare("SELECT 1 FROM local_download_snapshots WHERE snapshot_path = ?1"));
  TARNIX_CHECK(stmt.bind_all(snapshot_path));
  TARNIX_TRY(const bool row, stmt.step());
  return row;
}

namespace {

// read_download_snapshot_row reads these columns by position: a column added or moved here needs
// the same change there.
constexpr std::string_view kDownloadSnapshotColumns =
    "id, skill_path, snapshot_path, previous_cloud_skill_id, previous_version_id, "
    "previous_content_hash, installed_version_id, installed_content_hash, status, created_at";

DbResult<DownloadSnapshotRow> read_download_snapshot_row(Statement& stmt) {
  DownloadSnapshotRow row;
  // The numbers are zero-based positions in kDownloadSnapshotColumns, from id at 0 to created_at
  // at 9.
  TARNIX_TRY(row.id, stmt.text(0));
  TARNIX_TRY(row.skill_path, stmt.text(1));
  TARNIX_TRY(row.snapshot_path, stmt.text(2));
  TARNIX_TRY(row.previous_cloud_skill_id, stmt.text(3));
  TARNIX_TRY(row.previous_version_id, stmt.text(4));
  TARNIX_TRY(row.previous_content_hash, stmt.text(5));
  TARNIX_TRY(row.installed_version_id, stmt.text(6));
  TARNIX_TRY(row.installed_content_hash, stmt.text(7));
  TARNIX_TRY(row.status, stmt.text(8));
  TARNIX_TRY(row.created_at, stmt.text(9));
  return row;
}

}  // namespace

DbResult<std::vector<DownloadSnapshotRow>> list_active_download_snapshots(
    Connection& conn, std::string_view skill_path) {
  // created_at holds whole seconds, so two snapshots can share a value; rowid then puts the later
  // insertion first.
  TARNIX_TRY(auto stmt, conn.prepare("SELECT " + std::string(kDownloadSnapshotColumns) +
                                     " FROM local_download_snapshots WHERE skill_path = ?1 AND "
                                     "status = 'active' ORDER BY created_at DESC, rowid DESC"));
  TARNIX_CHECK(stmt.bind_all(skill_path));
  std::vector<DownloadSnapshotRow> rows;
  for (;;) {
    TARNIX_TRY(const bool row, stmt.step());
    if (!row) break;
    TARNIX_TRY(auto read, read_download_snapshot_row(stmt));
    rows.push_back(std::move(read));
  }
  return rows;
}

DbResult<std::optional<DownloadSnapshotRow>> load_download_snapshot(Connection& conn,
                                                                    std::string_view id) {
  TARNIX_TRY(auto stmt, conn.prepare("SELECT " + std::string(kDownloadSnapshotColumns) +
                                     " FROM local_download_snapshots WHERE id = ?1"));
  TARNIX_CHECK(stmt.bind_all(id));
  TARNIX_TRY(const bool found, stmt.step());
  // A missing row is a success with an empty optional, which keeps it apart from a failed query.
  if (!found) return std::optional<DownloadSnapshotRow>();
  TARNIX_TRY(auto read, read_download_snapshot_row(stmt));
  return std::optional<DownloadSnapshotRow>(std::move(read));
}

DbResult<void> expire_download_snapshot(Connection& conn, std::string_view id) {
  // Only the row changes; the snapshot directory is not touched here. An unknown id updates
  // nothing and still succeeds, and expiring a row a second time moves resolved_at to the later
  // time.
  TARNIX_CHECK(
      conn.execute("UPDATE local_download_snapshots SET status = 'expired', resolved_at = "
                   "datetime('now') WHERE id = ?1",
                   id));
  return {};
}

}  // namespace tarnix::db::local_management

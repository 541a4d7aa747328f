#include "db/local_management/download_snapshots.h"

#include <utility>

namespace tarnix::db::local_management {

DbResult<std::vector<DownloadSnapshot>> list_surplus_download_snapshots(Connection& conn,
                                                                        std::string_view skill_path,
                                                                        std::int64_t keep) {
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
  TARNIX_TRY(auto stmt,
             conn.prepare("SELECT 1 FROM local_download_snapshots WHERE snapshot_path = ?1"));
  TARNIX_CHECK(stmt.bind_all(snapshot_path));
  TARNIX_TRY(const bool row, stmt.step());
  return row;
}

DbResult<void> expire_download_snapshot(Connection& conn, std::string_view id) {
  TARNIX_CHECK(
      conn.execute("UPDATE local_download_snapshots SET status = 'expired', resolved_at = "
                   "datetime('now') WHERE id = ?1",
                   id));
  return {};
}

}  // namespace tarnix::db::local_management

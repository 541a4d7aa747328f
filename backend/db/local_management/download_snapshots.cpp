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

DbResult<void> expire_download_snapshot(Connection& conn, std::string_view id) {
  TARNIX_CHECK(
      conn.execute("UPDATE local_download_snapshots SET status = 'expired', resolved_at = "
                   "datetime('now') WHERE id = ?1",
                   id));
  return {};
}

}  // namespace tarnix::db::local_management

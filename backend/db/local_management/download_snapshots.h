// Snapshots of skill directories taken before a cloud download replaced
// them (local_download_snapshots).
//
// The conventions of db/local_management.h hold: the caller holds the
// DbState lock, statements bind numbered parameters, failures of the
// SQLite layer are DbError::Sqlite.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace tarnix::db::local_management {

// One snapshot row: its id and the directory holding the snapshot.
struct DownloadSnapshot {
  std::string id;
  std::string snapshot_path;
};

// The active snapshots of `skill_path` beyond the newest `keep`, newest
// first (by created_at).
DbResult<std::vector<DownloadSnapshot>> list_surplus_download_snapshots(Connection& conn,
                                                                        std::string_view skill_path,
                                                                        std::int64_t keep);

// A snapshot just taken by a cloud update: the skill directory it was taken
// of, where it lies, and the versions before and after.
struct NewDownloadSnapshot {
  std::string_view id;
  std::string_view skill_path;
  std::string_view snapshot_path;
  std::string_view previous_cloud_skill_id;
  std::string_view previous_version_id;
  std::string_view previous_content_hash;
  std::string_view installed_version_id;
  std::string_view installed_content_hash;
};

// Inserts the snapshot's row; status, created_at and resolved_at take the
// column defaults ("active", now, NULL).
DbResult<void> insert_download_snapshot(Connection& conn, const NewDownloadSnapshot& snapshot);

// Whether a snapshot row names `snapshot_path` (exact text).
DbResult<bool> download_snapshot_recorded(Connection& conn, std::string_view snapshot_path);

// A snapshot row as the skill's detail lists it.
struct DownloadSnapshotRow {
  std::string id;
  std::string skill_path;
  std::string snapshot_path;
  std::string previous_cloud_skill_id;
  std::string previous_version_id;
  std::string previous_content_hash;
  std::string installed_version_id;
  std::string installed_content_hash;
  std::string status;
  std::string created_at;  // as stored (UTC, "YYYY-MM-DD HH:MM:SS")
};

// The active snapshots of `skill_path`, newest first (by created_at, then
// by insertion).
DbResult<std::vector<DownloadSnapshotRow>> list_active_download_snapshots(
    Connection& conn, std::string_view skill_path);

// The snapshot row `id`, whatever its status; none when there is no such row.
DbResult<std::optional<DownloadSnapshotRow>> load_download_snapshot(Connection& conn,
                                                                    std::string_view id);

// Marks the snapshot expired, with resolved_at now.
DbResult<void> expire_download_snapshot(Connection& conn, std::string_view id);

}  // namespace tarnix::db::local_management

#include "library/cloud/snapshots.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "db/local_management/download_snapshots.h"
#include "library/deploy/mechanics.h"
#include "platform/trash.h"
#include "util/fs_seam.h"

namespace tarnix::library::cloud {

Result<void> cleanup_old_snapshots(db::Connection& conn, std::string_view skill_path,
                                   std::int64_t keep) {
  auto listed = db::local_management::list_surplus_download_snapshots(conn, skill_path, keep);
  if (!listed) return Err(listed.error().to_error());
  const auto& rows = *listed;

  for (const auto& row : rows) {
    // A snapshot holds the skill as it was before an update: edits and
    // files of the user's own that the library cannot make again. Past the
    // kept number it goes to the Trash under the skill's name, where the
    // user can still restore it; a link standing in its place is only a
    // link and is removed as one.
    struct stat st {};
    if (::lstat(row.snapshot_path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::stat(row.snapshot_path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
          if (auto removed = fs_seam::real_fs().remove(row.snapshot_path); !removed) {
            return Err(removed.error().reason());
          }
        }
      } else if (S_ISDIR(st.st_mode)) {
        if (auto trashed = platform::trash::move_to_trash(
                row.snapshot_path, std::filesystem::path(std::string(skill_path)));
            !trashed) {
          return Err(trashed.error());
        }
      }
    }
    auto updated = db::local_management::expire_download_snapshot(conn, row.id);
    if (!updated) return Err(updated.error().to_error());
  }
  return Ok();
}

Result<void> ensure_expiry_disposable(db::Connection& conn, std::string_view skill_path,
                                      std::int64_t keep) {
  // The new snapshot counts among the kept ones once it is recorded.
  auto listed = db::local_management::list_surplus_download_snapshots(conn, skill_path,
                                                                      keep > 0 ? keep - 1 : 0);
  if (!listed) return Err(listed.error().to_error());
  const std::filesystem::path original{std::string(skill_path)};
  for (const auto& row : *listed) {
    struct stat st {};
    if (::lstat(row.snapshot_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    TARNIX_CHECK(deploy::ensure_disposable(row.snapshot_path, original, {}, fs_seam::real_fs()));
  }
  return Ok();
}

}  // namespace tarnix::library::cloud

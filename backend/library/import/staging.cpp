#include "library/import/staging.h"

#include <sys/stat.h>

#include <cerrno>

#include "library/deploy/mechanics.h"
#include "util/fs_seam.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/sys_path.h"

namespace tarnix::library::import {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingLogTarget = "tarnix_lib::library::import::staging";

// Makes the shared ".tarnix-staging" folder when missing (its parents as
// they come) and refuses one that is a link or no directory.
Result<void> ensure_staging_area(const fs::path& area) {
  auto opened = fs_seam::real_fs().open_working_dir(area);
  if (opened || opened.error().code() == ErrorCode::WorkingDirIsLink) return opened;
  return Err("无法创建导入暂存目录: " + opened.error().reason());
}

}  // namespace

fs::path import_staging_dir(const fs::path& library_root, const std::string& id) {
  const fs::path parent = library_root.parent_path();
  const fs::path base = parent.empty() || parent == library_root ? library_root : parent;
  return base / ".tarnix-staging" / ("import-" + id);
}

Result<StagingOwner> create_staging_dir(const fs::path& dir) {
  TARNIX_CHECK(ensure_staging_area(dir.parent_path()));
  auto owner = owned_dir::create(dir, 0700);
  if (!owner) return Err(owner.error().with_context("无法创建导入暂存目录: "));
  // A link put in the folder's place between the check and the creation
  // would have taken the new directory elsewhere: taken back, refused.
  struct stat st {};
  if (::lstat(dir.parent_path().c_str(), &st) != 0) {
    const int err = errno;
    (void)fs_seam::real_fs().remove(dir);
    return Err("无法创建导入暂存目录: " + os_error::text(err));
  }
  if (S_ISLNK(st.st_mode)) {
    (void)fs_seam::real_fs().remove(dir);
    return Err(deploy::working_dir_is_link(dir.parent_path()));
  }
  return std::make_shared<owned_dir::OwnerLock>(std::move(*owner));
}

Result<void> register_staging(ImportStagingState& state, const std::string& id, const fs::path& dir,
                              StagingOwner owner) {
  auto guard = state.entries.lock();
  if (!guard) return Err(std::string(kRegistryUnavailable));
  (**guard)[id] = StagedImport{dir, std::move(owner)};
  return Ok();
}

Result<void> discard_import_staging(ImportStagingState& state, const std::string& id) {
  StagedImport staged;
  {
    auto guard = state.entries.lock();
    if (!guard) return Err(std::string(kRegistryUnavailable));
    auto it = (*guard)->find(id);
    if (it == (*guard)->end()) return Ok();
    staged = std::move(it->second);
    (*guard)->erase(it);
  }
  remove_staging_dir(staged.dir);
  return Ok();
}

void remove_staging_dir(const fs::path& dir) {
  // Relative to the staging folder opened without following a link: a link
  // put in its place never leads the removal elsewhere.
  auto removed = fs_seam::real_fs().remove_all_at(dir.parent_path(), dir.filename().string());
  if (!removed && removed.error().sys_errno() != ENOENT) {
    log::warn(kStagingLogTarget, "cannot remove import staging {}: {}", log::path(dir),
              removed.error().text());
  }
}

}  // namespace tarnix::library::import

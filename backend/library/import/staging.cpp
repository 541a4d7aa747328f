#include "library/import/staging.h"

namespace tarnix::library::import {

namespace fs = std::filesystem;

fs::path import_staging_dir(const fs::path& library_root, const std::string& id) {
  const fs::path parent = library_root.parent_path();
  const fs::path base = parent.empty() || parent == library_root ? library_root : parent;
  return base / ".tarnix-staging" / ("import-" + id);
}

Result<StagingOwner> create_staging_dir(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir.parent_path(), error);
  if (error) return Err("无法创建导入暂存目录: " + error.message());
  auto owner = owned_dir::create(dir, 0700);
  if (!owner) return Err(owner.error().with_context("无法创建导入暂存目录: "));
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
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace tarnix::library::import

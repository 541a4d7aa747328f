/*
 * Takes a downloaded archive through staging, scan and registration, in that order, with
 * StagedPackage carrying the id, directory and owner between the steps. Each step removes the
 * directory when it fails, so callers clean up only after failures of their own in between.
 */
#include "library/import/package.h"

#include "library/import/extract.h"
#include "library/import/folder.h"
#include "util/thread_pool.h"
#include "util/uuid.h"

namespace tarnix::library::import {

namespace fs = std::filesystem;

namespace {}  // namespace

Result<StagedPackage> stage_archive(std::vector<std::uint8_t> archive, const fs::path& library_root,
                                    std::string_view task_failure_prefix) {
  StagedPackage package;
  package.staging_id = uuid::uuid_v4();
  package.dir = import_staging_dir(library_root, package.staging_id);
  auto owner = create_staging_dir(package.dir);
  if (!owner) return Err(std::move(owner).error());
  package.owner = std::move(*owner);
  auto root = thread_pool::run_blocking([&] { return extract_zip(archive, package.dir); });
  // The archive can be large and is no longer needed, so its memory is given up before the later
  // steps.
  archive.clear();
  archive.shrink_to_fit();
  if (!root) {
    remove_staging_dir(package.dir);
    if (root.error().kind() == ErrorKind::Interrupted)
      return Err(root.error().with_context(task_failure_prefix));
    return Err(std::move(root).error());
  }
  std::error_code error;
  package.root = fs::canonical(*root, error);
  // Falls back to the path as extracted; failing to canonicalise it does not fail the import.
  if (error) package.root = *root;
  return package;
}

Result<std::vector<records::SkillEntry>> scan_staged(const StagedPackage& package,
                                                     const fs::path& scan_root) {
  auto skills = thread_pool::run_blocking([&] { return scan_source_skills(scan_root); });
  // Finding no skill counts as a failure too, so the directory goes then as well.
  if (!skills) {
    remove_staging_dir(package.dir);
    if (skills.error().kind() == ErrorKind::Interrupted)
      return Err(skills.error().with_context("扫描技能失败: "));
  }
  return skills;
}

Result<void> register_staged(ImportStagingState& state, const StagedPackage& package) {
  auto registered = register_staging(state, package.staging_id, package.dir, package.owner);
  if (!registered) remove_staging_dir(package.dir);
  return registered;
}

}  // namespace tarnix::library::import

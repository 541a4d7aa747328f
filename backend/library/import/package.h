// The steps a GitHub or SkillHub fetch shares once its archive is
// downloaded: a fresh staging directory, the extraction, the scan, and the
// registration of the finished catalog. Whatever fails after the directory
// exists removes it before the error is answered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/import/catalog.h"
#include "library/import/staging.h"
#include "records/scan_types.h"
#include "util/result.h"

namespace tarnix::library::import {

struct StagedPackage {
  std::string staging_id;
  std::filesystem::path dir;   // the staging directory
  std::filesystem::path root;  // the package root, canonical when it could be made so
  StagingOwner owner;          // this process's claim on `dir`, until it is discarded
};

// Draws a staging id, creates its private directory beside the library root
// and extracts `archive` into it on the blocking pool. A failed pool task
// answers `task_failure_prefix` + its description; an extraction error its
// own text. The directory is removed on every failure.
Result<StagedPackage> stage_archive(std::vector<std::uint8_t> archive,
                                    const std::filesystem::path& library_root,
                                    std::string_view task_failure_prefix);

// Scans `scan_root` on the blocking pool; removes the staging directory
// when that fails ("扫描技能失败: " + description for a failed task).
Result<std::vector<records::SkillEntry>> scan_staged(const StagedPackage& package,
                                                     const std::filesystem::path& scan_root);

// Registers the finished catalog's staging; removes the directory when the
// registry is unusable.
Result<void> register_staged(ImportStagingState& state, const StagedPackage& package);

}  // namespace tarnix::library::import

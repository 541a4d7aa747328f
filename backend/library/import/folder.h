// The scan that ends every import, the scan root of a GitHub sub-path, and
// the folder import (a folder scanned where it is, nothing staged).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/import/catalog.h"
#include "records/scan_types.h"
#include "util/result.h"

namespace tarnix::library::import {

inline constexpr std::string_view kNoSkillsFound = "没有找到技能（未发现任何 SKILL.md）";

// The skills under `root` (itself included), in the scanner's order, that
// the library ingest takes: a skill whose SKILL.md is left out of its
// manifest (a link leaving the skill's directory) is not one. Fails with
// kNoSkillsFound when there is none. Blocking.
Result<std::vector<records::SkillEntry>> scan_source_skills(const std::filesystem::path& root);

// The directory to scan in a package: the root itself without a sub-path,
// else the canonical sub-directory. Fails with "子路径格式无效",
// "无法读取仓库暂存目录: " + error, "仓库中不存在子路径：" + sub-path, or
// "子路径超出仓库范围" when it resolves outside the package.
Result<std::filesystem::path> resolve_scan_root(const std::filesystem::path& package_root,
                                                const std::optional<std::string>& subpath);

// The catalog of a folder (given as canonical path text). Blocking.
Result<ImportSourceCatalog> scan_folder_catalog(const std::string& canonical);

// Trims the path, checks and canonicalises it as a scan folder (the scan
// command's texts), then scans it on the blocking pool.
Result<ImportSourceCatalog> fetch_folder_source(const std::string& path);

}  // namespace tarnix::library::import

// Fetching a GitHub repository's archive into a staged catalog.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "library/import/catalog.h"
#include "library/import/net_config.h"
#include "library/import/source_ref.h"
#include "library/import/staging.h"
#include "util/result.h"

namespace tarnix::library::import {

// Checks owner, repo, branch, commit, sub-path and skill filter in that
// order; the first failure's text ("仓库所有者格式无效", "仓库名格式无效",
// "分支名格式无效", "提交号格式无效", "子路径格式无效", "技能名称过滤条件无效").
Result<void> validate_github_ref(const GithubSource& source);

// "github:" + owner + "/" + repo, in ASCII lower case.
std::string github_source_key(const std::string& owner, const std::string& repo);

// The archive address: <base>/<owner>/<repo>/zip/HEAD, /zip/<commit-form
// reference>, or /zip/refs/heads/<branch>; a commit wins over a branch.
std::string github_archive_url(const GithubSource& source, const std::string& archive_base);

// Validates, downloads the archive ("仓库不存在或为私有仓库" for 404), stages
// and scans it (within the sub-path, kept to the filter's skill), and
// registers the staging. Any failure after the staging directory exists
// removes it.
Result<ImportSourceCatalog> fetch_github_source(
    const GithubSource& source, const std::filesystem::path& library_root,
    ImportStagingState& staging, const ImportNetConfig& config = import_net_config());

}  // namespace tarnix::library::import

/*
 * Carries a GitHub reference through validation, download, staging, scan and registration to a
 * catalog. The commit or branch picked by reference_of shapes both the archive address and the
 * entries' web links. From stage_archive on, a staging directory exists that has to be removed on
 * failure: the shared package helpers do so themselves, and the fetch does it for the failures it
 * detects on its own.
 */
#include "library/import/github.h"

#include "library/import/download.h"
#include "library/import/folder.h"
#include "library/import/package.h"
#include "library/import/rules.h"
#include "records/portable_path.h"
#include "util/timefmt.h"
#include "util/utf8.h"

namespace tarnix::library::import {

namespace {

// Only ASCII letters fold, so other bytes must match exactly; the size test spares the lowered
// copies when lengths differ.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::optional<std::string> reference_of(const GithubSource& source) {
  if (source.commit) return source.commit;
  return source.branch;
}

}  // namespace

Result<void> validate_github_ref(const GithubSource& source) {
  if (!is_valid_owner(source.owner)) return Err("仓库所有者格式无效");
  if (!is_valid_repo(source.repo)) return Err("仓库名格式无效");
  if (source.branch && !is_valid_reference(*source.branch)) return Err("分支名格式无效");
  if (source.commit && !is_commit_form(*source.commit)) return Err("提交号格式无效");
  if (source.subpath && !normalize_subpath(*source.subpath)) return Err("子路径格式无效");
  if (source.skill_filter) {
    const auto& filter = *source.skill_filter;
    // The limit counts bytes, not characters: at three bytes each, 40 Chinese characters fill it.
    if (filter.size() > 120 || utf8::trim(filter).empty() || has_control_character(filter))
      return Err("技能名称过滤条件无效");
  }
  return Ok();
}

std::string github_source_key(const std::string& owner, const std::string& repo) {
  return "github:" + ascii_lower(owner) + "/" + ascii_lower(repo);
}

std::string github_archive_url(const GithubSource& source, const std::string& archive_base) {
  const std::string prefix = archive_base + "/" + source.owner + "/" + source.repo + "/zip/";
  const auto reference = reference_of(source);
  if (!reference) return prefix + "HEAD";
  // A branch name that has the commit form also goes in bare, without refs/heads/; a branch such
  // as "main" ends in /zip/refs/heads/main.
  if (is_commit_form(*reference)) return prefix + *reference;
  return prefix + "refs/heads/" + *reference;
}

Result<ImportSourceCatalog> fetch_github_source(const GithubSource& source,
                                                const std::filesystem::path& library_root,
                                                ImportStagingState& staging,
                                                const ImportNetConfig& config) {
  // Must come first, because owner, repo and reference are joined into the address as they stand.
  TARNIX_CHECK(validate_github_ref(source));
  const auto reference = reference_of(source);
  TARNIX_TRY(auto archive,
             download_bytes(github_archive_url(source, config.github_archive_base),
                            Error(ErrorCode::RepoNotFound, {}, "仓库不存在或为私有仓库"), config));
  TARNIX_TRY(auto package, stage_archive(std::move(archive), library_root, "解压仓库压缩包失败: "));
  auto scan_root = resolve_scan_root(package.root, source.subpath);
  if (!scan_root) {
    // resolve_scan_root knows nothing of the staging, so its failure is cleaned up here.
    remove_staging_dir(package.dir);
    return Err(std::move(scan_root).error());
  }
  TARNIX_TRY(auto skills, scan_staged(package, *scan_root));

  const std::string root_text = records::portable_path_string(package.root);
  const std::string web = config.github_web_base + "/" + source.owner + "/" + source.repo;
  ImportSourceCatalog catalog{
      package.staging_id, source, github_source_key(source.owner, source.repo), web, {}, {}};
  catalog.source_meta = {{"platform", "github"},    {"owner", source.owner},
                         {"repo", source.repo},     {"branch", source.branch},
                         {"commit", source.commit}, {"importedAt", timefmt::rfc3339_now()}};
  for (const auto& skill : skills) {
    if (source.skill_filter) {
      const auto& filter = *source.skill_filter;
      // The filter may match either the name or the slug, and several skills can pass it.
      const bool kept = same_ignoring_ascii_case(skill.name, filter) ||
                        (skill.slug && same_ignoring_ascii_case(*skill.slug, filter));
      if (!kept) continue;
    }
    auto entry = make_entry(skill, root_text, catalog.source_key, web, catalog.source_meta);
    // With reference "main" and directory "skills/pdf" the link ends in /tree/main/skills/pdf; a
    // skill at the package root ends at /tree/main. Without a reference the entry keeps what
    // make_entry set.
    if (reference) {
      entry.source_url =
          web + "/tree/" + *reference + (entry.dir_path.empty() ? "" : "/" + entry.dir_path);
    }
    catalog.skills.push_back(std::move(entry));
  }
  // scan_source_skills fails rather than answer an empty list, so an empty catalog here means the
  // filter rejected every skill.
  if (catalog.skills.empty()) {
    remove_staging_dir(package.dir);
    return Err(ErrorCode::RepoSkillMissing, {{"skill", source.skill_filter.value_or("")}},
               "仓库中未找到指定技能：" + source.skill_filter.value_or(""));
  }
  // Registration comes last, so a failed fetch leaves no entry for a removed directory.
  TARNIX_CHECK(register_staged(staging, package));
  return catalog;
}

}  // namespace tarnix::library::import

/*
 * Turns directories on disk into importable skills. The folder path runs from fetch_folder_source,
 * which canonicalises the text, to scan_folder_catalog on the blocking pool, which scans and
 * builds the entries. The staged path uses resolve_scan_root to pick a directory and then the same
 * scan_source_skills.
 */
#include "library/import/folder.h"

#include "content/manifest.h"
#include "library/import/rules.h"
#include "library/scan.h"
#include "records/portable_path.h"
#include "scanner/scanner.h"
#include "util/thread_pool.h"
#include "util/timefmt.h"
#include "util/utf8.h"

namespace tarnix::library::import {

namespace fs = std::filesystem;

namespace {

// Whether `path` is `root` or lies below it, component by component.
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // The end test must precede the dereference, since an ancestor of root runs out of components
    // first. Comparing components keeps /a/pkg-old from passing as inside /a/pkg.
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<records::SkillEntry>> scan_source_skills(const fs::path& root) {
  auto result = scanner::scan_project_sources(std::vector<std::string>{utf8::lossy(root.string())});
  // Offer only what the library ingest takes: a skill whose SKILL.md the
  // manifest leaves out (a link leaving the skill's directory, whose name was
  // read from outside) would be refused there as missing its SKILL.md.
  std::erase_if(result.skills, [](const records::SkillEntry& skill) {
    const auto manifest = content::build_manifest(fs::path(skill.path));
    // A skill whose manifest cannot be built stays in the list; only a built manifest without the
    // skill file drops it.
    return manifest && !content::holds_skill_file(*manifest);
  });
  if (result.skills.empty()) return Err(ErrorCode::NoSkillFound, {}, std::string(kNoSkillsFound));
  return std::move(result.skills);
}

Result<fs::path> resolve_scan_root(const fs::path& package_root,
                                   const std::optional<std::string>& subpath) {
  if (!subpath) return package_root;
  const auto normalized = normalize_subpath(*subpath);
  if (!normalized) return Err("子路径格式无效");
  std::error_code error;
  const fs::path root = fs::canonical(package_root, error);
  if (error) return Err("无法读取仓库暂存目录: " + error.message());
  // Canonicalising resolves links, so a link that leads out of the package shows its real location
  // to inside(), which needs both paths in canonical form.
  const fs::path dir = fs::canonical(package_root / *normalized, error);
  // Every canonicalisation failure is answered as a missing path, whatever the system error was.
  if (error)
    return Err(ErrorCode::RepoPathMissing, {{"path", *normalized}},
               "仓库中不存在子路径：" + *normalized);
  if (!inside(dir, root)) return Err("子路径超出仓库范围");
  return dir;
}

Result<ImportSourceCatalog> scan_folder_catalog(const std::string& canonical) {
  TARNIX_TRY(auto skills, scan_source_skills(fs::path(canonical)));
  const std::string root_text = records::portable_path_string(fs::path(canonical));
  // The staging id is empty because nothing is staged for a folder.
  ImportSourceCatalog catalog{"", FolderSource{root_text}, "folder:" + root_text, "", {}, {}};
  catalog.source_meta = {
      {"platform", "folder"}, {"path", root_text}, {"importedAt", timefmt::rfc3339_now()}};
  for (const auto& skill : skills)
    catalog.skills.push_back(
        make_entry(skill, root_text, catalog.source_key, "", catalog.source_meta));
  return catalog;
}

Result<ImportSourceCatalog> fetch_folder_source(const std::string& path) {
  TARNIX_TRY(auto canonical, library::scan::canonical_scan_source_path(utf8::trim(path)));
  auto catalog = thread_pool::run_blocking([&] { return scan_folder_catalog(canonical); });
  // Only an interrupted task gets the prefix; scan errors keep their own text.
  if (!catalog && catalog.error().kind() == ErrorKind::Interrupted)
    return Err(catalog.error().with_context("扫描文件夹失败: "));
  return catalog;
}

}  // namespace tarnix::library::import

/*
 * Points the existing links of one library entity at the directory where it now stands.
 * symlink_deployments loads the entity's rows, replaces each target that still exists, clears old
 * links left beside it, and brings the row in line with the resulting deployment. A row that
 * cannot be handled is skipped while the others go on.
 */
#include "library/relink.h"

#include <algorithm>

#include "db/local_management/deployments.h"
#include "library/deploy/deploy.h"
#include "library/guard.h"
#include "library/placement.h"
#include "util/log.h"
#include "util/utf8.h"

namespace tarnix::library::relink {

namespace {

namespace lm = db::local_management;

constexpr std::string_view kRelinkLogTarget = "tarnix_lib::library::space_migrate";

std::string shown(const std::filesystem::path& path) {
  return utf8::lossy(path.string());
}

}  // namespace

Result<std::vector<std::string>> symlink_deployments(db::Connection& conn, std::string_view id,
                                                     const std::filesystem::path& entity_dir,
                                                     fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto rows, db::to_result(lm::load_deployments_by_library(conn, id)));
  std::vector<std::string> relinked;
  for (const auto& row : rows) {
    // A copy holds its own files and does not depend on where the entity stands.
    if (row.mode == records::DeploymentMode::Copy) continue;
    const std::filesystem::path target(row.target_path);
    // lstat examines the link itself: once the entity has moved, the old link may dangle, and
    // following it would make the target look missing.
    auto status = fs.lstat(target);
    if (!status || !status->exists()) continue;
    const auto parent = target.parent_path();
    const auto name = target.filename();
    if (parent.empty() || name.empty() || !utf8::is_valid(name.string())) continue;
    // Taken before the replacement, so that the cleanup below spares entries that already lay
    // aside.
    const auto aside_before = placement::moved_aside_entries(target, fs);
    auto deployed = deploy::deploy_link_detailed(
        entity_dir, parent, name, true,
        guard::ReplacePolicy::recorded(records::DeploymentMode::Symlink), fs);
    // The old link, when its discard failed, is still beside the target: it
    // is only a link (anything else is refused by the policy), so it goes.
    for (const auto& aside : placement::moved_aside_entries(target, fs)) {
      if (std::find(aside_before.begin(), aside_before.end(), aside) != aside_before.end())
        continue;
      if (auto removed = fs.remove(aside); !removed) {
        log::warn(kRelinkLogTarget, "无法清除被替换的旧链接 {}: {}", log::path(shown(aside)),
                  removed.error());
      }
    }
    if (!deployed) {
      log::warn(kRelinkLogTarget, "无法改指链接部署 {}: {}", row.target_path, deployed.error());
      continue;
    }
    // When this check fails, the row is neither updated nor reported as relinked.
    if (!guard::ensure_dst_not_inside_src(entity_dir, deployed->target)) continue;
    // With the fallback allowed, a link may come out as a copy with a reason, and the row must
    // then say so. The recorded hash is passed on unchanged. A failed update is only logged, and
    // the target still counts as relinked.
    if (deployed->mode != row.mode || deployed->fallback_reason != row.fallback_reason) {
      auto updated = lm::set_deployment_mode(conn, row.id, deployed->mode, row.deployed_hash,
                                             deployed->fallback_reason);
      if (!updated)
        log::warn(kRelinkLogTarget, "无法更新部署记录 {}: {}", log::id(row.id),
                  updated.error().display());
    }
    relinked.push_back(row.target_path);
  }
  return relinked;
}

}  // namespace tarnix::library::relink

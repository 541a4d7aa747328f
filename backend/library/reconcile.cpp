#include "library/reconcile.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.h"
#include "db/local_management/deployments.h"
#include "db/local_management/skills.h"
#include "library/deploy/mechanics.h"
#include "library/paths.h"
#include "library/placement.h"
#include "util/log.h"
#include "watcher/watcher.h"

namespace tarnix::library {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using fs_seam::FileSystem;
using fs_seam::FileType;
using records::DeploymentRecord;
using records::LibrarySkillRecord;

constexpr std::string_view kReconcileLogTarget = "tarnix_lib::commands::base";

// The deployment targets of `deployments` that are links pointing into
// `entity`. Fails when a target cannot be examined.
Result<std::vector<fs::path>> links_into_entity(const std::vector<DeploymentRecord>& deployments,
                                                const fs::path& entity, FileSystem& fs) {
  std::vector<fs::path> links;
  for (const auto& deployment : deployments) {
    const fs::path target(deployment.target_path);
    auto status = fs.lstat(target);
    if (!status) {
      return Err("无法读取待退场部署 " + target.string() + ": " + status.error().reason());
    }
    if (status->type == FileType::Missing) continue;
    if (status->is_symlink() && library::link_points_to_entity(target, entity))
      links.push_back(target);
  }
  return links;
}

// Deletes the deployment rows, the attributions and the record in one
// transaction; rolled back on any failure.
db::DbResult<void> forget_entity(db::Connection& conn, const LibrarySkillRecord& record,
                                 const std::vector<DeploymentRecord>& deployments) {
  TARNIX_TRY(auto transaction, db::Transaction::begin(conn));
  for (const auto& deployment : deployments) {
    TARNIX_CHECK(lm::delete_deployment(conn, deployment.id));
  }
  TARNIX_CHECK(lm::delete_library_skill(conn, record.id));
  TARNIX_CHECK(transaction.commit());
  return {};
}

}  // namespace

Result<bool> any_library_entity_unavailable(db::Connection& conn, const fs::path& root,
                                            FileSystem& fs) {
  auto root_status = fs.stat(root);
  if (!root_status || !root_status->is_directory()) return false;
  // The places alone (one index read) tell whether any entity is gone.
  auto rel_paths = lm::load_library_skill_rel_paths(conn);
  if (!rel_paths) return Err(rel_paths.error().to_error());
  return std::any_of(rel_paths->begin(), rel_paths->end(), [&](const std::string& rel_path) {
    auto entity = library::entity_path(root, rel_path);
    return entity &&
           library::entity_availability(*entity) != library::EntityAvailability::Available;
  });
}

Result<void> reconcile_missing_library_entities(db::Connection& conn, const fs::path& root,
                                                FileSystem& fs) {
  // Whole records are loaded only when an entity is gone.
  TARNIX_TRY(const bool any_gone, any_library_entity_unavailable(conn, root, fs));
  if (!any_gone) return Ok();
  auto records = lm::load_all_library_skills(conn);
  if (!records) return Err(records.error().to_error());
  for (const auto& record : *records) {
    auto entity = library::entity_path(root, record.rel_path);
    if (!entity) continue;
    if (library::entity_availability(*entity) == library::EntityAvailability::Available) continue;
    if (auto retired = retire_unavailable_entity(conn, root, record, fs); !retired) {
      log::warn(kReconcileLogTarget, "库实体退场失败，保留记录供下轮重试: {}", retired.error());
    }
  }
  return Ok();
}

Result<void> retire_unavailable_entity(db::Connection& conn, const fs::path& root,
                                       const LibrarySkillRecord& record, FileSystem& fs) {
  TARNIX_TRY(const fs::path entity, library::entity_path(root, record.rel_path));
  auto deployments = lm::load_deployments_by_library(conn, record.id);
  if (!deployments) return Err(deployments.error().to_error());
  TARNIX_TRY(const auto links, links_into_entity(*deployments, entity, fs));

  // The links are moved aside rather than deleted, so that a failure before
  // the commit can put every one of them back. A crash in between leaves
  // ".tarnix-uninstall-" entries, which the start-up recovery settles by the
  // rows: put back while the rows exist, deleted once they are gone.
  ::tarnix::watcher::suppress_self_write_echo(links);
  library::placement::PlacementWork work;
  for (const auto& link : links) {
    auto moved = library::placement::set_aside(link, library::deploy::kUninstallPrefix, fs);
    if (!moved) {
      library::placement::undo_placement(work, fs);
      return Err("无法摘除失效部署链接 " + link.string() + ": " + moved.error().reason());
    }
    if (*moved) work.aside.push_back(std::move(**moved));
  }

  if (auto forgotten = forget_entity(conn, record, *deployments); !forgotten) {
    library::placement::undo_placement(work, fs);
    return Err(forgotten.error().to_error());
  }
  for (const auto& failure : library::placement::discard_aside(work, fs)) {
    log::warn(kReconcileLogTarget, "清理退场链接暂存失败（将保留隐藏备份）: {}", failure);
  }
  log::info(kReconcileLogTarget, "库实体已不可用，退场库记录与部署行: {}",
            log::path(record.rel_path));
  return Ok();
}

}  // namespace tarnix::library

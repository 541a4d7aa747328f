#include "library/space_migrate.h"

#include <string_view>

#include "db/local_management/deployments.h"
#include "db/local_management/skills.h"
#include "library/paths.h"
#include "util/log.h"

namespace tarnix::library::space_migrate {

namespace {

constexpr std::string_view kTarget = "tarnix_lib::library::space_migrate";
constexpr std::string_view kSpacePrefix = ".spaces/";

namespace lm = db::local_management;

// Removes the deployment rows, the attributions and the record of one
// entity in one transaction.
db::DbResult<void> forget_entity(db::Connection& conn, const model::LibrarySkillRecord& record,
                                 const std::vector<model::DeploymentRecord>& deployments) {
  TARNIX_TRY(auto tx, db::Transaction::begin(conn));
  for (const auto& deployment : deployments)
    TARNIX_CHECK(lm::delete_deployment(conn, deployment.id));
  TARNIX_CHECK(lm::delete_library_skill(conn, record.id));
  TARNIX_CHECK(tx.commit());
  return {};
}

}  // namespace

Result<ReconcileCounts> reconcile_space_copies(db::Connection& conn,
                                               const std::filesystem::path& root,
                                               fs_seam::FileSystem& fs) {
  ReconcileCounts counts;
  auto records = lm::load_all_library_skills(conn);
  if (!records) return Err(records.error().display());

  for (const auto& record : *records) {
    if (!std::string_view(record.rel_path).starts_with(kSpacePrefix)) continue;
    TARNIX_TRY(auto dir, entity_path(root, record.rel_path));
    if (entity_availability(dir) == EntityAvailability::Available) continue;

    auto deployments = lm::load_deployments_by_library(conn, record.id);
    if (!deployments) return Err(deployments.error().display());

    bool clean = true;
    for (const auto& deployment : *deployments) {
      std::filesystem::path target(deployment.target_path);
      auto status = fs.lstat(target);
      if (!status || !status->is_symlink() || !link_points_to_entity(target, dir)) continue;
      if (fs.remove(target)) {
        ++counts.links_removed;
      } else {
        clean = false;
      }
    }
    if (!clean) continue;

    if (auto forgotten = forget_entity(conn, record, *deployments); !forgotten) {
      return Err(forgotten.error().display());
    }
    log::info(kTarget, "已级联清理被外部删除的托管副本: {}", record.rel_path);
    ++counts.entities_removed;
  }
  return counts;
}

}  // namespace tarnix::library::space_migrate

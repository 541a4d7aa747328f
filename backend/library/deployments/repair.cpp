/*
 * Puts a link deployment back in order, choosing by what stands at the target now. The inner
 * routine loads the row with its skill, classifies the target against the entity directory, then
 * refuses, marks the row healthy, or hands a link-making callback to swap_target for the file and
 * row change. The journaled wrapper opens its row first and passes the id down, so the swap has a
 * row to work under, and closes it from the outcome.
 */
#include "library/deployments/repair.h"

#include <string>
#include <utility>

#include "db/local_management.h"
#include "library/deploy/deploy.h"
#include "library/deployments/target_swap.h"
#include "library/guard.h"
#include "library/journal.h"
#include "records/path_parts.h"

namespace tarnix::library::deployments {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using library::guard::ReplacePolicy;
using library::guard::TargetState;
using records::DeploymentMode;
using records::DeploymentScope;
using records::DeploymentStatus;

Result<DeploymentAlignResult> repair_library_skill_deployment_inner(
    db::Connection& conn, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view deployment_id, bool confirm_replace, std::string_view operation_id,
    fs_seam::FileSystem& fs) {
  TARNIX_TRY(const auto found, load_skill_deployment(conn, library_skill_id, deployment_id));
  const auto& row = found.row;
  // A copy has no link to rebuild, so it is refused before the entity is read or the target
  // classified.
  if (row.mode == DeploymentMode::Copy) return Err("只有软链部署支持链接修复");
  TARNIX_TRY(const auto entity, entity_content(library_root, found.record));
  const fs::path target(row.target_path);
  TARNIX_TRY(const TargetState state, library::guard::classify_target(target, entity.dir, fs));

  // Filled in before the switch because both successful ends, the healthy link and the rebuilt
  // one, return it; every refusal leaves as an error instead.
  DeploymentAlignResult result;
  result.target_kind = DeploymentScope::AgentGlobal;
  result.target_instance_id = row.agent_instance_id;
  result.deployment_id = row.id;
  result.target_path = row.target_path;
  result.success = true;

  switch (state) {
    case TargetState::RealDir:
    case TargetState::RealFile:
      return Err(ErrorCode::RepairTargetReplaced, {},
                 "目标已被真实目录或文件替换，拒绝自动覆盖，请先确认处置");
    case TargetState::ForeignLink:
      if (!confirm_replace) {
        return Err(ErrorCode::RepairForeignLink, {}, "目标是外部链接，需确认后才能重建正确链接");
      }
      break;
    case TargetState::LinkToSource:
      // The deployed hash is passed back as it stands, since nothing here compared it with the
      // library's content.
      TARNIX_CHECK(db::to_result(lm::update_deployment_status(conn, row.id, DeploymentStatus::Ok,
                                                              row.deployed_hash, std::nullopt)));
      return result;
    case TargetState::Absent:
      break;
  }

  TARNIX_CHECK(check_target_parts(target));
  // Both dereferences rely on check_target_parts having refused a target without a parent or a
  // name.
  const fs::path parent = *records::path_parts::parent_of(target);
  const fs::path name = *records::path_parts::name_of(target);
  TARNIX_CHECK(library::guard::ensure_dst_not_inside_src(entity.dir, target, fs));
  // Only an absent target or a confirmed foreign link gets this far; real content and the healthy
  // link have already returned.
  TARNIX_CHECK(
      library::guard::preflight_replace(state, ReplacePolicy::recorded(DeploymentMode::Symlink)));
  const TargetSwap swap{operation_id,         row,
                        entity.dir,           library::deploy::kLinkRepairPrefix,
                        /*keep_aside=*/false, entity.content_hash};
  TARNIX_CHECK(swap_target(
      conn, swap,
      [&]() -> Result<DeploymentMode> {
        // With the fallback off, a failed link fails the repair instead of putting a copy where
        // the row records a link.
        TARNIX_TRY(auto made, library::deploy::deploy_link(entity.dir, parent, name,
                                                           /*allow_copy_fallback=*/false, fs));
        return made.mode;
      },
      fs));
  return result;
}

Result<DeploymentAlignResult> repair_library_skill_deployment(
    db::Connection& conn, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view deployment_id, bool confirm_replace, fs_seam::FileSystem& fs) {
  TARNIX_TRY(const std::string operation_id,
             open_swap_journal(conn, library::kOpLibraryLinkRepair, library_skill_id, deployment_id,
                               std::nullopt));
  auto outcome = repair_library_skill_deployment_inner(
      conn, library_root, library_skill_id, deployment_id, confirm_replace, operation_id, fs);
  // Only a failed repair can skip the closing step; a success is closed at once.
  if (!outcome && keeps_row_pending(conn, operation_id, fs)) return outcome;
  return library::finish_library_operation(conn, operation_id, std::move(outcome),
                                           library::kPhaseDatabaseCommitted);
}

}  // namespace tarnix::library::deployments

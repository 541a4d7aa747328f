#include "library/deployments/remove.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/local_management.h"
#include "library/deploy/mechanics.h"
#include "library/guard.h"
#include "library/journal.h"
#include "library/missing.h"
#include "library/paths.h"
#include "library/placement.h"
#include "library/recovery/journal.h"
#include "library/recovery/removal_plan.h"
#include "records/path_parts.h"
#include "util/log.h"
#include "watcher/watcher.h"

namespace tarnix::library::deployments {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace mechanics = library::deploy;
using library::deploy::StagedPath;
using library::guard::ReplacePolicy;
using records::DeploymentRecord;

namespace {

constexpr std::string_view kRemoveLogTarget = "tarnix_lib::commands::deployments";

// Mutes the watcher for `target`, then checks that the removal may take
// what stands there: classified against `expected` (none: every link is
// foreign) and tested under the row's recorded mode.
Result<void> check_target(const DeploymentRecord& row, const std::optional<fs::path>& expected,
                          fs_seam::FileSystem& fs) {
  const fs::path target(row.target_path);
  ::tarnix::watcher::suppress_self_write_echo({target});
  TARNIX_TRY(const auto state, library::guard::classify_target(target, expected, fs));
  return library::guard::preflight_replace(state, ReplacePolicy::recorded(row.mode));
}

// Writes the plan into the pending journal row, when there is one.
Result<void> note_removal_plan(db::Connection& conn, std::string_view operation_id,
                               const library::recovery::RemovalPlan& plan) {
  if (operation_id.empty()) return Ok();
  return db::to_result(
      library::recovery::note_plan(conn, operation_id, library::recovery::to_json_text(plan)));
}

// Before anything moves: every planned path that is not the library's must
// have a trash to go to.
Result<void> check_disposable(const library::recovery::RemovalPlan& plan, fs_seam::FileSystem& fs) {
  for (const auto& move : plan.staged) {
    TARNIX_CHECK(
        mechanics::ensure_disposable(move.original, move.original, plan.library_hashes, fs));
  }
  return Ok();
}

// Moves each planned path that exists to its hidden name, in order, and
// notes what it moved in `work`. On a failed move everything moved is put
// back (newest first) and the move's text answered.
Result<void> move_aside(const std::vector<StagedPath>& planned,
                        library::placement::PlacementWork& work, fs_seam::FileSystem& fs) {
  for (const auto& move : planned) {
    auto moved = library::placement::move_aside_as(move, fs);
    if (!moved) {
      library::placement::undo_placement(work, fs);
      return Err(std::move(moved).error());
    }
    if (*moved) work.aside.push_back(move);
  }
  return Ok();
}

// Deletes the entity's deployment rows, then its record and attributions,
// in one transaction (rolled back on failure).
db::DbResult<void> forget_entity(db::Connection& conn, std::string_view library_skill_id,
                                 const std::vector<DeploymentRecord>& deployments) {
  TARNIX_TRY(auto transaction, db::Transaction::begin(conn));
  for (const auto& deployment : deployments) {
    TARNIX_CHECK(lm::delete_deployment(conn, deployment.id));
  }
  TARNIX_CHECK(lm::delete_library_skill(conn, library_skill_id));
  TARNIX_CHECK(transaction.commit());
  return {};
}

db::DbResult<void> forget_deployment(db::Connection& conn, std::string_view deployment_id) {
  TARNIX_TRY(auto transaction, db::Transaction::begin(conn));
  TARNIX_CHECK(lm::delete_deployment(conn, deployment_id));
  TARNIX_CHECK(transaction.commit());
  return {};
}

// Opens the journal row of `operation_type`, runs `inner` with its id and
// closes the row with the outcome (left pending when a discard failed after
// the commit, for the next start).
template <class Inner>
Result<void> journaled(db::Connection& conn, std::string_view operation_type,
                       std::string_view library_skill_id, std::optional<std::string> target_path,
                       fs_seam::FileSystem& fs, Inner inner) {
  lm::NewLibraryOperation operation;
  operation.operation_type = std::string(operation_type);
  operation.phase = std::string(library::kPhaseStarted);
  operation.status = lm::LibraryOperationStatus::Pending;
  operation.library_skill_id = std::string(library_skill_id);
  operation.target_path = std::move(target_path);
  TARNIX_TRY(const std::string operation_id,
             db::to_result(lm::insert_library_operation(conn, operation)));
  auto outcome = inner(conn, operation_id);
  // A removal whose discard failed leaves its row pending: the next start
  // deletes what stayed hidden.
  if (outcome) {
    if (auto left = library::recovery::left_for_next_start(conn, operation_id, fs); left && *left) {
      return outcome;
    }
  }
  return library::finish_library_operation(conn, operation_id, std::move(outcome),
                                           library::kPhaseDatabaseCommitted);
}

}  // namespace

Result<void> remove_from_library_inner(db::Connection& conn, const fs::path& library_root,
                                       std::string_view library_skill_id,
                                       std::string_view operation_id, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto record, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  if (!record) return Err(library::record_missing());
  TARNIX_TRY(const fs::path entity, library::entity_path(library_root, record->rel_path));
  TARNIX_TRY(const auto deployments,
             db::to_result(lm::load_deployments_by_library(conn, library_skill_id)));

  // A target whose place another skill's row also names (a slot recorded
  // twice under two texts) keeps its files for that row.
  std::vector<const DeploymentRecord*> owned;
  for (const auto& deployment : deployments) {
    TARNIX_TRY(auto shared, db::to_result(lm::find_other_deployment_at_place(
                                conn, deployment.target_path, deployment.id)));
    if (!shared || shared->library_skill_id == library_skill_id) owned.push_back(&deployment);
  }

  // Nothing moves until every target has passed.
  for (const auto* deployment : owned) {
    TARNIX_CHECK(check_target(*deployment, entity, fs));
  }

  library::recovery::RemovalPlan plan;
  plan.library_skill_id = std::string(library_skill_id);
  plan.library_hashes.push_back(record->content_hash);
  for (const auto* deployment : owned) {
    TARNIX_TRY(auto move, library::placement::draw_aside(fs::path(deployment->target_path),
                                                         mechanics::kUninstallPrefix));
    plan.staged.push_back(std::move(move));
    plan.library_hashes.push_back(deployment->deployed_hash);
  }
  TARNIX_TRY(auto entity_move,
             library::placement::draw_aside_in(
                 entity, mechanics::library_private_dir(library_root, mechanics::kBackupsDir),
                 mechanics::kLibraryRemovePrefix));
  plan.staged.push_back(std::move(entity_move));
  TARNIX_CHECK(check_disposable(plan, fs));
  TARNIX_CHECK(note_removal_plan(conn, operation_id, plan));

  library::placement::PlacementWork work;
  work.library_hashes = plan.library_hashes;
  TARNIX_CHECK(move_aside(plan.staged, work, fs));
  if (auto forgotten = forget_entity(conn, library_skill_id, deployments); !forgotten) {
    library::placement::undo_placement(work, fs);
    return Err(forgotten.error().to_error());
  }
  for (const auto& failure : library::placement::dispose_aside(work, fs).failures) {
    log::warn(kRemoveLogTarget, "清理移出库暂存备份失败（将保留隐藏备份）: {}", failure);
  }
  return Ok();
}

Result<void> remove_deployment_inner(db::Connection& conn, std::string_view library_skill_id,
                                     std::string_view deployment_id, std::string_view operation_id,
                                     fs_seam::FileSystem& fs) {
  TARNIX_TRY(const auto deployments,
             db::to_result(lm::load_deployments_by_library(conn, library_skill_id)));
  const DeploymentRecord* row = nullptr;
  for (const auto& deployment : deployments) {
    if (deployment.id == deployment_id) {
      row = &deployment;
      break;
    }
  }
  if (row == nullptr) return Err(library::deployment_missing());
  // A slot recorded twice, under two texts that reach one place, keeps its
  // files for the other row: only this row goes.
  TARNIX_TRY(auto shared,
             db::to_result(lm::find_other_deployment_at_place(conn, row->target_path, row->id)));
  if (shared) return db::to_result(forget_deployment(conn, row->id));
  TARNIX_CHECK(check_target(*row, std::nullopt, fs));
  TARNIX_TRY(const auto record, db::to_result(lm::load_library_skill(conn, library_skill_id)));

  library::recovery::RemovalPlan plan;
  plan.library_skill_id = std::string(library_skill_id);
  plan.deployment_id = row->id;
  TARNIX_TRY(auto move, library::placement::draw_aside(fs::path(row->target_path),
                                                       mechanics::kUninstallPrefix));
  plan.staged.push_back(std::move(move));
  plan.library_hashes.push_back(row->deployed_hash);
  if (record) plan.library_hashes.push_back(record->content_hash);
  TARNIX_CHECK(check_disposable(plan, fs));
  TARNIX_CHECK(note_removal_plan(conn, operation_id, plan));

  library::placement::PlacementWork work;
  work.library_hashes = plan.library_hashes;
  TARNIX_CHECK(move_aside(plan.staged, work, fs));
  if (auto forgotten = forget_deployment(conn, row->id); !forgotten) {
    library::placement::undo_placement(work, fs);
    return Err(forgotten.error().to_error());
  }
  for (const auto& failure : library::placement::dispose_aside(work, fs).failures) {
    log::warn(kRemoveLogTarget, "清理卸载暂存备份失败（将保留隐藏备份）: {}", failure);
  }
  return Ok();
}

Result<void> remove_from_library(db::Connection& conn, const fs::path& library_root,
                                 std::string_view library_skill_id, fs_seam::FileSystem& fs) {
  return journaled(conn, library::kOpLibraryRemove, library_skill_id, std::nullopt, fs,
                   [&](db::Connection& journal_conn, std::string_view operation_id) {
                     return remove_from_library_inner(journal_conn, library_root, library_skill_id,
                                                      operation_id, fs);
                   });
}

Result<void> remove_deployment(db::Connection& conn, std::string_view library_skill_id,
                               std::string_view deployment_id, fs_seam::FileSystem& fs) {
  return journaled(conn, library::kOpLibraryUninstall, library_skill_id, std::string(deployment_id),
                   fs, [&](db::Connection& journal_conn, std::string_view operation_id) {
                     return remove_deployment_inner(journal_conn, library_skill_id, deployment_id,
                                                    operation_id, fs);
                   });
}

}  // namespace tarnix::library::deployments

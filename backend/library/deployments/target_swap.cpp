/*
 * Puts a new form of a deployment at its target so that each step up to the row update can be
 * undone. The first three helpers supply what a swap is filled with: the id of a pending journal
 * row, the deployment row, and the entity's directory and hash. swap_target then does its
 * refusable checks, stores the plan under that journal id, renames the old target away, builds,
 * and commits. The row update is the turning point: a failure before it brings the old target
 * back, while a failure after it leaves the new form in place. keeps_row_pending lets a caller
 * tell that last case apart.
 */
#include "library/deployments/target_swap.h"

#include <utility>
#include <vector>

#include "content/manifest.h"
#include "db/local_management.h"
#include "library/deploy/mechanics.h"
#include "library/guard.h"
#include "library/journal.h"
#include "library/missing.h"
#include "library/paths.h"
#include "library/placement.h"
#include "library/recovery/journal.h"
#include "library/recovery/target_swap_plan.h"
#include "records/path_parts.h"

namespace tarnix::library::deployments {

namespace fs = std::filesystem;
namespace lm = db::local_management;

Result<std::string> open_swap_journal(db::Connection& conn, std::string_view operation_type,
                                      std::string_view library_skill_id,
                                      std::string_view deployment_id,
                                      const std::optional<std::string>& target_text) {
  lm::NewLibraryOperation operation;
  operation.operation_type = std::string(operation_type);
  operation.phase = std::string(library::kPhaseStarted);
  operation.library_skill_id = std::string(library_skill_id);
  operation.source_path = std::string(deployment_id);
  operation.target_path = target_text;
  operation.status = lm::LibraryOperationStatus::Pending;
  return db::to_result(lm::insert_library_operation(conn, operation));
}

Result<SkillDeployment> load_skill_deployment(db::Connection& conn,
                                              std::string_view library_skill_id,
                                              std::string_view deployment_id) {
  TARNIX_TRY(auto record, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  if (!record) return Err(library::record_missing());
  TARNIX_TRY(auto rows, db::to_result(lm::load_deployments_by_library(conn, library_skill_id)));
  for (auto& row : rows) {
    // Moving out of the optional and the loop's row is fine because the function returns at once;
    // neither is read again.
    if (row.id == deployment_id) return SkillDeployment{std::move(*record), std::move(row)};
  }
  return Err(library::deployment_missing());
}

Result<EntityContent> entity_content(const fs::path& library_root,
                                     const records::LibrarySkillRecord& record) {
  TARNIX_TRY(fs::path dir, library::entity_path(library_root, record.rel_path));
  TARNIX_TRY(auto manifest, content::build_manifest(dir));
  return EntityContent{std::move(dir), std::move(manifest.content_hash)};
}

Result<void> check_target_parts(const fs::path& target) {
  if (!records::path_parts::parent_of(target)) return Err("目标缺少父目录");
  if (!records::path_parts::name_of(target)) return Err("目标缺少目录名");
  return {};
}

bool keeps_row_pending(db::Connection& conn, std::string_view operation_id,
                       fs_seam::FileSystem& fs) {
  auto left = library::recovery::left_for_next_start(conn, operation_id, fs);
  return left && *left;
}

Result<std::optional<fs::path>> swap_target(db::Connection& conn, const TargetSwap& swap,
                                            const BuildNewForm& build, fs_seam::FileSystem& fs) {
  const fs::path target(swap.row.target_path);
  TARNIX_CHECK(check_target_parts(target));

  // lstat looks at the entry itself, so a link whose entity is gone still counts as existing and
  // gets moved aside instead of being taken for an empty place.
  auto status = fs.lstat(target);
  if (!status)
    return Err(deploy::coded_path_error(ErrorCode::ReadDiscardFailed, "无法读取待删除对象", target,
                                        status.error()));
  std::optional<fs::path> aside;
  // `aside_at` matters only when something stands at the target. With an empty target it is not
  // even checked, `aside` stays empty and the answer is none.
  if (status->exists() && swap.aside_at) {
    auto taken = fs.lstat(*swap.aside_at);
    if (!taken)
      return Err(deploy::coded_path_error(ErrorCode::ReadDiscardFailed, "无法读取待删除对象",
                                          *swap.aside_at, taken.error()));
    if (taken->exists()) {
      const std::string path = swap.aside_at->string();
      return Err(ErrorCode::AsidePlaceTaken, {{"path", path}}, "保留位置已被占用: " + path);
    }
    aside = *swap.aside_at;
  } else if (status->exists()) {
    TARNIX_TRY(auto drawn, library::placement::draw_aside(target, swap.aside_prefix));
    aside = std::move(drawn.staged);
  }
  // What the library placed there is its to delete; anything else goes to
  // the Trash after the commit, so a trash must be there to take it.
  const std::vector<std::string> library_hashes{swap.deployed_hash, swap.row.deployed_hash};
  // Either hash marks a copy as the library's: if the row recorded h1 and the library now holds
  // h2, a copy of h1 or of h2 qualifies. The check comes before the plan and the rename, so a
  // refusal has nothing to undo.
  if (aside && !swap.keep_aside) {
    TARNIX_CHECK(library::deploy::ensure_disposable(target, target, library_hashes, fs,
                                                    swap.links_are_users));
  }

  library::recovery::TargetSwapPlan plan;
  plan.library_skill_id = swap.row.library_skill_id;
  plan.deployment_id = swap.row.id;
  plan.target = target;
  plan.aside = aside;
  plan.keep_aside = swap.keep_aside;
  plan.row_before = library::recovery::deployment_row_state(swap.row);
  plan.library_hashes = library_hashes;
  plan.links_are_users = swap.links_are_users;
  plan.moved_to = swap.moved_to;
  plan.installed = swap.installed;
  // Must precede the rename: after a crash, the stored plan is what links the entry under its new
  // name to this target.
  if (auto noted = library::recovery::note_plan(conn, swap.operation_id,
                                                library::recovery::to_json_text(plan));
      !noted) {
    return Err(noted.error().to_error());
  }

  library::placement::PlacementWork work;
  if (aside) {
    if (auto moved = library::placement::rename_aside({target, *aside}, fs); !moved) {
      return Err(deploy::coded_path_error(ErrorCode::SetAsideFailed, "无法暂存待删除对象", target,
                                          moved.error()));
    }
    // Recorded only once the rename has succeeded, so an undo covers just a move that took place;
    // with an empty target the list stays empty.
    work.aside.push_back(library::deploy::StagedPath{target, *aside});
  }

  auto made = build();
  if (!made) {
    library::placement::undo_placement(work, fs);
    return Err(std::move(made).error());
  }

  Result<void> updated = Ok();
  if (swap.commit) {
    updated = swap.commit(*made);
  } else if (auto set = lm::set_deployment_mode(conn, swap.row.id, *made, swap.deployed_hash,
                                                std::nullopt);
             !set) {
    updated = Err(set.error().to_error());
  }
  // The new form has to go first, since the old target returns to the same path. If classifying
  // fails, the removal is skipped but the move back is still tried.
  if (!updated) {
    // Removal and move-back errors are not reported: the database's text is.
    if (auto state = library::guard::classify_target(target, swap.entity_dir, fs)) {
      (void)library::guard::remove_classified_target(target, *state, fs);
    }
    library::placement::undo_placement(work, fs);
    return Err(std::move(updated).error());
  }

  // From here the row is committed and nothing is rolled back. A set `aside` means exactly one
  // entry was pushed to `work.aside`, so back() below is valid.
  if (!aside || swap.keep_aside) return aside;
  return library::placement::dispose(work.aside.back(), library_hashes, fs, swap.links_are_users);
}

}  // namespace tarnix::library::deployments

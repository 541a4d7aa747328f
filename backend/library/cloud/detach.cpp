#include "library/cloud/detach.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/manifest.h"
#include "db/local_management.h"
#include "library/deploy/mechanics.h"
#include "library/guard.h"
#include "library/identity_index.h"
#include "library/journal.h"
#include "library/library_root.h"
#include "library/missing.h"
#include "library/paths.h"
#include "library/placement.h"
#include "library/recovery/detach_plan.h"
#include "library/recovery/journal.h"
#include "library/space_migrate.h"
#include "records/path_parts.h"
#include "util/log.h"
#include "watcher/watcher.h"

namespace tarnix::library::cloud {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace mechanics = library::deploy;
namespace recovery = library::recovery;
using library::deploy::StagedPath;
using library::guard::ReplacePolicy;
using library::guard::TargetState;
using records::DeploymentMode;
using records::DeploymentRecord;

namespace {

constexpr std::string_view kDetachLogTarget = "tarnix_lib::commands::cloud";

// Adds one step to the detach's journal plan and notes it; a failure is
// the detach's answer, before that step changes anything.
using NoteStep = std::function<Result<void>(const std::function<void(recovery::DetachPlan&)>&)>;

// Replaces the link at `target` by a copy of the entity's files: the copy
// is written beside it, the link moved aside beside it, the copy renamed
// into place. Answers where the link went (nothing when it vanished
// meanwhile); on failure everything is as before.
// The names are handed to `note` (the journal) before the first change.
Result<std::optional<fs::path>> replace_link_with_copy(const fs::path& target,
                                                       const records::SkillManifest& manifest,
                                                       const mechanics::FileContents& contents,
                                                       const NoteStep& note,
                                                       fs_seam::FileSystem& fs) {
  const auto parent = records::path_parts::parent_of(target);
  if (!parent) return Err("目标缺少父目录");
  TARNIX_TRY(const auto names, mechanics::draw_overwrite_names(target));
  TARNIX_TRY(const StagedPath aside,
             library::placement::draw_aside(target, mechanics::kUninstallPrefix));
  TARNIX_CHECK(note([&](recovery::DetachPlan& plan) {
    plan.links.push_back({target, names.staging, aside.staged});
  }));
  if (auto written = mechanics::write_staging(names.staging, manifest.files, contents, fs);
      !written) {
    (void)fs.remove_all(names.staging);  // may never have been created
    return Err(written.error().with_context("覆盖暂存失败，已清理临时目录: "));
  }
  auto moved = library::placement::move_aside_as(aside, fs);
  if (!moved) {
    (void)fs.remove_all(names.staging);  // a working copy nobody sees
    return Err(moved.error().with_context("无法创建覆盖前快照: "));
  }
  if (auto placed = library::placement::put_in_place(names.staging, target, fs); !placed) {
    if (*moved) library::placement::put_back({aside}, fs);
    (void)fs.remove_all(names.staging);  // a working copy nobody sees
    return Err(placed.error().with_context("覆盖替换失败，已恢复原目录: "));
  }
  return *moved ? std::optional<fs::path>(aside.staged) : std::nullopt;
}

// Turns the copies made back into their links, newest first: each copy is
// moved aside, the link renamed back, then the copy deleted. A step that
// fails leaves that target's content in place and is logged.
void restore_links(const std::vector<StagedPath>& converted, fs_seam::FileSystem& fs) {
  for (auto it = converted.rbegin(); it != converted.rend(); ++it) {
    auto copy = library::placement::set_aside(it->original, mechanics::kCopyPrefix, fs);
    if (!copy) {
      log::warn(kDetachLogTarget, "无法恢复链接部署 {}: {}", log::path(it->original), copy.error());
      continue;
    }
    if (auto back = library::placement::rename_back(*it, fs); !back) {
      if (*copy) library::placement::put_back({**copy}, fs);
      log::warn(kDetachLogTarget, "无法恢复链接部署 {}: {}", log::path(it->original), back.error());
      continue;
    }
    if (*copy)
      (void)library::placement::discard((*copy)->staged, fs);  // a hidden leftover at worst
  }
}

// Makes a copy of every link deployment whose target is a link, appending
// each (target, link moved aside) to `converted`. Stops at the first
// failure; what it converted stays in `converted` for the caller to undo.
Result<void> copy_link_targets(const fs::path& entity,
                               const std::vector<DeploymentRecord>& deployments,
                               std::vector<StagedPath>& converted, const NoteStep& note,
                               fs_seam::FileSystem& fs) {
  TARNIX_TRY(const auto manifest, content::build_manifest(entity));
  TARNIX_TRY(const auto contents, mechanics::read_directory_files(entity, manifest, fs));
  for (const auto& deployment : deployments) {
    if (deployment.mode != DeploymentMode::Symlink) continue;
    const fs::path target(deployment.target_path);
    TARNIX_TRY(const auto state, library::guard::classify_target(target, entity, fs));
    if (state != TargetState::LinkToSource && state != TargetState::ForeignLink) continue;
    TARNIX_CHECK(
        library::guard::preflight_replace(state, ReplacePolicy::recorded(DeploymentMode::Symlink)));
    ::tarnix::watcher::suppress_self_write_echo({target});
    TARNIX_TRY(const auto aside, replace_link_with_copy(target, manifest, contents, note, fs));
    if (aside) converted.push_back({target, *aside});
  }
  return Ok();
}

// Deletes the deployment rows, then the record with its attributions, in
// one deferred transaction (rolled back on failure).
db::DbResult<void> forget_entity(db::Connection& conn, std::string_view library_skill_id,
                                 const std::vector<DeploymentRecord>& deployments) {
  TARNIX_TRY(auto transaction, db::Transaction::begin(conn, "DEFERRED"));
  for (const auto& deployment : deployments) {
    TARNIX_CHECK(lm::delete_deployment(conn, deployment.id));
  }
  TARNIX_CHECK(lm::delete_library_skill(conn, library_skill_id));
  TARNIX_CHECK(transaction.commit());
  return {};
}

// The detach stands whatever happens to the claim: the next refresh of the
// account sweeps a claim left behind.
Result<void> identity_index_claim_gone(const fs::path& library_root, std::string_view rel_path,
                                       std::string_view owner_user_id, fs_seam::FileSystem& fs) {
  return library::identity_index::remove_attribution(library_root, rel_path, owner_user_id, fs);
}

bool is_directory(const fs::path& path, fs_seam::FileSystem& fs) {
  auto status = fs.stat(path);
  return status && status->is_directory();
}

}  // namespace

Result<DetachOutcome> detach_space_skill_locally_inner(
    db::Connection& conn, const fs::path& library_root, std::string_view owner_user_id,
    std::string_view library_skill_id, fs_seam::FileSystem& fs, std::string_view operation_id) {
  TARNIX_TRY(const auto record, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  if (!record) return Err(library::record_missing());
  TARNIX_TRY(const fs::path entity, library::entity_path(library_root, record->rel_path));
  TARNIX_TRY(const auto deployments,
             db::to_result(lm::load_deployments_by_library(conn, library_skill_id)));

  recovery::DetachPlan plan;
  plan.library_skill_id = std::string(library_skill_id);
  const NoteStep note =
      [&](const std::function<void(recovery::DetachPlan&)>& step) -> Result<void> {
    step(plan);
    if (operation_id.empty()) return Ok();
    return db::to_result(recovery::note_plan(conn, operation_id, recovery::to_json_text(plan)));
  };

  std::vector<StagedPath> converted;
  const bool has_content = is_directory(entity, fs);
  if (has_content) {
    if (auto copied = copy_link_targets(entity, deployments, converted, note, fs); !copied) {
      restore_links(converted, fs);
      return Err(std::move(copied).error());
    }
  }
  if (has_content && converted.empty()) {
    // No copy was made from the entity, so its files may be the only ones
    // left: the entity stays, as a local skill of the library.
    TARNIX_TRY(const auto kept, library::space_migrate::keep_entity_as_local(
                                    conn, library_root, library_skill_id, fs, operation_id));
    (void)identity_index_claim_gone(library_root, record->rel_path, owner_user_id, fs);
    return DetachOutcome{true, kept.rel_path};
  }
  auto staged = [&]() -> Result<std::optional<StagedPath>> {
    TARNIX_TRY(const StagedPath planned,
               library::placement::draw_aside_in(
                   entity, mechanics::library_private_dir(library_root, mechanics::kBackupsDir),
                   mechanics::kLibraryRemovePrefix));
    TARNIX_CHECK(note([&](recovery::DetachPlan& p) { p.entity = planned; }));
    TARNIX_TRY(const bool moved, library::placement::move_aside_as(planned, fs));
    if (!moved) return std::optional<StagedPath>();
    return std::optional<StagedPath>(planned);
  }();
  if (!staged) {
    restore_links(converted, fs);
    return Err(std::move(staged).error());
  }
  if (auto forgotten = forget_entity(conn, library_skill_id, deployments); !forgotten) {
    if (*staged) library::placement::put_back({**staged}, fs);
    restore_links(converted, fs);
    return Err(forgotten.error().to_error());
  }

  library::placement::PlacementWork done;
  if (*staged) done.aside.push_back(**staged);
  done.aside.insert(done.aside.end(), converted.begin(), converted.end());
  for (const auto& failure : library::placement::discard_aside(done, fs)) {
    log::warn(kDetachLogTarget, "清理工作副本暂存备份失败（将保留隐藏备份）: {}", failure);
  }
  (void)identity_index_claim_gone(library_root, record->rel_path, owner_user_id, fs);
  return DetachOutcome{};
}

Result<DetachOutcome> detach_space_skill_locally(db::DbState& db, const fs::path& library_root,
                                                 std::string_view owner_user_id,
                                                 std::string_view library_skill_id,
                                                 fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto conn, db.lock(db::Access::Change));
  // An entity that is gone has no operation to journal.
  TARNIX_TRY(const auto record, db::to_result(lm::load_library_skill(*conn, library_skill_id)));
  if (!record) return Err(library::record_missing());
  lm::NewLibraryOperation operation;
  operation.operation_type = std::string(library::kOpLibrarySpaceDetach);
  operation.phase = std::string(library::kPhaseStarted);
  operation.status = lm::LibraryOperationStatus::Pending;
  operation.library_skill_id = std::string(library_skill_id);
  TARNIX_TRY(const std::string operation_id,
             db::to_result(lm::insert_library_operation(*conn, operation)));
  return library::finish_library_operation(
      *conn, operation_id,
      detach_space_skill_locally_inner(*conn, library_root, owner_user_id, library_skill_id, fs,
                                       operation_id),
      library::kPhaseDatabaseCommitted);
}

}  // namespace tarnix::library::cloud

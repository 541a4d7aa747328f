#include "library/deployments/rehome.h"

#include <utility>
#include <vector>

#include "db/local_management.h"
#include "library/deployments/align.h"
#include "library/guard.h"
#include "library/journal.h"
#include "library/paths.h"
#include "library/recovery/journal.h"
#include "library/recovery/replace_plan.h"
#include "util/log.h"

namespace tarnix::library::deployments {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace ledger = library::deployment_ledger;
namespace recovery = library::recovery;
using library::guard::ReplacePolicy;
using library::guard::TargetState;
using records::DeploymentMode;
using records::DeploymentRecord;

namespace {

constexpr std::string_view kRehomeLogTarget = "tarnix_lib::commands::deployments";

bool is_agent_row(const DeploymentRecord& row) {
  return row.agent_instance_id.has_value() && row.tool_type.has_value();
}

// The target's state against the receiving entity; a target that cannot be
// examined counts as a foreign link.
TargetState state_of(const fs::path& target, const fs::path& entity_dir, fs_seam::FileSystem& fs) {
  if (auto state = library::guard::classify_target(target, entity_dir, fs)) return *state;
  if (auto state = library::guard::classify_target(target, std::nullopt, fs)) return *state;
  return TargetState::ForeignLink;
}

ReplacePolicy policy_for(TargetState state, DeploymentMode row_mode) {
  if (state == TargetState::LinkToSource || state == TargetState::ForeignLink) {
    return ReplacePolicy::recorded(DeploymentMode::Symlink);
  }
  return ReplacePolicy::recorded(row_mode);
}

// Whether anything stands at `target` (an entry that cannot be examined
// counts as standing there).
bool occupied(const fs::path& target, fs_seam::FileSystem& fs) {
  auto status = fs.lstat(target);
  return !status || status->exists();
}

// Opens a journal row of `type` and stores `plan` on it before anything is
// changed; a failure to store it closes the row "failed".
Result<std::string> open_journal(db::Connection& conn, std::string_view type,
                                 const std::optional<std::string>& library_skill_id,
                                 const recovery::ReplacePlan& plan) {
  lm::NewLibraryOperation operation;
  operation.operation_type = std::string(type);
  operation.phase = std::string(library::kPhaseStarted);
  operation.library_skill_id = library_skill_id;
  operation.status = lm::LibraryOperationStatus::Pending;
  TARNIX_TRY(std::string operation_id,
             db::to_result(lm::insert_library_operation(conn, operation)));
  if (auto noted = recovery::note_plan(conn, operation_id, recovery::to_json_text(plan)); !noted) {
    return Err(
        library::close_library_operation_failure(conn, operation_id, noted.error().to_error()));
  }
  return operation_id;
}

// The targets a rehome would replace, or nothing when it would replace none
// (also when its records cannot be read: the rehome answers that itself).
std::optional<recovery::ReplacePlan> plan_rehome(db::Connection& conn, std::string_view source_id,
                                                 std::string_view target_id,
                                                 fs_seam::FileSystem& fs) {
  if (source_id == target_id) return std::nullopt;
  auto source = lm::load_library_skill(conn, source_id);
  auto target = lm::load_library_skill(conn, target_id);
  if (!source || !*source || !target || !*target) return std::nullopt;
  auto rows = lm::load_deployments_by_library(conn, source_id);
  if (!rows) return std::nullopt;
  recovery::ReplacePlan plan;
  for (const auto& row : *rows) {
    if (!is_agent_row(row)) continue;
    const fs::path path(row.target_path);
    plan.targets.push_back({path, std::string(target_id), row.id, occupied(path, fs)});
  }
  if (plan.targets.empty()) return std::nullopt;
  return plan;
}

// The targets a reconciliation for `owner` may replace: each of the
// owner's intents on this device. Nothing when there are none, or when they
// cannot be read (the reconciliation answers that itself).
std::optional<recovery::ReplacePlan> plan_reconcile(db::Connection& conn,
                                                    std::string_view device_key,
                                                    std::string_view owner,
                                                    fs_seam::FileSystem& fs) {
  auto intents = ledger::list_intents(conn, device_key);
  if (!intents) return std::nullopt;
  recovery::ReplacePlan plan;
  for (const auto& intent : *intents) {
    if (intent.owner_user_id != owner) continue;
    auto row = lm::load_deployment_by_path(conn, intent.target_path);
    if (!row) return std::nullopt;
    std::optional<std::string> displaced;
    if (*row) displaced = (*row)->id;
    const fs::path path(intent.target_path);
    plan.targets.push_back({path, intent.library_skill_id, displaced, occupied(path, fs)});
  }
  if (plan.targets.empty()) return std::nullopt;
  return plan;
}

// Closes the journal row with the outcome, unless a replacement left working
// entries behind (a discard or a rollback that failed): then the row stays
// "pending" with its plan, so that the next start-up puts back or discards
// what is hidden there.
template <class T>
Result<T> finish_journal(db::Connection& conn, const std::string& operation_id,
                         const recovery::ReplacePlan& plan, Result<T> outcome,
                         fs_seam::FileSystem& fs) {
  if (recovery::has_replace_leftovers(plan, fs)) {
    log::warn(kRehomeLogTarget, "替换部署留下未清理的临时条目，操作记录留待下次启动处理: {}",
              operation_id);
    return outcome;
  }
  return library::finish_library_operation(conn, operation_id, std::move(outcome),
                                           library::kPhaseCompleted);
}

}  // namespace

void to_json(json::Json& out, const RehomeOutcome& outcome) {
  out = json::Json::object();
  out["moved"] = outcome.moved;
  out["skipped"] = outcome.skipped;
}

Result<RehomeOutcome> rehome_library_skill_deployments_inner(
    db::Connection& conn, const fs::path& library_root, std::string_view device_key,
    std::string_view source_id, std::string_view target_id, const std::optional<std::string>& owner,
    fs_seam::FileSystem& fs) {
  RehomeOutcome outcome;
  if (source_id == target_id) return outcome;
  TARNIX_TRY(auto source, db::to_result(lm::load_library_skill(conn, source_id)));
  if (!source) return Err(ErrorCode::RehomeSourceMissing, {}, "换主源实体不存在");
  TARNIX_TRY(auto target, db::to_result(lm::load_library_skill(conn, target_id)));
  if (!target) return Err(ErrorCode::RehomeTargetMissing, {}, "换主目标实体不存在");
  TARNIX_TRY(const fs::path entity_dir, library::entity_path(library_root, target->rel_path));
  TARNIX_TRY(const auto rows, db::to_result(lm::load_deployments_by_library(conn, source_id)));

  // The target holds one placement per tool: a tool that already has the
  // target refuses the whole rehome before anything moves.
  TARNIX_TRY(const auto target_rows,
             db::to_result(lm::load_deployments_by_library(conn, target_id)));
  for (const auto& row : rows) {
    if (!is_agent_row(row)) continue;
    for (const auto& placed : target_rows) {
      if (placed.agent_instance_id == row.agent_instance_id) {
        return Err(ErrorCode::RehomeTargetInstalled, {{"path", placed.target_path}},
                   "换主目标实体已安装在同一工具：" + placed.target_path);
      }
    }
  }

  for (const auto& row : rows) {
    if (!is_agent_row(row)) {
      ++outcome.skipped;
      continue;
    }
    const fs::path path(row.target_path);
    auto moved = [&]() -> Result<void> {
      const TargetState state = state_of(path, entity_dir, fs);
      if (row.mode == DeploymentMode::Copy && state == TargetState::RealDir) {
        // The rehome replaces placements; it never discards what the user
        // edited in a copy.
        TARNIX_TRY(const bool edited, ledger::copy_holds_edits(row, source->content_hash));
        if (edited) return Err(ErrorCode::CopyModified, {}, std::string(kCopyModifiedText));
      }
      return ledger::replace_deployment_with_policy(conn, entity_dir, device_key, owner, target->id,
                                                    path, *row.agent_instance_id, *row.tool_type,
                                                    row, policy_for(state, row.mode), fs);
    }();
    if (!moved) {
      const std::string& reason = moved.error().text();
      return Err(ErrorCode::RehomeFailed, {{"path", row.target_path}, {"reason", reason}},
                 "换主失败 " + row.target_path + ": " + reason);
    }
    ++outcome.moved;
  }
  return outcome;
}

Result<RehomeOutcome> rehome_library_skill_deployments(
    db::Connection& conn, const fs::path& library_root, std::string_view device_key,
    std::string_view source_id, std::string_view target_id, const std::optional<std::string>& owner,
    fs_seam::FileSystem& fs) {
  const auto plan = plan_rehome(conn, source_id, target_id, fs);
  if (!plan) {
    return rehome_library_skill_deployments_inner(conn, library_root, device_key, source_id,
                                                  target_id, owner, fs);
  }
  TARNIX_TRY(const std::string operation_id,
             open_journal(conn, kOpLibraryRehome, std::string(source_id), *plan));
  auto outcome = rehome_library_skill_deployments_inner(conn, library_root, device_key, source_id,
                                                        target_id, owner, fs);
  return finish_journal(conn, operation_id, *plan, std::move(outcome), fs);
}

Result<ledger::ReconcileReport> reconcile_deployment_intents(db::Connection& conn,
                                                             const fs::path& library_root,
                                                             std::string_view device_key,
                                                             std::string_view owner,
                                                             fs_seam::FileSystem& fs) {
  const auto plan = plan_reconcile(conn, device_key, owner, fs);
  if (!plan) return ledger::reconcile(conn, library_root, device_key, owner, fs);
  TARNIX_TRY(const std::string operation_id,
             open_journal(conn, kOpDeploymentIntentReconcile, std::nullopt, *plan));
  auto report = ledger::reconcile(conn, library_root, device_key, owner, fs);
  return finish_journal(conn, operation_id, *plan, std::move(report), fs);
}

}  // namespace tarnix::library::deployments

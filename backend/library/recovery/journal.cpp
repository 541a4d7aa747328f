/*
 * Drives the recovery of pending journal rows. The recovery run lists them once, parses each
 * stored plan, finds its kind by name among plan_kinds() and hands the row to that kind's settle
 * step, which can report its outcome through Settling::close. A false answer leaves the row
 * pending and the run goes on, while a database error ends the run at once. A running command uses
 * the same journal through note_plan and left_for_next_start.
 */
#include "library/recovery/journal.h"

#include "db/local_management/operations.h"
#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"
#include "platform/trash.h"
#include "util/log.h"

namespace tarnix::library::recovery {

namespace {

namespace lm = db::local_management;

// The kind named by the plan `plan`; none for a plan of no known kind.
const PlanKind* plan_kind_of(const json::Json& plan) {
  const auto name = plan_json::kind_of(plan);
  if (!name) return nullptr;
  for (const PlanKind* kind : plan_kinds()) {
    if (kind->name == *name) return kind;
  }
  return nullptr;
}

// Settles one row; answers whether it was closed.
db::DbResult<bool> settle(db::Connection& conn, const lm::PendingLibraryOperation& row,
                          fs_seam::FileSystem& fs) {
  // Each row gets its own Steps, so a file step that fails for one row does not keep the later
  // rows pending.
  Steps steps(fs);
  Settling settling{conn, row.id, fs, steps};
  if (row.resolution_json) {
    const json::Json plan = plan_json::parse(*row.resolution_json);
    if (const PlanKind* kind = plan_kind_of(plan)) {
      if (auto settled = kind->settle(settling, plan)) return std::move(*settled);
    }
  }
  // Reached when the row has no plan, its text does not parse, its kind is not listed, or the
  // settle step gave no answer. There is then nothing to act on, so the row is closed and does not
  // come up again at the next start.
  TARNIX_CHECK(settling.close_failed(kInterruptedText));
  return true;
}

}  // namespace

db::DbResult<void> Settling::close_completed() const {
  return lm::update_library_operation(
      conn, row_id, "completed", lm::LibraryOperationStatus::Completed, std::nullopt, std::nullopt);
}

db::DbResult<void> Settling::close_failed(std::string_view text) const {
  return lm::update_library_operation(conn, row_id, "failed", lm::LibraryOperationStatus::Failed,
                                      std::string(text), std::nullopt);
}

db::DbResult<bool> Settling::close(bool committed) const {
  // A failed file step outweighs `committed`: the row must stay pending, because its plan is what
  // the next start retries from.
  if (!steps.all_done()) return false;
  if (committed) {
    TARNIX_CHECK(close_completed());
  } else {
    TARNIX_CHECK(close_failed(kRolledBackText));
  }
  return true;
}

db::DbResult<void> note_plan(db::Connection& conn, std::string_view operation_id,
                             const std::string& plan_json) {
  return lm::set_library_operation_resolution(conn, operation_id, plan_json);
}

db::DbResult<bool> left_for_next_start(db::Connection& conn, std::string_view operation_id,
                                       fs_seam::FileSystem& fs) {
  TARNIX_TRY(const auto rows, lm::list_pending_library_operations(conn));
  for (const auto& row : rows) {
    if (row.id != operation_id) continue;
    if (!row.resolution_json) return false;
    const json::Json plan = plan_json::parse(*row.resolution_json);
    const PlanKind* kind = plan_kind_of(plan);
    // A kind may leave this hook null; its operations then never ask for the row to be kept. A row
    // that is no longer pending is not in the list and ends in the same false.
    if (kind == nullptr || kind->left_for_next_start == nullptr) return false;
    return kind->left_for_next_start(conn, plan, fs);
  }
  return false;
}

Result<std::size_t> recover_interrupted_operations(db::Connection& conn, fs_seam::FileSystem& fs) {
  auto rows = lm::list_pending_library_operations(conn);
  if (!rows) return Err(rows.error().to_error());
  std::size_t closed = 0;
  for (const auto& row : *rows) {
    auto settled = settle(conn, row, fs);
    if (!settled) return Err(settled.error().to_error());
    if (*settled) {
      ++closed;
    } else {
      log::warn(kLogTarget, "中断的库操作未能完全恢复，保留记录供下次启动重试: {}",
                log::id(row.id));
    }
  }
  // A move into the home Trash cut short after its rename left only its
  // hidden claim beside a complete record.
  if (!rows->empty()) {
    // `rows` is the list read before the loop, so this runs whenever anything was pending at the
    // start, even if every row is closed by now. A failure is only logged and does not change the
    // result.
    if (auto dropped = platform::trash::drop_finished_claims(fs); !dropped) {
      log::warn(kLogTarget, "废纸篓记录清理失败: {}", dropped.error());
    }
  }
  return closed;
}

}  // namespace tarnix::library::recovery

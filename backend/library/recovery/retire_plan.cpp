/*
 * Decides the fate of an entity taken aside by looking at who holds its old rel_path now. If
 * another record does, the leftover's record and directory are deleted; otherwise the directory
 * returns first and the record follows. Database and file steps are mixed here, so their order
 * matters: a start cut short between them must reach the same branch again.
 */
#include "library/recovery/retire_plan.h"

#include "db/local_management/skills.h"
#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"

namespace tarnix::library::recovery {

namespace {

namespace lm = db::local_management;
using namespace plan_json;

// Answers whether the landing that took the place stands.
db::DbResult<bool> settle_files(db::Connection& conn, const RetirePlan& plan, Steps& steps) {
  // The holder can be nobody, the leftover's own record (its path unchanged or already set back)
  // or another record; only the last is a commit.
  TARNIX_TRY(auto holder, lm::load_library_skill_by_rel_path(conn, plan.rel_path));
  TARNIX_TRY(auto record, lm::load_library_skill(conn, plan.record_id));
  if (holder && holder->id != plan.record_id) {
    // The record may already be gone from an earlier start whose directory removal failed. The
    // holder is still another record then, so this branch runs again and retries the removal.
    if (record) TARNIX_CHECK(lm::delete_library_skill(conn, plan.record_id));
    steps.remove_all(plan.staged);
    return true;
  }
  if (steps.exists(plan.staged)) {
    if (steps.exists(plan.target)) {
      // Marking the step failed keeps the row pending, so the return is tried again at the next
      // start.
      steps.failed("目标仍被占用，无法放回残留实体: " + plan.target.string());
    } else {
      steps.rename(plan.staged, plan.target);
    }
  }
  // The record follows its directory back.
  if (steps.all_done() && record && !holder) {
    TARNIX_CHECK(
        lm::set_library_skill_rel_path_keeping_updated_at(conn, plan.record_id, plan.rel_path));
  }
  // False means the landing did not take the place, not that a step failed; close looks at the
  // steps separately.
  return false;
}

db::DbResult<bool> settle(Settling& s, const RetirePlan& plan) {
  TARNIX_TRY(const bool committed, settle_files(s.conn, plan, s.steps));
  return s.close(committed);
}

}  // namespace

std::string to_json_text(const RetirePlan& plan) {
  StoredJson json = object_of_kind(kRetirePlanKind.name);
  json["recordId"] = plan.record_id;
  json["relPath"] = plan.rel_path;
  json["stagedRelPath"] = plan.staged_rel_path;
  json["target"] = path_value(plan.target);
  json["staged"] = path_value(plan.staged);
  return dump(json);
}

Result<RetirePlan> read_retire_plan(const json::Json& plan) {
  return json::read_record<RetirePlan>(plan, "RetirePlan",
                                       {
                                           required<&RetirePlan::record_id>("recordId"),
                                           required<&RetirePlan::rel_path>("relPath"),
                                           required<&RetirePlan::staged_rel_path>("stagedRelPath"),
                                           required<&RetirePlan::target>("target"),
                                           required<&RetirePlan::staged>("staged"),
                                       });
}

constinit const PlanKind kRetirePlanKind{"space_retire",
                                         settle_as<RetirePlan, read_retire_plan, settle>};

}  // namespace tarnix::library::recovery

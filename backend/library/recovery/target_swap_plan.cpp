/*
 * Decides from the database whether an interrupted target swap took effect, then finishes or
 * undoes its file side. The plan travels as JSON: to_json_text writes it, read_target_swap_plan
 * reads it back, and kTargetSwapPlanKind binds that reader to settle and left_aside. Both of these
 * ask committed() first, so they judge a plan by the same rule. File changes go through Steps,
 * which remembers a failure, so settle can run on to its close.
 */
#include "library/recovery/target_swap_plan.h"

#include <algorithm>

#include "content/manifest.h"
#include "db/local_management/deployments.h"
#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"

namespace tarnix::library::recovery {

namespace {

namespace lm = db::local_management;
using namespace plan_json;

// Whether the swap's row update committed: its row no longer reads as before.
db::DbResult<bool> committed(db::Connection& conn, const TargetSwapPlan& plan) {
  // With moved_to set, no row fields are compared: finding the deployment id under the new record
  // is the whole proof.
  if (plan.moved_to) {
    TARNIX_TRY(const auto moved, lm::load_deployments_by_library(conn, *plan.moved_to));
    return std::any_of(moved.begin(), moved.end(),
                       [&plan](const auto& r) { return r.id == plan.deployment_id; });
  }
  TARNIX_TRY(const auto rows, lm::load_deployments_by_library(conn, plan.library_skill_id));
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&plan](const auto& r) { return r.id == plan.deployment_id; });
  // A row that is gone counts as not committed, like one whose state text still equals row_before.
  // One differing field is enough: if only updated_at has moved on, the answer is true.
  return row != rows.end() && deployment_row_state(*row) != plan.row_before;
}

db::DbResult<bool> settle(Settling& s, const TargetSwapPlan& plan) {
  // The rows are read before a file is touched, so a failed load returns with the disk unchanged.
  TARNIX_TRY(const bool done, committed(s.conn, plan));
  s.steps.remove_copy_stagings_beside(plan.target);
  // An installed entity's withdrawal cut short left it hidden beside itself.
  if (plan.installed) s.steps.remove_copy_stagings_beside(*plan.installed);
  if (done) {
    if (plan.aside && !plan.keep_aside) {
      s.steps.dispose(*plan.aside, plan.target, plan.library_hashes, plan.links_are_users);
    }
  } else if (!plan.aside) {
    // Nothing stood there: what stands now was made by the operation.
    s.steps.withdraw(plan.target);
  } else if (s.steps.exists(*plan.aside)) {
    // Reached only with an old target aside. Without one the target is left alone, since it may
    // still be the old entry.
    s.steps.withdraw(plan.target);
    // withdraw returns no result, so the target is looked at again: a directory that could not be
    // hidden still stands, and the old target then stays aside instead of being moved onto it.
    if (!s.steps.exists(plan.target)) s.steps.rename(*plan.aside, plan.target);
  }
  // An entity installed for a commit that did not happen has no record: it
  // goes, when it holds what was installed (a copy of content kept
  // elsewhere).
  if (!done && plan.installed && s.steps.exists(*plan.installed)) {
    // A directory whose manifest cannot be built, or whose hash is not in library_hashes, stays
    // where it is; with an empty list nothing is withdrawn here.
    auto manifest = content::build_manifest(*plan.installed);
    if (manifest && std::find(plan.library_hashes.begin(), plan.library_hashes.end(),
                              manifest->content_hash) != plan.library_hashes.end()) {
      s.steps.withdraw(*plan.installed);
    }
  }
  return s.close(done);
}

db::DbResult<bool> left_aside(db::Connection& conn, const TargetSwapPlan& plan,
                              fs_seam::FileSystem& fs) {
  if (!plan.aside || plan.keep_aside) return false;
  TARNIX_TRY(const bool done, committed(conn, plan));
  if (!done) return false;
  // A failed lstat answers false here, whereas Steps::exists counts an entry it cannot examine as
  // occupied.
  auto status = fs.lstat(*plan.aside);
  return status && status->exists();
}

}  // namespace

// The result is compared as plain text with the stored row_before, so the order and form of the
// fields must stay stable: a pending plan written in another form would no longer match and would
// read as committed.
std::string deployment_row_state(const records::DeploymentRecord& row) {
  const auto optional = [](const std::optional<std::string>& text) {
    return text ? StoredJson(*text) : StoredJson(nullptr);
  };
  return dump(
      StoredJson::array({std::string(row.mode.as_str()), row.deployed_hash,
                         std::string(row.health_status.as_str()), optional(row.fallback_reason),
                         optional(row.last_error), row.last_checked_at, row.updated_at}));
}

std::string to_json_text(const TargetSwapPlan& plan) {
  StoredJson json = object_of_kind(kTargetSwapPlanKind.name);
  json["librarySkillId"] = plan.library_skill_id;
  json["deploymentId"] = plan.deployment_id;
  json["target"] = path_value(plan.target);
  // The key is written even without an aside, as null, because the reader lists it as required.
  json["aside"] = plan.aside ? path_value(*plan.aside) : StoredJson(nullptr);
  json["keepAside"] = plan.keep_aside;
  json["rowBefore"] = plan.row_before;
  if (!plan.library_hashes.empty()) json["libraryHashes"] = plan.library_hashes;
  if (plan.links_are_users) json["linksAreUsers"] = true;
  if (plan.moved_to) json["movedTo"] = *plan.moved_to;
  if (plan.installed) json["installed"] = path_value(*plan.installed);
  return dump(json);
}

Result<TargetSwapPlan> read_target_swap_plan(const json::Json& plan) {
  return json::read_record<TargetSwapPlan>(
      plan, "TargetSwapPlan",
      {
          required<&TargetSwapPlan::library_skill_id>("librarySkillId"),
          required<&TargetSwapPlan::deployment_id>("deploymentId"),
          required<&TargetSwapPlan::target>("target"),
          required<&TargetSwapPlan::aside>("aside"),
          required<&TargetSwapPlan::keep_aside>("keepAside"),
          required<&TargetSwapPlan::row_before>("rowBefore"),
          texts<&TargetSwapPlan::library_hashes>("libraryHashes"),
          flag<&TargetSwapPlan::links_are_users>("linksAreUsers"),
          optional_field<&TargetSwapPlan::moved_to>("movedTo"),
          optional_field<&TargetSwapPlan::installed>("installed"),
      });
}

// constinit demands constant initialisation, so the entry is ready before any dynamic initialiser
// runs.
constinit const PlanKind kTargetSwapPlanKind{
    "target_swap", settle_as<TargetSwapPlan, read_target_swap_plan, settle>,
    left_as<TargetSwapPlan, read_target_swap_plan, left_aside>};

}  // namespace tarnix::library::recovery

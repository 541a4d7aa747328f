/*
 * Settles a fork into a space that was cut short and stores its plan as JSON. Whether the new
 * record exists decides the outcome: with it the copy at the target stays, without it the copy and
 * the directories made for it are removed.
 */
#include "library/recovery/fork_plan.h"

#include "db/local_management/skills.h"
#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"

namespace tarnix::library::recovery {

namespace {

namespace lm = db::local_management;
using namespace plan_json;

db::DbResult<bool> settle(Settling& s, const ForkPlan& plan) {
  TARNIX_TRY(auto record, lm::load_library_skill(s.conn, plan.record_id));
  s.steps.remove_copy_stagings_beside(plan.target);
  // The hidden copy goes in both outcomes; after a commit the content stands at the target.
  s.steps.remove_all(plan.incoming);
  if (!record) {
    // Checked free before the copy began: what stands there is the copy.
    s.steps.withdraw(plan.target);
    // Runs after the withdrawal, since the target sits inside these directories. They are listed
    // deepest first, so for "a/b" then "a", removing "a/b" can leave "a" empty in turn; a
    // directory holding anything else stays.
    for (const auto& dir : plan.created_dirs) s.steps.remove_if_empty(dir);
  }
  return s.close(record.has_value());
}

}  // namespace

std::string to_json_text(const ForkPlan& plan) {
  StoredJson json = object_of_kind(kForkPlanKind.name);
  json["recordId"] = plan.record_id;
  // The source's id and path are stored with the plan, but settling does not use them and leaves
  // the source untouched.
  json["sourceId"] = plan.source_id;
  json["source"] = path_value(plan.source);
  json["target"] = path_value(plan.target);
  json["incoming"] = path_value(plan.incoming);
  json["createdDirs"] = paths_value(plan.created_dirs);
  return dump(json);
}

Result<ForkPlan> read_fork_plan(const json::Json& plan) {
  return json::read_record<ForkPlan>(plan, "ForkPlan",
                                     {
                                         required<&ForkPlan::record_id>("recordId"),
                                         required<&ForkPlan::source_id>("sourceId"),
                                         required<&ForkPlan::source>("source"),
                                         required<&ForkPlan::target>("target"),
                                         required<&ForkPlan::incoming>("incoming"),
                                         required<&ForkPlan::created_dirs>("createdDirs"),
                                     });
}

constinit const PlanKind kForkPlanKind{"space_fork", settle_as<ForkPlan, read_fork_plan, settle>};

}  // namespace tarnix::library::recovery

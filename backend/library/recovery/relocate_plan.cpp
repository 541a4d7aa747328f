#include "library/recovery/relocate_plan.h"

#include "db/local_management/deployments.h"
#include "db/local_management/skills.h"
#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"
#include "library/relink.h"
#include "util/log.h"

namespace tarnix::library::recovery {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using namespace plan_json;

// Puts the directory back at the record's place: the source kept aside
// across volumes returns and the complete copy at the target is withdrawn;
// within one volume the target is renamed back.
void roll_back(const RelocatePlan& plan, Steps& steps) {
  // A copy still being made across volumes.
  steps.remove_all(plan.move.incoming);
  if (steps.exists(plan.move.source_aside)) {
    if (!steps.exists(plan.source)) steps.rename(plan.move.source_aside, plan.source);
    if (steps.exists(plan.source)) steps.withdraw(plan.target);
  } else if (steps.exists(plan.source)) {
    // Not moved yet, or the complete copy stands beside the untouched source.
    steps.withdraw(plan.target);
  } else if (steps.exists(plan.target)) {
    steps.rename(plan.target, plan.source);
  } else {
    log::error(kLogTarget, "迁移中断后找不到库实体内容: {}", log::path(plan.source));
  }
  for (const auto& dir : plan.created_dirs) steps.remove_if_empty(dir);
}

// The link deployments of the entity as a cut re-pointing left them: an old
// link moved aside while its replacement was being made returns to an empty
// target, and what else was moved aside or staged there goes.
db::DbResult<void> settle_link_deployments(db::Connection& conn, const std::string& id,
                                           Steps& steps) {
  TARNIX_TRY(auto rows, lm::load_deployments_by_library(conn, id));
  for (const auto& row : rows) {
    if (row.mode == records::DeploymentMode::Copy) continue;
    const fs::path target(row.target_path);
    steps.remove_copy_stagings_beside(target);
    const auto aside = steps.moved_aside(target);
    if (aside.empty()) continue;
    if (!steps.exists(target)) steps.rename(aside.front(), target);
    for (const auto& entry : steps.moved_aside(target)) steps.remove_all(entry);
  }
  return {};
}

void complete(db::Connection& conn, const RelocatePlan& plan, Steps& steps,
              fs_seam::FileSystem& fs) {
  steps.remove_all(plan.move.source_aside);
  steps.remove_all(plan.move.incoming);
  if (auto settled = settle_link_deployments(conn, plan.record_id, steps); !settled) {
    steps.failed(settled.error().display());
    return;
  }
  if (auto relinked = relink::symlink_deployments(conn, plan.record_id, plan.target, fs);
      !relinked) {
    steps.failed(relinked.error().text());
  }
}

db::DbResult<bool> settle(Settling& s, const RelocatePlan& plan) {
  TARNIX_TRY(auto record, lm::load_library_skill(s.conn, plan.record_id));
  const bool committed = record && record->rel_path == plan.new_rel_path;
  // A copy withdrawn by a recovery cut short.
  s.steps.remove_copy_stagings_beside(plan.target);
  if (committed) {
    complete(s.conn, plan, s.steps, s.fs);
  } else {
    roll_back(plan, s.steps);
  }
  if (!s.steps.all_done()) return false;
  if (!committed) {
    TARNIX_CHECK(s.close_failed(kRolledBackText));
  } else if (plan.fork_follows) {
    TARNIX_CHECK(s.close_failed(kInterruptedText));
  } else {
    TARNIX_CHECK(s.close_completed());
  }
  return true;
}

}  // namespace

std::string to_json_text(const RelocatePlan& plan) {
  StoredJson json = object_of_kind(kRelocatePlanKind.name);
  json["recordId"] = plan.record_id;
  json["relPath"] = plan.new_rel_path;
  json["source"] = path_value(plan.source);
  json["target"] = path_value(plan.target);
  json["incoming"] = path_value(plan.move.incoming);
  json["sourceAside"] = path_value(plan.move.source_aside);
  json["createdDirs"] = paths_value(plan.created_dirs);
  json["forkFollows"] = plan.fork_follows;
  return dump(json);
}

Result<RelocatePlan> read_relocate_plan(const json::Json& plan) {
  return json::read_record<RelocatePlan>(
      plan, "RelocatePlan",
      {
          required<&RelocatePlan::record_id>("recordId"),
          required<&RelocatePlan::new_rel_path>("relPath"),
          required<&RelocatePlan::source>("source"),
          required<&RelocatePlan::target>("target"),
          {"incoming", true,
           [](const json::Json& v, RelocatePlan& p) { return read_into(v, p.move.incoming); }},
          {"sourceAside", true,
           [](const json::Json& v, RelocatePlan& p) { return read_into(v, p.move.source_aside); }},
          required<&RelocatePlan::created_dirs>("createdDirs"),
          required<&RelocatePlan::fork_follows>("forkFollows"),
      });
}

constinit const PlanKind kRelocatePlanKind{"space_relocate",
                                           settle_as<RelocatePlan, read_relocate_plan, settle>};

}  // namespace tarnix::library::recovery

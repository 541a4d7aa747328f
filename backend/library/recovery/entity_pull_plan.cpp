#include "library/recovery/entity_pull_plan.h"

#include <vector>

#include "db/local_management/download_snapshots.h"
#include "db/local_management/skills.h"
#include "library/deploy/mechanics.h"
#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"
#include "library/recovery/steps.h"
#include "util/log.h"
#include "util/utf8.h"

namespace tarnix::library::recovery {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using namespace plan_json;

// After the commit: the snapshot goes to the Trash when it holds what
// nothing else keeps, else it is deleted.
void drop_snapshot(Steps& steps, const EntityPullPlan& plan) {
  if (plan.trash_snapshot) {
    steps.dispose(plan.snapshot, plan.entity);
  } else {
    steps.remove_all(plan.snapshot);
  }
}

db::DbResult<bool> settle(Settling& s, const EntityPullPlan& plan) {
  Steps& steps = s.steps;
  TARNIX_TRY(auto record, lm::load_library_skill(s.conn, plan.record_id));
  bool committed = record && record->content_hash == plan.pulled_hash;
  if (plan.keep_snapshot) {
    // The commit recorded the snapshot: a hash alone cannot tell an update
    // to the same content from one that never ran.
    TARNIX_TRY(committed,
               lm::download_snapshot_recorded(s.conn, utf8::lossy(plan.snapshot.native())));
    committed = committed && record.has_value();
  }
  // An installed copy withdrawn by a recovery cut short.
  steps.remove_copy_stagings_beside(plan.entity);
  if (committed && plan.keep_snapshot) {
    // The snapshot is the download snapshot the commit recorded; what of it
    // belongs to the device and was not carried yet follows the new content.
    std::vector<fs::path> left;
    if (steps.exists(plan.entity)) {
      for (const auto& rel : plan.carry) {
        if (steps.exists(plan.snapshot / rel) && !steps.exists(plan.entity / rel))
          left.push_back(rel);
      }
    }
    for (const auto& rel : left) {
      std::vector<deploy::StagedPath> moved;
      if (auto carried = deploy::carry_entries(plan.snapshot, plan.entity, {rel}, moved, s.fs);
          !carried) {
        log::warn(kLogTarget, "无法把设备上的 {} 留在库目录中，它保留在快照 {}: {}", log::path(rel),
                  log::path(plan.snapshot), carried.error());
      }
    }
  } else if (committed && steps.exists(plan.snapshot) && steps.exists(plan.entity)) {
    // What the old entity held outside its manifest follows the new
    // content before the snapshot goes.
    auto outside = deploy::entries_outside_manifest(plan.snapshot, s.fs);
    std::vector<deploy::StagedPath> moved;
    if (!outside) {
      steps.failed(outside.error().text());
    } else if (auto carried =
                   deploy::carry_entries(plan.snapshot, plan.entity, *outside, moved, s.fs);
               !carried) {
      steps.failed(carried.error().text());
    } else {
      drop_snapshot(steps, plan);
    }
  } else if (committed) {
    drop_snapshot(steps, plan);
  } else if (steps.exists(plan.snapshot)) {
    // The entity's own content is in the snapshot: whatever stands at the
    // entity was installed by the pull.
    steps.withdraw(plan.entity);
    if (!steps.exists(plan.entity)) steps.rename(plan.snapshot, plan.entity);
  }
  return s.close(committed);
}

}  // namespace

std::string to_json_text(const EntityPullPlan& plan) {
  StoredJson json = object_of_kind(kEntityPullPlanKind.name);
  json["recordId"] = plan.record_id;
  json["pulledHash"] = plan.pulled_hash;
  json["entity"] = path_value(plan.entity);
  json["snapshot"] = path_value(plan.snapshot);
  if (plan.keep_snapshot) json["keepSnapshot"] = true;
  if (plan.trash_snapshot) json["trashSnapshot"] = true;
  if (!plan.carry.empty()) json["carry"] = paths_value(plan.carry);
  return dump(json);
}

Result<EntityPullPlan> read_entity_pull_plan(const json::Json& plan) {
  return json::read_record<EntityPullPlan>(
      plan, "EntityPullPlan",
      {
          required<&EntityPullPlan::record_id>("recordId"),
          required<&EntityPullPlan::pulled_hash>("pulledHash"),
          required<&EntityPullPlan::entity>("entity"),
          required<&EntityPullPlan::snapshot>("snapshot"),
          flag<&EntityPullPlan::keep_snapshot>("keepSnapshot"),
          flag<&EntityPullPlan::trash_snapshot>("trashSnapshot"),
          optional_field<&EntityPullPlan::carry>("carry"),
      });
}

constinit const PlanKind kEntityPullPlanKind{
    "entity_pull", settle_as<EntityPullPlan, read_entity_pull_plan, settle>};

}  // namespace tarnix::library::recovery

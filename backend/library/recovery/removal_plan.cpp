/*
 * Settles or undoes an interrupted removal by asking the database which way it went, then moving
 * the staged entries to match. The committed check reads only rows, never files, so both settle
 * and left_aside get the same answer however far the moves had come. Each file step first looks at
 * what still stands, which lets a later start repeat the whole settling. The JSON functions at the
 * end carry the plan to the journal row and back.
 */
#include "library/recovery/removal_plan.h"

#include <algorithm>

#include "db/local_management/deployments.h"
#include "db/local_management/skills.h"
#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"
#include "util/log.h"

namespace tarnix::library::recovery {

// Reads one element of the plan's staged list. It must be declared before read_removal_plan, whose
// use of the staged field would otherwise instantiate the general template.
template <>
struct plan_json::Stored<deploy::StagedPath> {
  static Result<deploy::StagedPath> read(const json::Json& value) {
    return json::read_record<deploy::StagedPath>(
        value, "StagedPath",
        {
            required<&deploy::StagedPath::original>("original"),
            required<&deploy::StagedPath::staged>("staged"),
        });
  }
};

namespace {

namespace lm = db::local_management;
using namespace plan_json;

// Whether the removal committed: its deployment row, or without one its
// library record, is gone.
db::DbResult<bool> committed(db::Connection& conn, const RemovalPlan& plan) {
  if (!plan.deployment_id) {
    TARNIX_TRY(auto record, lm::load_library_skill(conn, plan.library_skill_id));
    return !record.has_value();
  }
  // An entity whose rows are all gone gives an empty list, for which none_of is true, so the
  // removal counts as committed. Rows of the same entity with other ids do not matter.
  TARNIX_TRY(auto rows, lm::load_deployments_by_library(conn, plan.library_skill_id));
  return std::none_of(rows.begin(), rows.end(), [&](const records::DeploymentRecord& row) {
    return row.id == *plan.deployment_id;
  });
}

// Puts every staged entry still there back at its place, newest first.
void roll_back(const RemovalPlan& plan, Steps& steps) {
  // With staged entries [target A, target B, entity directory], the directory returns first, then
  // B, then A, so the entity is back before the deployments made from it.
  for (auto it = plan.staged.rbegin(); it != plan.staged.rend(); ++it) {
    // A missing staged name means the entry was never moved or an earlier start already returned
    // it.
    if (!steps.exists(it->staged)) continue;
    if (steps.exists(it->original)) {
      log::error(kLogTarget, "移除中断后原位置已被占用，保留隐藏备份: {}", log::path(it->staged));
      continue;
    }
    // Reached only with the original place empty, so the rename cannot replace something put there
    // since.
    steps.rename(it->staged, it->original);
  }
}

db::DbResult<bool> settle(Settling& s, const RemovalPlan& plan) {
  // A failed database read leaves here, before any file is touched.
  TARNIX_TRY(const bool done, committed(s.conn, plan));
  if (done) {
    // What is not the library's goes to the Trash.
    for (const auto& entry : plan.staged) {
      // No existence check comes first: dispose also settles a Trash move that was cut short,
      // which may have taken the entry away already.
      s.steps.dispose(entry.staged, entry.original, plan.library_hashes);
    }
  } else {
    roll_back(plan, s.steps);
  }
  return s.close(done);
}

db::DbResult<bool> left_aside(db::Connection& conn, const RemovalPlan& plan,
                              fs_seam::FileSystem& fs) {
  TARNIX_TRY(const bool done, committed(conn, plan));
  // Files are looked at only for a committed removal. lstat sees a staged link itself, even when
  // what it points at is gone; an entry whose status cannot be read does not count as standing.
  return done && std::any_of(plan.staged.begin(), plan.staged.end(), [&](const auto& entry) {
           auto status = fs.lstat(entry.staged);
           return status && status->exists();
         });
}

}  // namespace

std::string to_json_text(const RemovalPlan& plan) {
  StoredJson json = object_of_kind(kRemovalPlanKind.name);
  json["librarySkillId"] = plan.library_skill_id;
  // The key is written even without a deployment, as null, because committed chooses its test by
  // whether this id is set.
  json["deploymentId"] = plan.deployment_id ? StoredJson(*plan.deployment_id) : StoredJson(nullptr);
  StoredJson staged = StoredJson::array();
  for (const auto& entry : plan.staged) {
    StoredJson item = StoredJson::object();
    item["original"] = path_value(entry.original);
    item["staged"] = path_value(entry.staged);
    staged.push_back(std::move(item));
  }
  json["staged"] = std::move(staged);
  if (!plan.library_hashes.empty()) json["libraryHashes"] = plan.library_hashes;
  return dump(json);
}

Result<RemovalPlan> read_removal_plan(const json::Json& plan) {
  return json::read_record<RemovalPlan>(
      plan, "RemovalPlan",
      {
          required<&RemovalPlan::library_skill_id>("librarySkillId"),
          required<&RemovalPlan::deployment_id>("deploymentId"),
          required<&RemovalPlan::staged>("staged"),
          texts<&RemovalPlan::library_hashes>("libraryHashes"),
      });
}

constinit const PlanKind kRemovalPlanKind{"removal",
                                          settle_as<RemovalPlan, read_removal_plan, settle>,
                                          left_as<RemovalPlan, read_removal_plan, left_aside>};

}  // namespace tarnix::library::recovery

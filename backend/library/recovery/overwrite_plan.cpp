/*
 * Settles an interrupted content overwrite from its journal plan, and writes and reads that plan
 * as JSON. The files come first: either the old content returns to the target or the new content
 * stays and the backup is dealt with. The target is then hashed to learn which of the two it
 * holds, and only a match with the plan updates the deployment row or the library record. That
 * answer goes to Settling::close, which picks the closing status.
 */
#include "library/recovery/overwrite_plan.h"

#include <algorithm>

#include "content/manifest.h"
#include "db/local_management/deployments.h"
#include "db/local_management/skills.h"
#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"
#include "util/log.h"

namespace tarnix::library::recovery {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using namespace plan_json;

// Answers whether the new content stands.
db::DbResult<bool> settle_files(db::Connection& conn, const OverwritePlan& plan, Steps& steps,
                                fs_seam::FileSystem& fs) {
  const fs::path& backup = plan.names.backup;
  // A missing target means the old directory was renamed away and the new one had not yet taken
  // its place. The backup is then the only full copy of the old content, so it is renamed back and
  // not removed.
  if (!steps.exists(plan.target)) {
    if (steps.exists(backup)) {
      steps.rename(backup, plan.target);
    } else if (!plan.deployment_id) {
      // (A copy may have had no directory before its overwrite.)
      log::error(kLogTarget, "覆盖中断后找不到库实体内容: {}", log::path(plan.target));
    }
  } else if (steps.exists(backup)) {
    // The new content stands (the staging directory is renamed onto the
    // target only once complete): what the old directory held outside its
    // manifest follows it, then the old directory goes, or stays for the
    // user.
    std::vector<fs::path> left;
    // What an earlier recovery already carried is no longer in the backup, so the list is cut to
    // what remains and the step can be repeated. With `carried` holding a and b, and only b still
    // in the backup, `left` is just b.
    for (const auto& rel : plan.carried) {
      if (steps.exists(backup / rel)) left.push_back(rel);
    }
    std::vector<deploy::StagedPath> moved;
    if (auto carried = deploy::carry_entries(backup, plan.target, left, moved, fs); !carried) {
      // The backup may still hold entries that were not carried, so a failure here must skip its
      // removal. The recorded failure also keeps the row pending for another try.
      steps.failed(carried.error().text());
    } else if (plan.keep_backup) {
      // The old copy stays for the user.
    } else if (!plan.library_hashes.empty()) {
      // keep_backup is tested before this, so hashes given along with it have no effect.
      steps.dispose(backup, plan.target, plan.library_hashes);
    } else {
      steps.remove_all(backup);
    }
  }
  // Staging is never renamed onto the target here, since it may be half written; when the target
  // is missing, the old content comes back instead.
  steps.remove_all(plan.names.staging);
  // The two causes of this false end differently in Settling::close: a failed step leaves the row
  // pending, while a missing target with all steps done closes it as failed.
  if (!steps.all_done() || !steps.exists(plan.target)) return false;

  auto manifest = content::build_manifest(plan.target);
  // The hash decides, not the branch taken above. Old content renamed back normally has another
  // hash and so counts as rolled back.
  if (!manifest || manifest->content_hash != plan.content_hash) return false;
  if (plan.deployment_id) {
    TARNIX_TRY(auto rows, lm::load_deployments_by_library(conn, plan.record_id));
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&plan](const auto& r) { return r.id == *plan.deployment_id; });
    // The process may have died after this row was updated but before the journal row was closed.
    // Both values then already agree and nothing is written.
    if (row != rows.end() && (row->deployed_hash != plan.content_hash ||
                              row->health_status != records::DeploymentStatus::Ok)) {
      TARNIX_CHECK(lm::update_deployment_status(conn, row->id, records::DeploymentStatus::Ok,
                                                plan.content_hash, std::nullopt));
    }
    return true;
  }
  TARNIX_TRY(auto record, lm::load_library_skill(conn, plan.record_id));
  if (record && record->content_hash != plan.content_hash) {
    auto manifest_json = manifest->to_json_text();
    if (manifest_json) {
      TARNIX_CHECK(lm::set_library_skill_content_hash(conn, plan.record_id, manifest->content_hash,
                                                      *manifest_json));
    }
  }
  return true;
}

db::DbResult<bool> settle(Settling& s, const OverwritePlan& plan) {
  // A database error leaves here before the close, so the journal row stays pending and keeps its
  // plan.
  TARNIX_TRY(const bool committed, settle_files(s.conn, plan, s.steps, s.fs));
  return s.close(committed);
}

}  // namespace

std::string to_json_text(const OverwritePlan& plan) {
  StoredJson json = object_of_kind(kOverwritePlanKind.name);
  json["recordId"] = plan.record_id;
  json["target"] = path_value(plan.target);
  json["staging"] = path_value(plan.names.staging);
  json["backup"] = path_value(plan.names.backup);
  json["carried"] = paths_value(plan.carried);
  json["contentHash"] = plan.content_hash;
  // These three keys are written only when set; the reader takes their absence as no id, false and
  // an empty list, so the plan reads back equal.
  if (plan.deployment_id) json["deploymentId"] = *plan.deployment_id;
  if (plan.keep_backup) json["keepBackup"] = true;
  if (!plan.library_hashes.empty()) json["libraryHashes"] = plan.library_hashes;
  return dump(json);
}

Result<OverwritePlan> read_overwrite_plan(const json::Json& plan) {
  // The staging and backup paths lie inside the nested `names`, which one member pointer cannot
  // reach, hence the lambdas; their `true` makes the keys required. Keys here must match those in
  // to_json_text.
  return json::read_record<OverwritePlan>(
      plan, "OverwritePlan",
      {
          required<&OverwritePlan::record_id>("recordId"),
          required<&OverwritePlan::target>("target"),
          {"staging", true,
           [](const json::Json& v, OverwritePlan& p) { return read_into(v, p.names.staging); }},
          {"backup", true,
           [](const json::Json& v, OverwritePlan& p) { return read_into(v, p.names.backup); }},
          required<&OverwritePlan::carried>("carried"),
          required<&OverwritePlan::content_hash>("contentHash"),
          optional_field<&OverwritePlan::deployment_id>("deploymentId"),
          flag<&OverwritePlan::keep_backup>("keepBackup"),
          texts<&OverwritePlan::library_hashes>("libraryHashes"),
      });
}

// constinit forces initialisation at compile time, so static initialisers in other source files
// can use this object whatever their order.
constinit const PlanKind kOverwritePlanKind{"entity_overwrite",
                                            settle_as<OverwritePlan, read_overwrite_plan, settle>};

}  // namespace tarnix::library::recovery

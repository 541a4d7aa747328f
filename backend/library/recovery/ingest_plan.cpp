#include "library/recovery/ingest_plan.h"

#include "content/manifest.h"
#include "db/local_management/operations.h"
#include "db/local_management/skills.h"
#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"
#include "util/log.h"

namespace tarnix::library::recovery {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using namespace plan_json;

// Hides the entity under the plan's incoming name, then deletes it.
void discard_entity(const IngestPlan& plan, Steps& steps) {
  if (!steps.exists(plan.entity)) return;
  steps.rename(plan.entity, plan.move.incoming);
  if (!steps.exists(plan.entity)) steps.remove_all(plan.move.incoming);
}

void complete(const IngestPlan& plan, Steps& steps) {
  // The members held the entity's content; what else they held goes to the
  // Trash.
  std::vector<std::string> library_hashes;
  if (auto manifest = content::build_manifest(plan.entity)) {
    library_hashes.push_back(std::move(manifest->content_hash));
  }
  for (const auto& member : plan.members) {
    for (const auto& aside : steps.moved_aside(member)) {
      steps.dispose(aside, member, library_hashes);
    }
  }
  steps.remove_all(plan.move.source_aside);
  steps.remove_all(plan.move.incoming);
}

void roll_back(const IngestPlan& plan, Steps& steps) {
  // The other members first: their places hold links to the entity.
  for (const auto& member : plan.members) steps.put_back(member, steps.moved_aside(member));

  // A copy still being made, or an entity being discarded, goes.
  steps.remove_all(plan.move.incoming);
  if (plan.primary_moved) {
    const fs::path& primary = plan.primary;
    const bool kept_aside = steps.exists(plan.move.source_aside);
    // The primary's place holds nothing of its own while its content is in
    // the entity or kept aside: a link (or a copy made in place of one) was
    // placed there.
    if (const auto kind = steps.type(primary);
        kind == fs_seam::FileType::Symlink ||
        (kind == fs_seam::FileType::Directory && kept_aside)) {
      steps.withdraw(primary);
    }
    if (!steps.exists(primary)) {
      if (kept_aside) {
        steps.rename(plan.move.source_aside, primary);
      } else if (steps.exists(plan.entity)) {
        steps.rename(plan.entity, primary);
      } else {
        log::error(kLogTarget, "入库中断后找不到技能内容: {}", log::path(primary));
      }
    }
    // Back in place: a copy left at the entity (across volumes) is
    // redundant.
    if (steps.type(primary) == fs_seam::FileType::Directory) discard_entity(plan, steps);
  } else {
    discard_entity(plan, steps);
  }
  for (const auto& dir : plan.created_dirs) steps.remove_if_empty(dir);
}

db::DbResult<bool> settle(Settling& s, const IngestPlan& plan) {
  TARNIX_TRY(auto record, lm::load_library_skill(s.conn, plan.record_id));
  s.steps.remove_copy_stagings_beside(plan.primary);
  for (const auto& member : plan.members) s.steps.remove_copy_stagings_beside(member);
  if (record) {
    complete(plan, s.steps);
  } else {
    roll_back(plan, s.steps);
  }
  if (!s.steps.all_done()) return false;
  if (!record) {
    TARNIX_CHECK(s.close_failed(kRolledBackText));
    return true;
  }
  TARNIX_CHECK(s.close_completed());
  TARNIX_CHECK(lm::set_library_operation_skill(s.conn, s.row_id, plan.record_id));
  return true;
}

}  // namespace

std::string to_json_text(const IngestPlan& plan) {
  StoredJson json = object_of_kind(kIngestPlanKind.name);
  json["recordId"] = plan.record_id;
  json["entity"] = path_value(plan.entity);
  json["primary"] = path_value(plan.primary);
  json["primaryMoved"] = plan.primary_moved;
  json["incoming"] = path_value(plan.move.incoming);
  json["sourceAside"] = path_value(plan.move.source_aside);
  json["createdDirs"] = paths_value(plan.created_dirs);
  json["members"] = paths_value(plan.members);
  return dump(json);
}

Result<IngestPlan> read_ingest_plan(const json::Json& plan) {
  return json::read_record<IngestPlan>(
      plan, "IngestPlan",
      {
          required<&IngestPlan::record_id>("recordId"),
          required<&IngestPlan::entity>("entity"),
          required<&IngestPlan::primary>("primary"),
          required<&IngestPlan::primary_moved>("primaryMoved"),
          {"incoming", true,
           [](const json::Json& v, IngestPlan& p) { return read_into(v, p.move.incoming); }},
          {"sourceAside", true,
           [](const json::Json& v, IngestPlan& p) { return read_into(v, p.move.source_aside); }},
          required<&IngestPlan::created_dirs>("createdDirs"),
          required<&IngestPlan::members>("members"),
      });
}

constinit const PlanKind kIngestPlanKind{"ingest", settle_as<IngestPlan, read_ingest_plan, settle>};

}  // namespace tarnix::library::recovery

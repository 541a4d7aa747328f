/*
 * Settles a detach that was cut short and converts its plan to and from the stored JSON. The
 * library record decides the direction: if it is gone, the detach committed and the leftovers are
 * deleted; if it still exists, the moves are undone from the paths in the plan. Most steps check
 * what exists on disk first, because the plan may name changes that were never made.
 */
#include "library/recovery/detach_plan.h"

#include "db/local_management/skills.h"
#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"
#include "util/log.h"

namespace tarnix::library::recovery {

// The entity's move: its place and its name in the backups directory.
struct DetachEntityMove {
  // Wrapped in a type of its own so that Stored can be specialised for it; the plan itself keeps
  // just the inner StagedPath.
  deploy::StagedPath move;
};

template <>
struct plan_json::Stored<DetachLink> {
  static Result<DetachLink> read(const json::Json& value) {
    return json::read_record<DetachLink>(value, "DetachLink",
                                         {
                                             required<&DetachLink::target>("target"),
                                             required<&DetachLink::staging>("staging"),
                                             required<&DetachLink::aside>("aside"),
                                         });
  }
};

template <>
struct plan_json::Stored<DetachEntityMove> {
  static Result<DetachEntityMove> read(const json::Json& value) {
    DetachEntityMove out;
    if (!value.is_object() || !value.contains("original") || !value.contains("staged")) {
      return Err(json::invalid_type(value, "an entity move"));
    }
    TARNIX_CHECK(read_into(value.at("original"), out.move.original));
    TARNIX_CHECK(read_into(value.at("staged"), out.move.staged));
    return out;
  }
};

namespace {

namespace lm = db::local_management;
using namespace plan_json;

db::DbResult<bool> settle(Settling& s, const DetachPlan& plan) {
  // A failed load returns here, before any file is touched, so a database error is not mistaken
  // for a deleted record.
  TARNIX_TRY(auto record, lm::load_library_skill(s.conn, plan.library_skill_id));
  const bool committed = !record.has_value();
  // A staging is needed in neither outcome: a finished copy has already been renamed onto its
  // target.
  for (const auto& link : plan.links) s.steps.remove_all(link.staging);
  if (committed) {
    for (const auto& link : plan.links) s.steps.remove_all(link.aside);
    if (plan.entity) s.steps.remove_all(plan.entity->staged);
    return s.close(true);
  }
  // Once the entity is back, the staged path no longer exists, so settling the same plan again
  // skips this step.
  if (plan.entity && s.steps.exists(plan.entity->staged)) {
    if (s.steps.exists(plan.entity->original)) {
      log::error(kLogTarget, "分离中断后库实体位置已被占用，保留隐藏备份: {}",
                 log::path(plan.entity->staged));
    } else {
      s.steps.rename(plan.entity->staged, plan.entity->original);
    }
  }
  // A missing aside means the link was never moved or is already back, so its target must not be
  // withdrawn. With links A and B, where B was noted but not yet moved, B is skipped and A is
  // restored.
  for (auto it = plan.links.rbegin(); it != plan.links.rend(); ++it) {
    if (!s.steps.exists(it->aside)) continue;
    // What stands at the target is the copy made from the entity.
    s.steps.withdraw(it->target);
    // If the withdrawal left something at the target, the link stays aside rather than being
    // renamed onto it.
    if (!s.steps.exists(it->target)) s.steps.rename(it->aside, it->target);
  }
  return s.close(false);
}

}  // namespace

std::string to_json_text(const DetachPlan& plan) {
  StoredJson json = object_of_kind(kDetachPlanKind.name);
  json["librarySkillId"] = plan.library_skill_id;
  StoredJson links = StoredJson::array();
  for (const auto& link : plan.links) {
    StoredJson item = StoredJson::object();
    item["target"] = path_value(link.target);
    item["staging"] = path_value(link.staging);
    item["aside"] = path_value(link.aside);
    links.push_back(std::move(item));
  }
  json["links"] = std::move(links);
  if (plan.entity) {
    StoredJson entity = StoredJson::object();
    entity["original"] = path_value(plan.entity->original);
    entity["staged"] = path_value(plan.entity->staged);
    json["entity"] = std::move(entity);
  } else {
    // Null records that no entity move was noted; reading it back leaves the plan's entity empty.
    json["entity"] = nullptr;
  }
  return dump(json);
}

Result<DetachPlan> read_detach_plan(const json::Json& plan) {
  return json::read_record<DetachPlan>(
      plan, "DetachPlan",
      {
          required<&DetachPlan::library_skill_id>("librarySkillId"),
          required<&DetachPlan::links>("links"),
          {"entity", true,
           [](const json::Json& v, DetachPlan& p) -> Result<void> {
             std::optional<DetachEntityMove> move;
             TARNIX_CHECK(read_into(v, move));
             if (move) p.entity = move->move;
             return {};
           }},
      });
}

constinit const PlanKind kDetachPlanKind{"detach", settle_as<DetachPlan, read_detach_plan, settle>};

}  // namespace tarnix::library::recovery

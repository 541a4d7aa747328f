/*
 * Settles an interrupted plain copy and gives its plan a JSON form. Settling first deletes the
 * hidden copies, then takes the presence of every target as the sign that the operation finished,
 * and closes the row on that answer.
 */
#include "library/recovery/plain_copy_plan.h"

#include <algorithm>

#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"

namespace tarnix::library::recovery {

// The generic list reader in plan_json picks this up for each element of `entries`. It must stay
// above read_plain_copy_plan, whose field table would otherwise instantiate the general template
// for this type.
template <>
struct plan_json::Stored<PlainCopyEntry> {
  static Result<PlainCopyEntry> read(const json::Json& value) {
    return json::read_record<PlainCopyEntry>(value, "PlainCopyEntry",
                                             {
                                                 required<&PlainCopyEntry::target>("target"),
                                                 required<&PlainCopyEntry::incoming>("incoming"),
                                             });
  }
};

namespace {

using namespace plan_json;

db::DbResult<bool> settle(Settling& s, const PlainCopyPlan& plan) {
  for (const auto& entry : plan.entries) s.steps.remove_all(entry.incoming);
  // Two entries with one target missing give false, and the row is closed as failed. all_of is
  // true for an empty list, so a plan without entries closes as completed.
  const bool whole = std::all_of(plan.entries.begin(), plan.entries.end(),
                                 [&](const PlainCopyEntry& e) { return s.steps.exists(e.target); });
  return s.close(whole);
}

}  // namespace

std::string to_json_text(const PlainCopyPlan& plan) {
  StoredJson json = object_of_kind(kPlainCopyPlanKind.name);
  StoredJson entries = StoredJson::array();
  for (const auto& entry : plan.entries) {
    StoredJson item = StoredJson::object();
    item["target"] = path_value(entry.target);
    item["incoming"] = path_value(entry.incoming);
    entries.push_back(std::move(item));
  }
  json["entries"] = std::move(entries);
  return dump(json);
}

// One entry that does not read makes the whole plan unreadable; no partial list is returned.
Result<PlainCopyPlan> read_plain_copy_plan(const json::Json& plan) {
  return json::read_record<PlainCopyPlan>(plan, "PlainCopyPlan",
                                          {
                                              required<&PlainCopyPlan::entries>("entries"),
                                          });
}

constinit const PlanKind kPlainCopyPlanKind{"plain_copy",
                                            settle_as<PlainCopyPlan, read_plain_copy_plan, settle>};

}  // namespace tarnix::library::recovery

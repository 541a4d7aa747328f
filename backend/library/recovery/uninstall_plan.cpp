/*
 * Settles an interrupted uninstall from the file system alone: what stands at the original paths
 * tells whether every move was made. Staged entries are then either deleted or moved back.
 * to_json_text stores the plan and read_uninstall_plan restores it for settle, joined under
 * kUninstallPlanKind.
 */
#include "library/recovery/uninstall_plan.h"

#include <algorithm>

#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"
#include "util/log.h"

namespace tarnix::library::recovery {

// This specialisation must be declared before the first use that would instantiate Stored for
// UninstallEntry.
template <>
struct plan_json::Stored<UninstallEntry> {
  static Result<UninstallEntry> read(const json::Json& value) {
    return json::read_record<UninstallEntry>(value, "UninstallEntry",
                                             {
                                                 required<&UninstallEntry::original>("original"),
                                                 required<&UninstallEntry::staged>("staged"),
                                             });
  }
};

namespace {

using namespace plan_json;

db::DbResult<bool> settle(Settling& s, const UninstallPlan& plan) {
  // One original still standing is enough to undo: with A moved and B not, B is found and A goes
  // back. A path that cannot be examined counts as standing, so doubt leads to the undo and not to
  // deletion.
  const bool committed =
      std::none_of(plan.entries.begin(), plan.entries.end(),
                   [&](const UninstallEntry& e) { return s.steps.exists(e.original); });
  if (committed) {
    // The user asked for these to go; all of them had been moved aside.
    for (const auto& entry : plan.entries) s.steps.remove_all(entry.staged);
  } else {
    for (auto it = plan.entries.rbegin(); it != plan.entries.rend(); ++it) {
      // An entry without its staged name was not moved yet, or is already back from an earlier
      // run.
      if (!s.steps.exists(it->staged)) continue;
      if (s.steps.exists(it->original)) {
        log::error(kLogTarget, "卸载中断后原位置已被占用，保留隐藏目录: {}", log::path(it->staged));
        // The conflict itself is only logged, and the remaining entries are still put back.
        continue;
      }
      s.steps.rename(it->staged, it->original);
    }
  }
  return s.close(committed);
}

}  // namespace

std::string to_json_text(const UninstallPlan& plan) {
  StoredJson json = object_of_kind(kUninstallPlanKind.name);
  StoredJson entries = StoredJson::array();
  for (const auto& entry : plan.entries) {
    StoredJson item = StoredJson::object();
    item["original"] = path_value(entry.original);
    item["staged"] = path_value(entry.staged);
    entries.push_back(std::move(item));
  }
  json["entries"] = std::move(entries);
  return dump(json);
}

Result<UninstallPlan> read_uninstall_plan(const json::Json& plan) {
  return json::read_record<UninstallPlan>(plan, "UninstallPlan",
                                          {
                                              required<&UninstallPlan::entries>("entries"),
                                          });
}

constinit const PlanKind kUninstallPlanKind{"uninstall",
                                            settle_as<UninstallPlan, read_uninstall_plan, settle>};

}  // namespace tarnix::library::recovery

// The journal plan of replacing deployments: the rehome of deployments and
// the restore of deployment intents (library/deployments/rehome.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::recovery {

struct PlanKind;

// One target that library::deployment_ledger::replace_deployment_with_policy
// may replace: the new placement is built beside it under kRehomeNewPrefix,
// the old target moved aside under kRehomePrefix. The commit is a row of
// `library_skill_id` at the target other than `displaced_id`.
struct ReplaceTarget {
  std::filesystem::path target;
  std::string library_skill_id;
  // The row at the target before the replacement, if any.
  std::optional<std::string> displaced_id;
  // Whether anything stood at the target before.
  bool existed = false;

  bool operator==(const ReplaceTarget&) const = default;
};

// Settling: for each target, a new placement still under its hidden name
// beside it goes; with its committed row the old target moved aside is
// deleted when it is a link and moved to the Trash otherwise; without, what stands at the target is
// removed and the old target put back, or, when nothing stood there before, what the replacement
// placed there is removed. Closed "completed" when every target has its
// committed row, else "failed" with kRolledBackText.
struct ReplacePlan {
  std::vector<ReplaceTarget> targets;

  bool operator==(const ReplacePlan&) const = default;
};

// The plan as the JSON text stored in resolution_json, and back (the "kind"
// is not checked). Paths that are not valid UTF-8 are stored by their bytes.
std::string to_json_text(const ReplacePlan& plan);
Result<ReplacePlan> read_replace_plan(const json::Json& plan);

// Whether working entries of a replacement stand beside one of the plan's
// targets: a new placement not renamed into place (kRehomeNewPrefix) or an
// old target moved aside (kRehomePrefix), as a failed discard after the
// commit or a failed rollback leaves them. A journal row whose replacement
// left such entries is kept "pending" for the start-up to settle. Reads
// only.
bool has_replace_leftovers(const ReplacePlan& plan, fs_seam::FileSystem& fs = fs_seam::real_fs());

extern const PlanKind kReplacePlanKind;

}  // namespace tarnix::library::recovery

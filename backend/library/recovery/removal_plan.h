// The journal plan of a removal (library/deployments/remove.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/deploy/mechanics.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::recovery {

struct PlanKind;

// What a removal moves aside: the entries it moves, each with the hidden
// name drawn for it before the first move, in the order of moving
// (deployment targets, then the entity directory). The commit is the
// deletion of deployment row `deployment_id` when one is named (a single
// deployment's removal), else of library record `library_skill_id` (an
// entity's removal).
//
// Settling: when the removal committed (its deployment row, or without one
// its library record, is gone), every staged entry still there is disposed
// of (placement::dispose with the plan's library_hashes) and the row closed
// "completed"; otherwise every staged entry still there is renamed back to
// its place, newest first (one whose place is taken meanwhile stays, logged
// as an error), and the row closed "failed" with kRolledBackText. A
// committed removal whose staged entries still stand is left for the next
// start (left_for_next_start).
struct RemovalPlan {
  std::string library_skill_id;
  std::optional<std::string> deployment_id;
  std::vector<deploy::StagedPath> staged;
  // Content hashes the library can write again (the rows' deployed hashes,
  // the record's): a staged entry holding one of them and nothing outside
  // its manifest is deleted once the removal committed; anything else but a
  // link goes to the Trash (placement::dispose).
  std::vector<std::string> library_hashes;

  bool operator==(const RemovalPlan&) const = default;
};

// The plan as the JSON text stored in resolution_json, and back (the "kind"
// is not checked). Paths that are not valid UTF-8 are stored by their bytes.
std::string to_json_text(const RemovalPlan& plan);
Result<RemovalPlan> read_removal_plan(const json::Json& plan);

extern const PlanKind kRemovalPlanKind;

}  // namespace tarnix::library::recovery

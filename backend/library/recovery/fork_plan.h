// The journal plan of a fork into a space (library/space_migrate.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::recovery {

struct PlanKind;

// What a fork into a space changes. The commit is the insertion of the new
// record `record_id`.
//
// Settling: when the new record exists, the row is closed "completed" and
// nothing is removed; otherwise the hidden copy, or the copy renamed into
// place without its record, is removed with the space directories made when
// empty, and the row closed "failed" with kRolledBackText.
struct ForkPlan {
  std::string record_id;
  std::string source_id;
  std::filesystem::path source;    // the source entity directory
  std::filesystem::path target;    // the copy's directory
  std::filesystem::path incoming;  // the copy while it is made, beside the target
  // Directories the copy creates above the target, deepest first.
  std::vector<std::filesystem::path> created_dirs;

  bool operator==(const ForkPlan&) const = default;
};

// The plan as the JSON text stored in resolution_json, and back (the "kind"
// is not checked). Paths that are not valid UTF-8 are stored by their bytes.
std::string to_json_text(const ForkPlan& plan);
Result<ForkPlan> read_fork_plan(const json::Json& plan);

extern const PlanKind kForkPlanKind;

}  // namespace tarnix::library::recovery

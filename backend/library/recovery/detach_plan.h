// The journal plan of a detach from the library
// (library/cloud/detach.h, `detach_space_skill_locally`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/deploy/mechanics.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::recovery {

struct PlanKind;

// One link deployment turned into a copy: the copy is written under
// `staging` beside `target`, the link moved aside to `aside`, the copy
// renamed onto `target`.
struct DetachLink {
  std::filesystem::path target;
  std::filesystem::path staging;
  std::filesystem::path aside;

  bool operator==(const DetachLink&) const = default;
};

// What a detach changes, noted step by step before each change: the links
// it turns into copies, in order, then the move of the entity directory
// into the backups directory. The commit is the deletion of the library
// record `library_skill_id` (with its deployment rows, in one transaction).
//
// Settling: every staging still there goes. When the record is gone, the
// links moved aside and the moved entity are deleted (both are the
// library's own) and the row closed "completed". Otherwise the entity goes
// back to its place when that is free, and each link, newest first, goes
// back in place of the copy made for it (a copy of the entity's content,
// deleted); the row is closed "failed" with kRolledBackText.
struct DetachPlan {
  std::string library_skill_id;
  std::vector<DetachLink> links;
  std::optional<deploy::StagedPath> entity;

  bool operator==(const DetachPlan&) const = default;
};

// The plan as the JSON text stored in resolution_json, and back (the "kind"
// is not checked). Paths that are not valid UTF-8 are stored by their bytes.
std::string to_json_text(const DetachPlan& plan);
Result<DetachPlan> read_detach_plan(const json::Json& plan);

extern const PlanKind kDetachPlanKind;

}  // namespace tarnix::library::recovery

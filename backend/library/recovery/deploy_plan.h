// The journal plan of a deployment (commands/deployments).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::recovery {

struct PlanKind;

// One deployment target of a deployment. The commit is a skill_deployments
// row of the skill at the target.
struct PlacementPlan {
  std::filesystem::path target;
  // Whether anything stood at the target before. When nothing did, whatever
  // stands there without a row was made by the operation; an old target is
  // moved aside beside it under kDeployOldPrefix before the new one is made.
  bool existed = false;
  // Directories created for the target, outermost first.
  std::vector<std::filesystem::path> made_dirs;
  // Whether a link standing there is the user's (no library row records
  // it): once the target has its row, it goes to the Trash like a file.
  bool links_are_users = false;

  bool operator==(const PlacementPlan&) const = default;
};

// What a deployment changes.
//
// Settling: for each target with a row of the skill, what was moved aside
// is disposed of (deleted when it is a link the library made or holds just
// the entity's recorded content, else moved to the Trash); for each without, what the operation
// placed there is removed, the old target put back and the directories made removed when empty. The
// row is closed "completed" when every target has its row, else "failed" with kRolledBackText.
// Hidden two-phase staging directories
// (".tarnix-copy-{uuid}") beside the targets go in both cases.
struct DeployPlan {
  std::string library_skill_id;
  std::vector<PlacementPlan> placements;

  bool operator==(const DeployPlan&) const = default;
};

// The plan as the JSON text stored in resolution_json, and back (the "kind"
// is not checked). Paths that are not valid UTF-8 are stored by their bytes.
std::string to_json_text(const DeployPlan& plan);
Result<DeployPlan> read_deploy_plan(const json::Json& plan);

extern const PlanKind kDeployPlanKind;

}  // namespace tarnix::library::recovery

// The journal plan of a swap of a deployment's one target
// (library/deployments/target_swap.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/model.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::recovery {

struct PlanKind;

// What a mode switch, a link repair or a replaced-link resolution changes at
// the one target of deployment row `deployment_id`: the old target is moved
// aside to `aside` (none when nothing stood at the target), then the new
// link or copy is made at `target`. The commit is the update of that row
// (set_deployment_mode): it counts as made once the row no longer reads as
// `row_before` (deployment_row_state before the change). An update that
// left every such field as it was (the row already healthy with that hash,
// written within the same second) counts as not made: the swap is rolled
// back, which can leave the row's health stale but loses nothing.
//
// Settling: a ".tarnix-copy-{uuid}" staging beside the target goes; when
// the row was updated, the old target kept aside is disposed of (unless
// keep_aside; placement::dispose with the plan's library_hashes) and the row
// closed "completed". Otherwise, when the old target is aside, what stands
// at the target is withdrawn and the old target moved back; when nothing
// stood there, what stands there now is withdrawn; an old target not yet
// moved is left alone; the row is closed "failed" with kRolledBackText. A
// committed swap whose old target still stands aside (and is not kept) is
// left for the next start (left_for_next_start).
struct TargetSwapPlan {
  std::string library_skill_id;
  std::string deployment_id;
  std::filesystem::path target;
  std::optional<std::filesystem::path> aside;
  // After the commit the old target stays aside for the user.
  bool keep_aside = false;
  std::string row_before;
  // Content hashes the library can write again at the target: an old
  // target holding one of them (and nothing outside its manifest) is
  // deleted after the commit, anything else but a link goes to the Trash.
  std::vector<std::string> library_hashes;
  // A link moved aside is someone else's (another skills tool re-pointed
  // the slot at its own folder): it goes to the Trash, never deleted.
  bool links_are_users = false;
  // The record the row moves to with the commit (the commit counts as made
  // once that record holds the row), and an entity directory the operation
  // installs into the library: withdrawn when the commit was not made and
  // it holds one of `library_hashes` (the content it was installed with).
  std::optional<std::string> moved_to;
  std::optional<std::filesystem::path> installed;

  bool operator==(const TargetSwapPlan&) const = default;
};

// The fields of a deployment row that set_deployment_mode rewrites (mode,
// deployed hash, health, fallback reason, last error and both times), as
// one text. Never fails.
std::string deployment_row_state(const records::DeploymentRecord& row);

// The plan as the JSON text stored in resolution_json, and back (the "kind"
// is not checked). Paths that are not valid UTF-8 are stored by their bytes.
std::string to_json_text(const TargetSwapPlan& plan);
Result<TargetSwapPlan> read_target_swap_plan(const json::Json& plan);

extern const PlanKind kTargetSwapPlanKind;

}  // namespace tarnix::library::recovery

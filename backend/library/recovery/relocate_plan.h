// The journal plan of a relocation into a space (library/space_migrate.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "library/deploy/mechanics.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::recovery {

struct PlanKind;

// What a relocation into a space changes. The commit is the record's
// rel_path becoming `new_rel_path`.
//
// Settling: when the record's rel_path is the new one, the source kept
// aside (across volumes) is deleted, the link deployments the relocation
// had moved aside are put back and every link deployment re-pointed at the
// new directory (relink::symlink_deployments), and the row closed
// "completed" (with fork_follows "failed" with kInterruptedText: the fork
// never began). Otherwise the partial copy goes, the directory returns to
// the record's place (the source kept aside renamed back and the copy at
// the target removed, or the target renamed back within one volume), the
// space directories made are removed when empty, and the row is closed
// "failed" with kRolledBackText.
struct RelocatePlan {
  std::string record_id;
  std::string new_rel_path;
  std::filesystem::path source;  // the entity directory before the move
  std::filesystem::path target;  // the entity directory after it
  // Working names of the move (drawn with draw_move_names): across volumes
  // the copy is made at `incoming` and the source kept at `source_aside`
  // until the commit is settled.
  deploy::MoveNames move;
  // Directories the move creates above the target, deepest first; removed
  // again when empty on rollback.
  std::vector<std::filesystem::path> created_dirs;
  // The relocation is the first step of a fork, which noted no plan of its
  // own yet: even committed, the operation did not complete.
  bool fork_follows = false;

  bool operator==(const RelocatePlan&) const = default;
};

// The plan as the JSON text stored in resolution_json, and back (the "kind"
// is not checked). Paths that are not valid UTF-8 are stored by their bytes.
std::string to_json_text(const RelocatePlan& plan);
Result<RelocatePlan> read_relocate_plan(const json::Json& plan);

extern const PlanKind kRelocatePlanKind;

}  // namespace tarnix::library::recovery

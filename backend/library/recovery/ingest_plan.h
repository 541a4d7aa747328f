// The journal plan of an ingest (library/ingest.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "library/deploy/mechanics.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::recovery {

struct PlanKind;

// What an ingest changes. The commit is the insertion of library record
// `record_id` (with its deployment rows, in one transaction).
//
// Settling: when its record exists, the agent directories moved aside are
// disposed of (deleted when they hold just the entity's content), the moved
// source kept aside is deleted, and the row closed "completed" (phase
// "completed", library_skill_id set). Otherwise every link or copy placed
// at a member's place is removed and the member put back, the primary
// returns to its place (a partial copy is deleted, the source kept aside
// across volumes renamed back, or the entity renamed back within one
// volume), a copied entity is discarded, the space directories made are
// removed when empty, and the row is closed "failed" with kRolledBackText.
struct IngestPlan {
  std::string record_id;
  std::filesystem::path entity;   // the new entity directory
  std::filesystem::path primary;  // the selected directory placed as the entity
  bool primary_moved = false;     // moved there (agent), else copied (project)
  // Working names of moving the primary (drawn with draw_move_names); the
  // incoming name also hides the entity while it is discarded.
  deploy::MoveNames move;
  // Directories the placement creates, deepest first; removed again when
  // empty on rollback.
  std::vector<std::filesystem::path> created_dirs;
  // Agent directories with the primary's content, each moved aside beside
  // itself under kDeployOldPrefix and replaced by a link to the entity.
  std::vector<std::filesystem::path> members;

  bool operator==(const IngestPlan&) const = default;
};

// The plan as the JSON text stored in resolution_json, and back (the "kind"
// is not checked). Paths that are not valid UTF-8 are stored by their bytes.
std::string to_json_text(const IngestPlan& plan);
Result<IngestPlan> read_ingest_plan(const json::Json& plan);

extern const PlanKind kIngestPlanKind;

}  // namespace tarnix::library::recovery

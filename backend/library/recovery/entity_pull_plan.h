// The journal plan of taking content into a library entity (the pull and
// the "keep_target" resolution, library/project/project_sync.h, and the
// cloud update).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::recovery {

struct PlanKind;

// What taking a project copy's content into a library entity changes: the
// entity directory is moved to `snapshot`, the project files are installed
// at `entity` (staged under ".tarnix-staging", which every start empties),
// then the record and the deployment row change in one transaction. The
// commit is the record's content_hash becoming `pulled_hash`.
//
// Settling: when the record's content hash is the pulled one, the snapshot
// is deleted (kept with keep_snapshot, moved to the Trash with
// trash_snapshot) and the row closed "completed".
// Otherwise, when the snapshot exists, what stands at the entity (the
// installed project content) is withdrawn and the snapshot renamed back
// onto the entity, and the row is closed "failed" with kRolledBackText (an
// entity never moved stays as it is).
struct EntityPullPlan {
  std::string record_id;
  std::string pulled_hash;
  std::filesystem::path entity;    // the entity directory
  std::filesystem::path snapshot;  // its former content while the pull runs
  // After the commit the snapshot stays where it is, recorded as a download
  // snapshot (the cloud update), instead of being discarded; the commit is
  // then a local_download_snapshots row naming `snapshot`.
  bool keep_snapshot = false;
  // After the commit the snapshot goes to the Trash as coming from `entity`
  // instead of being deleted: it holds edits made in the library that
  // nothing else keeps (the "keep_target" resolution of a divergence).
  bool trash_snapshot = false;
  // Entries of the former content that belong to the device (relative to
  // the entity: what no manifest lists, credential files the new content
  // does not hold), carried from the snapshot into the new content after
  // the commit. With keep_snapshot, settling a committed pull carries those
  // still in the snapshot and absent from the entity (a failure is logged:
  // they stay in the snapshot).
  std::vector<std::filesystem::path> carry;

  bool operator==(const EntityPullPlan&) const = default;
};

// The plan as the JSON text stored in resolution_json, and back (the "kind"
// is not checked). Paths that are not valid UTF-8 are stored by their bytes.
std::string to_json_text(const EntityPullPlan& plan);
Result<EntityPullPlan> read_entity_pull_plan(const json::Json& plan);

extern const PlanKind kEntityPullPlanKind;

}  // namespace tarnix::library::recovery

// The journal plan of an overwrite of an entity's content, or of a copy
// deployment's (library/spaces/upload_target.h,
// library/copy_overwrite.h, the cloud install).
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

// The content of the entity `record_id` at `target` replaced by a two-phase
// replace (deploy::two_phase_replace_named with `names`). `carried` lists
// what the old directory holds outside its manifest (relative paths,
// deploy::entries_outside_manifest), carried into the new content. The
// commit is the new content at the target; its hash is `content_hash`.
// With `deployment_id` the target is that copy deployment of the entity,
// not the entity: the commit is recorded in that row (health "ok",
// deployed hash `content_hash`), the record is left alone.
//
// Settling: when the target is missing, the backup is renamed back onto
// it; when the target and the backup both stand, the new content is in
// place: what `carried` names and is still in the backup is carried into it
// (deploy::carry_entries) and the backup deleted (kept with keep_backup).
// The staging directory goes in every case. When the target then holds the
// new content (its manifest hash is the plan's), the record gets that hash
// and manifest if it holds another (with deployment_id: that deployment
// row, when it still exists, gets health "ok" and that deployed hash), and
// the row is closed "completed"; otherwise "failed" with kRolledBackText.
struct OverwritePlan {
  std::string record_id;
  std::filesystem::path target;
  deploy::ReplaceNames names;
  std::vector<std::filesystem::path> carried;
  std::string content_hash;
  std::optional<std::string> deployment_id;
  // The old target stays at names.backup for the user
  // (deploy::two_phase_replace_keeping_old) instead of being deleted.
  bool keep_backup = false;
  // When given, the old target is disposed of as placement::dispose judges it
  // against these hashes (the Trash for what is not the library's) instead
  // of being deleted.
  std::vector<std::string> library_hashes;

  bool operator==(const OverwritePlan&) const = default;
};

// The plan as the JSON text stored in resolution_json, and back (the "kind"
// is not checked). Paths that are not valid UTF-8 are stored by their bytes.
std::string to_json_text(const OverwritePlan& plan);
Result<OverwritePlan> read_overwrite_plan(const json::Json& plan);

extern const PlanKind kOverwritePlanKind;

}  // namespace tarnix::library::recovery

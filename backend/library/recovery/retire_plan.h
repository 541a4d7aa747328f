// The journal plan of retiring a leftover space entity
// (library/spaces/upload_target.h).
#pragma once

#include <filesystem>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::recovery {

struct PlanKind;

// A leftover space entity taken aside so that another entity can land in
// its place. Its directory is renamed from `target` to `staged` (beside it)
// and its record's rel_path from `rel_path` to `staged_rel_path` (updated_at
// kept). The commit is another record taking `rel_path`.
//
// Settling (after the landing's own row, which is older): when another
// record holds rel_path, the leftover's record is deleted and its directory
// kept aside is deleted, and the row closed "completed"; otherwise the
// directory is renamed back to the target once nothing stands there, the
// record's rel_path set back (updated_at kept), and the row closed "failed"
// with kRolledBackText.
struct RetirePlan {
  std::string record_id;
  std::string rel_path;
  std::string staged_rel_path;
  std::filesystem::path target;
  std::filesystem::path staged;

  bool operator==(const RetirePlan&) const = default;
};

// The plan as the JSON text stored in resolution_json, and back (the "kind"
// is not checked). Paths that are not valid UTF-8 are stored by their bytes.
std::string to_json_text(const RetirePlan& plan);
Result<RetirePlan> read_retire_plan(const json::Json& plan);

extern const PlanKind kRetirePlanKind;

}  // namespace tarnix::library::recovery

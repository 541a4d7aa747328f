// The journal plan of a plain copy (library/plain_copy.h).
#pragma once

#include <filesystem>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::recovery {

struct PlanKind;

// One target of a plain copy: the copy is made under the hidden name
// `incoming` beside `target` and renamed onto it once complete.
struct PlainCopyEntry {
  std::filesystem::path target;
  std::filesystem::path incoming;

  bool operator==(const PlainCopyEntry&) const = default;
};

// The targets of a plain copy begun so far, each noted before its copy
// starts. Nothing is recorded besides: a target either holds its whole copy
// (the rename is the last step) or nothing of it.
//
// Settling: every hidden copy still there is deleted (it only ever holds a
// part of a copy of the source, never the only copy of anything); the row
// is closed "completed" when every target stands, else "failed" with
// kRolledBackText.
struct PlainCopyPlan {
  std::vector<PlainCopyEntry> entries;

  bool operator==(const PlainCopyPlan&) const = default;
};

// The plan as the JSON text stored in resolution_json, and back (the "kind"
// is not checked). Paths that are not valid UTF-8 are stored by their bytes.
std::string to_json_text(const PlainCopyPlan& plan);
Result<PlainCopyPlan> read_plain_copy_plan(const json::Json& plan);

extern const PlanKind kPlainCopyPlanKind;

}  // namespace tarnix::library::recovery

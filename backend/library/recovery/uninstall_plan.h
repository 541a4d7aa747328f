// The journal plan of the uninstall command (library/skills.h).
#pragma once

#include <filesystem>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::recovery {

struct PlanKind;

// One skill directory (or link) of an uninstall and the hidden name drawn
// for it before the first move.
struct UninstallEntry {
  std::filesystem::path original;
  std::filesystem::path staged;

  bool operator==(const UninstallEntry&) const = default;
};

// What an uninstall moves aside, in the order of moving. Every original
// stood when the plan was written, and the deletions begin only once all
// of them are moved: the commit is that no original stands any more.
//
// Settling: when the uninstall committed, every staged entry still there is
// deleted (a link as a link, never its target) and the row closed
// "completed"; otherwise every staged entry still there goes back to its
// original place, newest first (one whose place is taken stays, logged),
// and the row is closed "failed" with kRolledBackText.
struct UninstallPlan {
  std::vector<UninstallEntry> entries;

  bool operator==(const UninstallPlan&) const = default;
};

// The plan as the JSON text stored in resolution_json, and back (the "kind"
// is not checked). Paths that are not valid UTF-8 are stored by their bytes.
std::string to_json_text(const UninstallPlan& plan);
Result<UninstallPlan> read_uninstall_plan(const json::Json& plan);

extern const PlanKind kUninstallPlanKind;

}  // namespace tarnix::library::recovery

// The scan model's records.
//
// SkillScanState is the interface's own scan bookkeeping, kept in the
// database between runs (local_skill_scan_state, keys "first_seen" and
// "last_scan_paths"). The backend does not interpret its values; the
// uninstall and ingest commands accept only paths listed in
// `last_scan_paths`.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/json_args.h"

namespace tarnix::commands::scan {

struct SkillScanState {
  std::map<std::string, std::int64_t> first_seen;
  std::vector<std::string> last_scan_paths;

  bool operator==(const SkillScanState&) const = default;
};

// JSON form (nlohmann to_json): {"firstSeen": {text: integer, ...},
// "lastScanPaths": [text, ...]}, both keys always present.
void to_json(ipc::Json& out, const SkillScanState& state);

}  // namespace tarnix::commands::scan

/*
 * Writes the scan bookkeeping as JSON, building both values from an explicit empty object and
 * array so that an empty state gives {} and [], not null.
 */
#include "adapters/scan_model.h"

namespace tarnix::commands::scan {

void to_json(ipc::Json& out, const SkillScanState& state) {
  ipc::Json seen = ipc::Json::object();
  for (const auto& [key, value] : state.first_seen) seen[key] = value;
  ipc::Json paths = ipc::Json::array();
  for (const auto& path : state.last_scan_paths) paths.push_back(path);
  out = ipc::Json::object();
  out["firstSeen"] = std::move(seen);
  out["lastScanPaths"] = std::move(paths);
}

}  // namespace tarnix::commands::scan

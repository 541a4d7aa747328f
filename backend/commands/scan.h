// The scan commands: `scan_agents`, `save_skill_scan_state`,
// `get_skill_scan_state` and `canonicalize_scan_source_path`. The scan, the
// stored scan state and the path check are engine work (library/scan.h),
// named here too for the callers that reach them through this header.
#pragma once

#include "ipc/dispatcher.h"
#include "library/scan.h"

namespace tarnix::commands::scan {

using ::tarnix::library::scan::canonical_scan_source_path;
using ::tarnix::library::scan::get_skill_scan_state;
using ::tarnix::library::scan::LibraryPasses;
using ::tarnix::library::scan::save_skill_scan_state;
using ::tarnix::library::scan::scan_agents;

// Registers the four commands (all async) with their argument keys:
//   scan_agents                    sources?: ScanSource[]; state, libraryRoot
//   save_skill_scan_state          firstSeen: {text: int64}, lastScanPaths: string[]; state
//   get_skill_scan_state           state
//   canonicalize_scan_source_path  path: string
void register_scan_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::scan

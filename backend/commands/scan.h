// The scan commands: `scan_agents`, `save_skill_scan_state`,
// `get_skill_scan_state` and `canonicalize_scan_source_path`. The scan, the
// stored scan state and the path check are engine work (library/scan.h).
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::scan {

// Registers the four commands (all async) with their argument keys:
//   scan_agents                    sources?: ScanSource[]; state, libraryRoot
//   save_skill_scan_state          firstSeen: {text: int64}, lastScanPaths: string[]; state
//   get_skill_scan_state           state
//   canonicalize_scan_source_path  path: string
void register_scan_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::scan

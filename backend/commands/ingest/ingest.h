// The ingest command: taking selected skill directories of agent tools and
// projects into the library, journaled as "library_ingest".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "library/ingest.h"
#include "library/ingest_operation.h"
#include "library/journal.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::ingest {

using IngestOverrides = ::tarnix::library::ingest::IngestOverrides;
using IngestResult = ::tarnix::library::ingest::IngestResult;

// First refuses a `project_roots` map holding an empty or relative root
// (library::project::check_project_root's texts; nothing is done, no journal row).
// Then detects the agent tools (without their versions) and holds the DbState
// lock (its "poisoned lock: another task failed inside") for the rest of the
// call, running library::ingest::ingest_into_library (absent `project_roots`
// and `overrides` mean an empty map and no overrides).
Result<IngestResult> ingest_skill_into_library(
    db::DbState& state, const std::filesystem::path& library_root,
    const std::vector<std::string>& paths,
    const std::optional<std::map<std::string, std::string>>& project_roots,
    const std::optional<IngestOverrides>& overrides, std::string_view workspace_id,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers, async:
//   ingest_skill_into_library  paths: string[]; projectRoots: object of
//                              strings?; overrides: IngestOverrides?;
//                              workspaceId: string; state, libraryRoot
void register_ingest_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::ingest

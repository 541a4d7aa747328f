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
#include "library/journal.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::ingest {

using IngestOverrides = ::tarnix::library::ingest::IngestOverrides;
using IngestResult = ::tarnix::library::ingest::IngestResult;

// First refuses a `project_roots` map holding an empty or relative root
// (project::check_project_root's texts; nothing is done, no journal row).
// Then detects the agent tools (without their versions) and holds the DbState
// lock for the rest of the call: loads the stored scan state, opens a journal
// row (type "library_ingest", phase "started", status "pending", source path
// the first of `paths`, null when
// there is none), runs library::ingest::ingest_skill_group (absent
// `project_roots` and `overrides` mean an empty map and no overrides;
// the ingest's plan is stored on the row before its first file change,
// library::recovery::note_plan, and committed with the opened row in one
// commit; the ingest's bookkeeping after its own commit shares the closing
// commit), closes the row with the outcome and phase
// "completed", and after a success records the new entity id on the row.
// Fails with the lock's "poisoned lock: another task failed inside", the
// database error's text when the scan state cannot be loaded or the row
// cannot be opened (the ingest does not run then) or the plan cannot be
// stored (nothing changed; the row closed "failed"), the ingest's error text
// as the journal returns it (library::finish_library_operation),
// or "入库已完成，但无法补写操作归属: {database error}" when the entity id
// cannot be written to the row (the ingest itself stays done).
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

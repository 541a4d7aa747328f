// The library ingest as one journaled operation: the journal row of type
// "library_ingest" around library::ingest::ingest_skill_group, its plan noted
// before the first file change and the new entity tied to the row after it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "library/ingest.h"
#include "records/scan_types.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::ingest {

// With the DbState lock held by the caller for the whole call and `agents`
// detected before it was taken: loads the stored scan state, opens a journal
// row (type "library_ingest", phase "started", status "pending", source path
// the first of `paths`, null when there is none), runs ingest_skill_group
// (the ingest's plan is stored on the row before its first file change,
// library::recovery::note_plan, and committed with the opened row in one
// commit; the ingest's bookkeeping after its own commit shares the closing
// commit), closes the row with the outcome and phase "completed", and after
// a success records the new entity id on the row.
// Fails with the database error's text when the scan state cannot be loaded
// or the row cannot be opened (the ingest does not run then) or the plan
// cannot be stored (nothing changed; the row closed "failed"), the ingest's
// error text as the journal returns it (library::finish_library_operation),
// or "入库已完成，但无法补写操作归属: {database error}" when the entity id
// cannot be written to the row (the ingest itself stays done).
Result<IngestResult> ingest_into_library(
    db::Connection& conn, const std::filesystem::path& library_root,
    const std::vector<std::string>& paths, const std::vector<records::AgentDetection>& agents,
    const std::map<std::string, std::string>& project_roots, const IngestOverrides& overrides,
    std::string_view workspace_id, fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::ingest

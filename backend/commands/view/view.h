// The library view command `list_library_skills`: the interface's picture
// of the local library (library/view/view.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "library/store.h"
#include "library/view/view.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::view {

// The command body: takes the DbState lock ("poisoned lock: another task
// failed inside"; for a change when `refresh_status` is set, else for a
// read) and answers library::view::list_library_views. An absent or empty
// `visible_workspace_ids` means no filter. A refresh hands the writer to
// this process's waiting changes between its groups
// (db::DbState::yield_writer), so that a change waits for at most one group.
Result<std::vector<::tarnix::library::store::LibrarySkillView>> list_library_skills(
    db::DbState& db, const std::filesystem::path& library_root, bool refresh_status,
    const std::optional<std::string>& owner_user_id,
    const std::optional<std::vector<std::string>>& visible_workspace_ids,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// list_library_skills handing each view to `sink` as it is made
// (library::view::list_library_views_each).
Result<void> list_library_skills_each(
    db::DbState& db, const std::filesystem::path& library_root, bool refresh_status,
    const std::optional<std::string>& owner_user_id,
    const std::optional<std::vector<std::string>>& visible_workspace_ids,
    const ::tarnix::library::view::ViewSink& sink, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers `list_library_skills` (async): refreshStatus: bool,
// ownerUserId: string?, visibleWorkspaceIds: string[]?, compact: bool?;
// injected state (DbState) and libraryRoot (LibraryRoot). Answers an array
// of LibrarySkillView, or with `compact` the list as append_compact_list
// writes it (what the interface's pages show), as its JSON text
// (json::raw_json_text; invalid UTF-8 replaced).
void register_library_view_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::view

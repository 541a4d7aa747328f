// The space upload placement command `resolve_space_upload_target`: before
// a library entity is uploaded to a cloud workspace, it decides which entity
// at which place in that workspace's space is to be uploaded, and, when
// asked to commit the landing, puts it there (library/spaces/upload_target.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "library/spaces/upload_target.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::commands::spaces {

using SpaceUploadTarget = ::tarnix::library::spaces::SpaceUploadTarget;
using SpaceUploadConflict = ::tarnix::library::spaces::SpaceUploadConflict;
using SpaceUploadResolution = ::tarnix::library::spaces::SpaceUploadResolution;

// One flat object: "kind" ("ready" or "conflict") first, then the variant's
// keys; absent values are written as null. A target's keys:
// "librarySkillId", "slug", "relPath", "libraryPath" (lossy UTF-8),
// "reusedExisting", "forked", "cloudSkillId", "baseVersion", "baseHash"
// (the three null together), "attributionWorkspaceIds", "pendingLanding"
// ("overwrite", "relocate", "fork" or null) and "pendingRetire" (the
// leftover's relPath or null). A conflict's: "existingLibrarySkillId",
// "existingName" (display name, else title), "existingRelPath",
// "sameContent" (always false).
json::Json to_json(const SpaceUploadResolution& resolution);

// The command body: takes the DbState lock for a change ("poisoned lock:
// another task failed inside") and answers
// library::spaces::resolve_space_upload_target; an absent or empty
// `visible_workspace_ids` means no restriction.
Result<SpaceUploadResolution> resolve_space_upload_target(
    db::DbState& state, const std::filesystem::path& library_root,
    std::string_view library_skill_id, std::string_view workspace_id,
    const std::optional<std::string>& owner_user_id,
    const std::optional<std::vector<std::string>>& visible_workspace_ids, bool overwrite_existing,
    bool commit_landing, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers `resolve_space_upload_target` (async): librarySkillId,
// workspaceId: string; ownerUserId: string?; visibleWorkspaceIds:
// string[]?; overwriteExisting, commitLanding: bool? (absent: false);
// injected state (DbState) and libraryRoot (LibraryRoot).
void register_upload_target_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::spaces

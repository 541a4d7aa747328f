// The IPC command `resolve_library_link_replaced`: settling a link
// deployment whose target now holds real content (health "link_replaced";
// library/deployments/link_replaced.h).
#pragma once

#include <filesystem>
#include <string_view>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "library/deployments/link_replaced.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::deployments {

// The command's answer (library/deployments/link_replaced.h).
using ::tarnix::library::deployments::LinkReplacedResolutionResult;

// The command body: locks the database ("poisoned lock: another task failed
// inside") and runs library::deployments::resolve_library_link_replaced,
// which journals the resolution in the row
// "library_link_replaced_resolution".
Result<LinkReplacedResolutionResult> resolve_library_link_replaced(
    db::DbState& db, const std::filesystem::path& library_root, std::string_view library_skill_id,
    std::string_view deployment_id, tarnix::records::LinkReplacedAction action,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers (async):
//   resolve_library_link_replaced  librarySkillId: string; deploymentId: string;
//                                  action: "keep_target" | "use_library" | "keep_both";
//                                  state, libraryRoot
//   answers one LinkReplacedResolutionResult
void register_link_replaced_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::deployments

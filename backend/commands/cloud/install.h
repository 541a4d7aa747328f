// Installing a version of a cloud skill into the library: the IPC command
// `install_cloud_skill_to_library`. The engine (library/cloud/install.h)
// checks the deployment targets, writes the entity's content, record,
// attribution and listing, and deploys it to the chosen agent instances and
// projects, the whole journaled as "cloud_install".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "library/cloud/install.h"
#include "records/scan_types.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::commands::cloud {

using ::tarnix::library::cloud::CloudInstallRequest;
using ::tarnix::library::cloud::LibraryInstallResult;

// The command body: refuses an empty or relative project root
// (library::project::check_project_root's texts) and validates the files
// before the lock (the validator's text; in both cases nothing else
// happens), detects the agent instances, locks the database and runs
// library::cloud::install_cloud_skill_journaled.
Result<LibraryInstallResult> install_cloud_skill_to_library(
    db::DbState& db, const std::filesystem::path& library_root, std::string_view device_key,
    CloudInstallRequest request, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers (async)
//   install_cloud_skill_to_library  ownerUserId, directoryName: string;
//       manifest: SkillManifest; files: DownloadedSkillFile[];
//       cloudSkillId, cloudVersionId, workspaceId: string;
//       workspaceType: CloudWorkspaceType; targetInstanceIds,
//       targetProjectRoots: string[]; confirmOverwrite: bool;
//       listing: CloudSkillListing?; state, libraryRoot, deviceKey
//       (the files' bytes taken over from the call's arguments)
//       -> LibraryInstallResult
void register_cloud_install_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud

// Installing a version of a cloud skill into the library: the IPC command
// `install_cloud_skill_to_library`. The engine (library/cloud/install.h,
// install_cloud_skill) checks the files and the deployment targets, writes
// the entity's content, record, attribution and listing, and deploys it to
// the chosen agent instances and projects, the whole journaled as
// "cloud_install".
#pragma once

#include "ipc/dispatcher.h"
#include "library/cloud/install.h"

namespace tarnix::commands::cloud {

using ::tarnix::library::cloud::CloudInstallRequest;
using ::tarnix::library::cloud::LibraryInstallResult;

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

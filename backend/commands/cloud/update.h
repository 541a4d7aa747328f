// Updating a library entity tied to a cloud skill with a newer version of
// that cloud skill: the IPC command `update_managed_cloud_skill`
// (library/cloud/update.h).
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::cloud {

// Registers (async)
//   update_managed_cloud_skill  ownerUserId, librarySkillId: string;
//       manifest: SkillManifest; files: DownloadedSkillFile[];
//       cloudVersionId: string; force: bool?; state, libraryRoot
//       -> null, or {"localEditsKeptAt": path} when a forced update
//          replaced local changes, and/or {"replacedKeptFiles": [path...],
//          "keptFilesAt": path} when the version replaced the device's own
//          credential files, whose copies are in that snapshot
void register_cloud_update_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud

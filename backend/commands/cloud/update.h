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
//   list_update_snapshots  librarySkillId: string; state, libraryRoot
//       -> [{"id", "path", "createdAt" (UTC "YYYY-MM-DD HH:MM:SS"),
//            "previousVersionId", "installedVersionId", "files": [path...],
//            "totalSize", "contentHash", "unreadable": text | null}...]
//          the entity's active update snapshots, newest first
//   restore_update_snapshot  ownerUserId, librarySkillId, snapshotId: string;
//       state, libraryRoot -> {"snapshotId", "keptAt"}: the snapshot that
//          now holds the content the restore replaced
void register_cloud_update_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud

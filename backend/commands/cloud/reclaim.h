// Reclaim of space entities after sign-in: the command
// reconcile_library_cloud_claims (library/cloud/reclaim.h).
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::cloud {

// Registers, async:
//   reconcile_library_cloud_claims  ownerUserId: string;
//                                   workspaces: CloudReclaimWorkspace[];
//                                   state, libraryRoot -> CloudReclaimReport
void register_reclaim_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud

// The user's decisions on reclaim candidates: the command
// confirm_library_cloud_claims (library/cloud/confirm.h).
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::cloud {

// Registers, async:
//   confirm_library_cloud_claims  ownerUserId: string;
//                                 decisions: CloudClaimConfirmation[];
//                                 state, libraryRoot -> CloudReclaimReport
void register_confirm_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud

// Cloud bookkeeping of library skills: the icon and cover that the interface
// set on a cloud skill, mirrored into the library skill an account binds to
// it; the listing mark that records a listing as agreeing with the cloud;
// and claim completion, the account's attribution of an uploaded library
// skill to its cloud skill.
//
// Listing agreement lives on the attribution, per account: `listing_hash`
// holds library::store::compute_listing_hash of the record at the moment its
// listing last agreed with the cloud (NULL: nothing recorded, counted as in
// sync). mark_library_listing_synced is the only writer of that value.
//
// The operations themselves are the engine's (library/cloud/attribution.h).
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::cloud {

// Registers, async; each reads its arguments, takes the DbState lock for a
// change ("poisoned lock: another task failed inside" when poisoned), runs
// its operation and answers:
//   apply_cloud_skill_cover_to_library  ownerUserId, cloudSkillId: string;
//                                       coverBlobRef: string?;
//                                       displayStyle: string?; state -> bool
//   apply_cloud_skill_icon_to_library   ownerUserId, cloudSkillId,
//                                       icon: string; state -> bool
//   mark_library_skill_listing_synced   librarySkillId, ownerUserId: string;
//                                       state -> null
//   complete_library_skill_claim        ownerUserId, librarySkillId,
//                                       cloudSkillId, cloudVersionId,
//                                       manifestContentHash, workspaceId:
//                                       string; workspaceType:
//                                       CloudWorkspaceType;
//                                       visibleWorkspaceIds: string[]?;
//                                       state -> null
void register_cloud_listing_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud

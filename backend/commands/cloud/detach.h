// Taking a library entity out of the library while the agent tools keep its
// content: the IPC command `detach_space_skill_locally`
// (library/cloud/detach.h).
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::cloud {

// Registers (async; answers {"keptInLibrary": true} when the entity stayed
// as a local skill, else null):
//   detach_space_skill_locally  ownerUserId: string, librarySkillId: string;
//                               state, libraryRoot
void register_detach_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud

// The plain copy command: one skill directory from anywhere on the disk
// copied into the skills directories of chosen agent tools and into chosen
// projects (library/plain_copy.h). No database lock is taken.
#pragma once

#include "ipc/dispatcher.h"
#include "library/plain_copy.h"

namespace tarnix::commands::ingest {

// Registers, async:
//   copy_skill_to_agents  sourcePath: string; agentInstanceIds: string[];
//                         projectRoots: string[]?; libraryRoot
//                         -> CopySkillToAgentsResult
void register_plain_copy_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::ingest

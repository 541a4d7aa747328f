// The command `uninstall_skills`: uninstalling skills that the interface's
// latest scan found (library/skills.h does the work).
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::skills {

// Registers uninstall_skills (paths, customRoots; DbState as "state"), async.
void register_skills_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::skills

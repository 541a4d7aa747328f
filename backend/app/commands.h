// The command table: registers every IPC command with the dispatcher.
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::app {

// Registers every command of the application with its exact name and mode,
// each command family through its register_*_commands function, whose
// registration lines call the commands' functions.
void register_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::app

// The command table: registers every IPC command with the dispatcher.
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::app {

// Registers every command of the application with its exact name and mode.
void register_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::app

// The application core shared by the desktop shell and ipc-call.
//
// make_core() builds the state registry and the dispatcher with every
// command registered, bound to the given application handle and to the
// worker pool. windowless_setup() then performs, in order, the start-up
// steps that need no window: the application data directory and the log
// files (further steps join as their subsystems land). The shell runs the
// same steps before it builds its windows.
#pragma once

#include <filesystem>
#include <memory>

#include "lib/dispatcher.h"
#include "util/result.h"

namespace tarnix::app {

struct Core {
  ipc::StateRegistry states;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
  std::filesystem::path data_dir;
};

std::unique_ptr<Core> make_core(ipc::AppHandle& app);

// Resolves the data directory (failure stops start-up), creates it (a
// failure to create it is not reported here: opening files in it does that)
// and starts logging to stdout and the log directory.
Result<void> windowless_setup(Core& core);

}  // namespace tarnix::app

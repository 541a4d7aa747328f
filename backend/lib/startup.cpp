/*
 * Builds the core on the heap, so the states handed to the dispatcher keep their address when
 * ownership moves to the caller, and then runs the windowless start-up steps.
 */
#include "lib/startup.h"

#include <system_error>

#include "lib/commands.h"
#include "paths.h"
#include "util/log.h"
#include "util/thread_pool.h"

namespace tarnix::app {

std::unique_ptr<Core> make_core(ipc::AppHandle& app) {
  auto core = std::make_unique<Core>();
  core->dispatcher = std::make_unique<ipc::Dispatcher>(
      core->states, app, [](std::function<void()> task) { thread_pool::worker_pool().post(std::move(task)); });
  register_commands(*core->dispatcher);
  return core;
}

Result<void> windowless_setup(Core& core) {
  TARNIX_TRY(core.data_dir, paths::app_data_dir());
  std::error_code ignored;
  std::filesystem::create_directories(core.data_dir, ignored);
  // Without a log directory this step is skipped and start-up still succeeds.
  if (auto logs = paths::app_log_dir()) log::init(*logs);
  return Ok();
}

}  // namespace tarnix::app

/*
 * Adds probe commands that answer null, so a caller learns only whether the call went through.
 */
#include "app/test_commands.h"

#include "library/device.h"

namespace tarnix::app {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

void register_test_commands(ipc::Dispatcher& d) {
  d.add("e2e_paths", Mode::Sync, [](const Invocation&) -> Result<Json> { return Json(nullptr); });

  d.add("e2e_macos_window_appearance", Mode::Async,
        [](const Invocation&) -> Result<Json> { return Json(nullptr); });

  d.add("e2e_device_key", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    // The lookup is the whole probe: without a registered key its error is returned from here, and
    // the key itself is never answered.
    TARNIX_TRY(auto key, inv.state<library::device::DeviceKey>("deviceKey"));
    (void)key;
    return Json(nullptr);
  });
}

}  // namespace tarnix::app

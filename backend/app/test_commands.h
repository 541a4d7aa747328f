// The commands only the tests call. A build has them when it is configured
// with TARNIX_TEST_COMMANDS (on in every build without the release key, off
// in a release): register_commands registers them there and nowhere else, so
// that a released executable holds neither their names nor their code.
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::app {

// Registers the probes the end-to-end suite and the process tests call:
// - "e2e_paths" (sync) and "e2e_macos_window_appearance" (async) do no work
//   and answer null: a round trip through the bridge, or a whole start-up of
//   ipc-call (its recovery and migrations) with nothing after it;
// - "e2e_device_key" (sync) answers null once the device key is registered
//   (the start-up that derives it has run), and fails without it.
void register_test_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::app

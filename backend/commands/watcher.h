// The watcher command `configure_scan_watcher`.
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::watcher {

// Registers `configure_scan_watcher` (async): argument sources: ScanSource[];
// injected app and ScanWatcherState (key state), and LibraryRoot when it is
// registered (the library root is then watched too). Runs
// watcher::configure on the worker thread and answers the number of
// directories registered, or its error text.
void register_watcher_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::watcher

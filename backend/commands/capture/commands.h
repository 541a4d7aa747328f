// The IPC commands of the quick-import window, its shortcuts and its usage
// triggers. All are synchronous and read the managed CaptureState (and the
// TrayShortcutMirror, when start-up has registered one).
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::capture {

void register_capture_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::capture

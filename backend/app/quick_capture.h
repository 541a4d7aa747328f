// The quick-capture start-up and tray actions, for the desktop shell.
#pragma once

#include <string_view>

#include "app/startup.h"
#include "ipc/app_handle.h"

namespace tarnix::app {

// After the tray is built (its items registered in core.states): registers
// the tray mirror of the shortcuts, the default shortcuts and copies them
// into the tray labels. Never fails.
void start_quick_capture(Core& core, ipc::AppHandle& app);

// The tray items "capture" and "link": records the usage trigger (from the
// tray) and starts a capture or opens the link input. Other ids: false.
bool quick_capture_tray_item(Core& core, ipc::AppHandle& app, std::string_view id);

}  // namespace tarnix::app

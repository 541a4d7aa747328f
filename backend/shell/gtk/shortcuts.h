// System-wide keyboard shortcuts with keybinder (X11). Accelerators come in
// the interface's form ("Alt+X") and are translated to GTK's
// (platform/accelerator.h). Main thread only.
#pragma once

#include <functional>
#include <string>

#include "util/result.h"

namespace tarnix::shell::gtk {

// Grabs `accelerator` system-wide; `on_press` runs on the main thread for
// every press (keybinder reports presses only). Replaces an earlier
// registration of the same text. Errors: the translation's
// "unsupported shortcut: {}", or "the key combination {} is taken by
// another program" when the grab is refused.
Result<void> bind_shortcut(const std::string& accelerator, std::function<void()> on_press);

// Releases the grab of `accelerator`; "shortcut not registered: {}" when
// there is none.
Result<void> unbind_shortcut(const std::string& accelerator);

}  // namespace tarnix::shell::gtk

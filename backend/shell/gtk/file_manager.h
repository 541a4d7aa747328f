// Revealing an item in the desktop's file manager.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace tarnix::shell::gtk {

// Shows the item at `absolute` selected in its folder: asks the file manager
// through the freedesktop interface org.freedesktop.FileManager1.ShowItems
// when the session bus has one (running or startable), else opens the
// item's parent folder with the default application for folders. The item
// travels as a file URI only, never as a command-line argument. Returns once
// the request is under way. Fails with the system's text when no file
// manager is on the bus and the folder cannot be opened either (no
// application for folders, or it cannot be started); a file manager on the
// bus that fails later falls back to opening the folder, and a failure of
// that is logged as a warning. Main thread.
Result<void> reveal_in_file_manager(const std::filesystem::path& absolute);

}  // namespace tarnix::shell::gtk

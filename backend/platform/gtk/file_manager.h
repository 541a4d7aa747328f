// Revealing an item in the desktop's file manager.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace tarnix::platform::gtk {

// Shows the item at `absolute` selected in its folder: asks the file manager
// through the freedesktop interface org.freedesktop.FileManager1.ShowItems
// on the session bus and, when no file manager answers there, opens the
// item's parent folder with the default application for folders. The item
// travels as a file URI only, never as a command-line argument. Returns once
// the request is under way; a later failure is logged as a warning. Fails
// with the system's text only when there is no session bus and the parent
// folder cannot be opened either. Main thread.
Result<void> reveal_in_file_manager(const std::filesystem::path& absolute);

}  // namespace tarnix::platform::gtk

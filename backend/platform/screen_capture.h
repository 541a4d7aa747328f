// An interactive screen capture with `maim`: the user drags out an area of
// the screen (or clicks a window) and the picture of it is answered as PNG
// bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.h"

namespace tarnix::platform::screen_capture {

// Runs `tool` (normally /usr/bin/maim) with "--select" "--format=png"
// "--hidecursor", its picture on standard output, and blocks until it ends,
// however long the user takes. The PNG bytes when it ends successfully with
// a picture; nothing when the user cancels the selection (Escape or a right
// click: the tool ends unsuccessfully) or it answers no bytes; the launch
// error when the tool cannot be started.
Result<std::optional<std::string>> select_area(const std::filesystem::path& tool);

}  // namespace tarnix::platform::screen_capture

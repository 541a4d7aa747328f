// Launch at login, through an XDG autostart entry.
//
// Enabling writes the desktop entry "Brevandor.desktop" into the autostart
// directory ($XDG_CONFIG_HOME/autostart, or ~/.config/autostart when that
// variable is unset or relative); it starts the given executable with no
// arguments. Disabling removes the entry; launch at login is enabled exactly
// while the entry exists. Errors are English texts naming the file and the
// system's error.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarnix::platform::autostart {

// The application name written into the entry (and its file name).
inline constexpr std::string_view kAppName = "Brevandor";

// Where the entry lives, from the environment of the moment; an error only
// when neither XDG_CONFIG_HOME nor a home directory is known.
Result<std::filesystem::path> entry_path();

// The entry's text for the executable at `executable` (absolute). Its Exec
// line quotes the path as the desktop-entry format requires, so any path,
// with blanks, quotes, "$" or "%" included, starts exactly that file.
std::string entry_text(const std::filesystem::path& executable);

// Writes the entry (creating the autostart directory) through a temporary
// sibling and one rename, so a half-written entry never exists. Replaces an
// existing entry.
Result<void> enable(const std::filesystem::path& executable);

// Removes the entry; succeeds when there is none.
Result<void> disable();

// Whether the entry exists. A failure to look is an error.
Result<bool> is_enabled();

}  // namespace tarnix::platform::autostart

// Per-application directories, named by the identifier "com.tarnix.desktop".
//
// They follow the XDG base-directory rules and read the environment on every
// call, so tests can point HOME and XDG_* at temporary directories:
//   data:  $XDG_DATA_HOME/com.tarnix.desktop   (default ~/.local/share/...)
//   cache: $XDG_CACHE_HOME/com.tarnix.desktop  (default ~/.cache/...)
//   logs:  <data>/logs
// Relative XDG values are ignored, as the XDG rules ask. None of these
// functions creates a directory. The data and cache directories themselves
// must be the user's own: one that is a symbolic link, is not a directory or
// belongs to another user is refused ("{path} is a symbolic link", "… is not
// a directory", "… belongs to another user"); a missing one is answered.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace tarnix::platform::paths {

inline constexpr const char* kAppIdentifier = "com.tarnix.desktop";

// The user's home directory: $HOME, else the password database entry.
Result<std::filesystem::path> home_dir();

// Fails with "failed to resolve app data dir: " and the home directory's
// error text when neither XDG_DATA_HOME nor a home directory is known.
Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> app_cache_dir();
Result<std::filesystem::path> app_log_dir();

}  // namespace tarnix::platform::paths

// Directories only their owner may enter.
#pragma once

#include <filesystem>

namespace tarnix::private_dir {

// Creates `path` and every missing ancestor, each with mode 0700 exactly,
// whatever the file-creation mask. An existing directory, or a link
// to one, is kept as it is. Answers 0, or the error number of the call that
// failed (ENOTDIR when something other than a directory is in the way,
// EINVAL for a path holding a NUL byte).
int create_dirs(const std::filesystem::path& path);

}  // namespace tarnix::private_dir

// LibraryRoot: the shared state naming the library root directory.
//
// Start-up resolves the root once and registers it; it never changes while
// the process runs. Commands that work in the library or deploy from it get
// it injected under the key "libraryRoot".
#pragma once

#include <filesystem>

#include "util/result.h"

namespace tarnix::library {

struct LibraryRoot {
  std::filesystem::path path;
};

// The default library root: "<home>/.agents/skills", or "skills" inside the
// application data directory when no home directory is known (`home` is the
// answer of platform::paths::home_dir()). Creates nothing.
std::filesystem::path default_library_root(const Result<std::filesystem::path>& home,
                                           const std::filesystem::path& app_data_dir);

}  // namespace tarnix::library

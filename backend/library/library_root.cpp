/*
 * Picks the default library directory from the result of the home lookup, without touching the
 * disk.
 */
#include "library/library_root.h"

namespace tarnix::library {

std::filesystem::path default_library_root(const Result<std::filesystem::path>& home,
                                           const std::filesystem::path& app_data_dir) {
  if (home) return *home / ".agents" / "skills";
  return app_data_dir / "skills";
}

}  // namespace tarnix::library

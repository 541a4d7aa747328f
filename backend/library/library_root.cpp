#include "library/library_root.h"

#include "../paths.h"  // the application paths, not library/paths.h

namespace tarnix::library {

std::filesystem::path default_library_root(const std::filesystem::path& app_data_dir) {
  if (auto home = paths::home_dir()) return *home / ".agents" / "skills";
  return app_data_dir / "skills";
}

}  // namespace tarnix::library

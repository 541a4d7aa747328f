#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarnix::paths {

namespace {

// An absolute directory from the environment variable, if set and absolute.
std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path p(value);
  return p.is_absolute() ? p : std::filesystem::path{};
}

Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback_under_home) {
  if (auto p = absolute_env(variable); !p.empty()) return p / kAppIdentifier;
  TARNIX_TRY(auto home, home_dir());
  return home / fallback_under_home / kAppIdentifier;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  if (auto p = absolute_env("HOME"); !p.empty()) return p;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return Err("could not determine the home directory");
}

Result<std::filesystem::path> app_data_dir() {
  auto dir = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!dir) return Err("failed to resolve app data dir: " + dir.error());
  return dir;
}

Result<std::filesystem::path> app_cache_dir() {
  return xdg_dir("XDG_CACHE_HOME", ".cache");
}

Result<std::filesystem::path> app_log_dir() {
  TARNIX_TRY(auto data, app_data_dir());
  return data / "logs";
}

}  // namespace tarnix::paths

#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "util/sys_path.h"

namespace tarnix::platform::paths {

namespace {

// An absolute directory from the environment variable, if set and absolute.
std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  std::filesystem::path p(value);
  return p.is_absolute() ? p : std::filesystem::path{};
}

// The directory itself must be ours: a link there, something that is not a
// directory, or a directory of another user is refused, since every file of
// the application would follow it. A missing one is fine: it is made later.
Result<void> refuse_foreign(const std::filesystem::path& dir) {
  if (sys_path::refuse_nul(dir.native())) return Err(dir.string() + ": invalid path");
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Ok();
  if (S_ISLNK(st.st_mode)) return Err(dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return Err(dir.string() + " is not a directory");
  if (st.st_uid != ::geteuid()) return Err(dir.string() + " belongs to another user");
  return Ok();
}

Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback_under_home) {
  std::filesystem::path dir;
  if (auto p = absolute_env(variable); !p.empty()) {
    dir = p / kAppIdentifier;
  } else {
    TARNIX_TRY(auto home, home_dir());
    dir = home / fallback_under_home / kAppIdentifier;
  }
  TARNIX_CHECK(refuse_foreign(dir));
  return dir;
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
  if (!dir) return Err(dir.error().with_context("failed to resolve app data dir: "));
  return dir;
}

Result<std::filesystem::path> app_cache_dir() {
  return xdg_dir("XDG_CACHE_HOME", ".cache");
}

Result<std::filesystem::path> app_log_dir() {
  TARNIX_TRY(auto data, app_data_dir());
  return data / "logs";
}

}  // namespace tarnix::platform::paths

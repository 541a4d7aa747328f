/*
 * Resolves plain file names against ordered lists of directories. program_dirs and
 * application_dirs derive the lists from an Environment, and the two find functions walk them and
 * return the first match, so an earlier directory shadows a later one. Nothing is cached: each
 * lookup rebuilds its list and checks the files as they are at that moment.
 */
#include "platform/desktop_apps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.h"

namespace tarnix::platform::desktop_apps {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
constexpr std::string_view kDefaultDataDirs = "/usr/local/share:/usr/share";

std::optional<std::string> env_value(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

// The absolute entries of a ":"-separated list, in order.
std::vector<fs::path> absolute_entries(std::string_view list) {
  std::vector<fs::path> out;
  while (true) {
    const auto colon = list.find(':');
    // Without a colon this is the whole rest of the list, since substr stops at the end.
    // "/a::b:/c" gives /a and /c.
    const std::string_view entry = list.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') out.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return out;
}

// Keeps a lookup inside the directory the name is joined to: appending an absolute name to an
// fs::path would replace the directory, and a NUL would cut the path short in c_str().
bool plain_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name != "." && name != "..";
}

// Any stat failure, whether a missing file or a denied directory, counts as no match, so the
// search moves on to the next directory.
bool names_regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Environment Environment::of_process() {
  Environment env;
  env.path = env_value("PATH");
  env.xdg_data_home = env_value("XDG_DATA_HOME");
  env.xdg_data_dirs = env_value("XDG_DATA_DIRS");
  if (auto home = paths::home_dir()) env.home = *home;
  return env;
}

std::vector<fs::path> program_dirs(const Environment& env) {
  // Only an unset PATH takes the default; one set to an empty string yields no directories and
  // therefore no programs.
  return absolute_entries(env.path ? std::string_view(*env.path) : kDefaultPath);
}

std::vector<fs::path> application_dirs(const Environment& env) {
  std::vector<fs::path> out;
  if (env.xdg_data_home && !env.xdg_data_home->empty() && env.xdg_data_home->front() == '/') {
    out.push_back(fs::path(*env.xdg_data_home) / "applications");
  } else if (env.home && env.home->is_absolute()) {
    out.push_back(*env.home / ".local/share/applications");
  }
  std::vector<fs::path> data_dirs;
  if (env.xdg_data_dirs) data_dirs = absolute_entries(*env.xdg_data_dirs);
  if (data_dirs.empty()) data_dirs = absolute_entries(kDefaultDataDirs);
  for (const auto& dir : data_dirs) out.push_back(dir / "applications");
  return out;
}

std::optional<fs::path> find_program(std::string_view name, const Environment& env) {
  if (!plain_name(name)) return std::nullopt;
  for (const auto& dir : program_dirs(env)) {
    fs::path candidate = dir / name;
    // Directories usually carry execute permission too, so access alone would accept a directory
    // of that name.
    if (names_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_desktop_entry(std::string_view file_name, const Environment& env) {
  if (!plain_name(file_name)) return std::nullopt;
  for (const auto& dir : application_dirs(env)) {
    fs::path candidate = dir / file_name;
    if (names_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace tarnix::platform::desktop_apps

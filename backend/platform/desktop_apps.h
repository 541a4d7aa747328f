// Finding installed desktop applications: their command-line programs on
// the search path and their desktop entries in the XDG data directories.
//
// Every lookup reads the places to search from an Environment value, never
// from the process environment itself, so a caller (or a test) decides
// where is looked. Nothing here starts a program or changes a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::platform::desktop_apps {

// The variables the lookups read; an absent value stands for an unset
// variable.
struct Environment {
  std::optional<std::string> path;            // PATH
  std::optional<std::string> xdg_data_home;   // XDG_DATA_HOME
  std::optional<std::string> xdg_data_dirs;   // XDG_DATA_DIRS
  std::optional<std::filesystem::path> home;  // the user's home directory

  // The values of this process at the moment of the call (the home
  // directory as paths::home_dir finds it, absent when it finds none).
  static Environment of_process();
};

// The directories searched for programs, in order: the entries of PATH
// ("/usr/local/bin:/usr/bin:/bin" when PATH is unset). Empty and relative
// entries are left out: a program is never looked for in the working
// directory.
std::vector<std::filesystem::path> program_dirs(const Environment& env);

// The directories searched for desktop entries, in order: "applications"
// inside XDG_DATA_HOME (default ~/.local/share; left out when neither it nor
// a home directory is known), then inside each entry of XDG_DATA_DIRS
// (default "/usr/local/share:/usr/share"). Empty and relative values and
// entries are ignored, as the XDG rules ask; an XDG_DATA_DIRS holding no
// absolute entry counts as unset.
std::vector<std::filesystem::path> application_dirs(const Environment& env);

// The first program_dirs() entry holding `name` as a regular file (links
// followed) that this process may execute: that file's absolute path.
// Absent when there is none or `name` is empty or holds a "/" or NUL.
std::optional<std::filesystem::path> find_program(std::string_view name, const Environment& env);

// The first application_dirs() entry holding the desktop entry `file_name`
// ("code.desktop") as a regular file (links followed): that file's path.
// Absent when there is none or `file_name` is empty or holds a "/" or NUL.
std::optional<std::filesystem::path> find_desktop_entry(std::string_view file_name,
                                                        const Environment& env);

}  // namespace tarnix::platform::desktop_apps

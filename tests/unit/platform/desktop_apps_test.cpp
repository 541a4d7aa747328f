/*
 * Checks which directories are searched for programs and for desktop entries, and in what order.
 * The inputs come from an Environment filled in by each case, not from the variables of the
 * process, so the results do not depend on the machine.
 */
#include "platform/desktop_apps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnix::platform::desktop_apps {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

TEST(DesktopApps, ProgramsAreLookedForInTheAbsoluteEntriesOfThePath) {
  struct Case {
    std::optional<std::string> path;
    std::vector<std::string> dirs;
  };
  // An unset path falls back to three default directories, but an empty one gives none. Relative
  // and empty entries are dropped, so the second row keeps two of its six.
  const std::vector<Case> cases = {
      {std::nullopt, {"/usr/local/bin", "/usr/bin", "/bin"}},
      {"/opt/bin::bin:./x:/usr/bin:", {"/opt/bin", "/usr/bin"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    Environment env;
    env.path = c.path;
    EXPECT_EQ(texts(program_dirs(env)), c.dirs) << c.path.value_or("(unset)");
  }
}

TEST(DesktopApps, DesktopEntriesAreLookedForInTheXdgDataDirectories) {
  struct Case {
    const char* name;
    std::optional<std::string> data_home;
    std::optional<std::string> data_dirs;
    std::optional<fs::path> home;
    std::vector<std::string> dirs;
  };
  // A relative data home counts as unset and falls back to the one under home; without a home
  // there is no user directory at all. Empty and relative entries of the list are dropped, and if
  // none remains the defaults return, unlike for the program path.
  const std::vector<Case> cases = {
      {"both set",
       "/d",
       "/s1:/s2",
       "/h",
       {"/d/applications", "/s1/applications", "/s2/applications"}},
      {"both unset",
       std::nullopt,
       std::nullopt,
       "/h",
       {"/h/.local/share/applications", "/usr/local/share/applications",
        "/usr/share/applications"}},
      {"relative values and empty entries",
       "data",
       "share::/s",
       "/h",
       {"/h/.local/share/applications", "/s/applications"}},
      {"no home and no absolute data directory",
       "",
       "share",
       std::nullopt,
       {"/usr/local/share/applications", "/usr/share/applications"}},
  };
  for (const auto& c : cases) {
    Environment env;
    env.xdg_data_home = c.data_home;
    env.xdg_data_dirs = c.data_dirs;
    env.home = c.home;
    EXPECT_EQ(texts(application_dirs(env)), c.dirs) << c.name;
  }
}

}  // namespace
}  // namespace tarnix::platform::desktop_apps

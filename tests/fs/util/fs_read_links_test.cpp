// Resolving paths whose last components are links, as realpath(3) would:
// the chains an agent's skills directory holds, and the shapes that are
// left to realpath.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "util/fs_read.h"

namespace tarnix {
namespace {

namespace fs = std::filesystem;

struct LinkCase {
  const char* name;
  const char* path;  // below the temporary directory
};

// realpath itself supplies the expected answer, both the path and the errno, so no result is
// written out by hand. The last four cases must fail: the dangling link and the missing name with
// ENOENT, the loop with ELOOP, and the path below a file with ENOTDIR.
TEST(FsReadLinks, ResolveAnswersAsRealpathForEveryLinkShape) {
  testing::TempDir dir;
  const fs::path real = fs::canonical(dir.path());
  fs::create_directories(real / "store" / "skill");
  fs::create_directories(real / "agent" / "skills");
  std::ofstream(real / "store" / "skill" / "SKILL.md") << "x";
  const fs::path skills = real / "agent" / "skills";
  fs::create_directory_symlink(real / "store" / "skill", skills / "absolute");
  // A relative target counts from the directory that holds the link:
  // agent/skills/../../store/skill is store/skill.
  fs::create_directory_symlink("../../store/skill", skills / "dotdot");
  // The link is made before the directory it names, which works because creating a symlink does
  // not look at its target.
  fs::create_directory_symlink("sibling", skills / "relative");
  fs::create_directory(skills / "sibling");
  fs::create_directory_symlink(skills / "absolute", skills / "chain");
  fs::create_directory_symlink("relative", skills / "relative-chain");
  // In the case built on this link the last component is a plain directory and the link stands
  // before it.
  fs::create_directory_symlink(real / "store", real / "agent" / "store-link");
  fs::create_symlink(real / "nowhere", skills / "dangling");
  fs::create_symlink("loop-b", skills / "loop-a");
  fs::create_symlink("loop-a", skills / "loop-b");
  fs::create_symlink(real / "store" / "skill" / "SKILL.md", skills / "file");
  // Appending an empty component gives the target a trailing slash.
  fs::create_directory_symlink(real / "store" / "skill" / "", skills / "trailing");

  const LinkCase cases[] = {
      {"plain directory", "agent/skills/sibling"},
      {"absolute link", "agent/skills/absolute"},
      {"relative link", "agent/skills/relative"},
      {"relative link with ..", "agent/skills/dotdot"},
      {"chain of absolute links", "agent/skills/chain"},
      {"chain of relative links", "agent/skills/relative-chain"},
      {"link in the middle", "agent/store-link/skill"},
      {"link to a file", "agent/skills/file"},
      {"target with a trailing separator", "agent/skills/trailing"},
      {"dangling link", "agent/skills/dangling"},
      {"loop", "agent/skills/loop-a"},
      {"missing", "agent/skills/absent"},
      {"below a link to a file", "agent/skills/file/x"},
  };
  for (const auto& c : cases) {
    const fs::path path = real / c.path;
    char expected[PATH_MAX];
    errno = 0;
    const bool found = ::realpath(path.c_str(), expected) != nullptr;
    // Copied at once, because the call to resolve may change errno.
    const int expected_error = errno;
    const auto resolved = fs_read::resolve(path);
    ASSERT_EQ(resolved.has_value(), found) << c.name;
    if (found) {
      // Compared as text, since equality of paths would let a doubled slash pass.
      EXPECT_EQ(resolved->native(), expected) << c.name;
    } else {
      EXPECT_EQ(resolved.error(), expected_error) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnix

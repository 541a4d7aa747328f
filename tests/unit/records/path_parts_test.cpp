#include "records/path_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tarnix::records::path_parts {
namespace {

// Paths are the same exactly when their components are, separators and
// "." pieces aside.
TEST(PathParts, SameComponentsAgreesWithTheComponentsListed) {
  const std::vector<std::string> paths = {
      "",     "/",     "//",     ".",     "./",     "..",      "a",       "a/",     "a//",
      "./a",  "././a", "a/.",    "a/./b", "a//b",   "a/b",     "a/b/",    "/a",     "//a",
      "/./a", "/a/b",  "/a/b/",  "/a//b", "/a/./b", "/a/../b", "/a/b/..", "a/..",   "../a",
      "/ab",  "/a/bc", "/a/b/c", ".a",    "a.",     "/a/.b",   "/a/b.",   "/a/b/.", "//a//b//"};
  for (const std::string& a : paths) {
    for (const std::string& b : paths) {
      EXPECT_EQ(same_components(a, b), components_of(a) == components_of(b))
          << "'" << a << "' against '" << b << "'";
    }
  }
}

TEST(PathParts, SameComponentsIgnoresOnlySeparatorsAndDotPieces) {
  const std::vector<std::pair<std::pair<std::string, std::string>, bool>> cases = {
      {{"/home/u/.agents/skills/x", "/home/u/.agents/skills/x"}, true},
      {{"/home/u/.agents/skills/x", "/home/u/.agents/skills/x/"}, true},
      {{"/home/u/.agents/skills/x", "/home/u//.agents/./skills/x"}, true},
      {{"/home/u/.agents/skills/x", "/home/u/.agents/skills/y"}, false},
      {{"/home/u/.agents/skills/x", "/home/u/.agents/skills"}, false},
      {{"/home/u/.agents/skills/x", "home/u/.agents/skills/x"}, false},
      {{"/home/u/skills/x", "/home/u/skills/../skills/x"}, false},
      {{"./x", "x"}, false},
      {{"./x", "././x"}, true},
  };
  for (const auto& [paths, same] : cases) {
    EXPECT_EQ(same_components(paths.first, paths.second), same)
        << "'" << paths.first << "' against '" << paths.second << "'";
  }
}

}  // namespace
}  // namespace tarnix::records::path_parts

/*
 * Checks that slashes and backslashes are stripped from the end of a path, while inner separators
 * and dot segments stay as written.
 */
#include "records/portable_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnix::records {
namespace {

TEST(PortablePathString, RemovesTrailingSeparatorsOnly) {
  struct Case {
    std::string path, expected;
  };
  // A path of separators alone keeps its first one, so "//" gives "/"; an invalid byte comes out
  // as U+FFFD.
  const std::vector<Case> cases = {
      {"/home/u/skills/demo", "/home/u/skills/demo"},
      {"/home/u/skills/demo/", "/home/u/skills/demo"},
      {"a/b//\\/", "a/b"},
      {"C:\\skills\\", "C:\\skills"},
      {"/", "/"},
      {"//", "/"},
      {"\\\\", "\\"},
      {"", ""},
      {"a/./../b/", "a/./../b"},
      {"Mixed\\Case/Dir", "Mixed\\Case/Dir"},
      {"/技能/", "/技能"},
      {"/bad\xff/", "/bad\xEF\xBF\xBD"},
      {"\xC0/", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portable_path_string(c.path), c.expected) << c.path;
  }
}

}  // namespace
}  // namespace tarnix::records

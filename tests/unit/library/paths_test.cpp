/*
 * Checks which texts may become part of a library path and what the caller is told when one is
 * refused. A single segment comes first, then relative paths of several segments joined under a
 * root, then the relative path built from a workspace id and a slug. Failures are compared by
 * code, message or rendered form, so their wording is fixed here too.
 */
#include "library/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failure.h"

namespace tarnix::library {
namespace {

using namespace std::string_literals;

TEST(ValidateRelSegment, RefusesSegmentsThatChangeThePath) {
  // The s suffix keeps embedded zero bytes: a plain literal would stop there, so "a\0b" would
  // arrive as "a", which is accepted.
  for (const std::string& segment :
       {""s, "."s, ".."s, "a\\b"s, "c:x"s, "w1/x"s, "x/../../.."s, "/"s, "a\0b"s, "\0"s}) {
    const auto result = validate_rel_segment(segment);
    ASSERT_FALSE(result) << segment;
    EXPECT_EQ(result.error().code(), ErrorCode::InvalidPathSegment);
  }
  for (const std::string& segment : {"a"s, "a..b"s, ".hidden"s, "..."s, "技能"s, "a b"s}) {
    EXPECT_TRUE(validate_rel_segment(segment)) << segment;
  }
}

TEST(EntityPath, JoinsValidSegments) {
  const std::filesystem::path root = "/lib";
  EXPECT_EQ(*entity_path(root, "my-skill"), std::filesystem::path("/lib/my-skill"));
  EXPECT_EQ(*entity_path(root, ".spaces/w1/my-skill"),
            std::filesystem::path("/lib/.spaces/w1/my-skill"));
  EXPECT_EQ(*entity_path(root, "a..b"), std::filesystem::path("/lib/a..b"));

  // An empty path has its own message, while an empty segment inside one, as in "a//b", gets the
  // general message.
  const auto empty = entity_path(root, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "rel_path 为空");
  for (const std::string& rel :
       {"a//b"s, "/a"s, "a/"s, "a/../b"s, "a/./b"s, "c:x"s, ".."s, "a\\..\\b"s, "a/b\0c"s}) {
    const auto result = entity_path(root, rel);
    ASSERT_FALSE(result) << rel;
    EXPECT_EQ(result.error().text(), "非法 rel_path: " + rel);
  }
}

TEST(SpaceRelPath, BuildsOrNamesTheBadPart) {
  EXPECT_EQ(*space_rel_path("w1", "my-skill"), ".spaces/w1/my-skill");
  // A leading dot is accepted in a slug but refused in a workspace id, as ".w" below shows.
  EXPECT_EQ(*space_rel_path("w1", ".hidden"), ".spaces/w1/.hidden");

  struct Case {
    std::string workspace, slug, error;
  };
  const std::vector<Case> cases{
      {".w", "s", "invalidWorkspaceId{id=.w}"},
      {"", "s", "invalidWorkspaceId{id=}"},
      {"..", "s", "invalidWorkspaceId{id=..}"},
      {"w1/x", "s", "invalidWorkspaceId{id=w1/x}"},
      {"w\\1", "s", "invalidWorkspaceId{id=w\\1}"},
      {"w\0"s, "s", "invalidWorkspaceId{id=w\0}"s},
      {"w1", "a\\b", "invalidSlug{slug=a\\b}"},
      {"w1", "x/../../..", "invalidSlug{slug=x/../../..}"},
      {"w1", "a/b", "invalidSlug{slug=a/b}"},
      {"w1", "s\0"s, "invalidSlug{slug=s\0}"s},
      {"w1", "", "invalidSlug{slug=}"},
      {"w1", "..", "invalidSlug{slug=..}"},
      // The workspace id is checked first.
      {".w", "..", "invalidWorkspaceId{id=.w}"},
  };
  for (const auto& c : cases) {
    const auto result = space_rel_path(c.workspace, c.slug);
    ASSERT_FALSE(result) << c.workspace << " | " << c.slug;
    EXPECT_EQ(tarnix::testing::failure(result.error()), c.error);
  }
}

}  // namespace
}  // namespace tarnix::library

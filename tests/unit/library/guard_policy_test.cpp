/*
 * Checks the rules that decide whether a deployment may touch a path. One table crosses what
 * already stands at the target with the replace policy in force and expects either permission or a
 * specific refusal. The other tests cover the names of the target states, which relative paths are
 * accepted, and where a library's private directories are placed.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "library/deploy/mechanics.h"
#include "library/guard.h"
#include "support/failure.h"

namespace tarnix::library {
namespace {

using guard::preflight_replace;
using guard::ReplacePolicy;
using guard::TargetState;
using records::DeploymentMode;

constexpr const char* kForeignRefusal = "targetForeignLink";
constexpr const char* kDirRefusal = "targetRealDir";
constexpr const char* kFileRefusal = "targetRealFile";

TEST(PreflightReplace, FollowsTheAllowTable) {
  // The order here fixes the meaning of the columns in the table below, so a policy added or moved
  // needs the same change in each row.
  const std::vector<ReplacePolicy> policies = {ReplacePolicy::strict(),
                                               ReplacePolicy::recorded(DeploymentMode::Copy),
                                               ReplacePolicy::recorded(DeploymentMode::Symlink),
                                               ReplacePolicy::adopt(), ReplacePolicy::force()};
  struct Row {
    TargetState state;
    std::vector<bool> allowed;  // in the order of `policies`
    // Null in the rows where every policy is allowed, as it is compared just when the preflight
    // refuses.
    const char* refusal;
  };
  // A recorded mode permits replacing what that mode leaves behind: Symlink allows a foreign link
  // but not a real directory, and Copy the reverse. Adopt allows both, and a real file gives way
  // to force alone.
  const std::vector<Row> table = {
      {TargetState::Absent, {true, true, true, true, true}, nullptr},
      {TargetState::LinkToSource, {true, true, true, true, true}, nullptr},
      {TargetState::ForeignLink, {false, false, true, true, true}, kForeignRefusal},
      {TargetState::RealDir, {false, true, false, true, true}, kDirRefusal},
      {TargetState::RealFile, {false, false, false, false, true}, kFileRefusal},
  };
  for (const auto& row : table) {
    for (std::size_t i = 0; i < policies.size(); ++i) {
      const auto result = preflight_replace(row.state, policies[i]);
      EXPECT_EQ(result.has_value(), row.allowed[i]) << row.state << " under " << policies[i];
      if (!result) {
        EXPECT_EQ(tarnix::testing::failure(result.error()), row.refusal);
      }
    }
  }
}

TEST(TargetStateNames, AreTheVariantNames) {
  EXPECT_EQ(guard::debug_name(TargetState::Absent), "Absent");
  EXPECT_EQ(guard::debug_name(TargetState::LinkToSource), "LinkToSource");
  EXPECT_EQ(guard::debug_name(TargetState::ForeignLink), "ForeignLink");
  EXPECT_EQ(guard::debug_name(TargetState::RealDir), "RealDir");
  EXPECT_EQ(guard::debug_name(TargetState::RealFile), "RealFile");
}

TEST(ValidateRelativePath, RefusesPathsThatLeaveTheDirectory) {
  // Backslashes count as separators and drive letters are refused in either case. "a/.." is
  // refused although it stays inside, because any ".." component is enough. The strings with a NUL
  // pass their length, or the constructor would stop at the NUL.
  for (const std::string& path : std::initializer_list<std::string>{
           "a/../b", "..", "../x", "a\\..\\b", "/etc/x", "\\\\server\\share", "C:/x", "c:\\x",
           "a/..", std::string("a\0b", 3), "a\nb", "notes\r.md", std::string("\0", 1)}) {
    const auto result = deploy::validate_relative_path(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().code(), ErrorCode::UnsafeManifestPath);
  }
  // Dots within a longer name are harmless, "C:" has no separator after it, and "1" is not a drive
  // letter. The empty path is accepted too.
  for (const std::string& path :
       std::initializer_list<std::string>{"C:", "./a", "a/b.md", "", "a..b/c", "...", "1:/x"}) {
    EXPECT_TRUE(deploy::validate_relative_path(path)) << path;
  }
}

TEST(LibraryPrivateDir, LiesBesideTheRoot) {
  EXPECT_EQ(deploy::library_private_dir("/home/u/.agents/skills", ".tarnix-staging"),
            std::filesystem::path("/home/u/.agents/.tarnix-staging"));
  // A trailing slash must not change the result, though std::filesystem's parent_path would by
  // itself strip just the slash and place the directory inside skills.
  EXPECT_EQ(deploy::library_private_dir("/home/u/.agents/skills/", ".tarnix-backups"),
            std::filesystem::path("/home/u/.agents/.tarnix-backups"));
  // The root directory is its own parent, so here the private directory lands directly within it.
  EXPECT_EQ(deploy::library_private_dir("/", ".tarnix-staging"),
            std::filesystem::path("/.tarnix-staging"));
}

}  // namespace
}  // namespace tarnix::library

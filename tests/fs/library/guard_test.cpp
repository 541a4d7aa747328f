#include "library/guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "support/unprivileged.h"

namespace tarnix::library::guard {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

class GuardFs : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(lib() / "foo");
    write_text(lib() / "foo" / "SKILL.md", "# foo");
    fs::create_directories(skills());
  }
  fs::path lib() const { return temp_.path() / "library"; }
  fs::path entity() const { return lib() / "foo"; }
  fs::path skills() const { return temp_.path() / "a" / "skills"; }

  testing::TempDir temp_;
};

TEST_F(GuardFs, ClassifiesEachKindOfTarget) {
  fs::create_directory(skills() / "dir");
  write_text(skills() / "file", "x");
  ASSERT_EQ(::mkfifo((skills() / "fifo").c_str(), 0644), 0);
  fs::create_directory_symlink(entity(), skills() / "to-entity");
  fs::create_directory_symlink(skills() / "dir", skills() / "to-dir");
  fs::create_symlink(temp_.path() / "nowhere", skills() / "dangling");

  const struct {
    const char* name;
    std::optional<fs::path> expected;
    TargetState state;
  } cases[] = {
      {"missing", entity(), TargetState::Absent},
      {"dir", entity(), TargetState::RealDir},
      {"file", entity(), TargetState::RealFile},
      {"fifo", entity(), TargetState::RealFile},
      {"to-entity", entity(), TargetState::LinkToSource},
      // Without an expected entity every link is foreign, even one into the library.
      {"to-entity", std::nullopt, TargetState::ForeignLink},
      // A link to a directory is never a real directory.
      {"to-dir", entity(), TargetState::ForeignLink},
      {"dangling", entity(), TargetState::ForeignLink},
  };
  for (const auto& c : cases) {
    const auto state = classify_target(skills() / c.name, c.expected);
    ASSERT_TRUE(state) << c.name << ": " << state.error();
    EXPECT_EQ(*state, c.state) << c.name;
  }
}

// A link deployment's health from what stands in its slot; a foreign link
// by where it leads.
TEST(LinkDeploymentStatus, FollowsTheSlotAndWhereAForeignLinkLeads) {
  using records::DeploymentStatus;
  const struct {
    TargetState state;
    ForeignLinkReach reach;
    DeploymentStatus status;
  } cases[] = {
      {TargetState::Absent, ForeignLinkReach::Nowhere, DeploymentStatus::TargetMissing},
      {TargetState::LinkToSource, ForeignLinkReach::Nowhere, DeploymentStatus::Ok},
      {TargetState::RealDir, ForeignLinkReach::Nowhere, DeploymentStatus::LinkReplaced},
      {TargetState::RealFile, ForeignLinkReach::Nowhere, DeploymentStatus::LinkReplaced},
      {TargetState::ForeignLink, ForeignLinkReach::Nowhere, DeploymentStatus::LinkBroken},
      {TargetState::ForeignLink, ForeignLinkReach::LibraryContent, DeploymentStatus::Ok},
      {TargetState::ForeignLink, ForeignLinkReach::SkillFolder, DeploymentStatus::LinkReplaced},
      // Where a link leads says nothing about a slot that holds no link.
      {TargetState::Absent, ForeignLinkReach::SkillFolder, DeploymentStatus::TargetMissing},
      {TargetState::RealDir, ForeignLinkReach::LibraryContent, DeploymentStatus::LinkReplaced},
      {TargetState::LinkToSource, ForeignLinkReach::SkillFolder, DeploymentStatus::Ok},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link_deployment_status(c.state, c.reach), c.status)
        << c.state << " reaching " << static_cast<int>(c.reach);
  }
  EXPECT_EQ(link_deployment_status(TargetState::ForeignLink), DeploymentStatus::LinkBroken);
}

TEST_F(GuardFs, LinkWhoseTextIsTheEntityCountsEvenWhenTheEntityIsGone) {
  fs::create_directory_symlink(entity(), skills() / "foo");
  fs::remove_all(entity());
  EXPECT_TRUE(symlink_points_to(skills() / "foo", entity()));
  EXPECT_EQ(*classify_target(skills() / "foo", entity()), TargetState::LinkToSource);
  // Trailing and repeated separators and inner "." do not count; ".." does.
  EXPECT_TRUE(symlink_points_to(skills() / "foo", lib().string() + "//./foo/"));
  EXPECT_FALSE(symlink_points_to(skills() / "foo", lib() / "x" / ".." / "foo"));
}

TEST_F(GuardFs, LinkReachingTheEntityByAnotherRouteCountsOnlyWhileBothExist) {
  // /a/library is a link to the real library; ../library/foo from /a/skills
  // reaches the entity through it.
  fs::create_directory_symlink(lib(), temp_.path() / "a" / "library");
  fs::create_directory_symlink("../library/foo", skills() / "foo");
  EXPECT_EQ(*classify_target(skills() / "foo", entity()), TargetState::LinkToSource);
  fs::remove_all(entity());
  EXPECT_EQ(*classify_target(skills() / "foo", entity()), TargetState::ForeignLink);
  EXPECT_FALSE(symlink_points_to(skills() / "absent", entity()));
  EXPECT_FALSE(symlink_points_to(lib(), entity()));  // not a link
}

TEST_F(GuardFs, UnreadableTargetIsAnErrorNotAbsent) {
  const fs::path locked = temp_.path() / "locked";
  fs::create_directories(locked / "inner");
  fs::permissions(temp_.path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(locked, fs::perms::owner_all);  // no search permission for others
  const auto out = testing::run_unprivileged([&] {
    const auto state = classify_target(locked / "inner", std::nullopt);
    return state ? std::string("ok") : std::string(state.error().text());
  });
  fs::permissions(locked, fs::perms::all);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out,
            "无法读取目标 " + (locked / "inner").string() + ": Permission denied (os error 13)");
}

TEST_F(GuardFs, RemovesLinksAndDirectoriesButNeverARealFile) {
  fs::create_directory_symlink(entity(), skills() / "link");
  ASSERT_TRUE(remove_classified_target(skills() / "link", TargetState::LinkToSource));
  EXPECT_FALSE(fs::exists(fs::symlink_status(skills() / "link")));
  EXPECT_TRUE(fs::exists(entity() / "SKILL.md"));  // the link's target stays

  write_text(skills() / "dir" / "sub" / "f", "x");
  ASSERT_TRUE(remove_classified_target(skills() / "dir", TargetState::RealDir));
  EXPECT_FALSE(fs::exists(skills() / "dir"));

  EXPECT_TRUE(remove_classified_target(skills() / "nothing", TargetState::Absent));

  write_text(skills() / "file", "keep");
  const auto refused = remove_classified_target(skills() / "file", TargetState::RealFile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "拒绝移除真实文件 " + (skills() / "file").string());
  EXPECT_EQ(testing::read_text(skills() / "file"), "keep");

  const auto gone = remove_classified_target(skills() / "nothing", TargetState::ForeignLink);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(
      gone.error().text().starts_with("无法移除链接 " + (skills() / "nothing").string() + ": "));
}

TEST_F(GuardFs, RefusesSameOrNestedSourceAndTarget) {
  const fs::path src = entity();
  const std::string same = "源与目标为同一路径 " + src.string() + "，拒绝操作";
  EXPECT_EQ(ensure_dst_not_inside_src(src, src.string() + "/").error().text(), same);

  fs::create_directories(lib() / "foo-bar");
  EXPECT_TRUE(ensure_dst_not_inside_src(src, lib() / "foo-bar"));

  const fs::path inside = src / "sub" / "x";  // parent missing: test skipped
  EXPECT_TRUE(ensure_dst_not_inside_src(src, inside));
  const fs::path child = src / "child";
  EXPECT_EQ(ensure_dst_not_inside_src(src, child).error().text(),
            "目标 " + child.string() + " 位于源 " + src.string() + " 内部，拒绝操作以避免无限递归");
  EXPECT_EQ(ensure_dst_not_inside_src(src, lib()).error().text(),
            "源 " + src.string() + " 位于目标 " + lib().string() + " 内部，拒绝操作以避免误删源");

  // A link into the source is judged by where the link itself lies.
  fs::create_directory_symlink(src, skills() / "foo");
  EXPECT_TRUE(ensure_dst_not_inside_src(src, skills() / "foo"));

  // The same directory reached through a linked parent is refused.
  fs::create_directory_symlink(lib(), temp_.path() / "via");
  const fs::path via = temp_.path() / "via" / "foo";
  EXPECT_EQ(ensure_dst_not_inside_src(src, via).error().text(),
            "目标 " + via.string() + " 位于源 " + src.string() + " 内部，拒绝操作以避免无限递归");

  const fs::path missing = temp_.path() / "no-such-source";
  const auto err = ensure_dst_not_inside_src(missing, skills() / "x");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(),
            "源 " + missing.string() + " 不存在或不可访问: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarnix::library::guard

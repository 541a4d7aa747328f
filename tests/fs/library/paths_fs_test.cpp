/*
 * Checks entity_availability, link_points_to_entity, space_link_back_target and snapshot_path
 * against real directories, files and links on disk. The fixture gives each test a temporary
 * directory with a library root named skills in it, already holding one space at .spaces/w1/s. A
 * test adds its own entries inside or beside that root and then queries them, so the order of
 * set-up matters only where an entry replaces a permission or completes a loop of links.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "library/paths.h"
#include "support/temp_dir.h"

namespace tarnix::library {
namespace {

namespace fs = std::filesystem;

// Makes a one-byte regular file. The parent directory must exist already: ofstream creates no
// directories, and a failed open would go unnoticed here.
void touch(const fs::path& path) {
  std::ofstream(path) << "x";
}

class LibraryPathsFs : public ::testing::Test {
 protected:
  testing::TempDir temp_;
  fs::path root() const { return temp_.path() / "skills"; }
  // Also makes root() itself, which the tests rely on when they add entries with create_directory,
  // since that makes a single level.
  void SetUp() override { fs::create_directories(root() / ".spaces" / "w1" / "s"); }
};

TEST_F(LibraryPathsFs, EntityAvailabilityOfEachKindOfEntry) {
  const fs::path base = temp_.path();
  fs::create_directory(base / "dir");
  touch(base / "file");
  fs::create_directory_symlink(base / "dir", base / "link-dir");
  fs::create_symlink(base / "nowhere", base / "link-missing");
  fs::create_symlink(base / "file", base / "link-file");
  // The stored target "dir" is relative, so it is looked up from the directory that holds the
  // link, base, and not from the working directory.
  fs::create_symlink("dir", base / "link-relative");

  EXPECT_EQ(entity_availability(base / "dir"), EntityAvailability::Available);
  EXPECT_EQ(entity_availability(base / "absent"), EntityAvailability::Missing);
  EXPECT_EQ(entity_availability(base / "file"), EntityAvailability::NotDirectory);
  EXPECT_EQ(entity_availability(base / "link-dir"), EntityAvailability::Available);
  EXPECT_EQ(entity_availability(base / "link-relative"), EntityAvailability::Available);
  EXPECT_EQ(entity_availability(base / "link-missing"), EntityAvailability::DanglingLink);
  // A plain file is NotDirectory, but a link to a file is DanglingLink, the same answer as for a
  // link to nothing.
  EXPECT_EQ(entity_availability(base / "link-file"), EntityAvailability::DanglingLink);
}

TEST_F(LibraryPathsFs, EntityAvailabilityOtherErrorsCountAsAvailable) {
  // A name too long to examine, and a link whose target loops.
  EXPECT_EQ(entity_availability(temp_.path() / std::string(300, 'n')),
            EntityAvailability::Available);
  // Each link names the other, so following either one never reaches an entry. The first dangles
  // until the second is made, which is why the check comes after both.
  fs::create_symlink(temp_.path() / "loop-b", temp_.path() / "loop-a");
  fs::create_symlink(temp_.path() / "loop-a", temp_.path() / "loop-b");
  EXPECT_EQ(entity_availability(temp_.path() / "loop-a"), EntityAvailability::Available);
}

TEST_F(LibraryPathsFs, EntityAvailabilityUnreadableCountsAsAvailable) {
  // Root passes permission checks, so the locked directory below would still be readable and the
  // test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const fs::path locked = temp_.path() / "locked";
  fs::create_directories(locked / "inner");
  fs::create_symlink(locked / "inner", temp_.path() / "link-into-locked");
  // Without search permission on the parent, looking up inner fails with a permission error, which
  // says nothing about whether inner exists. The link outside can still be read, but following it
  // fails in the same way.
  fs::permissions(locked, fs::perms::none);
  EXPECT_EQ(entity_availability(locked / "inner"), EntityAvailability::Available);
  EXPECT_EQ(entity_availability(temp_.path() / "link-into-locked"), EntityAvailability::Available);
  // Restored so that the temporary tree can be entered and removed. The checks above are EXPECT,
  // not ASSERT, so a failing one still gets here.
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(LibraryPathsFs, LinkPointsToEntityComparesStoredTarget) {
  const fs::path entity = root() / "my-skill";
  fs::create_directory(entity);
  const fs::path agent = temp_.path() / "agent";
  fs::create_directory(agent);

  fs::create_symlink(entity, agent / "absolute");
  fs::create_symlink("../skills/my-skill", agent / "relative");
  // Doubled slash, a "." segment and a trailing slash: the stored text differs from the entity
  // path but tidies to the same one.
  fs::create_symlink(root().string() + "//./my-skill/", agent / "untidy");
  // This target does not exist, which is no obstacle as the stored text is what gets compared.
  fs::create_symlink(root() / "other", agent / "other");
  touch(agent / "plain");

  EXPECT_TRUE(link_points_to_entity(agent / "absolute", entity));
  EXPECT_TRUE(link_points_to_entity(agent / "untidy", entity));
  EXPECT_TRUE(link_points_to_entity(agent / "absolute", root().string() + "/my-skill/"));
  // ".." is not resolved: agent/../skills/my-skill differs from the entity path.
  EXPECT_FALSE(link_points_to_entity(agent / "relative", entity));
  // The same link matches once the entity is spelled as the link's directory joined with its
  // stored target, ".." included.
  EXPECT_TRUE(link_points_to_entity(agent / "relative", agent / ".." / "skills" / "my-skill"));
  EXPECT_FALSE(link_points_to_entity(agent / "other", entity));
  EXPECT_FALSE(link_points_to_entity(agent / "plain", entity));
  EXPECT_FALSE(link_points_to_entity(agent / "absent", entity));
}

TEST_F(LibraryPathsFs, SpaceLinkBackTargetResolvesIntoSpaces) {
  const fs::path agent = temp_.path() / "agent";
  fs::create_directory(agent);
  fs::create_directory(root() / "flat");
  // Shares its leading characters with .spaces, so a check on the bare text prefix would wrongly
  // accept it. The comparison has to respect whole path segments.
  fs::create_directory(root() / ".spaces-other");

  fs::create_symlink(root() / ".spaces" / "w1" / "s", agent / "space");
  fs::create_symlink("../skills/.spaces/w1/s", agent / "space-relative");
  // A chain of links ending in the space counts.
  fs::create_symlink(agent / "space", agent / "chain");
  fs::create_symlink(root() / "flat", agent / "flat");
  fs::create_symlink(root() / ".spaces-other", agent / "lookalike");
  fs::create_symlink(root() / ".spaces" / "w1" / "gone", agent / "dangling");
  // Begins inside .spaces but the two ".." segments lead back to the root, so it ends at
  // skills/flat. It must be judged by where it resolves, not by how it starts.
  fs::create_symlink(root() / ".spaces" / "w1" / ".." / ".." / "flat", agent / "climbs-out");
  fs::create_directory(agent / "real");

  EXPECT_TRUE(space_link_back_target(root(), agent / "space"));
  EXPECT_TRUE(space_link_back_target(root(), agent / "space-relative"));
  EXPECT_TRUE(space_link_back_target(root(), agent / "chain"));
  EXPECT_FALSE(space_link_back_target(root(), agent / "flat"));
  EXPECT_FALSE(space_link_back_target(root(), agent / "lookalike"));
  // The target lies under .spaces by name but does not exist, so there is no resolved place to
  // accept.
  EXPECT_FALSE(space_link_back_target(root(), agent / "dangling"));
  EXPECT_FALSE(space_link_back_target(root(), agent / "climbs-out"));
  EXPECT_FALSE(space_link_back_target(root(), agent / "real"));
  EXPECT_FALSE(space_link_back_target(root(), agent / "absent"));
}

TEST_F(LibraryPathsFs, SnapshotPathCreatesDirectoryBesideRoot) {
  // Neither a nor b exists yet, so the snapshot directory can only be made together with its
  // missing parents.
  const fs::path deep_root = temp_.path() / "a" / "b" / "skills";
  const auto path = snapshot_path(deep_root, "snap-1");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, temp_.path() / "a" / "b" / ".tarnix-snapshots" / "snap-1");
  EXPECT_TRUE(fs::is_directory(temp_.path() / "a" / "b" / ".tarnix-snapshots"));
  // Just the containing directory is made; the snapshot's own path is left free for the caller.
  EXPECT_FALSE(fs::exists(*path));
  // An existing directory is no error.
  EXPECT_TRUE(snapshot_path(deep_root, "snap-2"));

  touch(temp_.path() / "blocker");
  // The parent of this root is a regular file, so no directory can be made below it.
  const auto blocked = snapshot_path(temp_.path() / "blocker" / "skills", "x");
  ASSERT_FALSE(blocked);
  const std::string dir = (temp_.path() / "blocker" / ".tarnix-snapshots").string();
  // rfind with position 0 can match only at the start, which makes this a check of the message's
  // prefix.
  EXPECT_EQ(blocked.error().text().rfind("无法创建快照目录 " + dir + ": ", 0), 0u)
      << blocked.error().text();
  EXPECT_NE(blocked.error().text().find("(os error "), std::string::npos) << blocked.error().text();
}

}  // namespace
}  // namespace tarnix::library

// Start-up recovery of what interrupted removals left behind: whole library
// entities in ".tarnix-backups" and deployment targets in the skills
// directories of the detected agents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/backup_recovery.h"
#include "support/detection_fixture.h"
#include "support/view_world.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUuid = "123e4567-e89b-42d3-a456-426614174000";

std::string removed(const std::string& name) {
  return std::string(".tarnix-library-remove-") + kUuid + "-" + name;
}
std::string uninstalled(const std::string& name) {
  return std::string(".tarnix-uninstall-") + kUuid + "-" + name;
}

// A moved-aside copy of the entity directory `rel_path`, as the removal
// leaves it.
fs::path move_aside(LibraryWorld& w, const std::string& rel_path, const fs::path& backups,
                    const std::string& name) {
  fs::create_directories(backups);
  fs::rename(w.root / rel_path, backups / removed(name));
  return backups / removed(name);
}

class BackupRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    skills_ = home_.home() / ".claude" / "skills";
    fs::create_directories(skills_);
    backups_ = w_.root.parent_path() / ".tarnix-backups";
  }

  FakeHome home_;  // the detected agent: claude-code with ~/.claude/skills
  LibraryWorld w_;
  fs::path skills_;
  fs::path backups_;
};

TEST_F(BackupRecoveryTest, EachLeftoverIsSettledByWhatTheDatabaseSays) {
  // Flat entity, removal not committed, place free: back in the root.
  w_.add_entity("foo", "foo");
  const auto foo = tree_snapshot(w_.root / "foo");
  move_aside(w_, "foo", backups_, "foo");
  // Place taken by a new directory: left where it is.
  w_.add_entity("bar", "bar");
  move_aside(w_, "bar", backups_, "bar");
  fs::create_directories(w_.root / "bar");
  // No record: the removal was committed; deleted, a plain file too.
  fs::create_directories(backups_ / removed("baz") / "sub");
  write_text(backups_ / removed("qux"), "plain file\n");
  // A space entity next to a flat one of the same name goes back to its
  // own space directory.
  w_.add_entity("flat-sp", "sp");
  w_.add_entity("space-sp", ".spaces/w1/sp");
  const auto space_sp = tree_snapshot(w_.root / ".spaces/w1/sp");
  move_aside(w_, ".spaces/w1/sp", backups_, "sp");
  // Two free places with that name: the content decides.
  w_.add_entity("dup-1", ".spaces/w1/dup");
  w_.add_entity("dup-2", ".spaces/w2/dup");
  w_.edit(w_.root / ".spaces/w2/dup", "the second one, with other content\n");
  ASSERT_TRUE(w_.conn.execute("UPDATE library_skills SET content_hash = ?1 WHERE id = 'dup-2'",
                              content::build_manifest(w_.root / ".spaces/w2/dup")->content_hash));
  const auto dup = tree_snapshot(w_.root / ".spaces/w2/dup");
  fs::remove_all(w_.root / ".spaces/w1/dup");
  move_aside(w_, ".spaces/w2/dup", backups_, "dup");
  // Names that are not this recovery's.
  const std::string bare = std::string(".tarnix-library-remove-") + kUuid + "-";
  const std::string cut = std::string(".tarnix-library-remove-") + kUuid + "\xC3\xA9x";
  fs::create_directories(backups_ / bare);
  fs::create_directories(backups_ / cut);
  fs::create_directories(backups_ / ".tarnix-copy-backup-x");

  // Deployment targets in the agent's skills directory.
  const auto entity = w_.add_entity("deployed", "deployed");
  w_.record(entity, skills_ / "my-skill", DeploymentMode::Copy, DeploymentScope::AgentGlobal);
  write_text(skills_ / uninstalled("my-skill") / "SKILL.md", "mine\n");
  w_.record(entity, skills_ / "taken", DeploymentMode::Copy, DeploymentScope::AgentGlobal);
  write_text(skills_ / uninstalled("taken") / "SKILL.md", "old\n");
  write_text(skills_ / "taken" / "SKILL.md", "new\n");
  write_text(skills_ / uninstalled("stray") / "SKILL.md", "stray\n");
  const std::string no_name = std::string(".tarnix-uninstall-") + kUuid;
  fs::create_directories(skills_ / no_name);
  fs::create_directories(skills_ / (no_name + "-"));

  auto settled = library::cleanup_orphaned_library_backups(w_.conn, w_.root);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled, 7u);  // foo, baz, qux, sp, dup, my-skill, stray

  EXPECT_EQ(tree_snapshot(w_.root / "foo"), foo);
  EXPECT_TRUE(fs::is_directory(backups_ / removed("bar")));
  EXPECT_FALSE(fs::exists(backups_ / removed("baz")));
  EXPECT_FALSE(fs::exists(backups_ / removed("qux")));
  EXPECT_EQ(tree_snapshot(w_.root / ".spaces/w1/sp"), space_sp);
  EXPECT_TRUE(fs::is_directory(w_.root / "sp"));
  EXPECT_EQ(tree_snapshot(w_.root / ".spaces/w2/dup"), dup);
  EXPECT_FALSE(fs::exists(w_.root / ".spaces/w1/dup"));
  for (const auto& name : {bare, cut, std::string(".tarnix-copy-backup-x")}) {
    EXPECT_TRUE(fs::is_directory(backups_ / name)) << name;
  }

  EXPECT_EQ(read_text(skills_ / "my-skill" / "SKILL.md"), "mine\n");
  EXPECT_EQ(read_text(skills_ / uninstalled("taken") / "SKILL.md"), "old\n");
  EXPECT_EQ(read_text(skills_ / "taken" / "SKILL.md"), "new\n");
  EXPECT_FALSE(fs::exists(skills_ / uninstalled("stray")));
  EXPECT_TRUE(fs::is_directory(skills_ / no_name));
  EXPECT_TRUE(fs::is_directory(skills_ / (no_name + "-")));
}

TEST_F(BackupRecoveryTest, WithoutABackupsDirectoryTheAgentsAreStillVisited) {
  const auto entity = w_.add_entity("deployed", "deployed");
  w_.record(entity, skills_ / "my-skill", DeploymentMode::Symlink, DeploymentScope::AgentGlobal);
  fs::create_symlink(w_.root / "deployed", skills_ / uninstalled("my-skill"));
  ASSERT_FALSE(fs::exists(backups_));

  auto settled = library::cleanup_orphaned_library_backups(w_.conn, w_.root);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled, 1u);
  EXPECT_EQ(fs::read_symlink(skills_ / "my-skill"), w_.root / "deployed");
}

// The real file system, noting every directory listed.
class ListingFs final : public fs_seam::FileSystem {
 public:
  using Path = fs_seam::Path;
  Result<fs_seam::FileStatus> lstat(const Path& p) override { return real_.lstat(p); }
  Result<fs_seam::FileStatus> stat(const Path& p) override { return real_.stat(p); }
  Result<Path> read_link(const Path& p) override { return real_.read_link(p); }
  Result<void> symlink(const Path& t, const Path& l) override { return real_.symlink(t, l); }
  Result<void> rename(const Path& a, const Path& b) override { return real_.rename(a, b); }
  Result<void> remove(const Path& p) override { return real_.remove(p); }
  Result<void> remove_all(const Path& p) override { return real_.remove_all(p); }
  Result<void> create_dir(const Path& p) override { return real_.create_dir(p); }
  Result<void> create_dirs(const Path& p) override { return real_.create_dirs(p); }
  Result<void> write_file(const Path& p, std::string_view b) override {
    return real_.write_file(p, b);
  }
  Result<std::string> read_file(const Path& p) override { return real_.read_file(p); }
  Result<void> copy_file(const Path& a, const Path& b) override { return real_.copy_file(a, b); }
  Result<void> chmod(const Path& p, std::uint32_t m) override { return real_.chmod(p, m); }
  Result<Path> canonicalize(const Path& p) override { return real_.canonicalize(p); }
  Result<std::vector<fs_seam::DirEntry>> list_dir(const Path& p) override {
    listed.push_back(p);
    return real_.list_dir(p);
  }
  std::vector<Path> listed;

 private:
  fs_seam::FileSystem& real_ = fs_seam::real_fs();
};

// Sets the modification time of `dir` a minute back, as a directory that
// settled long before this start.
void settle_times(const fs::path& dir) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 60;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

TEST_F(BackupRecoveryTest, ASkillsDirectoryUnchangedSinceACleanSweepIsNotListedAgain) {
  const auto entity = w_.add_entity("deployed", "deployed");
  w_.record(entity, skills_ / "my-skill", DeploymentMode::Symlink, DeploymentScope::AgentGlobal);
  fs::create_symlink(w_.root / "deployed", skills_ / "my-skill");
  const fs::path memory = w_.base() / "cache" / "swept-skills-dirs.json";
  const auto times_listed = [&](const ListingFs& fs) {
    return std::count(fs.listed.begin(), fs.listed.end(), skills_);
  };
  const auto start = [&](ListingFs& fs) {
    return library::cleanup_orphaned_library_backups(w_.conn, w_.root, fs, memory);
  };

  // Changed just now: listed, and not remembered.
  for (int run = 0; run < 2; ++run) {
    ListingFs fs;
    ASSERT_TRUE(start(fs));
    EXPECT_EQ(times_listed(fs), 1) << "start " << run;
  }
  // Settled: listed once more, then remembered. Remembering is no database
  // change: a start that settles nothing commits nothing.
  settle_times(skills_);
  const int changes_before = sqlite3_total_changes(w_.conn.raw());
  for (int expected : {1, 0, 0}) {
    ListingFs fs;
    ASSERT_TRUE(start(fs));
    EXPECT_EQ(times_listed(fs), expected);
  }
  EXPECT_EQ(sqlite3_total_changes(w_.conn.raw()), changes_before);
  EXPECT_EQ(fs::status(memory).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A memory that cannot be read (unreadable text, or none) costs a listing.
  for (const char* text : {"{not json", ""}) {
    if (*text != 0) {
      std::ofstream(memory, std::ios::trunc) << text;
    } else {
      fs::remove(memory);
    }
    ListingFs fs;
    ASSERT_TRUE(start(fs));
    EXPECT_EQ(times_listed(fs), 1) << "memory \"" << text << "\"";
  }
  // No memory file named: every start lists.
  for (int run = 0; run < 2; ++run) {
    ListingFs fs;
    ASSERT_TRUE(library::cleanup_orphaned_library_backups(w_.conn, w_.root, fs));
    EXPECT_EQ(times_listed(fs), 1) << "start " << run;
  }

  // A removal moves the link aside and dies: the directory changed, so the
  // next start finds the entry and puts it back.
  ListingFs remembered;
  ASSERT_TRUE(start(remembered));
  ASSERT_EQ(times_listed(remembered), 0);
  fs::rename(skills_ / "my-skill", skills_ / uninstalled("my-skill"));
  ListingFs fs;
  auto settled = start(fs);
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled, 1u);
  EXPECT_EQ(times_listed(fs), 1);
  EXPECT_EQ(fs::read_symlink(skills_ / "my-skill"), w_.root / "deployed");
}

TEST_F(BackupRecoveryTest, ADatabaseErrorEndsTheRecoveryWithItsText) {
  fs::create_directories(backups_ / removed("foo"));
  auto bare = db::Connection::open((w_.base() / "empty.db").string(),
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(bare);
  auto settled = library::cleanup_orphaned_library_backups(*bare, w_.root);
  ASSERT_FALSE(settled);
  EXPECT_EQ(settled.error().code(), ErrorCode::DatabaseFailed) << settled.error().text();
  EXPECT_TRUE(fs::is_directory(backups_ / removed("foo")));
}

}  // namespace
}  // namespace tarnix::testing

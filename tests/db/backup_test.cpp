// Pre-migration backups: throttle, name parsing, pruning, the copy itself
// and its failures.
#include "db/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/db.h"
#include "migration_support.h"
#include "support/temp_dir.h"

namespace tarnix::db::backup {
namespace {

namespace fs = std::filesystem;
using testing::migration::scalar;

// Passed in as the clock, so the names of new backups and the ages of planted ones are exact and
// do not depend on when the test runs.
constexpr std::uint64_t kNow = 1760000000;

// Signed, unlike `backup_name`, so that a time before the epoch can be made: `at(-5)` below.
std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::string backup_name(std::uint64_t seconds) {
  return std::string(kBackupPrefix) + std::to_string(seconds) + ".db";
}

// gtest builds a new fixture for each test, so planted files never carry over from one test or
// parameter to the next.
class BackupTest : public ::testing::Test {
 protected:
  // A database with one user table and one row, in `dir`.
  void open_db(const fs::path& dir) {
    fs::create_directories(dir);
    // `backups()` is derived from this path, so calling `open_db` again moves the expected backup
    // directory along with the database.
    db_path_ = dir / kDatabaseFileName;
    auto conn = Connection::open(db_path_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // A fatal assertion only leaves this function. After a failure in SetUp gtest skips the test
    // body, but a test that calls `open_db` itself runs on.
    ASSERT_TRUE(conn);
    conn_ = std::move(*conn);
    testing::migration::run(conn_, "CREATE TABLE notes (body TEXT)");
    testing::migration::run(conn_, "INSERT INTO notes VALUES ('kept')");
  }
  void SetUp() override { open_db(temp_.path()); }

  fs::path backups() const { return db_path_.parent_path() / kBackupDirName; }
  // Creates the directory on first use, so a test that plants nothing starts without one. The
  // stream is a temporary: the content is flushed and the file closed when the statement ends.
  void plant(const std::string& name, const std::string& content = "") {
    fs::create_directories(backups());
    std::ofstream(backups() / name) << content;
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing directory yields no entries instead of throwing, so "no
    // directory" and "empty directory" both list as empty.
    for (const auto& entry : fs::directory_iterator(backups(), ec))
      names.push_back(entry.path().filename());
    // Directory order is unspecified; sorting makes the comparison with a fixed list possible.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so the connection goes before the directory that holds
  // its file. Keep `conn_` after `temp_`.
  testing::TempDir temp_;
  fs::path db_path_;
  Connection conn_;
};

TEST_F(BackupTest, EmptyDatabaseIsNotBackedUp) {
  testing::TempDir other;
  auto conn =
      Connection::open((other / "empty.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  auto outcome = backup_before_migration(*conn, other / "empty.db", at(kNow));
  ASSERT_TRUE(outcome) << outcome.error();
  // The outcome has two layers: the result says whether the call failed, the optional inside it
  // whether a backup was made. Skipping is a success without a path.
  EXPECT_FALSE(*outcome);
  EXPECT_FALSE(fs::exists(other / kBackupDirName));
}

TEST_F(BackupTest, CopyIsAWholeDatabaseUnderTheTimeName) {
  auto outcome = backup_before_migration(conn_, db_path_, at(kNow));
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(*outcome);
  EXPECT_EQ(**outcome, backups() / backup_name(kNow));
  EXPECT_EQ(listing(), std::vector<std::string>{backup_name(kNow)});
  // Opened without the create flag, so a missing copy fails here instead of turning into a new
  // empty database.
  auto copy = Connection::open((**outcome).string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(copy);
  EXPECT_EQ(scalar(*copy, "SELECT body FROM notes"), "kept");
}

// The backup path is bound as a parameter: quotes in it are plain characters.
TEST_F(BackupTest, DirectoryWithQuotesStillGetsItsBackup) {
  open_db(temp_ / "it's a \"data\" dir'); DROP TABLE notes; --");
  auto outcome = backup_before_migration(conn_, db_path_, at(kNow));
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(*outcome);
  EXPECT_TRUE(fs::is_regular_file(backups() / backup_name(kNow)));
  // The directory name carries a DROP TABLE for this very table; the row still being there shows
  // that it was not run as SQL.
  EXPECT_EQ(scalar(conn_, "SELECT body FROM notes"), "kept");
  auto copy = Connection::open((**outcome).string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(copy);
  EXPECT_EQ(scalar(*copy, "SELECT body FROM notes"), "kept");
}

struct ThrottleCase {
  std::string label;
  std::vector<std::string> present;
  bool backs_up;
};

class Throttle : public BackupTest, public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(Throttle, RecentBackupSuppressesANewOne) {
  // The planted files are empty, so the expected results follow from the times in their names and
  // not from their content.
  for (const auto& name : GetParam().present) plant(name);
  auto outcome = backup_before_migration(conn_, db_path_, at(kNow));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->has_value(), GetParam().backs_up);
  EXPECT_EQ(fs::exists(backups() / backup_name(kNow)), GetParam().backs_up);
}

// The limit is 20 hours, 72000 seconds, and exclusive: a backup 71999 seconds old suppresses a new
// one, one of exactly 72000 does not. One recent name among several is enough, as the ten and
// thirty hour case shows. The plus sign is accepted by the parser, so that name has age zero.
// Names that do not parse are ignored, even when they contain the current time.
INSTANTIATE_TEST_SUITE_P(
    Cases, Throttle,
    ::testing::Values(
        ThrottleCase{"NoDirectory", {}, true},
        ThrottleCase{
            "TenAndThirtyHours", {backup_name(kNow - 36000), backup_name(kNow - 108000)}, false},
        ThrottleCase{"OnlyThirtyHours", {backup_name(kNow - 108000)}, true},
        ThrottleCase{"JustUnderTwentyHours", {backup_name(kNow - 71999)}, false},
        ThrottleCase{"ExactlyTwentyHours", {backup_name(kNow - 72000)}, true},
        ThrottleCase{"FutureCountsAsRecent", {backup_name(kNow + 500000)}, false},
        ThrottleCase{"PlusSign", {"tarnix-pre-migration-+1760000000.db"}, false},
        ThrottleCase{
            "NotBackupNames",
            {"tarnix-pre-migration-.db", "tarnix-pre-migration-+.db", "tarnix-pre-migration--5.db",
             "tarnix-pre-migration-12a.db", "tarnix-pre-migration-1760000000.db.tmp",
             "tarnix-pre-migration-99999999999999999999.db", "other-1760000000.db"},
            true}),
    [](const auto& info) { return info.param.label; });

TEST(BackupNames, ParseLikeAnUnsignedDecimal) {
  EXPECT_EQ(parse_backup_seconds("tarnix-pre-migration-1760000000.db"), 1760000000u);
  EXPECT_EQ(parse_backup_seconds("tarnix-pre-migration-+1760000000.db"), 1760000000u);
  EXPECT_EQ(parse_backup_seconds("tarnix-pre-migration-0.db"), 0u);
  // The greatest 64-bit value still parses; one more, 18446744073709551616 in the list below, is
  // refused rather than wrapped around.
  EXPECT_EQ(parse_backup_seconds("tarnix-pre-migration-18446744073709551615.db"), UINT64_MAX);
  for (const char* name :
       {"tarnix-pre-migration-.db", "tarnix-pre-migration-+.db", "tarnix-pre-migration--5.db",
        "tarnix-pre-migration-12a.db", "tarnix-pre-migration-++1.db", "tarnix-pre-migration- 1.db",
        "tarnix-pre-migration-18446744073709551616.db", "tarnix-pre-migration-1.db.tmp",
        "tarnix-pre-migration-1"}) {
    EXPECT_FALSE(parse_backup_seconds(name)) << name;
  }
}

// The youngest planted backup is 100000 seconds old, past the 72000 of the throttle, so a copy is
// made. That gives five backups, of which those aged 0, 100000 and 200000 stay. All these times
// have ten digits, so the order of names is the order of time.
TEST_F(BackupTest, PruneKeepsTheThreeGreatestNamesAndDropsLeftovers) {
  for (std::uint64_t age : {100000u, 200000u, 300000u, 400000u})
    plant(backup_name(kNow - age), "old");
  plant(std::string(kBackupPrefix) + "1700000000.db.tmp", "interrupted");
  plant("notes.txt", "unrelated");
  auto outcome = backup_before_migration(conn_, db_path_, at(kNow));
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(*outcome);
  EXPECT_EQ(listing(), (std::vector<std::string>{"notes.txt", backup_name(kNow - 200000),
                                                 backup_name(kNow - 100000), backup_name(kNow)}));
}

TEST_F(BackupTest, FailedCopyLeavesNoTemporaryFile) {
  // A non-empty file where the copy would go makes VACUUM INTO fail.
  const std::string temp = std::string(kBackupPrefix) + std::to_string(kNow) + ".db.tmp";
  // The leftover's suffix keeps it from counting as a recent backup, so the copy is attempted and
  // runs into it.
  plant(temp, "something that is not a database");
  auto outcome = backup_before_migration(conn_, db_path_, at(kNow));
  ASSERT_FALSE(outcome);
  // `rfind` with position 0 tests for a prefix; the text after it is left open.
  EXPECT_EQ(outcome.error().rfind("数据库快照失败: ", 0), 0u) << outcome.error();
  EXPECT_EQ(listing(), std::vector<std::string>{});
  EXPECT_EQ(scalar(conn_, "SELECT body FROM notes"), "kept");
}

TEST_F(BackupTest, FailureTexts) {
  // The backup directory's name is taken by a file.
  std::ofstream(backups()) << "x";
  auto blocked = backup_before_migration(conn_, db_path_, at(kNow));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("创建备份目录失败: ", 0), 0u) << blocked.error();

  // The file blocking the directory is still in place, so this answer also shows that the time is
  // checked before the directory is created.
  auto early = backup_before_migration(conn_, db_path_, at(-5));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().rfind("系统时间异常: ", 0), 0u) << early.error();

  // std::filesystem gives "/" as its own parent, so a test for an empty parent path alone would
  // not catch this case.
  auto rootless = backup_before_migration(conn_, "/", at(kNow));
  ASSERT_FALSE(rootless);
  EXPECT_EQ(rootless.error(), "数据库路径没有父目录");
}

}  // namespace
}  // namespace tarnix::db::backup

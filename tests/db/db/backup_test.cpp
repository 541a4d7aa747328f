// Pre-migration backups: throttle, name parsing, pruning, the copy itself
// and its failures.
#include "db/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/db.h"
#include "support/fake_clock.h"
#include "support/migration_support.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace tarnix::db::backup {
namespace {

namespace fs = std::filesystem;
using testing::migration::scalar;

// Runs backup_before_migration against small SQLite files in temporary directories and checks the
// directory listing it leaves, the path it returns and its error texts. The result has two layers:
// an error, or success holding either the new backup's path or nothing when no backup was due.
// Most tests pass a fixed time, so the seconds in backup names, the 20-hour throttle and the
// pruning order can be worked out exactly. The last test starts from the real time instead,
// because it goes through init_database, which it calls without a time.
constexpr std::uint64_t kNow = 1760000000;

// Signed, so that a moment before 1970 can be made; FailureTexts passes -5.
std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::string backup_name(std::uint64_t seconds) {
  return std::string(kBackupPrefix) + std::to_string(seconds) + ".db";
}

class BackupTest : public ::testing::Test {
 protected:
  // A database with one user table and one row, in `dir`.
  void open_db(const fs::path& dir) {
    // SetUp calls this once, and a test may call it again with another directory: db_path_ and
    // conn_ are replaced together, and backups() follows because it is derived from db_path_.
    fs::create_directories(dir);
    db_path_ = dir / kDatabaseFileName;
    auto conn = Connection::open(db_path_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn);
    conn_ = std::move(*conn);
    testing::migration::run(conn_, "CREATE TABLE notes (body TEXT)");
    testing::migration::run(conn_, "INSERT INTO notes VALUES ('kept')");
  }
  void SetUp() override { open_db(temp_.path()); }

  fs::path backups() const { return db_path_.parent_path() / kBackupDirName; }
  // Creates the backup directory on demand, so a test that plants nothing also covers the case
  // where the directory does not exist.
  void plant(const std::string& name, const std::string& content = "") {
    fs::create_directories(backups());
    std::ofstream(backups() / name) << content;
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    // With an error code, a missing directory gives an empty listing instead of an exception.
    // Directory order is unspecified, hence the sort before comparing.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(backups(), ec))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before conn_, so it is destroyed after the connection that has a file open inside it.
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
  // Success with an empty optional: a database with no tables is no error, and not even the backup
  // directory gets created.
  EXPECT_FALSE(*outcome);
  EXPECT_FALSE(fs::exists(other / kBackupDirName));
}

TEST_F(BackupTest, CopyIsAWholeDatabaseUnderTheTimeName) {
  auto outcome = backup_before_migration(conn_, db_path_, at(kNow));
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(*outcome);
  EXPECT_EQ(**outcome, backups() / backup_name(kNow));
  EXPECT_EQ(listing(), std::vector<std::string>{backup_name(kNow)});
  auto copy = Connection::open((**outcome).string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(copy);
  EXPECT_EQ(scalar(*copy, "SELECT body FROM notes"), "kept");
}

// Without a time given, the backup is named after the process clock's time.
TEST_F(BackupTest, TheTimeComesFromTheProcessClock) {
  auto clock = std::make_shared<testing::FakeClock>();
  testing::UseClock use(clock);
  clock->set_system_now(at(kNow));
  auto outcome = backup_before_migration(conn_, db_path_);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(*outcome);
  EXPECT_EQ(**outcome, backups() / backup_name(kNow));
}

// The backup path is bound as a parameter: quotes in it are plain characters.
TEST_F(BackupTest, DirectoryWithQuotesStillGetsItsBackup) {
  // Spliced into SQL text, the single quote would end the string literal and the rest could run as
  // a DROP; the row read below shows that notes survived.
  open_db(temp_ / "it's a \"data\" dir'); DROP TABLE notes; --");
  auto outcome = backup_before_migration(conn_, db_path_, at(kNow));
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(*outcome);
  EXPECT_TRUE(fs::is_regular_file(backups() / backup_name(kNow)));
  EXPECT_EQ(scalar(conn_, "SELECT body FROM notes"), "kept");
  auto copy = Connection::open((**outcome).string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(copy);
  EXPECT_EQ(scalar(*copy, "SELECT body FROM notes"), "kept");
}

// The label becomes part of the test's name, so it has to be unique and free of spaces and
// punctuation.
struct ThrottleCase {
  std::string label;
  std::vector<std::string> present;
  bool backs_up;
};

class Throttle : public BackupTest, public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(Throttle, RecentBackupSuppressesANewOne) {
  for (const auto& name : GetParam().present) plant(name);
  auto outcome = backup_before_migration(conn_, db_path_, at(kNow));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->has_value(), GetParam().backs_up);
  // The plus-sign file parses to kNow but has a different name from backup_name(kNow), so this
  // check still sees whether a new file was written.
  EXPECT_EQ(fs::exists(backups() / backup_name(kNow)), GetParam().backs_up);
}

// An age below 72000 seconds, 20 hours, suppresses the backup: 71999 does and 72000 does not. One
// recent file is enough, so 36000 (10 hours) beside 108000 (30 hours) blocks. A name that does not
// parse counts for nothing, even when its digits equal kNow as in the .db.tmp one.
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
  // The greatest 64-bit value is accepted; one more, ending in 616 below, overflows and is
  // rejected instead of wrapping to 0.
  EXPECT_EQ(parse_backup_seconds("tarnix-pre-migration-18446744073709551615.db"), UINT64_MAX);
  for (const char* name :
       {"tarnix-pre-migration-.db", "tarnix-pre-migration-+.db", "tarnix-pre-migration--5.db",
        "tarnix-pre-migration-12a.db", "tarnix-pre-migration-++1.db", "tarnix-pre-migration- 1.db",
        "tarnix-pre-migration-18446744073709551616.db", "tarnix-pre-migration-1.db.tmp",
        "tarnix-pre-migration-1"}) {
    EXPECT_FALSE(parse_backup_seconds(name)) << name;
  }
}

TEST_F(BackupTest, PruneKeepsTheThreeGreatestNamesAndDropsLeftovers) {
  // The youngest planted age, 100000 seconds, is past the 72000-second throttle, so the new backup
  // is taken. That makes five backup names, of which kNow and the ages 100000 and 200000 stay. All
  // have ten digits, so the greatest name is also the latest time.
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
  plant(temp, "something that is not a database");
  auto outcome = backup_before_migration(conn_, db_path_, at(kNow));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text().rfind("数据库快照失败: ", 0), 0u) << outcome.error();
  // The planted file goes too: cleanup after a failed copy removes what lies at the temporary
  // path.
  EXPECT_EQ(listing(), std::vector<std::string>{});
  EXPECT_EQ(scalar(conn_, "SELECT body FROM notes"), "kept");
}

TEST_F(BackupTest, FailureTexts) {
  // The backup directory's name is taken by a file.
  std::ofstream(backups()) << "x";
  auto blocked = backup_before_migration(conn_, db_path_, at(kNow));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text().rfind("创建备份目录失败: ", 0), 0u) << blocked.error();

  // The file still blocks the directory name, yet the time error is the one reported, so the time
  // is checked before the directory is created.
  auto early = backup_before_migration(conn_, db_path_, at(-5));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().text().rfind("系统时间异常: ", 0), 0u) << early.error();

  // std::filesystem gives "/" as its own parent, so looking for an empty parent_path() would not
  // catch this case.
  auto rootless = backup_before_migration(conn_, "/", at(kNow));
  ASSERT_FALSE(rootless);
  EXPECT_EQ(rootless.error().text(), "数据库路径没有父目录");
}

// Writes a whole-database copy to `path` as the backup step would, of a
// migrated database holding `skills` library skills.
void plant_library_backup(const fs::path& path, int skills) {
  testing::TempDir scratch;
  auto conn = init_database(scratch / kDatabaseFileName);
  ASSERT_TRUE(conn) << conn.error().display();
  for (int i = 0; i < skills; ++i) {
    testing::migration::run(
        *conn,
        "INSERT INTO library_skills (id, slug, rel_path, title, content_hash, manifest_json, "
        "icon_tone, created_at, updated_at) VALUES (?1, ?1, ?1, ?1, 'h', '{}', 1, 'now', 'now')",
        "skill-" + std::to_string(i));
  }
  // VACUUM INTO creates the file but not the directories above it.
  fs::create_directories(path.parent_path());
  testing::migration::run(*conn, "VACUUM INTO ?1", path.string());
}

// tarnix.db emptied to 0 bytes: the start begins afresh, the warning names
// the newest backup that still holds library records, and the pruning of the
// later starts (one a day) never deletes that backup.
TEST(EmptiedDatabase, StartsFreshNamesTheNewestBackupWithRecordsAndKeepsIt) {
  testing::TempDir dir;
  const fs::path db_path = dir / kDatabaseFileName;
  const fs::path backups = dir / kBackupDirName;
  const auto now = std::chrono::system_clock::now();
  const auto seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  const std::uint64_t day = 86400;
  // Ages of 8 to 10 days are far past the 20-hour throttle, and the youngest of the three holds no
  // records, so choosing by age alone would name the wrong file.
  const std::string older = backup_name(seconds - 10 * day);
  const std::string newest_with_records = backup_name(seconds - 9 * day);
  const std::string without_records = backup_name(seconds - 8 * day);
  plant_library_backup(backups / older, 2);
  plant_library_backup(backups / newest_with_records, 1);
  plant_library_backup(backups / without_records, 0);
  std::ofstream(db_path).close();
  // Comes before init_database, so that the warning lands in the file read below.
  log::init(dir / "logs");

  auto conn = init_database(db_path);
  ASSERT_TRUE(conn) << conn.error().display();
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM _migrations"), "47");
  EXPECT_EQ(scalar(*conn, "SELECT count(*) FROM library_skills"), "0");
  log::flush();
  std::ifstream in(dir / "logs" / "brevandor.log");
  std::stringstream read;
  read << in.rdbuf();
  const std::string log_text = read.str();
  const auto warning = log_text.find("[WARN][tarnix_lib::db]");
  ASSERT_NE(warning, std::string::npos) << log_text;
  const std::string line = log_text.substr(warning, log_text.find('\n', warning) - warning);
  EXPECT_NE(line.find((backups / newest_with_records).string()), std::string::npos) << line;
  EXPECT_EQ(line.find(older), std::string::npos) << line;

  std::vector<std::string> taken;
  // Steps of 21 hours clear the 20-hour throttle each time. Pruning keeps the three greatest
  // names, so by the fourth start taken[0] and both other planted files are gone, while
  // newest_with_records stays as a fourth file.
  for (int start = 1; start <= 4; ++start) {
    auto outcome = backup_before_migration(*conn, db_path, now + start * std::chrono::hours(21));
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(*outcome);
    taken.push_back((*outcome)->filename());
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(backups)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{newest_with_records, taken[1], taken[2], taken[3]}));
}

}  // namespace
}  // namespace tarnix::db::backup

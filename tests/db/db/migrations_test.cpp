// Opening the database: connection set-up, the migration runner and its
// checksum ledger, and the DbState lock.
#include "db/migrations.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/db.h"
#include "platform/sha256.h"
#include "support/migration_support.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"
#include "util/log.h"

namespace tarnix::db {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::migration::rows;
using testing::migration::run;
using testing::migration::scalar;

// A file that cannot be opened reads as an empty string, so a missing log shows up in the callers
// as a count of 0 rather than as an error here.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Flushes the logger before reading; without that, lines still held in memory could be absent and
// the counts below would come out too low.
std::string read_log(const fs::path& dir) {
  log::flush();
  return read_file(dir / "brevandor.log");
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

// The check is non-fatal because ASSERT macros cannot be used in a function that returns a value.
// On failure the caller gets a default Connection, and error() is read only in that case, since
// the message is evaluated only when the check fails.
Connection open_ok(const fs::path& path) {
  auto conn = init_database(path);
  EXPECT_TRUE(conn) << conn.error().display();
  return conn ? std::move(*conn) : Connection();
}

class InitDatabase : public ::testing::Test {
 protected:
  // Has to stay above db_path_: members are initialised in declaration order, and the path is
  // built from this directory.
  TempDir dir_;
  const fs::path db_path_ = dir_.path() / kDatabaseFileName;
};

TEST_F(InitDatabase, FreshFileIsMigratedInOrderThenReopeningAppliesNothing) {
  log::init(dir_.path() / "logs");
  {
    Connection conn = open_ok(db_path_);
    ASSERT_TRUE(conn.is_open());
    EXPECT_EQ(scalar(conn, "PRAGMA journal_mode"), "wal");
    // SQLite keeps this setting per connection, not in the file, so init_database has to switch it
    // on at every opening. A bare connection reads 0, as ForeignKeysThatAreOffStayOff shows.
    EXPECT_EQ(scalar(conn, "PRAGMA foreign_keys"), "1");

    auto list = migrations::all_migrations();
    // A new migration changes this number and the other counts of 47 in the tests, as well as the
    // 46 in the mismatch case.
    ASSERT_EQ(list.size(), 47u);
    // The first text begins with a UTF-8 byte order mark. The mark is part of the checksum, so
    // stripping it from the text would no longer match ledgers already written.
    EXPECT_EQ(list.front().sql.substr(0, 3), "\xEF\xBB\xBF");
    auto ledger = rows(conn, "SELECT id, name, checksum FROM _migrations ORDER BY id");
    ASSERT_EQ(ledger.size(), 47u);
    const std::regex hex("[0-9a-f]{64}");
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string checksum = migrations::migration_checksum(list[i].sql);
      EXPECT_TRUE(std::regex_match(checksum, hex)) << list[i].name;
      // Ids follow the list position without gaps: the entry at index 0 must read back as
      // "1|name|checksum", the columns being joined with a bar.
      EXPECT_EQ(ledger[i],
                std::to_string(i + 1) + "|" + std::string(list[i].name) + "|" + checksum);
    }
    // Selects the rows that break the pattern, so an empty result is the pass. A value such as
    // "2024-01-31 08:05:09" fits; one with a "T" or a fraction of a second would be listed.
    EXPECT_EQ(rows(conn,
                   "SELECT name FROM _migrations WHERE applied_at NOT GLOB "
                   "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
              std::vector<std::string>{});
  }
  // A new database has no user table to save: no backup.
  EXPECT_FALSE(fs::exists(dir_.path() / kBackupDirName));
  const std::string first = read_log(dir_.path() / "logs");
  EXPECT_EQ(count_of(first, "] Applied migration: "), 47u) << first;
  EXPECT_NE(
      first.find("[INFO][tarnix_lib::db::migrations] Applied migration: 001_initial_schema\n"),
      std::string::npos);
  EXPECT_NE(
      first.find("[INFO][tarnix_lib::db] Database initialized at \"" + db_path_.string() + "\"\n"),
      std::string::npos)
      << first;

  std::vector<std::string> before;
  {
    // The inner scope closes this second connection before the third opening, so the ledger is
    // compared across a real close and reopen.
    Connection conn = open_ok(db_path_);
    before = rows(conn, "SELECT * FROM _migrations ORDER BY id");
  }
  Connection conn = open_ok(db_path_);
  EXPECT_EQ(rows(conn, "SELECT * FROM _migrations ORDER BY id"), before);
  const std::string all = read_log(dir_.path() / "logs");
  // The log holds the lines of all three openings, so a total still at 47 means the two reopenings
  // applied nothing.
  EXPECT_EQ(count_of(all, "] Applied migration: "), 47u);
  // The second opening saved the database once; the third was throttled.
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(dir_.path() / kBackupDirName))
    backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(count_of(all, "[INFO][tarnix_lib::db] pre-migration backup created: " +
                              backups[0].string() + "\n"),
            1u)
      << all;
}

// One checksum to plant in the ledger and whether the next opening must accept it. Placeholders
// are used where the value depends on the migration text and can only be worked out inside the
// test.
struct LedgerCase {
  std::string label;
  std::string stored;  // "{crlf}" / "{upper}": derived from the real text
  bool passes;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LedgerCase& c, std::ostream* out) {
  *out << c.label;
}

// InitDatabase already brings in ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LedgerChecksum : public InitDatabase, public ::testing::WithParamInterface<LedgerCase> {};

// The checksum of 030 is replaced and the ledger row of 047 removed, so that
// one migration is pending when the database is opened again.
TEST_P(LedgerChecksum, StoredChecksumDecidesWhetherOpeningGoesOn) {
  const LedgerCase& c = GetParam();
  const std::string name = "030_skill_display_metadata";
  std::string sql(migrations::all_migrations()[testing::migration::index_of(name)].sql);
  std::string stored = c.stored;
  if (stored == "{crlf}") {
    std::string crlf;
    // Turns "a\nb" into "a\r\nb". The result is hashed with sha256_hex directly, because
    // migration_checksum would fold the line endings back and give the ordinary checksum.
    for (char ch : sql) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    stored = platform::sha256::sha256_hex(crlf);
  } else if (stored == "{upper}") {
    // The same digest in capitals. Its case expects a refusal, so the comparison with the ledger
    // is sensitive to letter case.
    stored.clear();
    for (char ch : migrations::migration_checksum(sql))
      stored += static_cast<char>(std::toupper(ch));
  }
  {
    Connection conn = open_ok(db_path_);
    run(conn, "UPDATE _migrations SET checksum = ?1 WHERE name = ?2", stored, name);
    // With its row gone, 047 counts as pending although its changes are already in the schema, so
    // in the passing cases its text runs a second time and has to tolerate that.
    run(conn, "DELETE FROM _migrations WHERE name = '047_drop_system_asset_cache'");
  }

  auto reopened = init_database(db_path_);
  if (c.passes) {
    ASSERT_TRUE(reopened) << reopened.error().display();
    // An accepted checksum stays as it was stored: opening does not replace the empty or CRLF
    // value with the current one.
    EXPECT_EQ(scalar(*reopened,
                     "SELECT checksum FROM _migrations WHERE name = '030_skill_display_metadata'"),
              stored);
    EXPECT_EQ(scalar(*reopened,
                     "SELECT count(*) FROM _migrations WHERE name = '047_drop_system_asset_cache'"),
              "1");
    return;
  }
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().kind(), DbError::Kind::Sqlite);
  EXPECT_EQ(reopened.error().sqlite().code, SQLITE_CONSTRAINT);
  EXPECT_EQ(reopened.error().display(),
            "sqlite error: migration 030_skill_display_metadata checksum mismatch: "
            "迁移文件内容与已应用版本不一致");
  // Nothing after the mismatch was applied, and the file is still there.
  auto conn = testing::migration::open_bare(db_path_);
  // 47 rows less the one deleted above. A count of 47 would mean that 047 was applied in spite of
  // the mismatch. The bare connection is needed because init_database refuses this file.
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM _migrations"), "46");
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LedgerChecksum,
                         ::testing::Values(LedgerCase{"Empty", "", true},
                                           LedgerCase{"CrlfText", "{crlf}", true},
                                           LedgerCase{"Uppercase", "{upper}", false},
                                           LedgerCase{"Other", "0123abcd", false}),
                         [](const auto& info) { return info.param.label; });

TEST(MigrationChecksum, LineEndingsFoldAndBomCounts) {
  // CRLF is hashed as LF, so a checkout that converts line endings still produces the checksum
  // recorded elsewhere.
  EXPECT_EQ(migrations::migration_checksum("a\r\nb\r\n"), platform::sha256::sha256_hex("a\nb\n"));
  EXPECT_EQ(migrations::migration_checksum("a\r\nb"), migrations::migration_checksum("a\nb"));
  // A lone CR is not a line ending here.
  EXPECT_NE(migrations::migration_checksum("a\rb"), migrations::migration_checksum("a\nb"));
  EXPECT_NE(migrations::migration_checksum("\xEF\xBB\xBF"
                                           "x"),
            migrations::migration_checksum("x"));
}

// The built-in list carries each text's checksum, computed beforehand.
TEST(MigrationChecksum, BuiltInChecksumsAreThoseOfTheTexts) {
  for (const auto& migration : migrations::all_migrations()) {
    // Editing a migration text without updating its stored checksum fails here, with the name of
    // the migration in the message.
    EXPECT_EQ(migration.checksum, migrations::migration_checksum(migration.sql)) << migration.name;
  }
}

TEST_F(InitDatabase, OldLedgerGainsChecksumColumnAndKeepsItsRows) {
  auto list = migrations::all_migrations();
  {
    // Opened directly, not through init_database, which would create the ledger in its current
    // form with the checksum column already there.
    auto conn = Connection::open(db_path_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn);
    run(*conn,
        "CREATE TABLE _migrations (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL "
        "UNIQUE, "
        "applied_at TEXT NOT NULL DEFAULT (datetime('now')))");
    for (size_t i = 0; i < 20; ++i) {
      ASSERT_TRUE(conn->exec(list[i].sql)) << list[i].name;
      // Only the name is recorded, as the old table has no place for a checksum. Rows 1 to 20
      // stand for migrations that must not run again.
      run(*conn, "INSERT INTO _migrations (name) VALUES (?1)", list[i].name);
    }
  }
  Connection conn = open_ok(db_path_);
  EXPECT_EQ(rows(conn, "SELECT name FROM pragma_table_info('_migrations') ORDER BY cid"),
            (std::vector<std::string>{"id", "name", "applied_at", "checksum"}));
  auto ledger = rows(conn, "SELECT name, checksum FROM _migrations ORDER BY id");
  ASSERT_EQ(ledger.size(), 47u);
  for (size_t i = 0; i < list.size(); ++i) {
    // Indexes 0 to 19 read back as "name|" with nothing after the bar; from index 20 on, the
    // checksum follows. The missing ones are not filled in, and the Empty case of LedgerChecksum
    // shows that such rows are accepted.
    EXPECT_EQ(ledger[i], std::string(list[i].name) + "|" +
                             (i < 20 ? "" : migrations::migration_checksum(list[i].sql)));
  }
}

TEST(MigrationRunner, FailingMigrationLeavesNoTraceAndStopsTheSequence) {
  TempDir dir;
  auto conn = testing::migration::open_bare(dir / "x.db");
  const migrations::Migration list[] = {
      {"a_first", "CREATE TABLE first_t (x TEXT);"},
      {"b_broken",
       "CREATE TABLE half_t (x TEXT); INSERT INTO half_t VALUES ('y'); INSERT INTO nowhere VALUES "
       "(1);"},
      {"c_later", "CREATE TABLE later_t (x TEXT);"},
  };
  auto outcome = migrations::apply_migration_sequence(conn, list);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "no such table: nowhere");
  // Back in autocommit means that the failed migration's transaction was ended and the connection
  // can be used again.
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(rows(conn, "SELECT name FROM _migrations"), std::vector<std::string>{"a_first"});
  // half_t was created and filled before the third statement failed, so its absence shows that the
  // whole migration was rolled back. first_t stays because it was committed on its own, and
  // later_t was never reached.
  EXPECT_EQ(
      rows(conn, "SELECT name FROM sqlite_master WHERE name IN ('first_t', 'half_t', 'later_t')"),
      std::vector<std::string>{"first_t"});
}

// A new database gets its whole schema in one transaction (one commit, one
// sync) and ends exactly as one migrated step by step: the same
// sqlite_master rows, page numbers included, and the same ledger.
TEST(MigrationRunner, EmptyDatabaseIsMigratedInOneStepToTheSameSchema) {
  TempDir dir;
  auto stepwise = testing::migration::open_bare(dir / "stepwise.db");
  auto applied = migrations::apply_migration_sequence(stepwise);
  ASSERT_TRUE(applied) << applied.error().message;

  auto fresh = testing::migration::open_bare(dir / "fresh.db");
  int commits = 0;
  sqlite3_commit_hook(
      fresh.raw(),
      [](void* count) {
        // SQLite calls the hook as a transaction is about to commit. Returning 0 lets the commit
        // go on; any other value would turn it into a rollback.
        ++*static_cast<int*>(count);
        return 0;
      },
      &commits);
  auto outcome = migrations::run_migrations(fresh);
  // The hook holds a pointer to a local variable that is destroyed before the connection, so it is
  // removed once the count is taken.
  sqlite3_commit_hook(fresh.raw(), nullptr, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(commits, 1);

  const std::string master = "SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master";
  const auto schema = rows(fresh, master + " ORDER BY rowid");
  // Guards the comparison that follows: two nearly empty schemas would also be equal.
  EXPECT_GT(schema.size(), 45u);
  EXPECT_EQ(schema, rows(stepwise, master + " ORDER BY rowid"));
  const std::string ledger = "SELECT id, name, checksum FROM _migrations ORDER BY id";
  EXPECT_EQ(rows(fresh, ledger), rows(stepwise, ledger));
  EXPECT_EQ(scalar(fresh, "PRAGMA user_version"), scalar(stepwise, "PRAGMA user_version"));
}

// A database with migrations applied goes on one migration per transaction:
// each pending one is kept even when a later one fails.
TEST(MigrationRunner, MigratedDatabaseGoesOnStepByStep) {
  TempDir dir;
  auto conn = testing::migration::open_bare(dir / "x.db");
  testing::migration::apply_before(conn, "030_skill_display_metadata");
  // Counts 030 itself as pending. With 47 entries and an index of 29, for example, it would give
  // 18.
  const size_t pending = migrations::all_migrations().size() -
                         testing::migration::index_of("030_skill_display_metadata");
  int commits = 0;
  // Installed only after apply_before, so that the commits of the earlier migrations are not
  // counted.
  sqlite3_commit_hook(
      conn.raw(),
      [](void* count) {
        ++*static_cast<int*>(count);
        return 0;
      },
      &commits);
  auto outcome = migrations::run_migrations(conn);
  sqlite3_commit_hook(conn.raw(), nullptr, nullptr);
  ASSERT_TRUE(outcome) << outcome.error().message;
  // The count must match exactly: any further transaction of the runner's own on an up-to-date
  // ledger would break it.
  EXPECT_EQ(static_cast<size_t>(commits), pending);
}

TEST(MigrationRunner, FailureOnAnEmptyDatabaseLeavesItEmpty) {
  TempDir dir;
  auto conn = testing::migration::open_bare(dir / "x.db");
  const migrations::Migration list[] = {
      {"a_first", "CREATE TABLE first_t (x TEXT);"},
      {"b_broken", "CREATE TABLE half_t (x TEXT); INSERT INTO nowhere VALUES (1);"},
  };
  auto empty = migrations::is_empty_database(conn);
  // The first half checks that the query succeeded, the second its answer.
  ASSERT_TRUE(empty && *empty);
  auto outcome = migrations::apply_to_empty_database(conn, list);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "no such table: nowhere");
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(rows(conn, "SELECT name FROM _migrations"), std::vector<std::string>{});
  // Unlike in apply_migration_sequence, the successful first migration is lost too, because the
  // whole list shares one transaction.
  EXPECT_EQ(rows(conn, "SELECT name FROM sqlite_master WHERE name IN ('first_t', 'half_t')"),
            std::vector<std::string>{});
  // The failed attempt must not make the file count as migrated, so that a later run can start
  // from the beginning.
  empty = migrations::is_empty_database(conn);
  EXPECT_TRUE(empty && *empty);
}

TEST(MigrationRunner, ForeignKeysThatAreOffStayOff) {
  TempDir dir;
  auto conn = testing::migration::open_bare(dir / "x.db");
  ASSERT_EQ(scalar(conn, "PRAGMA foreign_keys"), "0");
  auto outcome = migrations::run_migrations(conn);
  ASSERT_TRUE(outcome) << outcome.error().message;
  // The runner must leave the setting as it found it, not simply switch it on at the end.
  EXPECT_EQ(scalar(conn, "PRAGMA foreign_keys"), "0");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM _migrations"), "47");
}

TEST_F(InitDatabase, FailedBackupCopyIsOnlyAWarning) {
  log::init(dir_.path() / "logs");
  // The returned connection is dropped at once. What matters is the migrated file it leaves, since
  // a new database is not backed up and only the next opening tries to make a copy.
  open_ok(db_path_);
  // Non-empty files where the copy of any second of the next minute would
  // be written make VACUUM INTO fail.
  const fs::path backups = dir_.path() / kBackupDirName;
  fs::create_directories(backups);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Covers now - 1 to now + 59, which is 61 files. The copy's name contains the current second, so
  // the opening below meets one of them if it starts within that minute.
  for (auto second = now - 1; second < now + 60; ++second) {
    std::ofstream(backups / ("tarnix-pre-migration-" + std::to_string(second) + ".db.tmp"))
        << "junk";
  }
  Connection conn = open_ok(db_path_);
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM _migrations"), "47");
  const std::string text = read_log(dir_.path() / "logs");
  EXPECT_EQ(
      count_of(text,
               "[WARN][tarnix_lib::db] pre-migration database backup skipped: 数据库快照失败: "),
      1u)
      << text;
  // The failed copy's own file is gone, the others are untouched.
  size_t left = 0;
  for (const auto& entry : fs::directory_iterator(backups)) {
    // A finished backup would end in ".db", so finding only ".tmp" files shows that no partial
    // copy was given its final name.
    EXPECT_EQ(entry.path().extension(), ".tmp") << entry.path();
    ++left;
  }
  // 61 files were planted and one was removed after the failed copy.
  EXPECT_EQ(left, 60u);
}

TEST_F(InitDatabase, UnopenableFileIsASqliteError) {
  auto opened = init_database(dir_.path() / "missing" / kDatabaseFileName);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), DbError::Kind::Sqlite);
  EXPECT_EQ(opened.error().display(), "sqlite error: unable to open database file");
  // SQLite can create the database file but not its directory, and init_database does not create
  // it either, so the caller has to.
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

TEST(DbStateLock, FailureInsideTheGuardPoisonsEveryLaterLock) {
  TempDir dir;
  DbState state(open_ok(dir / kDatabaseFileName));
  try {
    auto guard = state.lock();
    ASSERT_TRUE(guard);
    // The first star unwraps the lock result, the second reaches the connection behind the guard.
    ASSERT_TRUE((**guard).exec("CREATE TABLE scratch (x TEXT)"));
    // Leaves the block while the guard is alive, so the guard is destroyed during stack unwinding,
    // and that is what poisons the state.
    throw std::runtime_error("failed halfway");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.is_poisoned());
  // Tried twice to show that a refused lock does not clear the poisoned state.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = state.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "poisoned lock: another task failed inside");
  }
}

TEST(IpcCallStartUp, EmptyHomeGetsAMigratedDatabase) {
  TempDir home;
  std::string env = "env -i PATH=/usr/bin:/bin HOME='" + home.path().string() + "'";
  // Each base directory is pointed into the temporary home, so the program does not touch the data
  // of the user running the tests. The variable's name doubles as the directory's name.
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                          "XDG_RUNTIME_DIR"}) {
    env += std::string(" ") + var + "='" + (home.path() / var).string() + "'";
  }
  const fs::path out = home / "out.txt";
  // Standard error is redirected after standard output and so lands in the same file, which the
  // checks below print on failure.
  std::string cmd = env + " '" + tarnix::testing::test_build_dir() + "/ipc-call' e2e_paths >'" +
                    out.string() + "' 2>&1";
  int status = std::system(cmd.c_str());
  // std::system returns a wait status, not an exit code, and WEXITSTATUS has a meaning only once
  // WIFEXITED holds.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(out);

  const fs::path db_path = home / "XDG_DATA_HOME" / "com.tarnix.desktop" / kDatabaseFileName;
  ASSERT_TRUE(fs::is_regular_file(db_path)) << read_file(out);
  auto conn = testing::migration::open_bare(db_path);
  // A SHA-256 digest in hex has 64 characters, so a row with an empty checksum would lower the
  // count.
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM _migrations WHERE length(checksum) = 64"), "47");
}

}  // namespace
}  // namespace tarnix::db

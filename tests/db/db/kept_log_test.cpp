// The database's write-ahead log outlives each connection: a closing
// process neither copies it back nor deletes it, the next one appends to it
// (no restart, no new file to sync), and what was committed is read from it.
// A freshly migrated database is whole in its own file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "db/db.h"
#include "db/sqlite.h"
#include "support/temp_dir.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens the database as a new process does, writes `count` rows of `size`
// bytes, each in a commit of its own, and closes it.
void write_rows(const fs::path& db_file, int count, std::size_t size) {
  auto conn = db::open_current_database(db_file);
  ASSERT_TRUE(conn) << conn.error().display();
  ASSERT_TRUE(
      conn->exec("CREATE TABLE IF NOT EXISTS kept_log (id INTEGER PRIMARY KEY, body TEXT)"));
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(conn->execute("INSERT INTO kept_log (body) VALUES (?1)", std::string(size, 'x')));
  }
}

long long count_rows(const fs::path& db_file) {
  auto conn = db::open_current_database(db_file);
  EXPECT_TRUE(conn);
  if (!conn) return -1;
  auto stmt = conn->prepare("SELECT count(*) FROM kept_log");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt && stmt->step().value_or(false));
  return stmt ? stmt->int64(0).value_or(-1) : -1;
}

TEST(KeptLog, AClosedConnectionLeavesItsLogAndTheNextOneAppendsToIt) {
  TempDir dir;
  const fs::path db_file = dir.path() / db::kDatabaseFileName;
  const fs::path log_file = db_file.string() + "-wal";
  { ASSERT_TRUE(db::init_database(db_file)); }
  write_rows(db_file, 1, 10);

  // Closed without a checkpoint: the log with the commit is still there.
  ASSERT_TRUE(fs::exists(log_file));
  ASSERT_GT(fs::file_size(log_file), 0u);

  // The next "process" commits into the same log: the database file is not
  // written, the log's header (its salts) is not rewritten by a restart.
  const std::string database_before = read_bytes(db_file);
  const std::string header_before = read_bytes(log_file).substr(0, 32);
  const auto log_size_before = fs::file_size(log_file);
  write_rows(db_file, 3, 10);
  EXPECT_EQ(read_bytes(db_file), database_before);
  EXPECT_EQ(read_bytes(log_file).substr(0, 32), header_before);
  EXPECT_GT(fs::file_size(log_file), log_size_before);

  // And the one after reads every row from the log.
  EXPECT_EQ(count_rows(db_file), 4);
}

TEST(KeptLog, AMigratedDatabaseIsWholeInItsFile) {
  TempDir dir;
  const fs::path db_file = dir.path() / db::kDatabaseFileName;
  { ASSERT_TRUE(db::init_database(db_file)); }
  TempDir elsewhere;
  const fs::path copy = elsewhere.path() / db::kDatabaseFileName;
  fs::copy_file(db_file, copy);
  EXPECT_TRUE(db::open_current_database(copy));
}

TEST(KeptLog, ALongLogIsCopiedBackAndCutWhileEveryRowStays) {
  TempDir dir;
  const fs::path db_file = dir.path() / db::kDatabaseFileName;
  const fs::path log_file = db_file.string() + "-wal";
  { ASSERT_TRUE(db::init_database(db_file)); }
  const auto database_before = fs::file_size(db_file);

  // Many "processes" of many commits, several MiB in all.
  for (int process = 0; process < 12; ++process) write_rows(db_file, 20, 20000);

  EXPECT_GT(fs::file_size(db_file), database_before);  // checkpoints ran
  EXPECT_LE(fs::file_size(log_file), 6u << 20);        // the log did not keep growing
  EXPECT_EQ(count_rows(db_file), 12 * 20);
  auto conn = db::open_current_database(db_file);
  ASSERT_TRUE(conn);
  auto check = conn->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check);
  ASSERT_TRUE(check->step().value_or(false));
  EXPECT_EQ(check->text(0).value_or(""), "ok");
}

}  // namespace
}  // namespace tarnix::testing

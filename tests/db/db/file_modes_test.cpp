// The modes of the database's files: tarnix.db and the -wal and -shm files
// SQLite makes beside it are 0600 whatever the file-creation mask, and so are
// the pre-migration backups in their 0700 directory; an older version's
// 0644 files are made private at the next opening.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "db/backup.h"
#include "db/db.h"
#include "support/migration_support.h"
#include "support/temp_dir.h"

namespace tarnix::db {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class DbFileModes : public ::testing::Test {
 protected:
  void TearDown() override { ::umask(saved_umask_); }

  fs::path db() const { return temp_.path() / kDatabaseFileName; }
  // Every file of the database that exists, with its mode.
  std::map<std::string, unsigned> modes() const {
    std::map<std::string, unsigned> out;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const fs::path file = db().string() + suffix;
      if (fs::exists(file)) out[file.filename()] = mode_of(file);
    }
    for (const auto& entry : fs::directory_iterator(temp_.path() / kBackupDirName))
      out["db-backups/" + entry.path().filename().string()] = mode_of(entry.path());
    out["db-backups"] = mode_of(temp_.path() / kBackupDirName);
    return out;
  }

  testing::TempDir temp_;
  mode_t saved_umask_ = ::umask(022);
};

TEST_F(DbFileModes, DatabaseItsWalAndItsBackupsArePrivate) {
  {
    auto first = init_database(db());
    ASSERT_TRUE(first) << first.error().display();
  }
  // Opened again with tables in it: a backup is taken. The -wal and -shm
  // files exist while the connection is open.
  auto conn = init_database(db());
  ASSERT_TRUE(conn) << conn.error().display();
  ASSERT_TRUE(
      conn->exec("CREATE TABLE IF NOT EXISTS scratch (x); INSERT INTO scratch VALUES (1);"));
  const auto found = modes();
  EXPECT_EQ(found.size(), 5u);  // tarnix.db, -wal, -shm, one backup, db-backups
  for (const auto& [name, mode] : found)
    EXPECT_EQ(mode, name == "db-backups" ? 0700u : 0600u) << name;
}

TEST_F(DbFileModes, AnOlderVersionsOpenFilesAreMadePrivate) {
  {
    auto first = init_database(db());
    ASSERT_TRUE(first) << first.error().display();
  }
  auto second = init_database(db());
  ASSERT_TRUE(second) << second.error().display();
  ASSERT_TRUE(
      second->exec("CREATE TABLE IF NOT EXISTS scratch (x); INSERT INTO scratch VALUES (1);"));
  // Left open by an older version, with the -wal holding changes.
  for (const auto& [name, mode] : modes())
    fs::permissions(temp_.path() / name, fs::perms(mode == 0700 ? 0755 : 0644));

  auto conn = init_database(db());
  ASSERT_TRUE(conn) << conn.error().display();
  for (const auto& [name, mode] : modes())
    EXPECT_EQ(mode, name == "db-backups" ? 0700u : 0600u) << name;
}

}  // namespace
}  // namespace tarnix::db

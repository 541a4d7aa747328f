// A damaged library database met through real ipc-call processes: every
// command that needs the library answers databaseDamaged, the state names
// the newest sound backup, and the restore puts it in place, keeps the
// damaged file beside it under a dated name and leaves the skill folders as
// they were; a scan afterwards lists the library again. Without a sound
// backup the restore refuses and changes nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/damage.h"
#include "db/db.h"
#include "db/sqlite.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing::damaged_database {
namespace {

namespace fs = std::filesystem;
using PlainJson = nlohmann::json;

// Builds a home with one ingested skill and one backup, breaks the database file in a chosen way,
// and runs ipc-call as separate processes to see what they answer and leave on disk. World sets up
// the state through Home, which turns each call into an Answer: exit status and both output
// streams, with the JSON taken from standard output on success and from standard error on failure.
// The tests settle the database before damaging it, then record bytes and directory snapshots, and
// compare them after the restore.
struct Answer {
  int status = -1;
  std::string out;
  std::string err;
  PlainJson json() const { return PlainJson::parse(status == 0 ? out : err); }
};

// A home in which ipc-call runs, one call or several at once.
class Home {
 public:
  // A temporary path may run through a symbolic link; once resolved, paths built here can be
  // compared as text with those the commands report. The bin directory stays empty and is the
  // whole PATH of the calls.
  Home() : root_(fs::canonical(tmp_.path())) { fs::create_directories(root_ / "bin"); }

  fs::path home() const { return root_ / "home"; }
  fs::path data_dir() const { return root_ / "data" / "com.tarnix.desktop"; }
  fs::path db_file() const { return data_dir() / db::kDatabaseFileName; }
  fs::path backups() const { return data_dir() / db::kBackupDirName; }

  Answer call(const std::string& command, const PlainJson& args = PlainJson::object()) {
    return call_together({{command, args}})[0];
  }

  // Starts each call as a background subshell of one shell script, so several run at the same
  // time, each writing its output and exit status to files of its own. Answers come back in the
  // order of the calls, whichever finishes first.
  std::vector<Answer> call_together(const std::vector<std::pair<std::string, PlainJson>>& calls) {
    std::string script;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string n = std::to_string(++serial_);
      // env -i clears the environment, so the process is given these directories and not the ones
      // of the user running the tests.
      script += "(env -i PATH=" + quote((root_ / "bin").string()) +
                " HOME=" + quote(home().string()) +
                " XDG_DATA_HOME=" + quote((root_ / "data").string()) +
                " XDG_CACHE_HOME=" + quote((root_ / "cache").string()) + " " +
                quote(test_build_dir() + "/ipc-call") + " " + calls[i].first + " " +
                quote(calls[i].second.dump()) + " >" + quote(out(n, "out")) + " 2>" +
                quote(out(n, "err")) + "; echo $? >" + quote(out(n, "status")) + ") & ";
    }
    // A wait without operands returns 0 whatever the calls returned, so the check below covers the
    // script alone; the calls' own results are in the status files.
    script += "wait";
    const int ran = std::system(("sh -c " + quote(script)).c_str());
    EXPECT_TRUE(WIFEXITED(ran) && WEXITSTATUS(ran) == 0);
    std::vector<Answer> answers;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Recovers the numbers given out above: with serial_ at 5 after two calls, they are 4 and 5.
      const std::string n = std::to_string(serial_ - calls.size() + 1 + i);
      answers.push_back({std::atoi(read_text(out(n, "status")).c_str()), read_text(out(n, "out")),
                         read_text(out(n, "err"))});
    }
    return answers;
  }

 private:
  std::string out(const std::string& n, const std::string& what) const {
    return (root_ / ("call-" + n + "." + what)).string();
  }

  TempDir tmp_;
  fs::path root_;
  std::size_t serial_ = 0;
};

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The database's WAL copied into the file and removed, as after the last
// connection closes normally.
void settle(const fs::path& db_file) {
  // Tests do this before damaging the file: pages still in a WAL could otherwise stand in for the
  // damaged ones, and copy_file in plant_foreign_wal throws when the -wal file exists already.
  auto conn = db::Connection::open(db_file.native(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE);"));
}

// SQLite stores the page size big-endian at offset 16 of the header: 0x10 0x00 is 4096. 65536 does
// not fit in two bytes and is stored as 1. The input needs at least 18 bytes.
int page_size(const std::string& bytes) {
  const int raw =
      (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
  return raw == 1 ? 65536 : raw;
}

// A WAL of another database holding a changed schema page: read over this
// database's pages it makes them a structure that does not fit together.
void plant_foreign_wal(const fs::path& db_file, const fs::path& scratch) {
  const fs::path other = scratch / "other.db";
  {
    auto conn = db::Connection::open(other.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn);
    // The page size must equal the target's, or the WAL's frames would not line up with its pages;
    // it takes effect because it is set before the first table is created.
    ASSERT_TRUE(conn->exec(
        "PRAGMA page_size=" + std::to_string(page_size(bytes_of(db_file))) +
        "; CREATE TABLE t(x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
        "WHERE i < 400) INSERT INTO t SELECT printf('%0200d', i) FROM n;"
        "PRAGMA journal_mode=WAL;"));
    // Closing the last connection would normally copy the WAL into other.db and delete it; with
    // this set, the file outlives the block.
    ASSERT_EQ(sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
              SQLITE_OK);
    // Runs in WAL mode, so the new schema and the changed row go to the WAL. Its checksums cover
    // its own header and frames and nothing of the main file, so SQLite accepts it beside another
    // database.
    ASSERT_TRUE(
        conn->exec("CREATE INDEX t_x ON t(x); UPDATE t SET x = 'changed' WHERE rowid = 7;"));
  }
  ASSERT_TRUE(fs::exists(other.native() + "-wal"));
  fs::copy_file(other.native() + "-wal", db_file.native() + "-wal");
}

enum class Damage { Truncated, ZeroedPages, HeaderOverwritten, ForeignWal };

void damage(Damage kind, const fs::path& db_file, const fs::path& scratch) {
  std::string bytes = bytes_of(db_file);
  const int page = page_size(bytes);
  // Six pages leave at least four between the first and the last for ZeroedPages to wipe.
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(page) * 6) << "too small a database to damage";
  switch (kind) {
    case Damage::Truncated:
      // The extra 100 bytes make the cut fall inside a page: 40960 bytes in pages of 4096 become
      // 20580, five pages and 100 bytes.
      put_bytes(db_file, bytes.substr(0, bytes.size() / 2 + 100));
      break;
    case Damage::ZeroedPages:
      // Page one and the last page stay, so header and file size still look right and the damage
      // shows up on reading the pages between.
      for (std::size_t at = static_cast<std::size_t>(page);
           at < bytes.size() - static_cast<std::size_t>(page); ++at) {
        bytes[at] = '\0';
      }
      put_bytes(db_file, bytes);
      break;
    case Damage::HeaderOverwritten:
      // The first 100 bytes are the SQLite header, including the text that marks the file as a
      // database; the rest of page one is untouched.
      for (int i = 0; i < 100; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(0xA5 ^ i);
      put_bytes(db_file, bytes);
      break;
    case Damage::ForeignWal:
      plant_foreign_wal(db_file, scratch);
      break;
  }
}

// A home whose library holds one skill, with one backup of it.
struct World {
  Home home;
  std::string skill_id;

  World() {
    const fs::path skill = home.home() / ".claude" / "skills" / "alpha";
    write_text(skill / "SKILL.md", "---\nname: alpha\ndescription: kept\n---\n# alpha\n");
    for (int i = 0; i < 40; ++i) {
      write_text(skill / "ref" / ("note-" + std::to_string(i) + ".md"),
                 std::string(900, 'a' + i % 26));
    }
    Answer ingested = home.call("ingest_skill_into_library",
                                {{"paths", {skill.string()}}, {"workspaceId", "w1"}});
    EXPECT_EQ(ingested.status, 0) << ingested.err;
    // After a failure json() would parse the error instead. ASSERT cannot be used in a
    // constructor, so a failure is noted and construction goes on.
    if (ingested.status == 0) skill_id = ingested.json()["librarySkillId"];
    // The next opening backs the library up.
    Answer listed = home.call("list_library_skills", {{"refreshStatus", false}});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(db::damage::newest_sound_backup(home.backups()).has_value());
  }

  bool lists_skill() {
    Answer listed = home.call("list_library_skills", {{"refreshStatus", false}});
    return listed.status == 0 && listed.out.find(skill_id) != std::string::npos;
  }

  std::vector<fs::path> kept_files() const {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(home.data_dir())) {
      if (entry.path().filename().string().starts_with(db::damage::kKeptPrefix)) {
        kept.push_back(entry.path());
      }
    }
    return kept;
  }
};

struct Case {
  const char* name;
  Damage damage;
};

class DamagedDatabase : public ::testing::TestWithParam<Case> {};

TEST_P(DamagedDatabase, IsCodedAndTheNewestSoundBackupIsRestored) {
  World world;
  Home& home = world.home;
  settle(home.db_file());
  TempDir scratch;
  damage(GetParam().damage, home.db_file(), scratch.path());
  // The data directory lies outside home(), so this snapshot covers the skill folders and is not
  // disturbed by the restore.
  const std::string skills_before = tree_snapshot(home.home());
  // Taken before the first command, since opening a database can change its files.
  const std::string damaged_bytes = bytes_of(home.db_file());
  const std::string damaged_wal = fs::exists(home.db_file().native() + "-wal")
                                      ? bytes_of(home.db_file().native() + "-wal")
                                      : std::string();

  Answer listed = home.call("list_library_skills", {{"refreshStatus", false}});
  ASSERT_EQ(listed.status, 1) << listed.out;
  EXPECT_EQ(listed.json()["code"], "databaseDamaged") << listed.err;

  Answer state = home.call("library_database_state");
  ASSERT_EQ(state.status, 0) << state.err;
  EXPECT_EQ(state.json()["damaged"], true);
  const std::string newest = db::damage::newest_sound_backup(home.backups())->string();
  EXPECT_EQ(state.json()["backup"], newest);

  // Two restores at once (the app and ipc-call, say): one restores, the
  // other finds the database sound and changes nothing.
  auto answers = home.call_together({{"restore_library_database", PlainJson::object()},
                                     {"restore_library_database", PlainJson::object()}});
  int restored = 0;
  for (const auto& answer : answers) {
    // The restore that finds nothing to do also exits with 0; the restored flag tells the two
    // apart.
    ASSERT_EQ(answer.status, 0) << answer.err;
    if (answer.json()["restored"] == true) {
      ++restored;
      EXPECT_EQ(answer.json()["backup"], newest);
    }
  }
  EXPECT_EQ(restored, 1);

  // The damaged file is kept whole under a dated name, its WAL beside it.
  const auto kept = world.kept_files();
  ASSERT_FALSE(kept.empty());
  fs::path kept_db;
  for (const auto& path : kept) {
    // A kept WAL has .db-wal as its whole extension, so it does not match.
    if (path.extension() == ".db") kept_db = path;
  }
  ASSERT_FALSE(kept_db.empty());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files.
  EXPECT_TRUE(bytes_of(kept_db) == damaged_bytes) << "the kept file differs";
  if (!damaged_wal.empty()) {
    EXPECT_TRUE(bytes_of(kept_db.native() + "-wal") == damaged_wal) << "the kept WAL differs";
  }
  EXPECT_TRUE(db::damage::passes_integrity_check(home.db_file()));
  EXPECT_TRUE(fs::exists(newest));

  EXPECT_EQ(tree_snapshot(home.home()), skills_before);
  Answer scanned = home.call("scan_agents");
  EXPECT_EQ(scanned.status, 0) << scanned.err;
  EXPECT_TRUE(world.lists_skill());
  Answer after = home.call("library_database_state");
  EXPECT_EQ(after.json()["damaged"], false) << after.out;
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedDatabase,
                         ::testing::Values(Case{"Truncated", Damage::Truncated},
                                           Case{"ZeroedPages", Damage::ZeroedPages},
                                           Case{"HeaderOverwritten", Damage::HeaderOverwritten},
                                           Case{"ForeignWal", Damage::ForeignWal}),
                         [](const auto& info) { return std::string(info.param.name); });

// No backup at all, or every backup damaged: the restore refuses with
// databaseBackupMissing and nothing in the data directory changes.
TEST(DamagedDatabaseWithoutBackup, RefusesAndChangesNothing) {
  for (const bool backups_damaged : {false, true}) {
    SCOPED_TRACE(backups_damaged ? "every backup damaged" : "no backup");
    World world;
    Home& home = world.home;
    settle(home.db_file());
    if (backups_damaged) {
      // The existing backup is duplicated under another valid name, so more than one has to be
      // rejected.
      fs::copy_file(*db::damage::newest_sound_backup(home.backups()),
                    home.backups() / "tarnix-pre-migration-1.db");
      for (const auto& entry : fs::directory_iterator(home.backups())) {
        std::string bytes = bytes_of(entry.path());
        put_bytes(entry.path(), bytes.substr(0, bytes.size() / 3));
      }
    } else {
      fs::remove_all(home.backups());
    }
    TempDir scratch;
    damage(Damage::HeaderOverwritten, home.db_file(), scratch.path());
    const std::string db_before = bytes_of(home.db_file());
    // The word none stands for a missing directory, so a restore that creates the directory is
    // noticed as well.
    const std::string backups_before =
        fs::exists(home.backups()) ? tree_snapshot(home.backups()) : std::string("none");

    Answer state = home.call("library_database_state");
    ASSERT_EQ(state.status, 0) << state.err;
    EXPECT_EQ(state.json()["damaged"], true);
    EXPECT_TRUE(state.json()["backup"].is_null());

    Answer restore = home.call("restore_library_database");
    ASSERT_EQ(restore.status, 1) << restore.out;
    EXPECT_EQ(restore.json()["code"], "databaseBackupMissing");
    // The path is reported even when the directory does not exist.
    EXPECT_EQ(restore.json()["details"]["path"], home.backups().string());
    EXPECT_TRUE(world.kept_files().empty());
    EXPECT_TRUE(bytes_of(home.db_file()) == db_before) << "the database changed";
    EXPECT_EQ(fs::exists(home.backups()) ? tree_snapshot(home.backups()) : std::string("none"),
              backups_before);
  }
}

}  // namespace
}  // namespace tarnix::testing::damaged_database

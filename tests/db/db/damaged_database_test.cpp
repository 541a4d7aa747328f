// A damaged library database met through real ipc-call processes: every
// command that needs the library answers databaseDamaged, the state names
// the newest sound backup, and the restore puts it in place, keeps the
// damaged file beside it under a dated name and leaves the skill folders as
// they were; a scan afterwards lists the library again. Without a sound
// backup the restore refuses and changes nothing.
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/damage.h"
#include "db/db.h"
#include "db/session.h"
#include "db/sqlite.h"
#include "support/killing_fs.h"
#include "support/read_only_dir.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing::damaged_database {
namespace {

namespace fs = std::filesystem;
using PlainJson = nlohmann::json;

struct Answer {
  int status = -1;
  std::string out;
  std::string err;
  PlainJson json() const { return PlainJson::parse(status == 0 ? out : err); }
};

// A home in which ipc-call runs, one call or several at once.
class Home {
 public:
  Home() : root_(fs::canonical(tmp_.path())) { fs::create_directories(root_ / "bin"); }

  fs::path home() const { return root_ / "home"; }
  fs::path data_dir() const { return root_ / "data" / "com.tarnix.desktop"; }
  fs::path db_file() const { return data_dir() / db::kDatabaseFileName; }
  fs::path backups() const { return data_dir() / db::kBackupDirName; }

  Answer call(const std::string& command, const PlainJson& args = PlainJson::object()) {
    return call_together({{command, args}})[0];
  }

  std::vector<Answer> call_together(const std::vector<std::pair<std::string, PlainJson>>& calls) {
    std::string script;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string n = std::to_string(++serial_);
      script += "(env -i PATH=" + quote((root_ / "bin").string()) +
                " HOME=" + quote(home().string()) +
                " XDG_DATA_HOME=" + quote((root_ / "data").string()) +
                " XDG_CACHE_HOME=" + quote((root_ / "cache").string()) + " " +
                quote(test_build_dir() + "/ipc-call") + " " + calls[i].first + " " +
                quote(calls[i].second.dump()) + " >" + quote(out(n, "out")) + " 2>" +
                quote(out(n, "err")) + "; echo $? >" + quote(out(n, "status")) + ") & ";
    }
    script += "wait";
    const int ran = std::system(("sh -c " + quote(script)).c_str());
    EXPECT_TRUE(WIFEXITED(ran) && WEXITSTATUS(ran) == 0);
    std::vector<Answer> answers;
    for (std::size_t i = 0; i < calls.size(); ++i) {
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
  auto conn = db::Connection::open(db_file.native(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE);"));
}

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
    ASSERT_TRUE(conn->exec(
        "PRAGMA page_size=" + std::to_string(page_size(bytes_of(db_file))) +
        "; CREATE TABLE t(x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
        "WHERE i < 400) INSERT INTO t SELECT printf('%0200d', i) FROM n;"
        "PRAGMA journal_mode=WAL;"));
    ASSERT_EQ(sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(
        conn->exec("CREATE INDEX t_x ON t(x); UPDATE t SET x = 'changed' WHERE rowid = 7;"));
  }
  ASSERT_TRUE(fs::exists(other.native() + "-wal"));
  fs::copy_file(other.native() + "-wal", db_file.native() + "-wal");
}

// The state a process killed while it ran leaves: the file marked open and
// without the library's records, which only its WAL holds (as every record
// did before the file took the WAL at each close).
void leave_records_in_wal_only(const fs::path& db_file) {
  auto conn = db::Connection::open(db_file.native(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  ASSERT_EQ(sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(
      conn->exec("PRAGMA wal_autocheckpoint=0; PRAGMA foreign_keys=OFF;"
                 "CREATE TEMP TABLE s AS SELECT * FROM library_skills;"
                 "CREATE TEMP TABLE d AS SELECT * FROM skill_deployments;"
                 "DELETE FROM skill_deployments; DELETE FROM library_skills; PRAGMA user_version=1;"
                 "PRAGMA wal_checkpoint(TRUNCATE);"
                 "INSERT INTO library_skills SELECT * FROM s; INSERT INTO skill_deployments SELECT "
                 "* FROM d;"));
}

// The zeroed root page of `table`.
void zero_root_page(const fs::path& db_file, const std::string& table) {
  std::int64_t root = 0;
  {
    auto conn = db::Connection::open(db_file.native(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn);
    auto stmt = conn->prepare("SELECT rootpage FROM sqlite_master WHERE name = ?1");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, table));
    auto row = stmt->step();
    ASSERT_TRUE(row && *row);
    root = *stmt->int64(0);
  }
  std::string bytes = bytes_of(db_file);
  const auto page = static_cast<std::size_t>(page_size(bytes));
  ASSERT_GT(root, 1);
  for (std::size_t at = 0; at < page; ++at)
    bytes[(static_cast<std::size_t>(root) - 1) * page + at] = 0;
  put_bytes(db_file, bytes);
}

enum class Damage {
  Truncated,
  ZeroedPages,
  ZeroedDeploymentsRoot,
  ZeroedSkillsRoot,
  HeaderOverwritten,
  ForeignWal,
  WalLost,
  WalCut,
  ForeignWalWhileOpen,
};

void damage(Damage kind, const fs::path& db_file, const fs::path& scratch) {
  std::string bytes = bytes_of(db_file);
  const int page = page_size(bytes);
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(page) * 6) << "too small a database to damage";
  const fs::path wal = db_file.native() + "-wal";
  switch (kind) {
    case Damage::ZeroedDeploymentsRoot:
      zero_root_page(db_file, "skill_deployments");
      break;
    case Damage::ZeroedSkillsRoot:
      zero_root_page(db_file, "library_skills");
      break;
    case Damage::WalLost:
      leave_records_in_wal_only(db_file);
      fs::remove(wal);
      fs::remove(db_file.native() + "-shm");
      break;
    case Damage::WalCut: {
      leave_records_in_wal_only(db_file);
      const std::string whole = bytes_of(wal);
      const std::size_t frame = 24 + static_cast<std::size_t>(page);
      ASSERT_GE(whole.size(), 32 + 2 * frame);
      put_bytes(wal, whole.substr(0, whole.size() - frame / 2));
      fs::remove(db_file.native() + "-shm");
      break;
    }
    case Damage::ForeignWalWhileOpen:
      leave_records_in_wal_only(db_file);
      fs::remove(wal);
      fs::remove(db_file.native() + "-shm");
      plant_foreign_wal(db_file, scratch);
      break;
    case Damage::Truncated:
      put_bytes(db_file, bytes.substr(0, bytes.size() / 2 + 100));
      break;
    case Damage::ZeroedPages:
      for (std::size_t at = static_cast<std::size_t>(page);
           at < bytes.size() - static_cast<std::size_t>(page); ++at) {
        bytes[at] = '\0';
      }
      put_bytes(db_file, bytes);
      break;
    case Damage::HeaderOverwritten:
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
  const std::string skills_before = tree_snapshot(home.home());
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
    if (path.extension() == ".db") kept_db = path;
  }
  ASSERT_FALSE(kept_db.empty());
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

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedDatabase,
    ::testing::Values(Case{"Truncated", Damage::Truncated},
                      Case{"ZeroedPages", Damage::ZeroedPages},
                      Case{"ZeroedDeploymentsRoot", Damage::ZeroedDeploymentsRoot},
                      Case{"ZeroedSkillsRoot", Damage::ZeroedSkillsRoot},
                      Case{"WalLost", Damage::WalLost}, Case{"WalCut", Damage::WalCut},
                      Case{"ForeignWalWhileOpen", Damage::ForeignWalWhileOpen},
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
    const std::string backups_before =
        fs::exists(home.backups()) ? tree_snapshot(home.backups()) : std::string("none");

    Answer state = home.call("library_database_state");
    ASSERT_EQ(state.status, 0) << state.err;
    EXPECT_EQ(state.json()["damaged"], true);
    EXPECT_TRUE(state.json()["backup"].is_null());

    Answer restore = home.call("restore_library_database");
    ASSERT_EQ(restore.status, 1) << restore.out;
    EXPECT_EQ(restore.json()["code"], "databaseBackupMissing");
    EXPECT_EQ(restore.json()["details"]["path"], home.backups().string());
    EXPECT_TRUE(world.kept_files().empty());
    EXPECT_TRUE(bytes_of(home.db_file()) == db_before) << "the database changed";
    EXPECT_EQ(fs::exists(home.backups()) ? tree_snapshot(home.backups()) : std::string("none"),
              backups_before);
  }
}

// After every clean exit the database file alone holds the library: its WAL
// is empty, and the file read without it lists every record.
TEST(DatabaseFile, HoldsTheLibraryAfterEveryCleanExit) {
  World world;
  Home& home = world.home;
  const fs::path wal = home.db_file().native() + "-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
  auto conn = db::Connection::open("file:" + home.db_file().string() + "?immutable=1",
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
  ASSERT_TRUE(conn);
  auto stmt = conn->prepare("SELECT id FROM library_skills");
  ASSERT_TRUE(stmt);
  auto row = stmt->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(*stmt->text(0), world.skill_id);
  EXPECT_EQ(db::session::read_mark(home.db_file()), db::session::Mark::Closed);
}

// Every file of the data directory but the logs, with its bytes.
std::string data_files(const fs::path& data_dir) {
  std::string out;
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(data_dir)) {
    if (entry.is_regular_file()) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  for (const auto& path : found) {
    const std::string name = path.filename().string();
    // The shared-memory index and the sessions file are SQLite's and the
    // opener's bookkeeping, no part of the library.
    if (name.ends_with("-shm") || name == db::session::kSessionsFileName) continue;
    out += name + "=" + std::to_string(std::hash<std::string>{}(bytes_of(path))) + "\n";
  }
  return out;
}

// A restore that cannot move the damaged file (mounted read-only on its
// own, or the whole directory read-only) answers a coded error and leaves
// every file as it was; once the file can move, the restore succeeds.
TEST(DamagedDatabaseRestore, ThatCannotFinishChangesNoFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  for (const bool whole_dir : {false, true}) {
    SCOPED_TRACE(whole_dir ? "read-only directory" : "read-only file");
    World world;
    Home& home = world.home;
    settle(home.db_file());
    TempDir scratch;
    damage(Damage::ForeignWal, home.db_file(), scratch.path());
    // The sessions file exists before the directory turns read-only.
    Answer state = home.call("library_database_state");
    ASSERT_EQ(state.json()["damaged"], true) << state.out;
    const std::string before = data_files(home.data_dir());
    {
      std::optional<ReadOnlyDirs> read_only_dir;
      bool mounted = false;
      if (whole_dir) {
        read_only_dir.emplace(std::vector<fs::path>{home.data_dir()});
        if (!read_only_dir->ok()) GTEST_SKIP() << "cannot mount here";
      } else {
        const char* file = home.db_file().c_str();
        mounted = ::mount(file, file, nullptr, MS_BIND, nullptr) == 0 &&
                  ::mount(nullptr, file, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        if (!mounted) GTEST_SKIP() << "cannot mount here";
      }
      Answer restore = home.call("restore_library_database");
      if (mounted) ::umount2(home.db_file().c_str(), MNT_DETACH);
      ASSERT_EQ(restore.status, 1) << restore.out;
      EXPECT_EQ(restore.json()["code"], "databaseRestoreFailed") << restore.err;
    }
    EXPECT_EQ(data_files(home.data_dir()), before);
    EXPECT_TRUE(world.kept_files().empty());

    Answer restore = home.call("restore_library_database");
    ASSERT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(restore.json()["restored"], true);
    Answer scanned = home.call("scan_agents");
    EXPECT_EQ(scanned.status, 0) << scanned.err;
    EXPECT_TRUE(world.lists_skill());
  }
}

// A stop at every file change of a restore, and of a new database's start,
// is put right by the next start: the damaged files are all back as they
// were (undone), or the backup is in place with the damaged files kept
// whole under their dated name, or (a new database) the damaged files are
// kept and the next opening makes a new database.
TEST(DamagedDatabaseRestore, StoppedAtEveryChangeIsWholeOrUndone) {
  for (const bool restore : {true, false}) {
    SCOPED_TRACE(restore ? "restore" : "new database");
    World world;
    Home& home = world.home;
    settle(home.db_file());
    TempDir scratch;
    damage(Damage::ForeignWal, home.db_file(), scratch.path());
    const std::string before = data_files(home.data_dir());
    const std::string damaged_db = bytes_of(home.db_file());
    const std::string damaged_wal = bytes_of(home.db_file().native() + "-wal");
    const fs::path backup = *db::damage::newest_sound_backup(home.backups());
    const std::string backup_bytes = bytes_of(backup);
    bool finished = false;
    for (std::size_t n = 1; !finished && n < 40; ++n) {
      SCOPED_TRACE("stopped at change " + std::to_string(n));
      KillingFs killing(n);
      try {
        if (restore) {
          ASSERT_TRUE(db::damage::restore_newest_backup(home.db_file(),
                                                        std::chrono::system_clock::now(), killing));
        } else {
          ASSERT_TRUE(
              db::damage::set_aside(home.db_file(), std::chrono::system_clock::now(), killing));
        }
        finished = true;
      } catch (const Killed&) {
      }
      // The next start settles what the stop left.
      Answer state = home.call("library_database_state");
      ASSERT_EQ(state.status, 0) << state.err;
      EXPECT_FALSE(fs::exists(home.db_file().native() + ".restoring"));
      EXPECT_FALSE(fs::exists(home.db_file().native() + ".restore-plan"));
      const auto kept = world.kept_files();
      if (kept.empty()) {
        // Undone: every file as it was, the database still damaged.
        EXPECT_EQ(data_files(home.data_dir()), before);
        EXPECT_EQ(state.json()["damaged"], true);
        continue;
      }
      fs::path kept_db;
      for (const auto& path : kept) {
        if (path.extension() == ".db") kept_db = path;
      }
      ASSERT_FALSE(kept_db.empty());
      EXPECT_TRUE(bytes_of(kept_db) == damaged_db);
      EXPECT_TRUE(bytes_of(kept_db.native() + "-wal") == damaged_wal);
      EXPECT_EQ(state.json()["damaged"], false) << state.out;
      if (restore) {
        EXPECT_TRUE(db::damage::passes_integrity_check(home.db_file()));
        Answer scanned = home.call("scan_agents");
        EXPECT_EQ(scanned.status, 0) << scanned.err;
        EXPECT_TRUE(world.lists_skill());
      }
      finished = true;
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(bytes_of(backup) == backup_bytes);
  }
}

// With no sound backup the way forward is a new library database, filled
// again from the disk: the damaged file is kept under its dated name, the
// scan brings back the library's skill and its link in the tool's folder,
// and no file outside the data directory changes (a copy in a project
// stays as it was).
TEST(DamagedDatabaseWithoutBackup, StartsANewDatabaseRebuiltFromTheDisk) {
  World world;
  Home& home = world.home;
  const fs::path project = home.home() / "work" / "site";
  fs::create_directories(project);
  Answer copied =
      home.call("add_library_skill_deployment", {{"librarySkillId", world.skill_id},
                                                 {"targetInstanceIds", PlainJson::array()},
                                                 {"targetProjectRoots", {project.string()}},
                                                 {"replaceConflicts", false},
                                                 {"ownerUserId", nullptr}});
  ASSERT_EQ(copied.status, 0) << copied.err;
  settle(home.db_file());
  fs::remove_all(home.backups());
  TempDir scratch;
  damage(Damage::HeaderOverwritten, home.db_file(), scratch.path());
  const std::string damaged = bytes_of(home.db_file());
  const std::string disk_before = tree_snapshot(home.home());

  Answer state = home.call("library_database_state");
  ASSERT_EQ(state.json()["damaged"], true);
  EXPECT_TRUE(state.json()["backup"].is_null());
  Answer started = home.call("start_new_library_database");
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_EQ(started.json()["started"], true);
  const fs::path kept = started.json()["kept"].get<std::string>();
  EXPECT_TRUE(bytes_of(kept) == damaged);

  const PlainJson sources = {{{"kind", "project"}, {"path", project.string()}}};
  Answer scanned = home.call("scan_agents", {{"sources", sources}});
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  Answer listed = home.call("list_library_skills", {{"refreshStatus", true}});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const PlainJson views = listed.json();
  ASSERT_EQ(views.size(), 1u) << listed.out;
  std::vector<std::string> targets;
  for (const auto& deployment : views[0]["deployments"]) {
    targets.push_back(deployment["targetPath"].get<std::string>());
  }
  ASSERT_EQ(targets.size(), 1u) << listed.out;
  EXPECT_TRUE(targets[0].starts_with((home.home() / ".claude" / "skills").string())) << listed.out;
  EXPECT_EQ(tree_snapshot(home.home()), disk_before);
  EXPECT_EQ(home.call("library_database_state").json()["damaged"], false);
}

// A refusal met reading a skill's file carries its code.
TEST(SkillFileRefusals, AreCoded) {
  Home home;
  const fs::path skill = home.home() / "skill";
  write_text(skill / "SKILL.md", "---\nname: s\n---\n");
  fs::create_directories(skill / "dir");
  struct Refusal {
    std::string relative;
    std::string code;
  };
  for (const Refusal& refusal : std::vector<Refusal>{{"../outside.txt", "skillFilePathUnsafe"},
                                                     {"missing.md", "skillFileNotFound"},
                                                     {"dir", "skillFileOutsideRoot"}}) {
    Answer read = home.call("read_skill_file",
                            {{"rootPath", skill.string()}, {"relativePath", refusal.relative}});
    ASSERT_EQ(read.status, 1) << refusal.relative;
    EXPECT_EQ(read.json()["code"], refusal.code) << read.err;
  }
}
}  // namespace
}  // namespace tarnix::testing::damaged_database

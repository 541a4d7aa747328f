// prepare_skill_upload and the snapshot expiry against a real database file
// and real directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/sync.h"
#include "content/manifest.h"
#include "db/local_management.h"
#include "library/cloud/snapshots.h"
#include "support/env_guard.h"
#include "support/read_only_dir.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

namespace tarnix::commands::sync {
namespace {

using ::tarnix::library::cloud::cleanup_old_snapshots;
using ::tarnix::library::cloud::ensure_expiry_disposable;

namespace fs = std::filesystem;

// Creates missing parent directories and replaces old content. The stream is a temporary, so the
// file is closed before the next statement reads it.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Returns an empty string when the file cannot be opened, so a missing file shows up as a
// difference in the comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Calls prepare_skill_upload directly on a database state, without a dispatcher. The two skills
// differ in content, so they get separate version rows.
class PrepareSkillUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::init_database(tmp / db::kDatabaseFileName);
    ASSERT_TRUE(conn) << conn.error().display();
    state = std::make_shared<db::DbState>(std::move(*conn));
    write_file(tmp / "one/SKILL.md", "---\nname: one\n---\n");
    write_file(tmp / "two/SKILL.md", "---\nname: two\n---\n");
  }

  // Counts the versions of all skills together and takes the lock itself, so a test must not hold
  // it while calling.
  std::int64_t version_rows() {
    auto guard = state->lock();
    auto stmt = (*guard)->prepare("SELECT COUNT(*) FROM local_skill_versions");
    EXPECT_TRUE(stmt && *stmt->step());
    return *stmt->int64(0);
  }

  tarnix::testing::TempDir tmp;
  std::shared_ptr<db::DbState> state;
};

TEST_F(PrepareSkillUpload, RecordsOneVersionPerContentInPathOrder) {
  // "two" comes before "one", so sorted output would be noticed, and the trailing slash on "one/"
  // must be gone from the recorded root path.
  auto prepared = prepare_skill_upload(*state, {(tmp / "two").string(), (tmp / "one/").string()});
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_EQ(prepared->size(), 2u);
  const auto& first = (*prepared)[0];
  // Compared with the canonical path, because the temporary directory may itself be reached
  // through a link.
  EXPECT_EQ(first.manifest.root_path, fs::canonical(tmp / "two").string());
  EXPECT_EQ(first.local_version.skill_path, first.manifest.root_path);
  EXPECT_EQ(first.local_version.content_hash, first.manifest.content_hash);
  EXPECT_EQ(first.local_version.version_no, "1.0.0");
  EXPECT_EQ(first.local_version.manifest, first.manifest);
  EXPECT_EQ((*prepared)[1].manifest.root_path, fs::canonical(tmp / "one").string());

  const json::Json json = first;
  // Sorted keys would put "localVersion" first, so this holds only while the JSON keeps the order
  // in which the fields were written.
  EXPECT_EQ(json.begin().key(), "manifest");
  EXPECT_EQ(json["localVersion"]["versionNo"], "1.0.0");

  // The same content again finds its version; new content gets the next.
  auto again = prepare_skill_upload(*state, {(tmp / "two").string()});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)[0].local_version.id, first.local_version.id);
  // A second file changes the content hash of the skill, which moves its version from 1.0.0 to
  // 2.0.0.
  write_file(tmp / "two/extra.md", "more");
  auto changed = prepare_skill_upload(*state, {(tmp / "two").string()});
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ((*changed)[0].local_version.version_no, "2.0.0");
  // Two versions of "two" and one of "one"; the repeated upload of unchanged content added no row.
  EXPECT_EQ(version_rows(), 3);

  auto empty = prepare_skill_upload(*state, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(PrepareSkillUpload, TheFirstFailingPathAnswersAndEarlierVersionsStay) {
  write_file(tmp / "file.txt", "x");
  // The first path succeeds and the other two are both bad. The error is the one for the plain
  // file, so work stops there and the missing path is not reported.
  auto result = prepare_skill_upload(
      *state, {(tmp / "one").string(), (tmp / "file.txt").string(), (tmp / "missing").string()});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::SkillNotDirectory);
  // The version of "one" stays recorded: a later failure does not undo it.
  EXPECT_EQ(version_rows(), 1);
}

// Adds snapshot rows and directories to the store of StoreTest and sends the trash to a directory
// of the test's own. A snapshot's SKILL.md holds its id, so it can be recognised after it has been
// moved and renamed.
class SnapshotCleanup : public tarnix::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The trash is looked up below XDG_DATA_HOME, so this keeps expired snapshots out of the real
    // trash of whoever runs the tests.
    env_.set("XDG_DATA_HOME", data_.path().string());
  }

  tarnix::testing::TempDir data_;
  tarnix::testing::EnvGuard env_;

  // An active snapshot row of `skill` whose directory holds one file.
  fs::path add_snapshot(const std::string& id, const std::string& skill, int minutes_ago,
                        bool with_dir = true) {
    // The path is stored in the row and returned even when with_dir is false, so a test can leave
    // it missing or put a file or a link there.
    const fs::path dir = dir_.path() / "snapshots" / id;
    if (with_dir) write_file(dir / "SKILL.md", id);
    // The status is not listed and comes from the column's default. The age is taken off the
    // database's own clock, so a larger minutes_ago means an older snapshot.
    exec(
        "INSERT INTO local_download_snapshots (id, skill_path, snapshot_path, "
        "previous_cloud_skill_id, previous_version_id, previous_content_hash, "
        "installed_version_id, installed_content_hash, created_at) VALUES ('" +
        id + "', '" + skill + "', '" + dir.string() +
        "', 'c', 'v1', 'h1', 'v2', 'h2', datetime('now', '-" + std::to_string(minutes_ago) +
        " minutes'))");
    return dir;
  }

  // Joins the status with whether resolved_at is set, as in "active/0" or "expired/1"; "none"
  // means that there is no such row.
  std::string status_of(const std::string& id) {
    return query_text(
               "SELECT status || '/' || (resolved_at IS NOT NULL) FROM "
               "local_download_snapshots WHERE id = '" +
               id + "'")
        .value_or("none");
  }
};

TEST_F(SnapshotCleanup, KeepsTheNewestAndExpiresTheRest) {
  std::vector<fs::path> dirs;
  // s0 is the newest and s22 the oldest. With 20 kept, s0 to s19 stay and s20, s21 and s22 expire.
  for (int i = 0; i < 23; ++i) dirs.push_back(add_snapshot("s" + std::to_string(i), "/lib/a", i));
  add_snapshot("other", "/lib/b", 100);
  // Older than all the others of this skill, so it would be the first to go if rows that are not
  // active were counted.
  add_snapshot("old-rolled-back", "/lib/a", 200);
  exec("UPDATE local_download_snapshots SET status = 'rolled_back' WHERE id = 'old-rolled-back'");

  ASSERT_TRUE(cleanup_old_snapshots(conn_, "/lib/a", 20));
  for (int i = 0; i < 23; ++i) {
    const std::string id = "s" + std::to_string(i);
    EXPECT_EQ(status_of(id), i < 20 ? "active/0" : "expired/1") << id;
    EXPECT_EQ(fs::exists(dirs[static_cast<std::size_t>(i)]), i < 20) << id;
  }
  // The expired snapshots hold what the skill was before its updates: they
  // are in the Trash under the skill's name, each with its own content.
  std::vector<std::string> trashed;
  // All three were trashed under the name "a", the last part of /lib/a, so their content tells
  // them apart. The directory is listed in no fixed order, hence the sort.
  for (const auto& entry : fs::directory_iterator(data_.path() / "Trash" / "files")) {
    trashed.push_back(read_file(entry.path() / "SKILL.md"));
  }
  std::sort(trashed.begin(), trashed.end());
  EXPECT_EQ(trashed, (std::vector<std::string>{"s20", "s21", "s22"}));
  EXPECT_TRUE(fs::exists(data_.path() / "Trash" / "info" / "a.trashinfo"));
  EXPECT_EQ(status_of("other"), "active/0");
  EXPECT_EQ(status_of("old-rolled-back"), "rolled_back/0");

  // 20 or fewer active rows: nothing changes.
  ASSERT_TRUE(cleanup_old_snapshots(conn_, "/lib/a", 20));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM local_download_snapshots WHERE status = 'active' AND "
                      "skill_path = '/lib/a'"),
            20);
}

TEST_F(SnapshotCleanup, LeavesNonDirectoriesAloneAndRemovesLinksAsLinks) {
  add_snapshot("new", "/lib/a", 1);
  add_snapshot("missing", "/lib/a", 2, /*with_dir=*/false);
  const fs::path file = add_snapshot("file", "/lib/a", 3, /*with_dir=*/false);
  write_file(file, "a file where a snapshot should be");
  const fs::path link = add_snapshot("link", "/lib/a", 4, /*with_dir=*/false);
  write_file(dir_.path() / "elsewhere/keep.md", "keep");
  fs::create_directory_symlink(dir_.path() / "elsewhere", link);

  // Keeps one, so "new" stays and the other three expire, none of which has a real directory at
  // its path.
  ASSERT_TRUE(cleanup_old_snapshots(conn_, "/lib/a", 1));
  EXPECT_EQ(status_of("new"), "active/0");
  EXPECT_EQ(status_of("missing"), "expired/1");
  EXPECT_EQ(status_of("file"), "expired/1");
  // The row expires, but the file is left where it is, because it is not a snapshot directory.
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(status_of("link"), "expired/1");
  // The link itself is removed and not followed: the directory it pointed to keeps its file.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere/keep.md"));
}

// An update adds one snapshot and expires what lies beyond the kept number:
// when the Trash cannot take a snapshot it would expire, it is refused before
// anything moves; below the kept number it needs no trash at all.
TEST_F(SnapshotCleanup, AnExpiryTheTrashCannotTakeIsRefusedBeforeTheUpdate) {
  std::vector<fs::path> dirs;
  // Twenty rows are exactly the kept number. The check counts the snapshot the coming update will
  // add, which makes 21 and would push out s19, the oldest.
  for (int i = 0; i < 20; ++i) dirs.push_back(add_snapshot("s" + std::to_string(i), "/lib/a", i));
  const fs::path trash = data_.path() / "Trash";
  for (const bool read_only_trash : {false, true}) {
    SCOPED_TRACE(read_only_trash ? "a trash that cannot be written" : "a file where the trash is");
    fs::remove_all(trash);
    // Lives for one round, so its hold on the directories ends with the round.
    std::optional<tarnix::testing::ReadOnlyDirs> read_only;
    if (read_only_trash) {
      // Both subdirectories are made before the trash becomes read-only, since nothing could be
      // created in it afterwards.
      fs::create_directories(trash / "files");
      fs::create_directories(trash / "info");
      read_only.emplace(std::vector<fs::path>{trash});
      // A user such as root may write regardless of permission bits, which would make this round
      // meaningless. The round with a file in place of the trash has already been checked by then.
      if (!read_only->ok()) GTEST_SKIP() << "cannot make a read-only trash here";
    } else {
      write_file(trash, "not a trash");
    }

    auto refused = ensure_expiry_disposable(conn_, "/lib/a", 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), ErrorCode::TrashUnavailable) << refused.error();
    // The trash is still unusable here, but this skill has no snapshots, so one more stays within
    // 20 and no trash is needed.
    EXPECT_TRUE(ensure_expiry_disposable(conn_, "/lib/other", 20));
    // The check moves nothing itself: all twenty directories are intact and the row that would
    // expire is still active.
    for (const auto& dir : dirs) EXPECT_TRUE(fs::exists(dir / "SKILL.md")) << dir;
    EXPECT_EQ(status_of("s19"), "active/0");
  }
}

TEST_F(SnapshotCleanup, ADatabaseFailureAnswersItsText) {
  // Without the table the cleanup's queries cannot run, and the failure has to come back as an
  // error result.
  exec("DROP TABLE local_download_snapshots");
  auto result = cleanup_old_snapshots(conn_, "/lib/a", 20);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::DatabaseFailed) << result.error();
}

}  // namespace
}  // namespace tarnix::commands::sync

// A pull or a "keep_target" resolution cut short at any file change, as by a
// kill, and the application started again: the library record is still
// there and its entity directory holds either its former content (the
// record and the row unchanged) or the project's (the record and the row
// saying so); the project copy is untouched, no hidden working entry or
// snapshot stays and no journal row stays "pending". The same when the
// recovery at start-up is itself cut short and started again.
//
// The start-up is the real one (app::open_shared_state) on the same home
// and database file; it retires space entities whose directory is missing,
// so an entity left in its snapshot would lose its record.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "commands/project/project_sync.h"
#include "content/manifest.h"
#include "db/db.h"
#include "db/local_management.h"
#include "library/recovery/journal.h"
#include "records/portable_path.h"
#include "support/detection_fixture.h"
#include "support/killing_fs.h"
#include "support/sql_rows.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {
namespace project_pull_recovery_test {

namespace fs = std::filesystem;
namespace project = commands::project;

const fs::path& migrated_database() {
  static TempDir dir;
  static const fs::path path = [] {
    const fs::path p = dir.path() / db::kDatabaseFileName;
    auto conn = db::init_database(p);
    // The last close leaves the WAL: merged into the file, which is copied alone.
    if (!conn || !conn->exec("PRAGMA wal_checkpoint(TRUNCATE)")) std::abort();
    return p;
  }();
  return path;
}

std::string pulled_dir_hash(const fs::path& dir) {
  auto manifest = content::build_manifest(dir);
  EXPECT_TRUE(manifest) << manifest.error();
  return manifest ? manifest->content_hash : std::string();
}

// A home whose library holds the entity at `rel_path`, and a project whose
// copy of it was edited: "locally_modified", or "diverged" when the row
// records an older deployment.
class World {
 public:
  World(const std::string& rel_path, bool diverged)
      : home_(fs::canonical(fake_.home())), base_(fs::canonical(fake_.root())) {
    fs::create_directories(data_dir());
    fs::copy_file(migrated_database(), data_dir() / db::kDatabaseFileName);
    entity_ = home_ / ".agents" / "skills" / rel_path;
    copy_ = base_ / "proj" / ".agents" / "skills" / "alpha";
    write_text(entity_ / "SKILL.md", "---\nname: alpha\n---\nlibrary body\n");
    write_text(entity_ / "ref" / "a.md", "library notes\n");
    write_text(copy_ / "SKILL.md", "---\nname: alpha\n---\nbody edited in the project\n");
    write_text(copy_ / "ref" / "b.md", "new in the project\n");
    const std::string library_hash = pulled_dir_hash(entity_);

    auto state = open_database();
    auto conn = state->lock();
    EXPECT_TRUE(conn);
    records::LibrarySkillRecord record;
    record.id = "skill-alpha";
    record.slug = "alpha";
    record.rel_path = rel_path;
    record.title = "alpha";
    record.icon_tone = 3;
    record.content_hash = library_hash;
    record.manifest_json = "{}";
    record.created_at = record.updated_at = "2025-03-01T08:15:00+00:00";
    EXPECT_TRUE(db::local_management::insert_library_skill(**conn, record));
    records::DeploymentRecord row;
    row.id = "row-p";
    row.library_skill_id = record.id;
    row.target_path = records::portable_path_string(copy_);
    row.scope = records::DeploymentScope::Project;
    row.project_id = row.project_root = project_root();
    row.mode = records::DeploymentMode::Copy;
    row.deployed_hash = diverged ? std::string(64, 'a') : library_hash;
    row.last_checked_at = row.created_at = row.updated_at = record.created_at;
    EXPECT_TRUE(db::local_management::insert_deployment(**conn, row));

    // Outside the manifest: kept with the entity whichever content it ends
    // with.
    write_text(entity_ / ".git" / "config", "[core]\n");
    library_content_ = tree_snapshot(entity_);
    project_content_ = tree_snapshot(copy_);
    project_hash_ = pulled_dir_hash(copy_);
  }

  fs::path data_dir() const { return base_ / "data"; }
  fs::path library_root() const { return home_ / ".agents" / "skills"; }
  std::string project_root() const { return (base_ / "proj").string(); }

  std::shared_ptr<db::DbState> open_database() const {
    auto conn =
        db::Connection::open((data_dir() / db::kDatabaseFileName).string(), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(conn);
    EXPECT_TRUE(
        conn->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=OFF;"));
    return std::make_shared<db::DbState>(std::move(*conn));
  }

  // The application's start-up on this home and database.
  void start() const {
    app::Core core;
    core.data_dir = data_dir();
    ASSERT_TRUE(app::open_shared_state(core));
  }

  std::vector<std::string> rows(const std::string& sql) const {
    auto state = open_database();
    auto guard = state->lock();
    return query_rows(**guard, sql);
  }

  // Hidden working entries in the home and the project (the fixed working
  // directories themselves aside).
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const fs::path& root : {home_, base_ / "proj"}) {
      for (const auto& entry : hidden_working_entries(root)) {
        const std::string name = fs::path(entry).filename().string();
        if (name == ".tarnix-staging" || name == ".tarnix-snapshots") continue;
        out.push_back((root / entry).string());
      }
    }
    return out;
  }

  // Either nothing happened or the project's content is the entity's, with
  // the record and the row in step; nothing else stays.
  void expect_settled(const std::string& when) const {
    EXPECT_EQ(rows("SELECT status FROM library_operations WHERE status = 'pending'"),
              std::vector<std::string>{})
        << when;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << when;
    EXPECT_EQ(tree_snapshot(copy_), project_content_) << when;
    const auto record = rows("SELECT content_hash FROM library_skills WHERE id = 'skill-alpha'");
    ASSERT_EQ(record.size(), 1u) << when;
    const auto deployed = rows("SELECT deployed_hash FROM skill_deployments WHERE id = 'row-p'");
    EXPECT_TRUE(fs::exists(entity_ / ".git" / "config")) << when;
    if (record.front() == project_hash_) {
      fs::path git_aside = base_ / "git-aside";
      fs::rename(entity_ / ".git", git_aside);
      EXPECT_EQ(tree_snapshot(entity_), project_content_) << when;
      fs::rename(git_aside, entity_ / ".git");
      EXPECT_EQ(deployed, std::vector<std::string>{project_hash_}) << when;
    } else {
      EXPECT_EQ(tree_snapshot(entity_), library_content_) << when;
      EXPECT_NE(deployed, std::vector<std::string>{project_hash_}) << when;
    }
  }

 private:
  FakeHome fake_;
  fs::path home_;
  fs::path base_;
  fs::path entity_;
  fs::path copy_;
  std::string library_content_;
  std::string project_content_;
  std::string project_hash_;
};

struct Case {
  const char* name;
  std::string rel_path;
  bool keep_target;
};

const Case kCases[] = {
    {"pull of a space entity", ".spaces/w1/alpha", false},
    {"pull of a flat entity", "alpha", false},
    {"keep_target of a space entity", ".spaces/w1/alpha", true},
};

// Runs the case's command, cut at change `n`; true when the cut came.
bool take(const World& w, const Case& c, std::size_t n) {
  auto state = w.open_database();
  KillingFs fs(n);
  try {
    auto result = c.keep_target
                      ? project::resolve_project_divergence(*state, w.library_root(), "skill-alpha",
                                                            w.project_root(), "keep_target", fs)
                      : project::pull_project_deployment(*state, w.library_root(), "skill-alpha",
                                                         w.project_root(), fs);
    EXPECT_TRUE(result) << result.error();
  } catch (const Killed&) {
  }
  return fs.killed();
}

TEST(InterruptedProjectPull, StartingAgainFinishesOrUndoesItWhereverItWasCut) {
  for (const auto& c : kCases) {
    for (std::size_t n = 1;; ++n) {
      const std::string when = std::string(c.name) + ", cut at change " + std::to_string(n);
      World w(c.rel_path, c.keep_target);
      if (!take(w, c, n)) {
        w.expect_settled(std::string(c.name) + ", uncut");
        EXPECT_GT(n, 3u);
        break;
      }
      w.start();
      w.expect_settled(when);
    }
  }
}

TEST(InterruptedProjectPull, ARecoveryCutShortIsFinishedByTheNextStart) {
  const Case& c = kCases[0];
  for (std::size_t n = 1;; ++n) {
    bool cut = true;
    for (std::size_t m = 1;; ++m) {
      World w(c.rel_path, c.keep_target);
      if (!take(w, c, n)) {
        cut = false;
        break;
      }
      KillingFs fs(m);
      try {
        auto state = w.open_database();
        auto guard = state->lock();
        ASSERT_TRUE(guard);
        // Judged by what it left behind, not by its answer.
        (void)library::recovery::recover_interrupted_operations(**guard, fs);
      } catch (const Killed&) {
      }
      const bool recovery_cut = fs.killed();
      w.start();
      w.expect_settled("cut at change " + std::to_string(n) + ", recovery cut at change " +
                       std::to_string(m));
      if (!recovery_cut) break;
    }
    if (!cut) break;
  }
}

}  // namespace project_pull_recovery_test
}  // namespace
}  // namespace tarnix::testing

// A copy deployment written over with the library's content (a push, the
// "use_library" and "keep_both" resolutions of a divergence, the library
// view's refresh of a copy that is behind) cut short at any file change, as
// by a kill, and the application started again: the copy stands whole at
// its path, holding either its former content (its row unchanged) or the
// library's (its row "ok" with the library's hash), and what it held
// outside its manifest (.git, node_modules) in both cases; "keep_both"
// keeps the former content beside it exactly when the library's landed; no
// hidden working entry stays and no journal row stays "pending". The same
// when the recovery at start-up is itself cut short and started again.
//
// The start-up is the real one (app::open_shared_state) on the same home
// and database file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/startup.h"
#include "commands/project/project_sync.h"
#include "commands/view/view.h"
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
namespace copy_overwrite_recovery_test {

namespace fs = std::filesystem;
namespace project = commands::project;
using library::project::ProjectDivergenceAction;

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

std::string content_hash_of_dir(const fs::path& dir) {
  auto manifest = content::build_manifest(dir);
  EXPECT_TRUE(manifest) << manifest.error();
  return manifest ? manifest->content_hash : std::string();
}

enum class Op { Push, PushIntoMissing, UseLibrary, KeepBoth, Refresh };

struct Case {
  const char* name;
  Op op;
};

const Case kCases[] = {
    {"push", Op::Push},
    {"push into a missing copy", Op::PushIntoMissing},
    {"use_library", Op::UseLibrary},
    {"keep_both", Op::KeepBoth},
    {"the view's refresh of a copy that is behind", Op::Refresh},
};

// What the copy holds outside its manifest.
const std::vector<std::pair<std::string, std::string>> kOutside = {
    {".git/config", "[core]\n"}, {"node_modules/pkg/index.js", "module.exports = 1;\n"}};

// A home whose library holds the entity "alpha" and a project whose copy of
// it is behind (push, refresh), missing (push into a missing copy) or
// edited as well (the divergence actions).
class World {
 public:
  explicit World(Op op) : home_(fs::canonical(fake_.home())), base_(fs::canonical(fake_.root())) {
    fs::create_directories(data_dir());
    fs::copy_file(migrated_database(), data_dir() / db::kDatabaseFileName);
    entity_ = library_root() / ".spaces" / "w1" / "alpha";
    copy_ = base_ / "proj" / ".agents" / "skills" / "alpha";
    write_text(entity_ / "SKILL.md", "---\nname: alpha\n---\nlibrary body\n");
    write_text(entity_ / "ref" / "a.md", "library notes\n");
    write_text(copy_ / "SKILL.md", "---\nname: alpha\n---\nolder body\n");
    write_text(copy_ / "ref" / "a.md", "older notes\n");
    const std::string deployed = content_hash_of_dir(copy_);
    if (op == Op::UseLibrary || op == Op::KeepBoth) {
      write_text(copy_ / "SKILL.md", "---\nname: alpha\n---\nbody edited in the project\n");
      write_text(copy_ / "ref" / "b.md", "new in the project\n");
    }
    if (op == Op::PushIntoMissing) {
      fs::remove_all(copy_);
    } else {
      for (const auto& [rel, text] : kOutside) write_text(copy_ / rel, text);
    }
    library_hash_ = content_hash_of_dir(entity_);
    library_content_ = tree_snapshot(entity_);
    old_content_ = tree_snapshot(copy_);
    old_manifest_content_ = manifest_content(copy_);

    auto state = open_database();
    auto conn = state->lock();
    EXPECT_TRUE(conn);
    records::LibrarySkillRecord record;
    record.id = "skill-alpha";
    record.slug = "alpha";
    record.rel_path = ".spaces/w1/alpha";
    record.title = "alpha";
    record.icon_tone = 3;
    record.content_hash = library_hash_;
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
    row.deployed_hash = deployed;
    row.last_checked_at = row.created_at = row.updated_at = record.created_at;
    EXPECT_TRUE(db::local_management::insert_deployment(**conn, row));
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

  // Runs the case's operation, cut at change `n`; true when the cut came.
  bool run(Op op, std::size_t n) const {
    auto state = open_database();
    KillingFs fs(n);
    try {
      switch (op) {
        case Op::Push:
        case Op::PushIntoMissing: {
          auto pushed = project::push_project_deployment(*state, library_root(), "skill-alpha",
                                                         project_root(), fs);
          EXPECT_TRUE(pushed) << pushed.error();
          break;
        }
        case Op::UseLibrary:
        case Op::KeepBoth: {
          auto resolved = project::resolve_project_divergence(
              *state, library_root(), "skill-alpha", project_root(),
              op == Op::UseLibrary ? "use_library" : "keep_both", fs);
          EXPECT_TRUE(resolved) << resolved.error();
          break;
        }
        case Op::Refresh: {
          auto listed = commands::view::list_library_skills(*state, library_root(), true,
                                                            std::nullopt, std::nullopt, fs);
          EXPECT_TRUE(listed) << listed.error();
          break;
        }
      }
    } catch (const Killed&) {
    }
    return fs.killed();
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

  // The siblings "keep_both" keeps the former copy in.
  std::vector<fs::path> kept_copies() const {
    std::vector<fs::path> out;
    const std::regex name("alpha-diverged-backup-row-p-[0-9a-f]{32}");
    for (const auto& entry : fs::directory_iterator(copy_.parent_path())) {
      if (std::regex_match(entry.path().filename().string(), name)) out.push_back(entry.path());
    }
    return out;
  }

  // The copy stands whole with its former content or the library's, its
  // row saying which; nothing else stays.
  void expect_settled(Op op, const std::string& when) const {
    EXPECT_EQ(rows("SELECT operation_type FROM library_operations WHERE status = 'pending'"),
              std::vector<std::string>{})
        << when;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << when;
    EXPECT_EQ(tree_snapshot(entity_), library_content_) << when;
    const auto row = rows(
        "SELECT deployed_hash || ' ' || health_status FROM skill_deployments WHERE id = "
        "'row-p'");
    ASSERT_EQ(row.size(), 1u) << when;
    const bool landed = fs::exists(copy_) && content_hash_of_dir(copy_) == library_hash_;
    if (!landed) {
      EXPECT_EQ(tree_snapshot(copy_), old_content_) << when;
      EXPECT_NE(row.front(), library_hash_ + " ok") << when;
      EXPECT_EQ(kept_copies(), std::vector<fs::path>{}) << when;
      return;
    }
    EXPECT_EQ(row.front(), library_hash_ + " ok") << when;
    if (op != Op::PushIntoMissing) {
      for (const auto& [rel, text] : kOutside) EXPECT_EQ(read_text(copy_ / rel), text) << when;
    }
    EXPECT_EQ(manifest_content(copy_), library_content_) << when;
    const auto kept = kept_copies();
    if (op == Op::KeepBoth) {
      ASSERT_EQ(kept.size(), 1u) << when;
      EXPECT_EQ(tree_snapshot(kept.front()), old_manifest_content_) << when;
    } else {
      EXPECT_EQ(kept, std::vector<fs::path>{}) << when;
    }
  }

 private:
  // The tree of `dir` without what lies outside its manifest.
  std::string manifest_content(const fs::path& dir) const {
    const fs::path aside = base_ / "outside-aside";
    fs::create_directories(aside);
    for (const char* name : {".git", "node_modules"}) {
      if (fs::exists(dir / name)) fs::rename(dir / name, aside / name);
    }
    const std::string tree = tree_snapshot(dir);
    for (const char* name : {".git", "node_modules"}) {
      if (fs::exists(aside / name)) fs::rename(aside / name, dir / name);
    }
    fs::remove(aside);
    return tree;
  }

  FakeHome fake_;
  fs::path home_;
  fs::path base_;
  fs::path entity_;
  fs::path copy_;
  std::string library_hash_;
  std::string library_content_;
  std::string old_content_;
  std::string old_manifest_content_;
};

TEST(InterruptedCopyOverwrite, StartingAgainLeavesTheOldCopyOrTheNewOneWhole) {
  for (const auto& c : kCases) {
    for (std::size_t n = 1;; ++n) {
      const std::string when = std::string(c.name) + ", cut at change " + std::to_string(n);
      World w(c.op);
      if (!w.run(c.op, n)) {
        w.expect_settled(c.op, std::string(c.name) + ", uncut");
        EXPECT_GT(n, 3u) << c.name;
        break;
      }
      w.start();
      w.expect_settled(c.op, when);
    }
  }
}

TEST(InterruptedCopyOverwrite, ARecoveryCutShortIsFinishedByTheNextStart) {
  for (const Op op : {Op::Push, Op::KeepBoth}) {
    for (std::size_t n = 1;; ++n) {
      bool cut = true;
      for (std::size_t m = 1;; ++m) {
        World w(op);
        if (!w.run(op, n)) {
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
        w.expect_settled(op, "cut at change " + std::to_string(n) + ", recovery cut at change " +
                                 std::to_string(m));
        if (!recovery_cut) break;
      }
      if (!cut) break;
    }
  }
}

}  // namespace copy_overwrite_recovery_test
}  // namespace
}  // namespace tarnix::testing

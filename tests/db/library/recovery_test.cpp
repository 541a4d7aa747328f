// An ingest or a deployment cut short at any file change, as by a kill, and
// the application started again: every skill is back at its place or fully
// in the library with its rows, no link or copy stands without its row, no
// hidden working entry stays and no journal row stays "pending". The same
// when the recovery at start-up is itself cut short and started again.
//
// The cut is an exception thrown from the file-system seam before its Nth
// change: nothing after it runs, an open transaction is rolled back, and the
// journal row stays as it was, as after a SIGKILL. The start-up is the real
// one (app::open_shared_state) on the same home and database file. Across
// volumes the library is on /dev/shm when that is another volume, otherwise
// the seam makes the move into the library fail as across volumes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "commands/deployments/deployments.h"
#include "commands/deployments/rehome.h"
#include "commands/ingest/ingest.h"
#include "commands/spaces/space.h"
#include "commands/spaces/upload_target.h"
#include "content/manifest.h"
#include "db/db.h"
#include "db/local_management.h"
#include "library/recovery/deploy_plan.h"
#include "library/recovery/journal.h"
#include "platform/trash.h"
#include "support/detection_fixture.h"
#include "support/failing_fs.h"
#include "support/other_volume.h"
#include "support/sql_rows.h"
#include "support/store_fixture.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using fs_seam::real_fs;

struct Killed {};

// Throws Killed in place of the Nth change (counted from 1), and from then on.
// With a `boundary`, a rename into or out of that directory fails as one
// across volumes does (for machines without a second volume).
class KillingFs final : public fs_seam::FileSystem {
 public:
  using Path = fs_seam::Path;
  explicit KillingFs(std::size_t n, std::optional<Path> boundary = std::nullopt)
      : n_(n), boundary_(std::move(boundary)) {}
  bool killed() const { return count_ >= n_; }
  Result<fs_seam::FileStatus> lstat(const Path& p) override { return real_fs().lstat(p); }
  Result<fs_seam::FileStatus> stat(const Path& p) override { return real_fs().stat(p); }
  Result<Path> read_link(const Path& p) override { return real_fs().read_link(p); }
  Result<void> symlink(const Path& t, const Path& l) override {
    return live(), real_fs().symlink(t, l);
  }
  Result<void> rename(const Path& a, const Path& b) override {
    live();
    if (boundary_ && inside(a) != inside(b)) {
      return IoErr(EXDEV,
                   "rename " + a.string() + " -> " + b.string() +
                       ": Invalid cross-device link (os error 18)",
                   "Invalid cross-device link (os error 18)");
    }
    return real_fs().rename(a, b);
  }
  Result<void> remove(const Path& p) override { return live(), real_fs().remove(p); }
  Result<void> remove_all(const Path& p) override { return live(), real_fs().remove_all(p); }
  Result<void> remove_all_at(const Path& d, const std::string& n) override {
    return live(), real_fs().remove_all_at(d, n);
  }
  Result<void> create_dir(const Path& p) override { return live(), real_fs().create_dir(p); }
  Result<void> create_dirs(const Path& p) override { return live(), real_fs().create_dirs(p); }
  Result<void> write_file(const Path& p, std::string_view b) override {
    return live(), real_fs().write_file(p, b);
  }
  Result<std::string> read_file(const Path& p) override { return real_fs().read_file(p); }
  Result<void> copy_file(const Path& a, const Path& b) override {
    return live(), real_fs().copy_file(a, b);
  }
  Result<void> chmod(const Path& p, std::uint32_t m) override {
    return live(), real_fs().chmod(p, m);
  }
  Result<Path> canonicalize(const Path& p) override { return real_fs().canonicalize(p); }
  Result<std::vector<fs_seam::DirEntry>> list_dir(const Path& p) override {
    return real_fs().list_dir(p);
  }

 private:
  void live() {
    if (++count_ >= n_) throw Killed{};
  }
  bool inside(const Path& path) const {
    const auto rel = path.lexically_relative(*boundary_);
    return !rel.empty() && *rel.begin() != "..";
  }
  std::size_t n_;
  std::optional<Path> boundary_;
  std::size_t count_ = 0;
};

// A database migrated once, copied into every world.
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

// A fresh home (Claude and Codex skills directories), a data directory with
// the migrated database, and two projects. With `library_elsewhere` the
// library lives on another volume (~/.agents links there) or, without one,
// moves into it are made to fail as across volumes (boundary()).
class RecoveryWorld {
 public:
  explicit RecoveryWorld(bool library_elsewhere)
      : home_(fs::canonical(fake_.home())), base_(fs::canonical(fake_.root())) {
    fs::create_directories(data_dir());
    fs::copy_file(migrated_database(), data_dir() / db::kDatabaseFileName);
    fs::create_directories(home_ / ".claude" / "skills");
    fs::create_directories(home_ / ".codex" / "skills");
    if (library_elsewhere) {
      elsewhere_ = other_volume(home_, "tarnix-recovery");
      if (elsewhere_) {
        fs::create_directories(*elsewhere_ / "agents");
        fs::create_directory_symlink(*elsewhere_ / "agents", home_ / ".agents");
      } else {
        boundary_ = library_root();
      }
    }
    write_skill(claude("demo"), "demo");
  }
  ~RecoveryWorld() {
    if (elsewhere_) fs::remove_all(*elsewhere_);
  }

  // Where renames fail as across volumes, when no second volume is here.
  const std::optional<fs::path>& boundary() const { return boundary_; }
  const fs::path& home() const { return home_; }
  fs::path data_dir() const { return base_ / "data"; }
  fs::path library_root() const { return home_ / ".agents" / "skills"; }
  fs::path entity() const { return fs::canonical(library_root()) / ".spaces" / "w1" / "demo"; }
  fs::path claude(const std::string& name) const { return home_ / ".claude" / "skills" / name; }
  fs::path codex(const std::string& name) const { return home_ / ".codex" / "skills" / name; }
  fs::path project(const std::string& name) const { return base_ / name; }
  std::string codex_instance() const { return "codex:" + (home_ / ".codex").string(); }

  static void write_skill(const fs::path& dir, const std::string& name) {
    write_text(dir / "SKILL.md", "---\nname: " + name + "\n---\nbody of " + name + "\n");
    write_text(dir / "ref" / "a.md", "a of " + name + "\n");
    write_text(dir / "ref" / "deep" / "b.md", "b of " + name + "\n");
  }

  std::shared_ptr<db::DbState> open_database() const {
    auto conn =
        db::Connection::open((data_dir() / db::kDatabaseFileName).string(), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(conn);
    // As the application opens it, but without waiting for the disk on each
    // commit: the cuts here end the process's work, never the machine's.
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

  // Hidden working entries anywhere in the home, the library and the
  // projects (the fixed working directories themselves aside).
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::vector<fs::path> roots = {home_, base_ / "a", base_ / "b"};
    if (elsewhere_) roots.push_back(*elsewhere_);
    for (const fs::path& root : roots) {
      for (const auto& entry : hidden_working_entries(root)) {
        const std::string name = fs::path(entry).filename().string();
        if (name == ".tarnix-staging" || name == ".tarnix-backups" || name == ".tarnix-index") {
          continue;
        }
        out.push_back((root / entry).string());
      }
    }
    return out;
  }

 private:
  FakeHome fake_;
  fs::path home_;
  fs::path base_;
  std::optional<fs::path> elsewhere_;
  std::optional<fs::path> boundary_;
};

std::string link_or_tree(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec)))
    return "link:" + fs::read_symlink(path).string();
  if (!fs::exists(fs::symlink_status(path, ec))) return "none";
  return "tree:" + tree_snapshot(path);
}

// ---- Ingest ---------------------------------------------------------------

// Ingests ~/.claude/skills/demo and its twin ~/.codex/skills/demo, cut at
// change `n`; true when the cut came.
bool ingest(const RecoveryWorld& w, std::size_t n) {
  auto state = w.open_database();
  KillingFs fs(n, w.boundary());
  try {
    auto result = commands::ingest::ingest_skill_into_library(
        *state, w.library_root(), {w.claude("demo").string(), w.codex("demo").string()},
        std::nullopt, std::nullopt, "w1", fs);
    EXPECT_TRUE(result) << result.error();
  } catch (const Killed&) {
  }
  return fs.killed();
}

// Either nothing happened or the ingest is complete, and nothing else stays.
void expect_ingest_settled(const RecoveryWorld& w, const std::string& content,
                           const std::string& when) {
  EXPECT_EQ(w.rows("SELECT status FROM library_operations WHERE status = 'pending'"),
            std::vector<std::string>{})
      << when;
  EXPECT_EQ(w.leftovers(), std::vector<std::string>{}) << when;
  const auto records = w.rows("SELECT rel_path FROM library_skills");
  if (records.empty()) {
    EXPECT_EQ(link_or_tree(w.claude("demo")), content) << when;
    EXPECT_EQ(link_or_tree(w.codex("demo")), content) << when;
    EXPECT_FALSE(fs::exists(w.library_root() / ".spaces" / "w1")) << when;
    EXPECT_EQ(w.rows("SELECT target_path FROM skill_deployments"), std::vector<std::string>{})
        << when;
  } else {
    EXPECT_EQ(records, std::vector<std::string>{".spaces/w1/demo"}) << when;
    EXPECT_EQ("tree:" + tree_snapshot(w.entity()), content) << when;
    EXPECT_EQ(link_or_tree(w.claude("demo")), "link:" + w.entity().string()) << when;
    EXPECT_EQ(link_or_tree(w.codex("demo")), "link:" + w.entity().string()) << when;
    EXPECT_EQ(w.rows("SELECT target_path FROM skill_deployments ORDER BY target_path"),
              (std::vector<std::string>{w.claude("demo").string(), w.codex("demo").string()}))
        << when;
  }
}

void ingest_cut_anywhere(bool library_elsewhere) {
  for (std::size_t n = 1;; ++n) {
    RecoveryWorld w(library_elsewhere);
    RecoveryWorld::write_skill(w.codex("demo"), "demo");
    const std::string content = link_or_tree(w.claude("demo"));
    if (!ingest(w, n)) {
      expect_ingest_settled(w, content, "uncut");
      EXPECT_GT(n, 4u);
      break;
    }
    w.start();
    expect_ingest_settled(w, content, "cut at change " + std::to_string(n));
  }
}

TEST(InterruptedIngest, StartingAgainFinishesOrUndoesItWhereverItWasCut) {
  ingest_cut_anywhere(/*library_elsewhere=*/false);
}

TEST(InterruptedIngest, AcrossVolumesToo) {
  ingest_cut_anywhere(/*library_elsewhere=*/true);
}

// The recovery itself cut at each of its changes, then started again.
TEST(InterruptedIngest, ARecoveryCutShortIsFinishedByTheNextStart) {
  for (bool elsewhere : {false, true}) {
    for (std::size_t n = 1;; ++n) {
      bool ingest_cut = true;
      for (std::size_t m = 1;; ++m) {
        RecoveryWorld w(elsewhere);
        RecoveryWorld::write_skill(w.codex("demo"), "demo");
        const std::string content = link_or_tree(w.claude("demo"));
        if (!ingest(w, n)) {
          ingest_cut = false;
          break;
        }
        KillingFs fs(m, w.boundary());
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
        expect_ingest_settled(w, content,
                              "cut at change " + std::to_string(n) + ", recovery cut at change " +
                                  std::to_string(m) + (elsewhere ? " across volumes" : ""));
        if (!recovery_cut) break;
      }
      if (!ingest_cut) break;
    }
  }
}

// ---- Deployment -------------------------------------------------------------

// The skill ingested from Claude, then deployed to Codex (a link), to project
// A (a copy, its skills directory made) and to project B, whose slot holds a
// link to the entity without a row (moved aside, a copy put there).
struct DeployWorld {
  RecoveryWorld w{false};
  std::string id;
  std::string project_b_link;

  DeployWorld() {
    auto state = w.open_database();
    auto ingested = commands::ingest::ingest_skill_into_library(
        *state, w.library_root(), {w.claude("demo").string()}, std::nullopt, std::nullopt, "w1");
    EXPECT_TRUE(ingested) << ingested.error();
    if (ingested) id = ingested->library_skill_id;
    fs::create_directories(w.project("a"));
    fs::create_directories(w.project("b") / ".agents" / "skills");
    fs::create_directory_symlink(w.entity(), w.project("b") / ".agents" / "skills" / "demo");
    project_b_link = link_or_tree(w.project("b") / ".agents" / "skills" / "demo");
  }

  bool deploy(std::size_t n) {
    auto state = w.open_database();
    KillingFs fs(n);
    library::deployments::DeployRequest request;
    request.library_skill_id = id;
    request.target_instance_ids = {w.codex_instance()};
    request.target_project_roots = {w.project("a").string(), w.project("b").string()};
    try {
      auto result = commands::deployments::add_library_skill_deployment(*state, w.library_root(),
                                                                        "device", request, fs);
      EXPECT_TRUE(result) << result.error();
    } catch (const Killed&) {
    }
    return fs.killed();
  }

  void expect_settled(const std::string& when) const {
    EXPECT_EQ(w.rows("SELECT status FROM library_operations WHERE status = 'pending'"),
              std::vector<std::string>{})
        << when;
    EXPECT_EQ(w.leftovers(), std::vector<std::string>{}) << when;
    const std::string content = "tree:" + tree_snapshot(w.entity());
    const fs::path a = w.project("a") / ".agents" / "skills" / "demo";
    const fs::path b = w.project("b") / ".agents" / "skills" / "demo";
    auto recorded = [&](const fs::path& target) {
      return !w.rows("SELECT id FROM skill_deployments WHERE target_path = '" + target.string() +
                     "'")
                  .empty();
    };
    EXPECT_EQ(link_or_tree(w.codex("demo")),
              recorded(w.codex("demo")) ? "link:" + w.entity().string() : "none")
        << when;
    if (recorded(a)) {
      EXPECT_EQ(link_or_tree(a), content) << when;
    } else {
      EXPECT_FALSE(fs::exists(w.project("a") / ".agents")) << when;
    }
    EXPECT_EQ(link_or_tree(b), recorded(b) ? content : project_b_link) << when;
    EXPECT_EQ(link_or_tree(w.claude("demo")), "link:" + w.entity().string()) << when;
  }
};

TEST(InterruptedDeployment, StartingAgainFinishesOrUndoesEachTargetWhereverItWasCut) {
  for (std::size_t n = 1;; ++n) {
    DeployWorld d;
    ASSERT_FALSE(d.id.empty());
    if (!d.deploy(n)) {
      d.expect_settled("uncut");
      EXPECT_GT(n, 6u);
      break;
    }
    d.w.start();
    d.expect_settled("cut at change " + std::to_string(n));
  }
}

// What the user keeps at `path`: a file's bytes or a directory's tree.
std::string users_entry(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec))) return "file:" + read_text(path);
  return link_or_tree(path);
}

// Force over what the user keeps in the Codex slot, a file or a directory
// of their own (moved aside, the link made), cut at each change, then the
// next start: the slot holds what the user had, untouched, or the
// deployment with its row while what the user had is whole in the Trash;
// nothing hidden stays and no journal row stays pending.
TEST(InterruptedDeployment, ForceKeepsTheUsersOwnEntryInPlaceOrInTheTrash) {
  for (const bool file : {true, false}) {
    for (std::size_t n = 1;; ++n) {
      const std::string when =
          std::string(file ? "a file" : "a directory") + ", cut at change " + std::to_string(n);
      RecoveryWorld w(false);
      {
        auto state = w.open_database();
        auto ingested = commands::ingest::ingest_skill_into_library(
            *state, w.library_root(), {w.claude("demo").string()}, std::nullopt, std::nullopt,
            "w1");
        ASSERT_TRUE(ingested) << ingested.error();
      }
      const std::string id = w.rows("SELECT id FROM library_skills").at(0);
      const fs::path slot = w.codex("demo");
      if (file) {
        write_text(slot, "my own notes\n");
      } else {
        RecoveryWorld::write_skill(slot, "mine");
      }
      const std::string mine = users_entry(slot);
      bool cut = false;
      {
        auto state = w.open_database();
        KillingFs fs(n);
        library::deployments::DeployRequest request;
        request.library_skill_id = id;
        request.target_instance_ids = {w.codex_instance()};
        request.replace_conflicts = true;
        try {
          auto result = commands::deployments::add_library_skill_deployment(
              *state, w.library_root(), "device", request, fs);
          EXPECT_TRUE(result) << result.error();
        } catch (const Killed&) {
        }
        cut = fs.killed();
      }
      if (cut) w.start();
      EXPECT_EQ(w.rows("SELECT status FROM library_operations WHERE status = 'pending'"),
                std::vector<std::string>{})
          << when;
      EXPECT_EQ(w.leftovers(), std::vector<std::string>{}) << when;
      const bool recorded =
          !w.rows("SELECT id FROM skill_deployments WHERE target_path = '" + slot.string() + "'")
               .empty();
      std::size_t trashed = 0;
      const auto trash = platform::trash::home_trash_dir();
      ASSERT_TRUE(trash) << trash.error();
      std::error_code ec;
      for (fs::directory_iterator it(*trash / "files", ec), end; !ec && it != end;
           it.increment(ec)) {
        trashed += users_entry(it->path()) == mine ? 1 : 0;
      }
      if (recorded) {
        EXPECT_EQ(link_or_tree(slot), "link:" + w.entity().string()) << when;
        EXPECT_GE(trashed, 1u) << when;
      } else {
        EXPECT_TRUE(cut) << when;
        EXPECT_EQ(users_entry(slot), mine) << when;
      }
      if (!cut) {
        EXPECT_TRUE(recorded) << when;
        EXPECT_GT(n, 3u) << when;
        break;
      }
    }
  }
}

// The row and its plan reach the disk in one commit before the first target
// is touched; with the targets' rows and the row's closing, a deployment
// commits three times.
TEST(InterruptedDeployment, TheRowAndItsPlanAreOneCommitBeforeTheFirstChange) {
  for (const std::size_t cut : {std::size_t{1}, std::size_t{1000}}) {
    DeployWorld d;
    ASSERT_FALSE(d.id.empty());
    auto state = d.w.open_database();
    int commits = 0;
    {
      auto guard = state->lock();
      ASSERT_TRUE(guard);
      sqlite3_commit_hook((*guard)->raw(),
                          [](void* count) -> int {
                            ++*static_cast<int*>(count);
                            return 0;
                          },
                          &commits);
    }
    library::deployments::DeployRequest request;
    request.library_skill_id = d.id;
    request.target_instance_ids = {d.w.codex_instance()};
    KillingFs fs(cut);
    try {
      auto result = commands::deployments::add_library_skill_deployment(*state, d.w.library_root(),
                                                                        "device", request, fs);
      EXPECT_TRUE(result) << result.error();
    } catch (const Killed&) {
    }
    const std::string when = "cut at change " + std::to_string(cut);
    if (fs.killed()) {
      EXPECT_EQ(commits, 1) << when;
      EXPECT_EQ(d.w.rows("SELECT status, resolution_json LIKE '%" + d.w.codex("demo").string() +
                         "%' FROM library_operations WHERE operation_type = 'library_deploy'"),
                std::vector<std::string>{"pending|1"})
          << when;
    } else {
      EXPECT_EQ(commits, 3) << when;
      EXPECT_EQ(d.w.rows("SELECT status FROM library_operations "
                         "WHERE operation_type = 'library_deploy'"),
                std::vector<std::string>{"completed"});
    }
  }
}

// ---- Relocation, fork and migration into spaces ---------------------------

// The skill ingested from Claude and its Codex twin into the space of w1
// (two link deployments), to be relocated or forked into the space of w2;
// or, for the migration, two flat entities of account u1 in w1, each linked
// from the Codex skills directory with its row. Across volumes, renames into
// or out of the destination space fail as across volumes.
struct SpaceWorld {
  enum class Op { Relocate, Fork, Migrate };

  SpaceWorld(Op op, bool across_volumes) : op(op) {
    auto state = w.open_database();
    if (op == Op::Migrate) {
      fs::create_directories(w.library_root());
      root = fs::canonical(w.library_root());
      auto guard = state->lock();
      for (const std::string name : {"flat-a", "flat-b"}) {
        RecoveryWorld::write_skill(root / name, name);
        EXPECT_TRUE(db::local_management::insert_library_skill(
            **guard, make_entity("id-" + name, name, hash_of('a'))));
        EXPECT_EQ(query_rows(**guard,
                             "INSERT INTO library_skill_attributions (library_skill_id, "
                             "owner_user_id, cloud_skill_id, workspace_id, workspace_type, "
                             "base_version, base_hash, latest_cloud_version, latest_cloud_hash) "
                             "VALUES ('id-" +
                                 name + "', 'u1', 'c-" + name +
                                 "', 'w1', 'team', '1', 'h', '1', 'h') RETURNING workspace_id"),
                  std::vector<std::string>{"w1"});
        fs::create_directory_symlink(root / name, w.codex(name));
        EXPECT_EQ(
            query_rows(**guard,
                       "INSERT INTO skill_deployments (id, library_skill_id, target_path, "
                       "scope, agent_instance_id, tool_type, mode, deployed_hash, "
                       "health_status, last_checked_at, created_at, updated_at) VALUES "
                       "('d-" +
                           name + "', 'id-" + name + "', '" + w.codex(name).string() +
                           "', 'agent_global', 'codex', 'codex', 'symlink', '" + hash_of('a') +
                           "', 'ok', '2025-03-01T08:15:00+00:00', "
                           "'2025-03-01T08:15:00+00:00', '2025-03-01T08:15:00+00:00') "
                           "RETURNING id"),
            std::vector<std::string>{"d-" + name});
        skills.push_back({"id-" + name, name, ".spaces/w1/" + name, w.codex(name),
                          "tree:" + tree_snapshot(root / name)});
      }
      if (across_volumes) boundary = root / ".spaces";
      return;
    }
    RecoveryWorld::write_skill(w.codex("demo"), "demo");
    auto ingested = commands::ingest::ingest_skill_into_library(
        *state, w.library_root(), {w.claude("demo").string(), w.codex("demo").string()},
        std::nullopt, std::nullopt, "w1");
    EXPECT_TRUE(ingested) << ingested.error();
    if (ingested) id = ingested->library_skill_id;
    root = fs::canonical(w.library_root());
    skills.push_back({id, ".spaces/w1/demo", ".spaces/w2/demo", w.claude("demo"),
                      "tree:" + tree_snapshot(w.entity())});
    if (across_volumes) boundary = root / ".spaces" / "w2";
  }

  // Runs the operation, cut at change `n`; true when the cut came.
  bool run(std::size_t n) {
    auto state = w.open_database();
    KillingFs fs(n, boundary);
    namespace space = commands::spaces;
    try {
      bool done = false;
      if (op == Op::Relocate) {
        done = space::relocate_library_skill_to_space(*state, w.library_root(), id, "w2", fs)
                   .has_value();
      } else if (op == Op::Fork) {
        done =
            space::fork_library_skill_to_space(*state, w.library_root(), id, "w2", fs).has_value();
      } else {
        done = space::migrate_library_entities_to_spaces(*state, w.library_root(), "u1", fs) ==
               "moved=2 relinked=2 kept_flat=0 degraded=0";
      }
      EXPECT_TRUE(done);
    } catch (const Killed&) {
    }
    return fs.killed();
  }

  std::string place_of(const fs::path& rel) const { return link_or_tree(root / rel); }

  // Each entity whole at its recorded place and nowhere else, its links
  // leading there; a fork's copy whole with its record, or gone; no journal
  // row pending and no working entry left. Answers whether every entity
  // (or the fork's copy) reached its new place.
  bool expect_settled(const std::string& when) const {
    EXPECT_EQ(w.rows("SELECT operation_type FROM library_operations WHERE status = 'pending'"),
              std::vector<std::string>{})
        << when;
    EXPECT_EQ(w.leftovers(), std::vector<std::string>{}) << when;
    bool all_new = true;
    for (const auto& skill : skills) {
      const auto rel = w.rows("SELECT rel_path FROM library_skills WHERE id = '" + skill.id + "'");
      EXPECT_EQ(rel.size(), 1u) << when;
      if (rel.size() != 1) continue;
      const bool moved = rel.front() == skill.new_rel;
      EXPECT_TRUE(moved || rel.front() == skill.old_rel) << rel.front() << " " << when;
      all_new = all_new && moved;
      EXPECT_EQ(place_of(rel.front()), skill.content) << when;
      if (op != Op::Fork) {
        EXPECT_EQ(place_of(moved ? skill.old_rel : skill.new_rel), "none") << when;
      }
      EXPECT_EQ(link_or_tree(skill.link), "link:" + (root / rel.front()).string()) << when;
    }
    if (op == Op::Fork) {
      const auto copies =
          w.rows("SELECT id FROM library_skills WHERE rel_path = '.spaces/w2/demo'");
      all_new = copies.size() == 1;
      EXPECT_EQ(place_of(".spaces/w2/demo"), all_new ? skills.front().content : "none") << when;
    }
    if (!all_new && op != Op::Migrate) {
      EXPECT_FALSE(fs::exists(root / ".spaces" / "w2")) << when;
    }
    return all_new;
  }

  struct Skill {
    std::string id;
    std::string old_rel;
    std::string new_rel;
    fs::path link;
    std::string content;
  };

  Op op;
  RecoveryWorld w{false};
  std::string id;
  fs::path root;
  std::optional<fs::path> boundary;
  std::vector<Skill> skills;
};

const char* name_of(SpaceWorld::Op op) {
  switch (op) {
    case SpaceWorld::Op::Relocate:
      return "relocation";
    case SpaceWorld::Op::Fork:
      return "fork";
    case SpaceWorld::Op::Migrate:
      return "migration";
  }
  return "";
}

TEST(InterruptedSpaceOperations, StartingAgainFinishesOrUndoesThemWhereverTheyWereCut) {
  for (const auto op : {SpaceWorld::Op::Relocate, SpaceWorld::Op::Fork, SpaceWorld::Op::Migrate}) {
    for (const bool across : {false, true}) {
      const std::string what =
          std::string(name_of(op)) + (across ? " across volumes" : " on one volume");
      for (std::size_t n = 1;; ++n) {
        SpaceWorld world(op, across);
        if (!world.run(n)) {
          EXPECT_TRUE(world.expect_settled(what + " uncut")) << what;
          EXPECT_GT(n, 3u) << what;
          break;
        }
        world.w.start();
        const bool done = world.expect_settled(what + " cut at change " + std::to_string(n));
        // A cut single operation is closed by what its commit decided.
        if (op != SpaceWorld::Op::Migrate) {
          EXPECT_EQ(world.w.rows("SELECT status FROM library_operations WHERE operation_type "
                                 "LIKE 'library_space_%'"),
                    std::vector<std::string>{done ? "completed" : "failed"})
              << what << " cut at change " << n;
        }
      }
    }
  }
}

// The recovery itself cut at each of its changes, then started again.
TEST(InterruptedSpaceOperations, ARecoveryCutShortIsFinishedByTheNextStart) {
  for (const auto op : {SpaceWorld::Op::Relocate, SpaceWorld::Op::Fork}) {
    for (const bool across : {false, true}) {
      for (std::size_t n = 1;; ++n) {
        bool cut = true;
        for (std::size_t m = 1;; ++m) {
          SpaceWorld world(op, across);
          if (!world.run(n)) {
            cut = false;
            break;
          }
          KillingFs fs(m);
          try {
            auto state = world.w.open_database();
            auto guard = state->lock();
            ASSERT_TRUE(guard);
            (void)library::recovery::recover_interrupted_operations(**guard, fs);
          } catch (const Killed&) {
          }
          const bool recovery_cut = fs.killed();
          world.w.start();
          world.expect_settled(std::string(name_of(op)) + (across ? " across volumes" : "") +
                               " cut at change " + std::to_string(n) + ", recovery cut at change " +
                               std::to_string(m));
          if (!recovery_cut) break;
        }
        if (!cut) break;
      }
    }
  }
}

// ---- Space upload placement ------------------------------------------------

// The flat entity "e1" (demo) to be uploaded to the space of w1: into a
// vacant place (a relocation), in place of a leftover "o1" there (retired,
// then a relocation), or over the content of "o1" uploaded by another
// account (an overwrite). Across volumes, renames into or out of the spaces
// fail as across volumes.
struct UploadWorld {
  enum class Case { Vacant, Leftover, Overwrite };

  UploadWorld(Case c, bool across_volumes) : c(c) {
    fs::create_directories(w.library_root());
    root = fs::canonical(w.library_root());
    auto state = w.open_database();
    auto guard = state->lock();
    RecoveryWorld::write_skill(root / "demo", "demo");
    EXPECT_TRUE(db::local_management::insert_library_skill(
        **guard, make_entity("e1", "demo", hash_of('a'))));
    content = link_or_tree(root / "demo");
    if (across_volumes) boundary = root / ".spaces";
    if (c == Case::Vacant) return;
    RecoveryWorld::write_skill(root / kTarget, "old");
    EXPECT_TRUE(db::local_management::insert_library_skill(
        **guard, make_entity("o1", kTarget, hash_of('b'))));
    old_content = link_or_tree(root / kTarget);
    if (c == Case::Overwrite) {
      EXPECT_EQ(query_rows(**guard,
                           "INSERT INTO library_skill_attributions (library_skill_id, "
                           "owner_user_id, cloud_skill_id, workspace_id, workspace_type, "
                           "base_version, base_hash, latest_cloud_version, latest_cloud_hash) "
                           "VALUES ('o1', 'u2', 'c-o1', 'w1', 'team', '1', 'h', '1', 'h') "
                           "RETURNING workspace_id"),
                std::vector<std::string>{"w1"});
    }
  }

  // Runs the committing upload placement, cut at change `n`; true when the
  // cut came.
  bool run(std::size_t n) {
    auto state = w.open_database();
    KillingFs fs(n, boundary);
    try {
      auto answer = commands::spaces::resolve_space_upload_target(
          *state, w.library_root(), "e1", "w1", "u1", std::nullopt, c == Case::Overwrite, true, fs);
      EXPECT_TRUE(answer) << answer.error();
    } catch (const Killed&) {
    }
    return fs.killed();
  }

  std::string place_of(const std::string& rel) const { return link_or_tree(root / rel); }

  // Every record whole at its place, nothing half-copied, no working entry
  // and no pending journal row. Answers whether the landing stands.
  bool expect_settled(const std::string& when) const {
    EXPECT_EQ(w.rows("SELECT operation_type FROM library_operations WHERE status = 'pending'"),
              std::vector<std::string>{})
        << when;
    EXPECT_EQ(w.leftovers(), std::vector<std::string>{}) << when;
    const auto records =
        w.rows("SELECT id, rel_path, content_hash FROM library_skills ORDER BY id");
    if (c == Case::Overwrite) {
      EXPECT_EQ(place_of("demo"), content) << when;
      EXPECT_EQ(records.size(), 2u) << when;
      const bool landed = place_of(kTarget) == content;
      EXPECT_EQ(place_of(kTarget), landed ? content : old_content) << when;
      auto manifest = content::build_manifest(root / kTarget);
      EXPECT_TRUE(manifest);
      const std::string hash = landed && manifest ? manifest->content_hash : hash_of('b');
      EXPECT_EQ(records,
                (std::vector<std::string>{"e1|demo|" + hash_of('a'), "o1|" + kTarget + "|" + hash}))
          << when;
      return landed;
    }
    const bool landed = std::find(records.begin(), records.end(),
                                  "e1|" + kTarget + "|" + hash_of('a')) != records.end();
    if (landed) {
      EXPECT_EQ(records, std::vector<std::string>{"e1|" + kTarget + "|" + hash_of('a')}) << when;
      EXPECT_EQ(place_of(kTarget), content) << when;
      EXPECT_EQ(place_of("demo"), "none") << when;
      return true;
    }
    std::vector<std::string> expected = {"e1|demo|" + hash_of('a')};
    if (c == Case::Leftover) expected.push_back("o1|" + kTarget + "|" + hash_of('b'));
    EXPECT_EQ(records, expected) << when;
    EXPECT_EQ(place_of("demo"), content) << when;
    EXPECT_EQ(place_of(kTarget), c == Case::Leftover ? old_content : "none") << when;
    return false;
  }

  static inline const std::string kTarget = ".spaces/w1/demo";
  Case c;
  RecoveryWorld w{false};
  fs::path root;
  std::optional<fs::path> boundary;
  std::string content;
  std::string old_content;
};

TEST(InterruptedSpaceUpload, StartingAgainFinishesOrUndoesTheLandingWhereverItWasCut) {
  struct Case {
    UploadWorld::Case c;
    bool across;
    std::string what;
  };
  const std::vector<Case> cases = {
      {UploadWorld::Case::Vacant, false, "relocation into a vacant place"},
      {UploadWorld::Case::Vacant, true, "relocation into a vacant place across volumes"},
      {UploadWorld::Case::Leftover, false, "leftover retired, then relocation"},
      {UploadWorld::Case::Leftover, true, "leftover retired, then relocation across volumes"},
      {UploadWorld::Case::Overwrite, false, "overwrite"},
  };
  for (const auto& [c, across, what] : cases) {
    bool undone = false;
    for (std::size_t n = 1;; ++n) {
      UploadWorld world(c, across);
      if (!world.run(n)) {
        EXPECT_TRUE(world.expect_settled(what + " uncut")) << what;
        EXPECT_GT(n, 2u) << what;
        break;
      }
      world.w.start();
      const std::string when = what + " cut at change " + std::to_string(n);
      const bool landed = world.expect_settled(when);
      undone = undone || !landed;
      EXPECT_EQ(world.w.rows("SELECT status FROM library_operations WHERE operation_type = "
                             "'library_space_upload_landing'"),
                std::vector<std::string>{landed ? "completed" : "failed"})
          << when;
    }
    EXPECT_TRUE(undone) << what;
  }
}

// The recovery itself cut at each of its changes, then started again.
TEST(InterruptedSpaceUpload, ARecoveryCutShortIsFinishedByTheNextStart) {
  for (const auto c : {UploadWorld::Case::Leftover, UploadWorld::Case::Overwrite}) {
    const std::string what = c == UploadWorld::Case::Leftover ? "leftover" : "overwrite";
    for (std::size_t n = 1;; ++n) {
      bool cut = true;
      for (std::size_t m = 1;; ++m) {
        UploadWorld world(c, false);
        if (!world.run(n)) {
          cut = false;
          break;
        }
        KillingFs fs(m);
        try {
          auto state = world.w.open_database();
          auto guard = state->lock();
          ASSERT_TRUE(guard);
          (void)library::recovery::recover_interrupted_operations(**guard, fs);
        } catch (const Killed&) {
        }
        const bool recovery_cut = fs.killed();
        world.w.start();
        world.expect_settled(what + " cut at change " + std::to_string(n) +
                             ", recovery cut at change " + std::to_string(m));
        if (!recovery_cut) break;
      }
      if (!cut) break;
    }
  }
}

// A pending row without a plan (the process died before its first file
// change) is closed as interrupted; a plan naming a path that is not UTF-8
// is stored by its bytes and settled like any other.
TEST(InterruptedOperations, RowsWithoutAPlanAndPathsThatAreNotUtf8AreSettled) {
  RecoveryWorld w(false);
  const fs::path target = w.codex(std::string("odd-\xff"));
  fs::create_directory_symlink(w.claude("demo"), target);
  {
    auto state = w.open_database();
    auto guard = state->lock();
    ASSERT_TRUE(guard);
    db::local_management::NewLibraryOperation operation;
    operation.operation_type = "library_uninstall";
    operation.phase = "started";
    ASSERT_TRUE(db::local_management::insert_library_operation(**guard, operation));
    operation.operation_type = "library_deploy";
    auto id = db::local_management::insert_library_operation(**guard, operation);
    ASSERT_TRUE(id);
    library::recovery::DeployPlan plan;
    plan.library_skill_id = "no-such-skill";
    plan.placements.push_back({target, /*existed=*/false, {}});
    ASSERT_TRUE(library::recovery::note_plan(**guard, *id, library::recovery::to_json_text(plan)));
  }
  w.start();
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_EQ(w.rows("SELECT operation_type, status, last_error FROM library_operations "
                   "ORDER BY operation_type"),
            (std::vector<std::string>{
                "library_deploy|failed|" + std::string(library::recovery::kRolledBackText),
                "library_uninstall|failed|" + std::string(library::recovery::kInterruptedText)}));
}

// ---- Rehome and restore of deployment intents ------------------------------

// The skill ingested from Claude (a link) and forked into the space of w2,
// the fork attributed to u1; Codex holds a copy of the skill with its row.
// The rehome moves both placements onto the fork; the reconciliation of
// u1's wishes puts the fork at both and into an empty Gemini slot.
struct ReplaceWorld {
  enum class Op { Rehome, Reconcile };

  struct Place {
    fs::path path;
    std::string content;  // link_or_tree before
    std::string row;      // the row's skill before, "" for none
  };

  explicit ReplaceWorld(Op op) : op(op) {
    auto state = w.open_database();
    auto ingested = commands::ingest::ingest_skill_into_library(
        *state, w.library_root(), {w.claude("demo").string()}, std::nullopt, std::nullopt, "w1");
    EXPECT_TRUE(ingested) << ingested.error();
    if (!ingested) return;
    source = ingested->library_skill_id;
    auto forked =
        commands::spaces::fork_library_skill_to_space(*state, w.library_root(), source, "w2");
    EXPECT_TRUE(forked) << forked.error();
    if (!forked) return;
    target = forked->library_skill_id;
    fs::copy(w.entity(), w.codex("demo"), fs::copy_options::recursive);
    auto guard = state->lock();
    const std::string hash =
        query_rows(**guard, "SELECT content_hash FROM library_skills WHERE id = '" + source + "'")
            .at(0);
    query_rows(**guard,
               "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, "
               "agent_instance_id, tool_type, mode, deployed_hash, health_status, "
               "last_checked_at, created_at, updated_at) VALUES ('d-codex', '" +
                   source + "', '" + w.codex("demo").string() +
                   "', 'agent_global', 'codex', 'codex', 'copy', '" + hash +
                   "', 'ok', 'now', 'now', 'now')");
    places = {{w.claude("demo"), link_or_tree(w.claude("demo")), source},
              {w.codex("demo"), link_or_tree(w.codex("demo")), source}};
    if (op == Op::Rehome) return;
    query_rows(**guard,
               "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
               "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
               "latest_cloud_version, latest_cloud_hash) VALUES ('" +
                   target + "', 'u1', 'c1', 'w2', 'team', '1', 'h', '1', 'h')");
    fs::create_directories(w.home() / ".gemini" / "skills");
    places.push_back({w.home() / ".gemini" / "skills" / "demo", "none", ""});
    const char* tools[] = {"claude-code", "codex", "gemini-cli"};
    for (std::size_t i = 0; i < places.size(); ++i) {
      query_rows(**guard,
                 "INSERT INTO deployment_intents (device_key, owner_user_id, target_path, "
                 "library_skill_id, agent_instance_id, tool_type, mode) VALUES ('device', "
                 "'u1', '" +
                     places[i].path.string() + "', '" + target + "', '" + tools[i] + "', '" +
                     tools[i] + "', 'symlink')");
    }
  }

  // Runs the operation, cut at change `n`; true when the cut came.
  bool run(std::size_t n) {
    KillingFs fs(n);
    try {
      run_on(fs, /*expect_success=*/true);
    } catch (const Killed&) {
    }
    return fs.killed();
  }

  void run_on(fs_seam::FileSystem& fs, bool expect_success) {
    auto state = w.open_database();
    namespace deployments = commands::deployments;
    if (op == Op::Rehome) {
      auto moved = deployments::rehome_library_skill_deployments(
          *state, w.library_root(), "device", source, target, std::string("u1"), fs);
      if (expect_success) {
        EXPECT_TRUE(moved) << moved.error();
      }
    } else {
      auto report =
          deployments::reconcile_deployment_intents(*state, w.library_root(), "device", "u1", fs);
      if (expect_success) {
        EXPECT_TRUE(report) << report.error();
      }
    }
  }

  // Each place holds the fork's link with the fork's row (a copy of it when the link could not be
  // made) or what it held with the row it had; nothing hidden stays and no journal row is pending.
  // Answers how many places hold the fork.
  std::size_t expect_settled(const std::string& when) const {
    EXPECT_EQ(w.rows("SELECT operation_type FROM library_operations WHERE status = 'pending'"),
              std::vector<std::string>{})
        << when;
    EXPECT_EQ(w.leftovers(), std::vector<std::string>{}) << when;
    const fs::path fork = fs::canonical(w.library_root()) / ".spaces" / "w2" / "demo";
    std::size_t moved = 0;
    for (const auto& place : places) {
      const auto row = w.rows(
          "SELECT library_skill_id, mode FROM skill_deployments WHERE "
          "target_path = '" +
          place.path.string() + "'");
      const std::string skill = row.empty() ? "" : row.front().substr(0, row.front().find('|'));
      if (skill == target) {
        ++moved;
        EXPECT_EQ(link_or_tree(place.path), row.front().ends_with("|copy")
                                                ? "tree:" + tree_snapshot(fork)
                                                : "link:" + fork.string())
            << when;
      } else {
        EXPECT_EQ(skill, place.row) << place.path << " " << when;
        EXPECT_EQ(link_or_tree(place.path), place.content) << place.path << " " << when;
      }
    }
    return moved;
  }

  Op op;
  RecoveryWorld w{false};
  std::string source;
  std::string target;
  std::vector<Place> places;
};

TEST(InterruptedReplacement, StartingAgainFinishesOrUndoesEachPlacementWhereverItWasCut) {
  for (const auto op : {ReplaceWorld::Op::Rehome, ReplaceWorld::Op::Reconcile}) {
    const std::string what = op == ReplaceWorld::Op::Rehome ? "rehome" : "reconciliation";
    for (std::size_t n = 1;; ++n) {
      ReplaceWorld world(op);
      ASSERT_FALSE(world.target.empty());
      if (!world.run(n)) {
        EXPECT_EQ(world.expect_settled(what + " uncut"), world.places.size());
        EXPECT_GT(n, 6u) << what;
        break;
      }
      world.w.start();
      world.expect_settled(what + " cut at change " + std::to_string(n));
    }
  }
}

// A failure at any change (a failed rollback, or a failed discard after the
// commit, included) and the application started again: the same.
TEST(InterruptedReplacement, AFailureAtAnyChangeIsSettledByTheNextStart) {
  for (const auto op : {ReplaceWorld::Op::Rehome, ReplaceWorld::Op::Reconcile}) {
    const std::string what = op == ReplaceWorld::Op::Rehome ? "rehome" : "reconciliation";
    for (std::size_t n = 1;; ++n) {
      ReplaceWorld world(op);
      ASSERT_FALSE(world.target.empty());
      fs_seam::FailingFs failing(real_fs());
      failing.fail_at(n);
      world.run_on(failing, /*expect_success=*/false);
      if (!failing.injected()) break;
      world.w.start();
      world.expect_settled(what + " failed at change " + std::to_string(n));
    }
  }
}

// The recovery itself cut at each of its changes, then started again.
TEST(InterruptedReplacement, ARecoveryCutShortIsFinishedByTheNextStart) {
  for (std::size_t n = 1;; ++n) {
    bool cut = true;
    for (std::size_t m = 1;; ++m) {
      ReplaceWorld world(ReplaceWorld::Op::Reconcile);
      if (!world.run(n)) {
        cut = false;
        break;
      }
      KillingFs fs(m);
      try {
        auto state = world.w.open_database();
        auto guard = state->lock();
        ASSERT_TRUE(guard);
        (void)library::recovery::recover_interrupted_operations(**guard, fs);
      } catch (const Killed&) {
      }
      const bool recovery_cut = fs.killed();
      world.w.start();
      world.expect_settled("cut at change " + std::to_string(n) + ", recovery cut at change " +
                           std::to_string(m));
      if (!recovery_cut) break;
    }
    if (!cut) break;
  }
}

}  // namespace
}  // namespace tarnix::testing

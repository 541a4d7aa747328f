// uninstall_skills through a dispatcher with a real database file, a fake
// home holding an agent tool's skills directory, and real skill directories.
#include "commands/skills.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "db/local_management.h"
#include "library/recovery/journal.h"
#include "library/skills.h"
#include "support/detection_fixture.h"
#include "support/killing_fs.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::commands::skills {
namespace {

namespace fs = std::filesystem;
using json::Json;

// Drives uninstall_skills over a skill "alpha" in the fake home's .claude/skills. Commands put
// their work into queued, and call() runs it once dispatch has returned. A path has to be recorded
// with save_scan before an uninstall accepts it.
class UninstallCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::init_database(fake.root() / "tarnix.db");
    ASSERT_TRUE(conn) << conn.error().display();
    state = std::make_shared<db::DbState>(std::move(*conn));
    // The dispatcher was built with this registry while it was still empty, so the state has to be
    // added before the first command is sent.
    states.manage(state);
    register_skills_commands(dispatcher);
    tarnix::testing::write_file(skills / "alpha/SKILL.md", "alpha");
  }

  void save_scan(const std::vector<std::string>& paths) {
    auto guard = state->lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(db::local_management::save_scan_state(**guard, {}, paths));
  }

  // Sends the command, then runs the queued tasks on this thread, so the answer is complete on
  // return.
  Result<Json> call(Json args) {
    Result<Json> answer = Err("no answer");
    // Tasks that have run stay in the list. Running one again would repeat an old uninstall and
    // write to an answer variable that no longer exists.
    queued.clear();
    EXPECT_TRUE(dispatcher.dispatch("uninstall_skills", std::move(args), "main",
                                    [&](Result<Json> r) { answer = std::move(r); }));
    for (auto& task : queued) task();
    return answer;
  }

  tarnix::testing::FakeHome fake;
  fs::path skills = fake.home() / ".claude/skills";
  std::shared_ptr<db::DbState> state;
  ipc::StateRegistry states;
  app::HeadlessApp app;
  std::vector<std::function<void()>> queued;
  // Declared last because it refers to states, app and queued, which must exist before it and
  // outlive it.
  ipc::Dispatcher dispatcher{
      states, app, [this](std::function<void()> task) { queued.push_back(std::move(task)); }};
};

TEST_F(UninstallCommand, RemovesOnlyWhatTheLatestScanListedAndKeepsAgentSkillDirs) {
  const std::string alpha = (skills / "alpha").string();
  auto refused = call({{"paths", Json::array({alpha})}, {"customRoots", Json::array()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::UninstallNotScanned);
  EXPECT_TRUE(fs::exists(skills / "alpha/SKILL.md"));

  // The same arguments succeed after this, so the missing scan was what refused the first call.
  save_scan({alpha});
  auto removed = call({{"paths", Json::array({alpha})}, {"customRoots", Json::array()}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, Json::array({alpha}));
  // alpha was the one skill here, so its parent is now empty and would go too if empty parents
  // were cleared without regard to roots.
  EXPECT_FALSE(fs::exists(skills / "alpha"));
  // The detected agent's skills directory is a protected root.
  EXPECT_TRUE(fs::is_directory(skills));
}

TEST_F(UninstallCommand, CustomRootsProtectTheirDirectory) {
  const fs::path project_skills = fake.root() / "project/.agents/skills";
  tarnix::testing::write_file(project_skills / "beta/SKILL.md", "beta");
  const std::string beta = (project_skills / "beta").string();
  save_scan({beta});
  // The root is passed with a trailing slash and still has to match the directory without one.
  auto removed = call({{"paths", Json::array({beta})},
                       {"customRoots", Json::array({project_skills.string() + "/"})}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(fs::is_directory(project_skills));
  EXPECT_FALSE(fs::exists(project_skills / "beta"));
}

TEST_F(UninstallCommand, ArgumentsAndLockAreCheckedFirst) {
  auto missing = call({{"paths", Json::array()}});
  EXPECT_EQ(missing.error().code(), ErrorCode::InvalidArgs);
  EXPECT_EQ(missing.error().detail("key"), "customRoots");

  {
    auto guard = state->lock();
    ASSERT_TRUE(guard);
    guard->poison();
  }
  const std::string alpha = (skills / "alpha").string();
  // No scan was saved, yet the answer is the lock's and not UninstallNotScanned: the lock comes
  // before the look at the scanned paths.
  auto poisoned = call({{"paths", Json::array({alpha})}, {"customRoots", Json::array()}});
  EXPECT_EQ(poisoned.error().text(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(fs::exists(skills / "alpha/SKILL.md"));
}

// An uninstall of an agent's skill, a link and a project's skill cut short
// at each file change in turn, as by a kill, then the start-up recovery on
// the same database file: every skill is back in place, whole, or all of
// them are gone; no hidden entry and no pending journal row is left.
TEST_F(UninstallCommand, AKillAtAnyChangeLeavesEverySkillInPlaceOrAllGoneAfterTheNextStart) {
  const fs::path project_skills = fake.root() / "project/.agents/skills";
  const std::vector<std::string> paths = {(skills / "alpha").string(), (skills / "linked").string(),
                                          (project_skills / "beta").string()};
  const std::vector<std::string> roots = {project_skills.string()};
  // Records that at least one cut ended in a rollback; without it the test would also pass if
  // every round ended with the skills gone.
  bool rolled_back = false;
  // Has no upper bound: if an uninstall makes k changes, rounds 1 to k are cut and round k + 1
  // runs to its end and leaves the loop.
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("cut at change " + std::to_string(n));
    tarnix::testing::write_file(skills / "alpha/SKILL.md", "alpha");
    tarnix::testing::write_file(skills / "alpha/refs/notes.md", "notes");
    tarnix::testing::write_file(project_skills / "beta/SKILL.md", "beta");
    // Looks at the link itself, since creating it a second time would throw after a round that
    // rolled back.
    if (!fs::exists(fs::symlink_status(skills / "linked"))) {
      fs::create_directory_symlink(project_skills / "beta", skills / "linked");
    }
    const auto places = [&] {
      return tarnix::testing::tree_snapshot(skills) +
             tarnix::testing::tree_snapshot(project_skills);
    };
    const std::string before = places();
    save_scan(paths);
    tarnix::testing::KillingFs killing(n);
    {
      auto conn = db::init_database(fake.root() / "tarnix.db");
      ASSERT_TRUE(conn) << conn.error().display();
      // The cut run gets a connection of its own, closed at the end of this block, so recovery
      // opens the file afresh as a new process would.
      db::DbState killed_state(std::move(*conn));
      // Calls the library directly to hand in the file system that stops at change n. The result
      // is dropped because the disk and the journal are judged instead, and any exception other
      // than Killed still fails the test.
      try {
        (void)library::skills::uninstall_skills(killed_state, paths, roots, killing);
      } catch (const tarnix::testing::Killed&) {
      }
    }
    auto conn = db::init_database(fake.root() / "tarnix.db");
    ASSERT_TRUE(conn) << conn.error().display();
    auto recovered = library::recovery::recover_interrupted_operations(*conn);
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ(tarnix::testing::query_rows(
                  *conn, "SELECT id FROM library_operations WHERE status = 'pending'"),
              std::vector<std::string>{});
    EXPECT_EQ(tarnix::testing::hidden_working_entries(fake.root()), std::vector<std::string>{});
    // Checks without following links: once beta is gone, "linked" would dangle, and a plain
    // exists() would count a leftover link as removed.
    const bool gone = std::none_of(paths.begin(), paths.end(), [](const std::string& path) {
      return fs::exists(fs::symlink_status(path));
    });
    // One surviving path is enough to demand the full tree from before, so a half-finished
    // uninstall fails here.
    if (!gone) {
      rolled_back = true;
      EXPECT_EQ(places(), before);
    }
    if (!killing.killed()) {
      EXPECT_TRUE(gone);
      // The uncut round is the fourth or later, so at least changes 1, 2 and 3 were tried as cuts.
      EXPECT_GT(n, 3u);
      break;
    }
  }
  EXPECT_TRUE(rolled_back);
}

}  // namespace
}  // namespace tarnix::commands::skills

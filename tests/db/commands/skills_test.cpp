// uninstall_skills through a dispatcher with a real database file, a fake
// home holding an agent tool's skills directory, and real skill directories.
#include "commands/skills.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "db/local_management.h"
#include "support/detection_fixture.h"
#include "support/temp_dir.h"

namespace tarnix::commands::skills {
namespace {

namespace fs = std::filesystem;
using json::Json;

class UninstallCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::init_database(fake.root() / "tarnix.db");
    ASSERT_TRUE(conn) << conn.error().display();
    state = std::make_shared<db::DbState>(std::move(*conn));
    states.manage(state);
    register_skills_commands(dispatcher);
    tarnix::testing::write_file(skills / "alpha/SKILL.md", "alpha");
  }

  void save_scan(const std::vector<std::string>& paths) {
    auto guard = state->lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(db::local_management::save_scan_state(**guard, {}, paths));
  }

  Result<Json> call(Json args) {
    Result<Json> answer = Err("no answer");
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
  ipc::Dispatcher dispatcher{
      states, app, [this](std::function<void()> task) { queued.push_back(std::move(task)); }};
};

TEST_F(UninstallCommand, RemovesOnlyWhatTheLatestScanListedAndKeepsAgentSkillDirs) {
  const std::string alpha = (skills / "alpha").string();
  auto refused = call({{"paths", Json::array({alpha})}, {"customRoots", Json::array()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "路径不在最近扫描结果中，拒绝删除：" + alpha);
  EXPECT_TRUE(fs::exists(skills / "alpha/SKILL.md"));

  save_scan({alpha});
  auto removed = call({{"paths", Json::array({alpha})}, {"customRoots", Json::array()}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, Json::array({alpha}));
  EXPECT_FALSE(fs::exists(skills / "alpha"));
  // The detected agent's skills directory is a protected root.
  EXPECT_TRUE(fs::is_directory(skills));
}

TEST_F(UninstallCommand, CustomRootsProtectTheirDirectory) {
  const fs::path project_skills = fake.root() / "project/.agents/skills";
  tarnix::testing::write_file(project_skills / "beta/SKILL.md", "beta");
  const std::string beta = (project_skills / "beta").string();
  save_scan({beta});
  auto removed = call({{"paths", Json::array({beta})},
                       {"customRoots", Json::array({project_skills.string() + "/"})}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(fs::is_directory(project_skills));
  EXPECT_FALSE(fs::exists(project_skills / "beta"));
}

TEST_F(UninstallCommand, ArgumentsAndLockAreCheckedFirst) {
  auto missing = call({{"paths", Json::array()}});
  EXPECT_EQ(missing.error(),
            "invalid args `customRoots` for command `uninstall_skills`: command uninstall_skills "
            "missing required key customRoots");

  {
    auto guard = state->lock();
    ASSERT_TRUE(guard);
    guard->poison();
  }
  const std::string alpha = (skills / "alpha").string();
  auto poisoned = call({{"paths", Json::array({alpha})}, {"customRoots", Json::array()}});
  EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(fs::exists(skills / "alpha/SKILL.md"));
}

}  // namespace
}  // namespace tarnix::commands::skills

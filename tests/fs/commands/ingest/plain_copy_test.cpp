// The plain copy command on real directories: through the dispatcher with a
// detected agent on a fake home, per-target failures, a project nested in
// the source, and a failure at every file change leaving no partial copy.
#include "commands/ingest/plain_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "db/db.h"
#include "library/library_root.h"
#include "library/plain_copy.h"
#include "library/recovery/journal.h"
#include "scanner/scanner.h"
#include "support/detection_fixture.h"
#include "support/failing_fs.h"
#include "support/failure.h"
#include "support/killing_fs.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;
using library::ingest::copy_skill_to_targets_inner;
using library::ingest::CopySkillToAgentsResult;

const char* const kNested = "复制目标位于复制源目录内，拒绝复制以避免无限递归";

// A fake home with a detected Claude Code skills directory, the library
// root at ~/.agents/skills, a skill "demo" outside both (two files, a
// subdirectory and a link out) and an empty project.
class PlainCopyTest : public ::testing::Test {
 protected:
  PlainCopyTest() : base_(fs::canonical(fake_.root())) {
    fs::create_directories(agent_dir());
    fs::create_directories(library_root());
    fs::create_directories(project());
    write_text(source() / "SKILL.md", "---\nname: demo\n---\nbody\n");
    write_text(source() / "refs" / "notes.md", "notes\n");
    fs::create_symlink(base_ / "home", source() / "out");
    for (const auto& agent : scanner::detect_agents(scanner::VersionProbe::Skip)) {
      if (!agent.skill_dirs.empty() && fs::path(agent.skill_dirs.front()) == agent_dir()) {
        agent_id_ = agent.instance_id;
      }
    }
    EXPECT_FALSE(agent_id_.empty());
  }

  fs::path agent_dir() const { return base_ / "home" / ".claude" / "skills"; }
  fs::path library_root() const { return base_ / "home" / ".agents" / "skills"; }
  fs::path source() const { return base_ / "src" / "demo"; }
  fs::path project() const { return base_ / "proj"; }
  fs::path project_target() const { return project() / ".agents" / "skills" / "demo"; }

  // The database the command keeps its journal row in.
  std::shared_ptr<db::DbState> state() {
    auto opened = db::init_database(data_.path() / db::kDatabaseFileName);
    EXPECT_TRUE(opened) << opened.error().display();
    if (!opened) std::abort();
    return std::make_shared<db::DbState>(std::move(*opened));
  }

  Result<Json> call(const Json& args) {
    ipc::StateRegistry states;
    states.manage(std::make_shared<library::LibraryRoot>(library::LibraryRoot{library_root()}));
    states.manage(state());
    app::HeadlessApp app;
    ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
    commands::ingest::register_plain_copy_commands(dispatcher);
    std::optional<Result<Json>> answer;
    EXPECT_TRUE(dispatcher.dispatch("copy_skill_to_agents", args, "main",
                                    [&](Result<Json> reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer.has_value());
    return answer ? std::move(*answer) : Result<Json>(Err("no answer"));
  }

  // The copy as the source stands, without its link.
  std::string expected_copy() {
    fs::remove(source() / "out");
    std::string tree = tree_snapshot(source());
    fs::create_symlink(base_ / "home", source() / "out");
    return tree;
  }

  FakeHome fake_;
  TempDir data_;
  fs::path base_;
  std::string agent_id_;
};

TEST_F(PlainCopyTest, CopiesIntoAgentsAndProjectsAndReportsEachFailedTarget) {
  const std::string copy = expected_copy();
  // A dangling link of the skill's name in a second project is never replaced.
  const fs::path taken = base_ / "taken";
  fs::create_directories(taken / ".agents" / "skills");
  fs::create_symlink(base_ / "nowhere", taken / ".agents" / "skills" / "demo");
  // A link to the source is copied under the name of the directory it names.
  fs::create_symlink(source(), base_ / "alias");

  auto answer = call({{"sourcePath", (base_ / "alias").string()},
                      {"agentInstanceIds", {agent_id_, "codex:/nowhere", agent_id_}},
                      {"projectRoots",
                       {project().string(), (base_ / "missing").string(), taken.string(),
                        base_.string() + "/./proj"}}});
  ASSERT_TRUE(answer) << answer.error();
  const Json expected = {
      {"copied", {(agent_dir() / "demo").string(), project_target().string()}},
      {"errors",
       {"智能体未检测到: codex:/nowhere",
        "智能体 " + agent_id_ + ": 目标已存在同名技能: " + (agent_dir() / "demo").string(),
        "项目不存在: " + (base_ / "missing").string(),
        "项目 " + taken.string() +
            ": 目标已存在同名技能: " + (taken / ".agents" / "skills" / "demo").string(),
        "项目 " + base_.string() + "/./proj: 目标已存在同名技能: " + project_target().string()}},
      {"failures",
       {{{"targetKind", "agent"}, {"target", "codex:/nowhere"}, {"reason", "toolMissing"}},
        {{"targetKind", "agent"}, {"target", agent_id_}, {"reason", "exists"}},
        {{"targetKind", "project"},
         {"target", (base_ / "missing").string()},
         {"reason", "projectMissing"}},
        {{"targetKind", "project"}, {"target", taken.string()}, {"reason", "exists"}},
        {{"targetKind", "project"},
         {"target", base_.string() + "/./proj"},
         {"reason", "exists"}}}}};
  EXPECT_EQ(*answer, expected);
  EXPECT_EQ(tree_snapshot(agent_dir() / "demo"), copy);
  EXPECT_EQ(tree_snapshot(project_target()), copy);
  EXPECT_TRUE(fs::is_symlink(taken / ".agents" / "skills" / "demo"));
  EXPECT_TRUE(hidden_working_entries(base_).empty());

  // A project inside the library is refused; no targets is an empty answer.
  fs::create_directories(library_root() / "inner");
  auto in_library = call({{"sourcePath", source().string()},
                          {"agentInstanceIds", Json::array()},
                          {"projectRoots", {(library_root() / "inner").string()}}});
  ASSERT_TRUE(in_library) << in_library.error();
  EXPECT_EQ((*in_library)["copied"], Json::array());
  EXPECT_EQ((*in_library)["errors"],
            Json::array({"项目 " + (library_root() / "inner").string() +
                         ": .agents/skills 位于本地库内，不能作为纯复制目标"}));
  EXPECT_EQ((*in_library)["failures"][0]["reason"], "inLibrary");
  // So is a project whose ".agents" is a link to the user's own: the copy
  // would land in the library root. Nothing is written there.
  const fs::path linked = base_ / "linked-proj";
  fs::create_directories(linked);
  fs::create_directory_symlink(base_ / "home" / ".agents", linked / ".agents");
  const std::string library_before = tree_snapshot(library_root());
  auto through_link = call({{"sourcePath", source().string()},
                            {"agentInstanceIds", Json::array()},
                            {"projectRoots", {linked.string()}}});
  ASSERT_TRUE(through_link) << through_link.error();
  EXPECT_EQ((*through_link)["errors"],
            Json::array(
                {"项目 " + linked.string() + ": .agents/skills 位于本地库内，不能作为纯复制目标"}));
  EXPECT_EQ((*through_link)["failures"][0]["reason"], "inLibrary");
  EXPECT_EQ(tree_snapshot(library_root()), library_before);
  auto none = call({{"sourcePath", source().string()}, {"agentInstanceIds", Json::array()}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(
      *none,
      Json({{"copied", Json::array()}, {"errors", Json::array()}, {"failures", Json::array()}}));
}

TEST_F(PlainCopyTest, RefusesBadSourcesAndTellsEachTargetWhenEveryTargetFails) {
  write_text(base_ / "nomd" / "README.md", "x\n");
  fs::create_directories(base_ / "mddir" / "SKILL.md");
  const std::string before = tree_snapshot(base_);
  struct Case {
    Json args;
    std::string failure;  // support/failure.h
  };
  const std::vector<Case> cases = {
      {{{"agentInstanceIds", {agent_id_}}},
       "invalidArgs{command=copy_skill_to_agents,key=sourcePath,reason=command "
       "copy_skill_to_agents missing required key sourcePath}"},
      {{{"sourcePath", (base_ / "gone").string()}, {"agentInstanceIds", {agent_id_}}},
       "skillDirMissing{path=" + (base_ / "gone").string() + "}"},
      {{{"sourcePath", (base_ / "nomd").string()}, {"agentInstanceIds", {agent_id_}}},
       "copySourceNotSkill"},
      {{{"sourcePath", (base_ / "mddir").string()}, {"agentInstanceIds", {agent_id_}}},
       "copySourceNotSkill"},
      {{{"sourcePath", (source() / "SKILL.md").string()}, {"agentInstanceIds", {agent_id_}}},
       "copySourceNotSkill"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(failure(answer.error()), c.failure);
  }
  // Every target failing is an answer that tells each one; a project path
  // holding "；" stays one target.
  const std::string odd = (base_ / "gone；too").string();
  auto all_failed = call(
      {{"sourcePath", source().string()}, {"agentInstanceIds", {"x"}}, {"projectRoots", {odd}}});
  ASSERT_TRUE(all_failed) << all_failed.error();
  EXPECT_EQ(*all_failed,
            Json({{"copied", Json::array()},
                  {"errors", {"智能体未检测到: x", "项目不存在: " + odd}},
                  {"failures",
                   {{{"targetKind", "agent"}, {"target", "x"}, {"reason", "toolMissing"}},
                    {{"targetKind", "project"}, {"target", odd}, {"reason", "projectMissing"}}}}}));
  EXPECT_EQ(tree_snapshot(base_), before);
}

// A project inside the source would receive a copy of the source holding the
// copy itself; an agent skills directory that cannot be resolved fails alone.
TEST_F(PlainCopyTest, RefusesTargetsInsideTheSourceAndGoesOnPastUnresolvableOnes) {
  fs::create_directories(source() / "sub");
  const std::string source_before = tree_snapshot(source());
  records::AgentDetection lost;
  lost.instance_id = "codex:" + (base_ / "home" / ".codex").string();
  lost.skill_dirs = {(base_ / "home" / ".codex" / "skills").string()};
  records::AgentDetection nested;
  nested.instance_id = "cursor:inside";
  nested.skill_dirs = {(source() / "sub").string()};

  auto result = copy_skill_to_targets_inner(source(), {lost.instance_id, nested.instance_id},
                                            {source().string(), project().string()}, {lost, nested},
                                            library_root());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->copied, std::vector<std::string>{project_target().string()});
  EXPECT_EQ(result->errors,
            (std::vector<std::string>{"智能体 " + lost.instance_id + ": 无法解析技能目录 " +
                                          lost.skill_dirs.front() +
                                          ": No such file or directory (os error 2)",
                                      "智能体 cursor:inside: " + std::string(kNested),
                                      "项目 " + source().string() + ": " + kNested}));
  EXPECT_EQ(tree_snapshot(source()), source_before);
}

TEST_F(PlainCopyTest, AFailureAtAnyFileChangeLeavesNoPartialCopy) {
  const std::string copy = expected_copy();
  records::AgentDetection agent;
  agent.instance_id = agent_id_;
  agent.skill_dirs = {agent_dir().string()};
  const std::string agents_before = tree_snapshot(agent_dir());
  for (std::size_t n = 1;; ++n) {
    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    auto result =
        copy_skill_to_targets_inner(source(), {agent_id_}, {}, {agent}, library_root(), failing);
    if (!failing.injected()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->copied, std::vector<std::string>{(agent_dir() / "demo").string()});
      EXPECT_EQ(tree_snapshot(agent_dir() / "demo"), copy);
      EXPECT_GT(n, 3u);
      break;
    }
    // The one target failed: the answer tells it.
    ASSERT_TRUE(result) << "change " << n << ": " << result.error();
    ASSERT_EQ(result->errors.size(), 1u) << "change " << n;
    EXPECT_NE(result->errors[0].find("injected failure"), std::string::npos) << result->errors[0];
    EXPECT_EQ(tree_snapshot(agent_dir()), agents_before) << "change " << n;
  }
}

// A copy into an agent and a project cut short at each file change in turn,
// as by a kill, then the start-up recovery on the same database: each target
// holds the whole copy or nothing, no hidden copy stays and no journal row
// stays pending.
TEST_F(PlainCopyTest, AKillAtAnyFileChangeLeavesEachTargetWholeOrAbsentAfterTheNextStart) {
  const std::string copy = expected_copy();
  const std::vector<fs::path> targets = {agent_dir() / "demo", project_target()};
  std::size_t partial = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("cut at change " + std::to_string(n));
    for (const auto& target : targets) fs::remove_all(target);
    KillingFs killing(n);
    {
      auto db = state();
      try {
        (void)library::ingest::copy_skill_to_agents(*db, source().string(), {agent_id_},
                                                    {project().string()}, library_root(), killing);
      } catch (const Killed&) {
      }
    }
    if (!killing.killed()) {
      for (const auto& target : targets) EXPECT_EQ(tree_snapshot(target), copy);
      EXPECT_GT(n, 4u);
      break;
    }
    auto conn = db::init_database(data_.path() / db::kDatabaseFileName);
    ASSERT_TRUE(conn) << conn.error().display();
    auto recovered = library::recovery::recover_interrupted_operations(*conn);
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ(query_rows(*conn, "SELECT id FROM library_operations WHERE status = 'pending'"),
              std::vector<std::string>{});
    EXPECT_EQ(hidden_working_entries(base_), std::vector<std::string>{});
    for (const auto& target : targets) {
      if (!fs::exists(fs::symlink_status(target))) {
        ++partial;
        continue;
      }
      EXPECT_EQ(tree_snapshot(target), copy) << target;
    }
  }
  EXPECT_GT(partial, 0u);
}

}  // namespace
}  // namespace tarnix::testing

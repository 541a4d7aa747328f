// The documented refusals of the library commands, through the application's
// whole command table (app::register_commands) on a real database file, a
// real library and a real agent skills directory in a fake home: each call
// answers its text, and no row and no file changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/headless_app.h"
#include "db/db.h"
#include "db/local_management/deployments.h"
#include "db/local_management/skills.h"
#include "ipc/dispatcher.h"
#include "library/device.h"
#include "library/library_root.h"
#include "support/detection_fixture.h"
#include "support/failure.h"
#include "support/sql_rows.h"
#include "support/store_fixture.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

// A fake home with one agent tool (Claude Code), a library holding the flat
// entities "alpha" (attributed to workspace "w1", whose space already holds
// an "alpha") and "beta" (attributed to the malformed workspace "x/../.."),
// and a skill "gamma" outside both that the agent already has.
class LibraryCommandErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::canonical(home_env_.home());
    library_ = home_ / ".agents" / "skills";
    agent_skills_ = home_ / ".claude" / "skills";
    write_text(library_ / "alpha" / "SKILL.md", "---\nname: alpha\n---\n");
    write_text(library_ / "beta" / "SKILL.md", "---\nname: beta\n---\n");
    write_text(library_ / ".spaces" / "w1" / "alpha" / "SKILL.md", "---\nname: other\n---\n");
    write_text(home_ / "work" / "gamma" / "SKILL.md", "---\nname: gamma\n---\n");
    write_text(agent_skills_ / "gamma" / "SKILL.md", "---\nname: mine\n---\n");
    fs::create_directories(home_ / "work" / "no-skill-md");

    auto opened = db::init_database(data_.path() / db::kDatabaseFileName);
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = std::make_shared<db::DbState>(std::move(*opened));
    auto conn = db_->lock();
    ASSERT_TRUE(conn);
    for (const auto& [id, workspace] : {std::pair("alpha", "w1"), std::pair("beta", "x/../..")}) {
      ASSERT_TRUE(db::local_management::insert_library_skill(**conn, make_entity(id, id, "h")));
      ASSERT_TRUE((*conn)->exec(
          std::string("INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
                      "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
                      "latest_cloud_version, latest_cloud_hash) VALUES ('") +
          id + "', 'u1', 'c-" + id + "', '" + workspace + "', 'team', 'v1', 'h', 'v1', 'h')"));
    }
  }

  Result<Json> call(const std::string& command, const Json& args) {
    ipc::StateRegistry states;
    states.manage(db_);
    states.manage(std::make_shared<library::LibraryRoot>(library::LibraryRoot{library_}));
    states.manage(std::make_shared<library::device::DeviceKey>(library::device::DeviceKey{"dev"}));
    app::HeadlessApp app;
    ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
    app::register_commands(dispatcher);
    std::optional<Result<Json>> answer;
    EXPECT_TRUE(dispatcher.dispatch(command, args, "main",
                                    [&](Result<Json> reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer.has_value());
    return answer ? std::move(*answer) : Result<Json>(Err("no answer"));
  }

  // Every row a library command may write, and every file of the home. A
  // journaled command leaves its journal row closed; only a row left
  // pending would be a change.
  std::vector<std::string> everything() {
    auto conn = db_->lock();
    EXPECT_TRUE(conn);
    std::vector<std::string> all;
    for (const char* table : {"library_skills", "library_skill_attributions", "library_skill_tags",
                              "skill_deployments", "library_operations", "local_audit_events"}) {
      const std::string where =
          std::string_view(table) == "library_operations" ? " WHERE status = 'pending'" : "";
      for (auto& row :
           query_rows(**conn, std::string("SELECT * FROM ") + table + where + " ORDER BY 1")) {
        all.push_back(table + (": " + row));
      }
    }
    all.push_back(tree_snapshot(home_));
    return all;
  }

  FakeHome home_env_;
  TempDir data_;
  std::shared_ptr<db::DbState> db_;
  fs::path home_, library_, agent_skills_;
};

TEST_F(LibraryCommandErrors, EachRefusalAnswersItsTextAndChangesNothing) {
  const std::string occupied =
      "spaceEntityExists{path=" + (library_ / ".spaces/w1/alpha").string() + "}";
  const std::string agent = "claude-code:" + (home_ / ".claude").string();
  struct Case {
    std::string command;
    Json args;
    Result<Json> answer;  // a refusal as its failure's words (support/failure.h)
  };
  const std::vector<Case> cases = {
      {"relocate_library_skill_to_space",
       {{"librarySkillId", "missing"}, {"workspaceId", "w1"}},
       Err("relocateRecordMissing")},
      {"fork_library_skill_to_space",
       {{"librarySkillId", "missing"}, {"workspaceId", "w1"}},
       Err("forkRecordMissing")},
      {"relocate_library_skill_to_space",
       {{"librarySkillId", "alpha"}, {"workspaceId", "x/../.."}},
       Err("invalidWorkspaceId{id=x/../..}")},
      {"relocate_library_skill_to_space",
       {{"librarySkillId", "alpha"}, {"workspaceId", "a/b"}},
       Err("invalidWorkspaceId{id=a/b}")},
      {"fork_library_skill_to_space",
       {{"librarySkillId", "alpha"}, {"workspaceId", "x/../.."}},
       Err("invalidWorkspaceId{id=x/../..}")},
      {"fork_library_skill_to_space",
       {{"librarySkillId", "alpha"}, {"workspaceId", "a/b"}},
       Err("invalidWorkspaceId{id=a/b}")},
      {"relocate_library_skill_to_space",
       {{"librarySkillId", "alpha"}, {"workspaceId", "w1"}},
       Err(occupied)},
      {"fork_library_skill_to_space",
       {{"librarySkillId", "alpha"}, {"workspaceId", "w1"}},
       Err(occupied)},
      // The migration answers its refusals as notes: alpha's place is taken,
      // beta's workspace id is refused.
      {"migrate_library_entities_to_spaces",
       {{"ownerUserId", "u1"}},
       Json("moved=0 relinked=0 kept_flat=0 degraded=2")},
      // A missing record is no refusal of the display command: nothing is
      // updated, its tags included.
      {"set_library_skill_display_metadata",
       {{"librarySkillId", "missing"}, {"displayName", "New"}},
       Json(nullptr)},
      {"set_library_skill_display_metadata",
       {{"librarySkillId", "missing"}, {"tags", {"development"}}},
       Json(nullptr)},
      // An unknown skill id reads as the library's own text, whatever the
      // command.
      {"add_library_skill_deployment",
       {{"librarySkillId", "missing"},
        {"targetInstanceIds", {agent}},
        {"targetProjectRoots", Json::array()}},
       Err("libraryRecordMissing")},
      {"remove_deployment",
       {{"librarySkillId", "missing"}, {"deploymentId", "d"}},
       Err("libraryRecordMissing")},
      {"remove_from_library", {{"librarySkillId", "missing"}}, Err("libraryRecordMissing")},
      {"switch_deployment_mode",
       {{"librarySkillId", "missing"}, {"deploymentId", "d"}, {"mode", "copy"}},
       Err("libraryRecordMissing")},
      {"repair_library_skill_deployment",
       {{"librarySkillId", "missing"}, {"deploymentId", "d"}, {"confirmReplace", false}},
       Err("libraryRecordMissing")},

      {"copy_skill_to_agents",
       {{"sourcePath", (home_ / "work" / "nope").string()}, {"agentInstanceIds", {agent}}},
       Err("skillDirMissing{path=" + (home_ / "work" / "nope").string() + "}")},
      {"copy_skill_to_agents",
       {{"sourcePath", (home_ / "work" / "no-skill-md").string()}, {"agentInstanceIds", {agent}}},
       Err("copySourceNotSkill")},
      {"copy_skill_to_agents",
       {{"sourcePath", (home_ / "work" / "gamma").string()}, {"agentInstanceIds", {agent}}},
       Result<Json>(Json(
           {{"copied", Json::array()},
            {"errors",
             {"智能体 " + agent + ": 目标已存在同名技能: " + (agent_skills_ / "gamma").string()}},
            {"failures", {{{"targetKind", "agent"}, {"target", agent}, {"reason", "exists"}}}}}))},
  };

  const auto before = everything();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const Result<Json> answer = call(c.command, c.args);
    if (c.answer) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, *c.answer);
    } else {
      ASSERT_FALSE(answer) << answer->dump();
      EXPECT_EQ(failure(answer.error()), c.answer.error().text());
    }
    EXPECT_EQ(everything(), before);
  }
}

// A rehome onto a skill the tool already has would give the target two
// placements in one tool: it is refused whole, in the library's words.
TEST_F(LibraryCommandErrors, RehomeOntoASkillTheToolHasChangesNothing) {
  const std::string agent = "claude-code:" + (home_ / ".claude").string();
  fs::create_directory_symlink(library_ / "alpha", agent_skills_ / "alpha");
  fs::create_directory_symlink(library_ / "beta", agent_skills_ / "beta");
  {
    auto conn = db_->lock();
    ASSERT_TRUE(conn);
    for (const char* id : {"alpha", "beta"}) {
      records::DeploymentRecord row;
      row.id = std::string("d-") + id;
      row.library_skill_id = id;
      row.target_path = (agent_skills_ / id).string();
      row.scope = records::DeploymentScope::AgentGlobal;
      row.agent_instance_id = agent;
      row.tool_type = "claude-code";
      row.mode = records::DeploymentMode::Symlink;
      row.deployed_hash = "h";
      row.last_checked_at = row.created_at = row.updated_at = "2025-03-01T08:15:00+00:00";
      ASSERT_TRUE(db::local_management::insert_deployment(**conn, row));
    }
  }
  const auto before = everything();
  const Result<Json> answer =
      call("rehome_library_skill_deployments",
           {{"sourceLibrarySkillId", "alpha"}, {"targetLibrarySkillId", "beta"}});
  ASSERT_FALSE(answer) << answer->dump();
  EXPECT_EQ(answer.error().code(), ErrorCode::RehomeTargetInstalled);
  EXPECT_EQ(everything(), before);
}

}  // namespace
}  // namespace tarnix::testing

// `reconcile_deployment_intents` and `rehome_library_skill_deployments`
// through a dispatcher, after deployments of two accounts made by
// `add_library_skill_deployment` with agents detected in a fake home.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/headless_app.h"
#include "commands/deployments/deployments.h"
#include "content/manifest.h"
#include "ipc/dispatcher.h"
#include "library/device.h"
#include "library/library_root.h"
#include "support/detection_fixture.h"
#include "support/sql_rows.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {
namespace reconcile_command_test {

namespace fs = std::filesystem;
using json::Json;

// Drives the dispatcher's commands against a temporary database and a fake home, and checks the
// links on disk, the rows and the JSON answers together. Two library skills share the directory
// name "tool", so at each agent they compete for one path, and deploying one with replacement
// displaces the other. The tests build on that: a displaced account is left with an intent row,
// which a later reconcile replays or a rehome creates. Commands run to completion inside the
// helper that calls them, so a test can read database and disk straight afterwards.
class IntentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::init_database(data_.path() / db::kDatabaseFileName);
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = std::make_shared<db::DbState>(std::move(*opened));
    // The same DbState is shared with the commands, so what the helpers read and write directly is
    // the database the commands use.
    states_.manage(db_);
    states_.manage(std::make_shared<library::LibraryRoot>(library::LibraryRoot{library_root()}));
    states_.manage(
        std::make_shared<library::device::DeviceKey>(library::device::DeviceKey{"v2:k"}));
    commands::deployments::register_deploy_commands(dispatcher_);

    // Each account's own space copy of the same skill, both named "tool".
    add_entity("skill-a", "ws-a", "A");
    // Seeding goes through db_, so it has to come after the database is opened.
    add_entity("skill-b", "ws-b", "B");
    // Only the agents' own directories are made, with no "skills" inside, so the first deployment
    // starts from an empty place.
    for (const char* dir : {".claude", ".codex", ".gemini"}) {
      fs::create_directories(home_.home() / dir);
    }
  }

  // SKILL.md is written before the manifest is built, because the row's content_hash is taken from
  // the files on disk. The id doubles as slug to tell the two skills apart, while title and
  // directory are "tool" for both.
  void add_entity(const std::string& id, const std::string& workspace, const std::string& owner) {
    const fs::path dir = entity(workspace);
    write_file(dir / "SKILL.md", "---\nname: tool\n---\nby " + owner + "\n");
    auto manifest = content::build_manifest(dir);
    ASSERT_TRUE(manifest) << manifest.error();
    exec(
        "INSERT INTO library_skills (id, slug, rel_path, title, content_hash, manifest_json, "
        "icon_tone, created_at, updated_at) VALUES ('" +
        id + "', '" + id + "', '.spaces/" + workspace + "/tool', 'tool', '" +
        manifest->content_hash + "', '{}', 1, 'now', 'now')");
    // Ties the skill to its account and workspace. Both skills carry the same cloud id, and base
    // and latest versions are equal, so neither has an update pending.
    exec(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
        "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
        "latest_cloud_version, latest_cloud_hash) VALUES ('" +
        id + "', '" + owner + "', 'cloud-tool', '" + workspace + "', 'team', '1', 'h', '1', 'h')");
  }

  fs::path library_root() const { return home_.root() / "library"; }
  fs::path entity(const std::string& workspace) const {
    return library_root() / ".spaces" / workspace / "tool";
  }
  // The last component is the skill's directory name, not its id, so skill-a and skill-b both land
  // on .claude/skills/tool.
  fs::path target(const std::string& agent_dir) const {
    return home_.home() / agent_dir / "skills" / "tool";
  }
  std::string instance(const std::string& tool, const std::string& agent_dir) const {
    return tool + ":" + (home_.home() / agent_dir).string();
  }
  Json all_agents() const {
    return {instance("claude-code", ".claude"), instance("codex", ".codex"),
            instance("gemini-cli", ".gemini")};
  }

  // The lock is held only until this helper returns, so a command called next can take it.
  void exec(const std::string& sql) {
    auto conn = db_->lock();
    ASSERT_TRUE(conn);
    auto done = (*conn)->exec(sql);
    ASSERT_TRUE(done) << done.error().message;
  }
  std::vector<std::string> rows(const std::string& sql) {
    auto conn = db_->lock();
    return query_rows(**conn, sql);
  }

  // Posted tasks land in queued_ and are run here, on the test's own thread, until none is left,
  // including those that a task adds. Each is popped before it runs, so it may push to the queue.
  // The callback writes to a local variable, so the answer has to arrive before this returns.
  Result<Json> call(const std::string& command, const Json& args) {
    std::optional<Result<Json>> answer;
    const bool handled = dispatcher_.dispatch(command, args, "main",
                                              [&answer](Result<Json> r) { answer = std::move(r); });
    EXPECT_TRUE(handled);
    while (!queued_.empty()) {
      auto task = std::move(queued_.front());
      queued_.pop_front();
      task();
    }
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : Err("no answer");
  }

  // A null owner deploys without an account. The answer holds one result per target, and a single
  // target can fail inside a successful answer, so each result is checked too.
  void deploy(const std::string& skill, const Json& agents, bool replace, const Json& owner) {
    auto answer = call("add_library_skill_deployment", {{"librarySkillId", skill},
                                                        {"targetInstanceIds", agents},
                                                        {"targetProjectRoots", Json::array()},
                                                        {"replaceConflicts", replace},
                                                        {"ownerUserId", owner}});
    ASSERT_TRUE(answer) << answer.error();
    for (const auto& result : *answer) EXPECT_EQ(result["success"], true) << result.dump();
  }

  // Sorting by owner and then path fixes the order, so tests can compare the whole list: .claude,
  // .codex, .gemini within an account.
  std::vector<std::string> intents() {
    return rows(
        "SELECT owner_user_id || ' ' || library_skill_id || ' ' || target_path FROM "
        "deployment_intents ORDER BY owner_user_id, target_path");
  }

  FakeHome home_;
  TempDir data_;
  std::shared_ptr<db::DbState> db_;
  ipc::StateRegistry states_;
  app::HeadlessApp app_;
  std::deque<std::function<void()>> queued_;
  // Declared last because it is built from states_ and app_, and its posting function pushes to
  // queued_.
  ipc::Dispatcher dispatcher_{
      states_, app_, [this](std::function<void()> task) { queued_.push_back(std::move(task)); }};
};

TEST_F(IntentCommands, ReconcileReplaysTheDeploymentsAnotherAccountDisplacedAndCountsEachIntent) {
  // B deploys everywhere; A then takes every place, so B wishes for each.
  deploy("skill-b", all_agents(), false, "B");
  deploy("skill-a", all_agents(), true, "A");
  EXPECT_EQ(fs::read_symlink(target(".claude")), entity("ws-a"));
  // At Codex, B's copy returns without an account: B's wish stays, already
  // satisfied, and A now wishes for its own copy there.
  deploy("skill-b", {instance("codex", ".codex")}, true, nullptr);
  // At Gemini, the user puts a directory of their own in place of A's link.
  fs::remove(target(".gemini"));
  // A's link had to be removed first: writing through it would have overwritten A's library copy.
  write_file(target(".gemini") / "SKILL.md", "mine\n");
  const std::string gemini = tree_snapshot(target(".gemini"));
  EXPECT_EQ(intents(), (std::vector<std::string>{
                           "A skill-a " + target(".codex").string(),
                           "B skill-b " + target(".claude").string(),
                           "B skill-b " + target(".codex").string(),
                           "B skill-b " + target(".gemini").string(),
                       }));

  auto report = call("reconcile_deployment_intents", {{"ownerUserId", "B"}});
  ASSERT_TRUE(report) << report.error();
  // The four intents each fall in one count: B's at Claude is restored, B's at Codex is already in
  // place, B's at Gemini is refused because of the user's directory, and A's at Codex is skipped
  // as another account's.
  EXPECT_EQ(report->dump(), R"({"restored":1,"skipped":1,"satisfied":1,"refused":1})");

  EXPECT_EQ(fs::read_symlink(target(".claude")), entity("ws-b"));
  EXPECT_EQ(fs::read_symlink(target(".codex")), entity("ws-b"));
  EXPECT_EQ(tree_snapshot(target(".gemini")), gemini);
  // By path the rows are Claude, Codex, Gemini. The refused replay leaves the Gemini row as it
  // was, still skill-a and "ok", although the link is gone.
  EXPECT_EQ(
      rows("SELECT library_skill_id || ' ' || mode || ' ' || health_status FROM "
           "skill_deployments ORDER BY target_path"),
      (std::vector<std::string>{"skill-b symlink ok", "skill-b symlink ok", "skill-a symlink ok"}));
  // Restoring B at Claude pushed A off it: now A wishes for that place.
  EXPECT_EQ(intents(), (std::vector<std::string>{
                           "A skill-a " + target(".claude").string(),
                           "A skill-a " + target(".codex").string(),
                           "B skill-b " + target(".gemini").string(),
                       }));
  // One call writes one journal row, however many intents it handles, and it is "completed" even
  // with a refusal among them.
  EXPECT_EQ(rows("SELECT operation_type || ' ' || status FROM library_operations WHERE "
                 "operation_type != 'library_deploy'"),
            std::vector<std::string>{"deployment_intent_reconcile completed"});
  EXPECT_TRUE(hidden_working_entries(home_.home()).empty());

  // The refused intent stays for a later call; A's are not B's to replay.
  report = call("reconcile_deployment_intents", {{"ownerUserId", "B"}});
  ASSERT_TRUE(report) << report.error();
  // Restored and satisfied intents were cleared by the first call. Skipped rises from 1 to 2
  // because restoring Claude gave A a second intent.
  EXPECT_EQ(report->dump(), R"({"restored":0,"skipped":2,"satisfied":0,"refused":1})");
}

TEST_F(IntentCommands, WithoutIntentsOrWithoutAnAccountNothingIsDone) {
  auto report = call("reconcile_deployment_intents", {{"ownerUserId", "B"}});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->dump(), R"({"restored":0,"skipped":0,"satisfied":0,"refused":0})");

  // An absent ownerUserId is an error that names the key. Neither this call nor the empty one
  // before it leaves a journal row.
  auto missing = call("reconcile_deployment_intents", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::InvalidArgs);
  EXPECT_EQ(missing.error().detail("key"), "ownerUserId");
  EXPECT_EQ(rows("SELECT operation_type FROM library_operations"), std::vector<std::string>{});
}

TEST_F(IntentCommands, RehomeMovesTheAgentPlacementsUnderAJournalRow) {
  deploy("skill-b", {instance("claude-code", ".claude")}, false, "B");

  // Source and target are the same skill, so its one placement counts as neither moved nor
  // skipped.
  auto same = call("rehome_library_skill_deployments",
                   {{"sourceLibrarySkillId", "skill-b"}, {"targetLibrarySkillId", "skill-b"}});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->dump(), R"({"moved":0,"skipped":0})");

  auto moved = call("rehome_library_skill_deployments", {{"sourceLibrarySkillId", "skill-b"},
                                                         {"targetLibrarySkillId", "skill-a"},
                                                         {"ownerUserId", nullptr}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->dump(), R"({"moved":1,"skipped":0})");
  EXPECT_EQ(fs::read_symlink(target(".claude")), entity("ws-a"));
  EXPECT_EQ(rows("SELECT library_skill_id FROM skill_deployments"),
            std::vector<std::string>{"skill-a"});
  // Moving the placement to skill-a displaces B just as a replacing deployment does, so B is left
  // with an intent for that path.
  EXPECT_EQ(intents(), std::vector<std::string>{"B skill-b " + target(".claude").string()});

  auto missing = call("rehome_library_skill_deployments", {{"sourceLibrarySkillId", "skill-a"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::InvalidArgs);
  EXPECT_EQ(missing.error().detail("key"), "targetLibrarySkillId");
  // Only the real move is journaled, under the source skill's id; the same-skill call and the
  // rejected one add nothing.
  EXPECT_EQ(rows("SELECT operation_type || ' ' || status || ' ' || library_skill_id FROM "
                 "library_operations WHERE operation_type != 'library_deploy'"),
            std::vector<std::string>{"library_rehome completed skill-b"});
}

}  // namespace reconcile_command_test
}  // namespace
}  // namespace tarnix::testing

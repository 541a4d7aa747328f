// The mode switch, the link repair and the replaced-link resolution through
// the dispatcher: their answers as JSON, and arguments rejected before the
// command runs.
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
#include "db/local_management.h"
#include "ipc/dispatcher.h"
#include "library/library_root.h"
#include "records/portable_path.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {
namespace swap_commands_test {

namespace fs = std::filesystem;
using json::Json;
using records::DeploymentMode;

// Runs the commands through a real dispatcher on a temporary database and library. Work handed to
// the dispatcher's executor lands in queued_ and is run by call() on the test's own thread, so the
// tests need no waiting.
class SwapCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::init_database(dir_.path() / db::kDatabaseFileName);
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = std::make_shared<db::DbState>(std::move(*opened));
    states_.manage(db_);
    states_.manage(std::make_shared<library::LibraryRoot>(library::LibraryRoot{library()}));
    commands::deployments::register_deploy_commands(dispatcher_);

    write_text(library() / "alpha" / "SKILL.md", "---\nname: alpha\n---\n");
    // The hash comes from the real directory and goes into both the skill and its deployment, so
    // the tests start from a link that matches its records.
    auto manifest = content::build_manifest(library() / "alpha");
    ASSERT_TRUE(manifest) << manifest.error();
    hash_ = manifest->content_hash;
    // Making the link does not create missing parent directories.
    fs::create_directories(target().parent_path());
    fs::create_directory_symlink(library() / "alpha", target());

    // This lock is held until SetUp returns, so it is released before a test sends its first
    // command.
    auto conn = db_->lock();
    ASSERT_TRUE(conn);
    auto inserted = (*conn)->exec(
        "INSERT INTO library_skills (id, slug, rel_path, title, content_hash, manifest_json, "
        "icon_tone, created_at, updated_at) VALUES ('skill-alpha', 'alpha', 'alpha', 'alpha', '" +
        hash_ + "', '{}', 1, 'now', 'now')");
    ASSERT_TRUE(inserted) << inserted.error().message;
    records::DeploymentRecord row;
    row.id = "row-alpha";
    row.library_skill_id = "skill-alpha";
    row.target_path = records::portable_path_string(target());
    row.agent_instance_id = "codex:" + (dir_.path() / ".codex").string();
    row.tool_type = "codex";
    row.mode = DeploymentMode::Symlink;
    row.deployed_hash = hash_;
    ASSERT_TRUE(db::local_management::insert_deployment(**conn, row));
  }

  fs::path library() const { return dir_.path() / "library"; }
  fs::path target() const { return dir_.path() / ".codex" / "skills" / "alpha"; }

  // Sends one command and returns its answer. The callback refers to the local `answer`, so the
  // queue has to be emptied before this returns.
  Result<Json> call(const std::string& name, const Json& args) {
    std::optional<Result<Json>> answer;
    EXPECT_TRUE(dispatcher_.dispatch(name, args, "main",
                                     [&answer](Result<Json> r) { answer = std::move(r); }));
    while (!queued_.empty()) {
      // The task is taken out of the queue before it runs, so it may queue further work, which the
      // same loop then picks up.
      auto task = std::move(queued_.front());
      queued_.pop_front();
      task();
    }
    EXPECT_TRUE(answer.has_value());
    // A command that never answers becomes an error, so the caller does not read an empty
    // optional.
    return answer ? *answer : Err("no answer");
  }

  // Gives -1 when the query fails, so a failure cannot pass for the zero rows that the argument
  // test expects.
  std::int64_t journal_rows() {
    auto conn = db_->lock();
    auto stmt = (*conn)->prepare("SELECT count(*) FROM library_operations");
    return stmt && stmt->step().value_or(false) ? stmt->int64(0).value_or(-1) : -1;
  }

  TempDir dir_;
  std::string hash_;
  std::shared_ptr<db::DbState> db_;
  ipc::StateRegistry states_;
  app::HeadlessApp app_;
  std::deque<std::function<void()>> queued_;
  // Declared last because it is built from states_ and app_, which must exist by then; it is also
  // destroyed first, before the queue its executor writes to.
  ipc::Dispatcher dispatcher_{
      states_, app_, [this](std::function<void()> task) { queued_.push_back(std::move(task)); }};
};

// One deployment passes through all three commands in turn: link to copy, back to a link, repaired
// after the link is deleted, then given up in favour of a file. Each step needs the state the
// previous one left, so their order matters.
TEST_F(SwapCommands, AnswerAsJson) {
  const Json ids = {{"librarySkillId", "skill-alpha"}, {"deploymentId", "row-alpha"}};
  Json to_copy = ids;
  to_copy["mode"] = "copy";
  auto switched = call("switch_deployment_mode", to_copy);
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(*switched, Json(nullptr));
  // symlink_status does not follow links, so a link to a directory would fail here; only a real
  // copy passes.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(target())));

  Json to_link = ids;
  to_link["mode"] = "symlink";
  ASSERT_TRUE(call("switch_deployment_mode", to_link));
  // Deleting the link gives the repair something to make again, and as nothing stands in its place
  // confirmReplace can be false.
  fs::remove(target());

  Json repair = ids;
  repair["confirmReplace"] = false;
  auto repaired = call("repair_library_skill_deployment", repair);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(repaired->dump(),
            Json({{"targetKind", "agent_global"},
                  {"targetInstanceId", "codex:" + (dir_.path() / ".codex").string()},
                  {"targetProjectRoot", nullptr},
                  {"deploymentId", "row-alpha"},
                  {"targetPath", target().string()},
                  {"success", true},
                  {"error", nullptr},
                  {"failure", nullptr}})
                .dump());
  EXPECT_EQ(fs::read_symlink(target()), library() / "alpha");

  fs::remove(target());
  // A file now stands where the link was. With keep_target it stays where it is, so preservedPath
  // equals targetPath, and the deployment is dropped instead.
  write_text(target(), "mine\n");
  Json resolve = ids;
  resolve["action"] = "keep_target";
  auto resolved = call("resolve_library_link_replaced", resolve);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->dump(), Json({{"deploymentId", "row-alpha"},
                                    {"targetPath", target().string()},
                                    {"action", "keep_target"},
                                    {"preservedPath", target().string()},
                                    {"deploymentRemoved", true}})
                                  .dump());
  // One journal row for each command: two mode switches, one repair and one resolution.
  EXPECT_EQ(journal_rows(), 4);
}

// Covers missing keys, values outside the accepted words ("link" as a mode, "keep" as an action)
// and a wrong type ("yes" where a boolean belongs).
TEST_F(SwapCommands, ArgumentsAreCheckedBeforeTheCommandRuns) {
  const std::string tree = tree_snapshot(dir_.path() / ".codex");
  const struct {
    const char* command;
    Json args;
    const char* key;
  } cases[] = {
      {"switch_deployment_mode",
       {{"librarySkillId", "skill-alpha"}, {"deploymentId", "row-alpha"}, {"mode", "link"}},
       "mode"},
      {"switch_deployment_mode",
       {{"librarySkillId", "skill-alpha"}, {"deploymentId", "row-alpha"}},
       "mode"},
      {"repair_library_skill_deployment",
       {{"librarySkillId", "skill-alpha"}, {"deploymentId", "row-alpha"}},
       "confirmReplace"},
      {"repair_library_skill_deployment",
       {{"librarySkillId", "skill-alpha"},
        {"deploymentId", "row-alpha"},
        {"confirmReplace", "yes"}},
       "confirmReplace"},
      {"resolve_library_link_replaced",
       {{"librarySkillId", "skill-alpha"}, {"deploymentId", "row-alpha"}, {"action", "keep"}},
       "action"},
      {"resolve_library_link_replaced",
       {{"librarySkillId", "skill-alpha"}, {"action", "keep_both"}},
       "deploymentId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // dispatch() still has to accept these calls: the rejection arrives as the command's answer,
    // not as a failed dispatch.
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), ErrorCode::InvalidArgs) << answer.error();
  }
  // A repair that is refused leaves a failed journal row, so an empty journal shows that the
  // commands never started.
  EXPECT_EQ(journal_rows(), 0);
  EXPECT_EQ(tree_snapshot(dir_.path() / ".codex"), tree);
}

}  // namespace swap_commands_test
}  // namespace
}  // namespace tarnix::testing

// `add_library_skill_deployment` through a dispatcher, with agents detected
// in a fake home directory and the journal row it writes.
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
#include "support/failure.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {
namespace deploy_command_test {

namespace fs = std::filesystem;
using json::Json;

// Each test gets its own home, library and database, and the fixture plays the event loop: tasks
// the dispatcher hands out only collect in queued_ until call() runs them on the test's own
// thread.
class DeployCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::init_database(data_.path() / db::kDatabaseFileName);
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = std::make_shared<db::DbState>(std::move(*opened));
    // The registry shares db_ with the fixture, so the INSERT below and journal() work on the very
    // database the command uses.
    states_.manage(db_);
    states_.manage(std::make_shared<library::LibraryRoot>(library::LibraryRoot{library_root()}));
    states_.manage(
        std::make_shared<library::device::DeviceKey>(library::device::DeviceKey{"v2:k"}));
    commands::deployments::register_deploy_commands(dispatcher_);

    // The file has to exist before the manifest is built from its folder: the row's content_hash
    // must be that of the files on disk.
    write_file(library_root() / "alpha" / "SKILL.md", "---\nname: alpha\n---\n");
    auto manifest = content::build_manifest(library_root() / "alpha");
    ASSERT_TRUE(manifest) << manifest.error();
    auto conn = db_->lock();
    ASSERT_TRUE(conn);
    auto inserted = (*conn)->exec(
        "INSERT INTO library_skills (id, slug, rel_path, title, content_hash, manifest_json, "
        "icon_tone, created_at, updated_at) VALUES ('skill-alpha', 'alpha', 'alpha', 'alpha', '" +
        manifest->content_hash + "', '{}', 1, 'now', 'now')");
    ASSERT_TRUE(inserted) << inserted.error().message;
    // Both agent folders start out empty, so the first deploy to each also has to create its
    // skills directory.
    fs::create_directories(home_.home() / ".claude");
    fs::create_directories(home_.home() / ".codex");
  }

  // Under home_.root(), so the tree snapshots of the tests cover the library as well as the
  // targets.
  fs::path library_root() const { return home_.root() / "library"; }

  // Sends the command and returns its answer as if the call were synchronous. The answer arrives
  // through a callback, either during dispatch or from a queued task, so the queue is drained
  // before the answer is read.
  Result<Json> call(const Json& args) {
    std::optional<Result<Json>> answer;
    const bool handled = dispatcher_.dispatch("add_library_skill_deployment", args, "main",
                                              [&answer](Result<Json> r) { answer = std::move(r); });
    EXPECT_TRUE(handled);
    // A task leaves the queue before it runs; whatever it queues in turn lands at the back and is
    // run by this same loop.
    while (!queued_.empty()) {
      auto task = std::move(queued_.front());
      queued_.pop_front();
      task();
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. Without an answer the caller gets an error instead of an empty optional
    // being read.
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : Err("no answer");
  }

  // One line per journal row, oldest first, with rowid settling equal timestamps. A space follows
  // each of the four columns, the last included, so a finished deploy reads "library_deploy
  // completed completed skill-alpha \n"; a row without a skill shows "-".
  std::string journal() {
    auto conn = db_->lock();
    std::string out;
    auto stmt = (*conn)->prepare(
        "SELECT operation_type, phase, status, ifnull(library_skill_id, '-') FROM "
        "library_operations ORDER BY created_at, rowid");
    while (stmt && stmt->step().value_or(false)) {
      for (int i = 0; i < 4; ++i) out += stmt->text(i).value_or("?") + " ";
      out += "\n";
    }
    return out;
  }

  FakeHome home_;
  // The database has a directory of its own, so journal rows written by a call do not show up in
  // snapshots of home_.root(). Declared before db_ and states_, it is destroyed after both have
  // let go of the database.
  TempDir data_;
  std::shared_ptr<db::DbState> db_;
  ipc::StateRegistry states_;
  app::HeadlessApp app_;
  std::deque<std::function<void()>> queued_;
  // Members are built in declaration order, so the dispatcher comes after the registry, the app
  // and the queue it is wired to, and is destroyed before them.
  ipc::Dispatcher dispatcher_{
      states_, app_, [this](std::function<void()> task) { queued_.push_back(std::move(task)); }};
};

TEST_F(DeployCommand, DeploysToDetectedAgentsAndAProjectThenReportsWithoutTouchingDisk) {
  const std::string claude = (home_.home() / ".claude").string();
  const std::string codex = (home_.home() / ".codex").string();
  const std::string project = (home_.root() / "project").string();
  // Codex is named before Claude so that the checks below pin the order of the answer: instances
  // as requested, then projects. The owner is an explicit null here; the other tests leave the key
  // out.
  const Json args = {{"librarySkillId", "skill-alpha"},
                     {"targetInstanceIds", {"codex:" + codex, "claude-code:" + claude}},
                     {"targetProjectRoots", {project}},
                     {"ownerUserId", nullptr}};
  auto answer = call(args);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 3u);
  const Json& first = (*answer)[0];
  EXPECT_EQ(first["targetKind"], "agent_global");
  EXPECT_EQ(first["targetInstanceId"], "codex:" + codex);
  EXPECT_EQ(first["targetProjectRoot"], nullptr);
  EXPECT_EQ(first["targetPath"], codex + "/skills/alpha");
  EXPECT_EQ(first["success"], true);
  EXPECT_EQ(first["error"], nullptr);
  EXPECT_EQ((*answer)[1]["targetPath"], claude + "/skills/alpha");
  EXPECT_EQ((*answer)[2]["targetKind"], "project");
  EXPECT_EQ((*answer)[2]["targetProjectRoot"], project);
  EXPECT_EQ((*answer)[2]["targetPath"], project + "/.agents/skills/alpha");

  EXPECT_EQ(fs::read_symlink(home_.home() / ".codex" / "skills" / "alpha"),
            library_root() / "alpha");
  EXPECT_EQ(fs::read_symlink(home_.home() / ".claude" / "skills" / "alpha"),
            library_root() / "alpha");
  // The project folder did not exist before the call; the deploy made it together with
  // .agents/skills.
  EXPECT_TRUE(
      fs::is_regular_file(home_.root() / "project" / ".agents" / "skills" / "alpha" / "SKILL.md"));
  // One row covers the whole call, although it placed three targets.
  EXPECT_EQ(journal(), "library_deploy completed completed skill-alpha \n");

  // Taken after the first deploy, so it holds the links and the project copy. The same call again
  // must answer with the same deployment ids and leave this tree as it is.
  const std::string tree = tree_snapshot(home_.root());
  auto again = call(args);
  ASSERT_TRUE(again) << again.error();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*again)[i]["deploymentId"], (*answer)[i]["deploymentId"]);
  }
  EXPECT_EQ(tree_snapshot(home_.root()), tree);
}

TEST_F(DeployCommand, EmptyTargetsUnknownSkillsAndMissingArguments) {
  auto empty = call({{"librarySkillId", "skill-alpha"},
                     {"targetInstanceIds", Json::array()},
                     {"targetProjectRoots", Json::array()}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, Json::array());
  // A call without targets succeeds and still gets its journal row. That row stays the only one
  // after the refusal below.
  EXPECT_EQ(journal(), "library_deploy completed completed skill-alpha \n");

  // An id without a record is refused before the journal: no row, nothing done.
  auto unknown = call({{"librarySkillId", "no-such-skill"},
                       {"targetInstanceIds", Json::array()},
                       {"targetProjectRoots", Json::array()}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), ErrorCode::LibraryRecordMissing);
  EXPECT_EQ(journal(), "library_deploy completed completed skill-alpha \n");

  // An empty list is accepted, but a key left out is not: the error names the absent key.
  auto missing = call({{"librarySkillId", "skill-alpha"}, {"targetInstanceIds", Json::array()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::InvalidArgs);
  EXPECT_EQ(missing.error().detail("key"), "targetProjectRoots");
}

// Project roots are taken as given and stored, so one that is empty or
// relative (it would name a place under the working directory) refuses the
// whole call before anything is written, the journal row included.
TEST_F(DeployCommand, EmptyOrRelativeProjectRootsRefuseTheCall) {
  // This root is absolute and exists, and it comes first in each call, so a deploy that checked
  // roots one by one while placing them would leave a copy here.
  const std::string project = (home_.root() / "project").string();
  fs::create_directories(project);
  // The working directory belongs to the whole process. The destructor puts it back even when an
  // ASSERT returns early, and before the fixture's directories go.
  struct Cwd {
    fs::path saved = fs::current_path();
    ~Cwd() { fs::current_path(saved); }
  } cwd;
  // From here "project" and "./project" both lead to the existing folder, so they are refused for
  // being relative and not for being missing.
  fs::current_path(home_.root());
  const std::string before = tree_snapshot(home_.root());
  const std::pair<std::string, std::string> cases[] = {
      {"", "项目根不能为空"},
      {"project", "projectRootNotAbsolute{path=project}"},
      {"./project", "projectRootNotAbsolute{path=./project}"},
  };
  for (const auto& [root, error] : cases) {
    auto answer = call({{"librarySkillId", "skill-alpha"},
                        {"targetInstanceIds", Json::array()},
                        {"targetProjectRoots", {project, root}}});
    // The message is built only if the assertion fails, which is when there is an answer to dump.
    ASSERT_FALSE(answer) << root << ": " << answer->dump();
    EXPECT_EQ(failure(answer.error()), error);
  }
  // All cases share one world, so a trace left by one of them would show here.
  EXPECT_EQ(tree_snapshot(home_.root()), before);
  EXPECT_EQ(journal(), "");
}

}  // namespace deploy_command_test
}  // namespace
}  // namespace tarnix::testing

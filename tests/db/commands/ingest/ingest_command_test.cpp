// The ingest command on a fake home: agent detection, the journal row, the
// dispatcher's arguments, and the same call through the real ipc-call binary.
#include "commands/ingest/ingest.h"

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "db/db.h"
#include "db/local_management.h"
#include "library/library_root.h"
#include "support/detection_fixture.h"
#include "support/failure.h"
#include "support/shell_text.h"
#include "support/sql_rows.h"
#include "support/test_dirs.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using commands::ingest::ingest_skill_into_library;
using json::Json;

// Ingests skill directories from a fake home and checks the marks this leaves: the entity's files
// under .spaces in the library root, the link at the old path, and the rows for skills,
// deployments and the operation journal. The fixture's tests reach the command either through
// call(), with JSON arguments and a dispatcher, or by calling the function directly on the same
// database state. Triggers, a commit hook and a poisoned lock are set on that shared state to
// watch or disturb single steps. The last test works without the fixture: it starts the ipc-call
// binary and reads its output, files and database afterwards.
const char* const kSkill = "---\nname: Demo\n---\nbody\n";

// A fake home with a Claude Code skills directory (detected by its
// configuration directory), the library root at ~/.agents/skills and a
// database outside the home.
class IngestCommandTest : public ::testing::Test {
 protected:
  // The path is resolved once, so that expected paths built from home_ match resolved ones as text
  // even if the temporary directory lies behind a link.
  IngestCommandTest() : home_(fs::canonical(fake_.home())) {
    auto opened = db::init_database(db_dir_.path() / db::kDatabaseFileName);
    EXPECT_TRUE(opened);
    state_ = std::make_shared<db::DbState>(std::move(*opened));
    make_skill(skill());
  }

  static void make_skill(const fs::path& dir) {
    write_text(dir / "SKILL.md", kSkill);
    write_text(dir / "run.sh", "echo hi\n");
  }
  fs::path skill() const { return home_ / ".claude" / "skills" / "demo"; }
  // Lies inside the home, so a snapshot of home_ covers the library as well as the agent's skill.
  // The database lies outside, which lets journal rows be written without changing the snapshot.
  fs::path library_root() const { return home_ / ".agents" / "skills"; }

  // Runs the command through a dispatcher with the injected state.
  Result<Json> call(const Json& args) {
    ipc::StateRegistry states;
    states.manage(state_);
    // The command needs both the database and the library root as managed state. They are
    // registered anew for each call, and only state_ and the files carry over from one call to the
    // next.
    states.manage(std::make_shared<library::LibraryRoot>(library::LibraryRoot{library_root()}));
    app::HeadlessApp app;
    // Tasks run at once on the calling thread, so the answer is filled in before dispatch()
    // returns.
    ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
    commands::ingest::register_ingest_commands(dispatcher);
    std::optional<Result<Json>> answer;
    EXPECT_TRUE(dispatcher.dispatch("ingest_skill_into_library", args, "main",
                                    [&](Result<Json> reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer.has_value());
    return answer ? std::move(*answer) : Result<Json>(Err("no answer"));
  }

  // Takes the lock for each query, so a test has to let go of its own guard before calling this;
  // that is why the guards below sit in blocks of their own.
  std::vector<std::string> rows(const std::string& sql) {
    auto guard = state_->lock();
    EXPECT_TRUE(guard);
    return guard ? query_rows(**guard, sql) : std::vector<std::string>();
  }

  void exec(const std::string& sql) {
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE((*guard)->exec(sql));
  }

  // The order matters: the constructor computes home_ from fake_, and state_ comes last so that it
  // is released before the directories.
  FakeHome fake_;
  fs::path home_;
  TempDir db_dir_;
  std::shared_ptr<db::DbState> state_;
};

TEST_F(IngestCommandTest, IngestsAnAgentSkillAndJournalsIt) {
  Json args = {{"paths", {skill().string()}},
               {"projectRoots", nullptr},
               {"overrides", nullptr},
               {"workspaceId", "ws-1"}};
  auto answer = call(args);
  ASSERT_TRUE(answer) << answer.error();
  const fs::path entity = library_root() / ".spaces" / "ws-1" / "demo";
  EXPECT_EQ((*answer)["slug"], "demo");
  EXPECT_EQ((*answer)["libraryPath"], entity.string());
  EXPECT_EQ((*answer)["displayStyle"], "icon");
  EXPECT_EQ(read_text(entity / "SKILL.md"), kSkill);
  // The agent's directory has become a link to the entity, so the skill can still be reached at
  // its old path.
  EXPECT_EQ(fs::read_symlink(skill()), entity);

  // The id is taken from the answer and then expected in both tables, which ties the reply, the
  // deployment and the journal row to one entity.
  const std::string id = (*answer)["librarySkillId"];
  EXPECT_EQ(rows("SELECT library_skill_id, tool_type, mode FROM skill_deployments"),
            std::vector<std::string>{id + "|claude-code|symlink"});
  EXPECT_EQ(rows("SELECT operation_type, phase, status, library_skill_id, source_path, "
                 "last_error FROM library_operations"),
            std::vector<std::string>{"library_ingest|completed|completed|" + id + "|" +
                                     skill().string() + "|NULL"});
}

// Each commit syncs the database's log: the journal row with its plan takes
// one before the first file change, the entity with its rows one, and the
// bookkeeping with the closed row one; none per statement, and all of it
// lands.
TEST_F(IngestCommandTest, AnIngestCommitsThreeTimes) {
  int commits = 0;
  {
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    // SQLite keeps one commit hook per connection, so this counts the commits made through the
    // shared connection, single statements in autocommit mode included. The counter travels as a
    // void pointer because a C callback cannot be a capturing lambda.
    sqlite3_commit_hook((*guard)->raw(),
                        [](void* count) {
                          ++*static_cast<int*>(count);
                          // Zero lets the commit go on; any other value would turn it into a
                          // rollback.
                          return 0;
                        },
                        &commits);
  }
  auto answer = ingest_skill_into_library(*state_, library_root(), {skill().string()}, std::nullopt,
                                          std::nullopt, "w");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(commits, 3);
  {
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    // The hook is taken off while the counter still exists: the connection lives until the fixture
    // is destroyed, the counter only until the end of this test.
    sqlite3_commit_hook((*guard)->raw(), nullptr, nullptr);
  }
  const std::string& id = answer->library_skill_id;
  EXPECT_EQ(rows("SELECT phase, status, library_skill_id, IFNULL(resolution_json, 'NULL') "
                 "FROM library_operations"),
            std::vector<std::string>{"completed|completed|" + id + "|NULL"});
  EXPECT_EQ(rows("SELECT operation, resource_id FROM local_audit_events"),
            std::vector<std::string>{"library_ingest|" + id});
}

TEST_F(IngestCommandTest, FailuresCloseTheJournalRowWithTheMessage) {
  // Covers the first two refusals only. It is compared before the project skill is written, which
  // changes the home.
  const std::string home_before = tree_snapshot(home_);
  auto empty = call({{"paths", Json::array()}, {"workspaceId", "w"}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "请选择至少一个要入库的技能目录");
  // As a directory below .spaces this id would lead out of it again, to a sibling named up.
  auto bad_space = call({{"paths", {skill().string()}}, {"workspaceId", "../up"}});
  ASSERT_FALSE(bad_space);
  EXPECT_EQ(bad_space.error().code(), ErrorCode::InvalidWorkspaceId);
  EXPECT_EQ(tree_snapshot(home_), home_before);

  // A project skill of the latest scan needs its project root.
  const fs::path project_skill = home_ / "work" / "app" / ".agents" / "skills" / "demo";
  make_skill(project_skill);
  {
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    // Enters the project skill as the last scan's only path, with no first-seen entries.
    ASSERT_TRUE(lm::save_scan_state(**guard, {}, {project_skill.string()}));
  }
  auto rootless = call({{"paths", {project_skill.string()}}, {"workspaceId", "w"}});
  ASSERT_FALSE(rootless);
  EXPECT_EQ(rootless.error().code(), ErrorCode::IngestProjectRootMissing);
  EXPECT_EQ(rootless.error().detail("path"), project_skill.string());

  // Three refused calls give three closed rows in the order of the calls. The first has no source
  // path because its path list was empty, and each row keeps the same message that the caller
  // received.
  EXPECT_EQ(
      rows("SELECT phase, status, IFNULL(source_path, 'NULL'), last_error, "
           "IFNULL(library_skill_id, 'NULL') FROM library_operations ORDER BY rowid"),
      (std::vector<std::string>{
          "failed|failed|NULL|请选择至少一个要入库的技能目录|NULL",
          "failed|failed|" + skill().string() + "|非法 workspace_id: ../up|NULL",
          "failed|failed|" + project_skill.string() + "|" + rootless.error().text() + "|NULL"}));
  EXPECT_TRUE(rows("SELECT id FROM library_skills").empty());
}

// A project root that is empty or relative (it would be resolved against
// the working directory) refuses the call before the journal row is opened.
TEST_F(IngestCommandTest, EmptyOrRelativeProjectRootsRefuseTheCall) {
  const fs::path project_skill = home_ / "work" / "app" / ".agents" / "skills" / "demo";
  make_skill(project_skill);
  {
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(lm::save_scan_state(**guard, {}, {project_skill.string()}));
  }
  // Restores the working directory in its destructor, so it is put back even when an ASSERT
  // returns from the test early. The directory belongs to the whole process, and later tests would
  // otherwise start in this test's home.
  struct Cwd {
    fs::path saved = fs::current_path();
    ~Cwd() { fs::current_path(saved); }
  } cwd;
  // From here "work/app" names an existing directory, the very one that holds the project skill.
  // The refusal therefore comes from the path being relative, not from a missing directory.
  fs::current_path(home_);
  const std::string home_before = tree_snapshot(home_);
  const std::pair<std::string, std::string> cases[] = {
      {"", "项目根不能为空"},
      {"work/app", "projectRootNotAbsolute{path=work/app}"},
  };
  for (const auto& [root, error] : cases) {
    // The doubled braces make projectRoots a JSON object that maps the skill's path to its root.
    auto answer = call({{"paths", {project_skill.string()}},
                        {"projectRoots", {{project_skill.string(), root}}},
                        {"workspaceId", "w"}});
    ASSERT_FALSE(answer) << root << ": " << answer->dump();
    EXPECT_EQ(failure(answer.error()), error);
  }
  EXPECT_EQ(tree_snapshot(home_), home_before);
  // Differs from a missing project root in the test above, which leaves a failed row in the
  // journal.
  EXPECT_TRUE(rows("SELECT id FROM library_operations").empty());
  EXPECT_TRUE(rows("SELECT id FROM skill_deployments").empty());
}

// The three refusals build on each other: the first must leave the skill in place so that the
// second can ingest it, and the poisoned lock comes last because rows() and exec() need the same
// lock.
TEST_F(IngestCommandTest, DatabaseRefusalsAroundTheIngest) {
  // The journal row cannot be opened: the ingest does not run.
  exec(
      "CREATE TEMP TRIGGER no_open BEFORE INSERT ON library_operations "
      "BEGIN SELECT RAISE(ABORT, 'journal full'); END");
  const std::string home_before = tree_snapshot(home_);
  auto refused = ingest_skill_into_library(*state_, library_root(), {skill().string()},
                                           std::nullopt, std::nullopt, "w");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::DatabaseFailed);
  EXPECT_EQ(tree_snapshot(home_), home_before);
  // Without this the next call would again stop at opening its journal row and never reach the
  // update meant to fail.
  exec("DROP TRIGGER no_open");

  // The entity id cannot be tied to the row: the ingest stays done.
  exec(
      "CREATE TEMP TRIGGER no_tie BEFORE UPDATE OF library_skill_id ON library_operations "
      "BEGIN SELECT RAISE(ABORT, 'no tie'); END");
  // The trigger fires only for updates that set library_skill_id, so the journal row can still be
  // opened and closed. The caller gets an error although the files have moved, which the following
  // checks confirm.
  auto untied = ingest_skill_into_library(*state_, library_root(), {skill().string()}, std::nullopt,
                                          std::nullopt, "w");
  ASSERT_FALSE(untied);
  EXPECT_EQ(untied.error().code(), ErrorCode::DatabaseFailed);
  EXPECT_TRUE(fs::is_symlink(skill()));
  EXPECT_EQ(rows("SELECT count(*) FROM library_skills"), std::vector<std::string>{"1"});
  // There is a single row: the first call, refused while opening its row, left none behind.
  EXPECT_EQ(rows("SELECT phase, status, IFNULL(library_skill_id, 'NULL') FROM library_operations"),
            std::vector<std::string>{"completed|completed|NULL"});

  // A poisoned lock answers before anything happens.
  {
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    guard->poison();
  }
  auto poisoned = ingest_skill_into_library(*state_, library_root(), {skill().string()},
                                            std::nullopt, std::nullopt, "w");
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().text(), "poisoned lock: another task failed inside");
}

// The whole road through the real binary: start-up, dispatch, ingest.
TEST(IngestCommandIpc, IpcCallIngestsFromAFakeHome) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  const fs::path home = root / "home";
  // An empty directory serves as the child's whole PATH. Together with env -i, which clears the
  // environment, it keeps programs and settings of the machine out of the result.
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  const fs::path skill = home / ".claude" / "skills" / "demo";
  write_text(skill / "SKILL.md", kSkill);

  const std::string args = Json{{"paths", {skill.string()}}, {"workspaceId", "w1"}}.dump();
  // The line passes through a shell, so every path and the JSON text are quoted. The binary is
  // named by its full path and does not depend on PATH.
  const std::string cmd = "env -i PATH=" + quote(bin.string()) + " HOME=" + quote(home.string()) +
                          " XDG_DATA_HOME=" + quote((root / "data").string()) + " " +
                          quote(tarnix::testing::test_build_dir() + "/ipc-call") +
                          " ingest_skill_into_library " + quote(args) + " >" +
                          quote((root / "out").string()) + " 2>" + quote((root / "err").string());
  const int status = std::system(cmd.c_str());
  // WEXITSTATUS has a meaning only after a normal exit, hence WIFEXITED first. On failure the
  // child's error output becomes the message.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(root / "err");

  // The whole of standard output is parsed, so the binary must print the JSON answer and nothing
  // else there.
  const Json result = Json::parse(read_text(root / "out"));
  const fs::path entity = home / ".agents" / "skills" / ".spaces" / "w1" / "demo";
  EXPECT_EQ(result["libraryPath"], entity.string());
  EXPECT_EQ(result["ingestedPaths"], Json::array({skill.string()}));
  EXPECT_EQ(fs::read_symlink(skill), entity);

  auto conn = db::init_database(root / "data" / "com.tarnix.desktop" / db::kDatabaseFileName);
  ASSERT_TRUE(conn);
  // Folds both tables into one text, "1|library_ingest:completed:" and the id. A second journal
  // row would add another entry after a comma, so the comparison also proves that just one
  // operation was recorded.
  auto stmt = conn->prepare(
      "SELECT (SELECT count(*) FROM skill_deployments) || '|' || (SELECT group_concat("
      "operation_type || ':' || status || ':' || library_skill_id) FROM library_operations)");
  ASSERT_TRUE(stmt && stmt->step().value_or(false));
  EXPECT_EQ(*stmt->text(0),
            "1|library_ingest:completed:" + result["librarySkillId"].get<std::string>());
}

}  // namespace
}  // namespace tarnix::testing

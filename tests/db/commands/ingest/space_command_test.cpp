// The space placement commands through the dispatcher, with the injected
// database and library root.
#include "commands/spaces/space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/headless_app.h"
#include "db/db.h"
#include "db/local_management.h"
#include "library/library_root.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using json::Json;

// Sends the commands that migrate, relocate and fork library skills through a dispatcher and
// checks their replies. add_entity() first prepares a skill as they expect it: a directory
// directly under the library root, its library row, and an attribution that names an owner and a
// workspace. call() builds a new registry and dispatcher each time around the same database state
// and root, so within a test each call finds the rows and directories the earlier ones left.
class SpaceCommandTest : public ::testing::Test {
 protected:
  // Only the temporary directory is resolved, since fs::canonical fails on a path that does not
  // exist. The library directory is not created here, and the migration test relies on that for
  // its first call.
  SpaceCommandTest() : root_(fs::canonical(dir_.path()) / "library") {
    auto opened = db::init_database(dir_.path() / db::kDatabaseFileName);
    EXPECT_TRUE(opened);
    state_ = std::make_shared<db::DbState>(std::move(*opened));
  }

  Result<Json> call(const std::string& name, const Json& args) {
    ipc::StateRegistry states;
    states.manage(state_);
    states.manage(std::make_shared<library::LibraryRoot>(library::LibraryRoot{root_}));
    app::HeadlessApp app;
    // Tasks run at once on the calling thread, so the answer is there when dispatch() returns.
    ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
    commands::spaces::register_space_commands(dispatcher);
    std::optional<Result<Json>> answer;
    EXPECT_TRUE(dispatcher.dispatch(name, args, "main",
                                    [&](Result<Json> reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer.has_value());
    return answer ? std::move(*answer) : Result<Json>(Err("no answer"));
  }

  // A flat entity with a directory, attributed by `owner` to `workspace`.
  void add_entity(const std::string& id, const std::string& owner, const std::string& workspace) {
    write_text(root_ / id / "SKILL.md", "---\nname: Demo\n---\n");
    // The guard is held to the end of the helper, over both inserts, so it must be released before
    // a command runs.
    auto guard = state_->lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE(lm::insert_library_skill(**guard, make_entity(id, id, hash_of('a'))));
    ASSERT_TRUE(
        (*guard)->exec("INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
                       "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
                       "latest_cloud_version, latest_cloud_hash) VALUES ('" +
                       id + "', '" + owner + "', 'c-" + id + "', '" + workspace +
                       "', 'team', '1', 'h', '1', 'h')"));
  }

  TempDir dir_;
  fs::path root_;
  std::shared_ptr<db::DbState> state_;
};

TEST_F(SpaceCommandTest, MigrationAnswersItsCountsOnly) {
  // The root does not exist yet: nothing to do.
  auto empty = call("migrate_library_entities_to_spaces", {{"ownerUserId", "u1"}});
  ASSERT_TRUE(empty) << empty.error();
  // The answer is one JSON string with the counts, not an object; a missing root counts as nothing
  // to do and is no error.
  EXPECT_EQ(*empty, Json("moved=0 relinked=0 kept_flat=0 degraded=0"));

  // alpha and beta belong to u1 and their places are free, which gives moved=2. gamma belongs to
  // u2, and delta's place is taken by the directory written below, so neither of them is moved.
  add_entity("alpha", "u1", "w1");
  add_entity("beta", "u1", "w1");
  add_entity("gamma", "u2", "w1");
  add_entity("delta", "u1", "w1");
  write_text(root_ / ".spaces" / "w1" / "delta" / "SKILL.md", "taken");
  auto moved = call("migrate_library_entities_to_spaces", {{"ownerUserId", "u1"}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, Json("moved=2 relinked=0 kept_flat=1 degraded=1"));
}

TEST_F(SpaceCommandTest, RelocateAndForkAnswerTheirOutcomes) {
  add_entity("alpha", "u1", "w1");
  auto relocated =
      call("relocate_library_skill_to_space", {{"librarySkillId", "alpha"}, {"workspaceId", "w1"}});
  ASSERT_TRUE(relocated) << relocated.error();
  const auto place = (root_ / ".spaces" / "w1" / "alpha").string();
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(
      relocated->dump(),
      R"({"librarySkillId":"alpha","slug":"alpha","relPath":".spaces/w1/alpha","libraryPath":")" +
          place + R"(","relinked":0,"alreadyInPlace":false})");
  auto again =
      call("relocate_library_skill_to_space", {{"librarySkillId", "alpha"}, {"workspaceId", "w1"}});
  ASSERT_TRUE(again) << again.error();
  // Repeating a relocation succeeds and is told apart only by this flag.
  EXPECT_EQ((*again)["alreadyInPlace"], Json(true));

  // alpha lies in w1 by now, so this forks an already relocated skill. The copy keeps its
  // directory name in w2 but gets an id of its own.
  auto forked =
      call("fork_library_skill_to_space", {{"librarySkillId", "alpha"}, {"workspaceId", "w2"}});
  ASSERT_TRUE(forked) << forked.error();
  EXPECT_EQ((*forked)["relPath"], Json(".spaces/w2/alpha"));
  EXPECT_NE((*forked)["librarySkillId"], Json("alpha"));

  auto no_fork =
      call("fork_library_skill_to_space", {{"librarySkillId", "x"}, {"workspaceId", "w1"}});
  ASSERT_FALSE(no_fork);
  // An unknown id has its own error code in each command, so a caller can tell which of them
  // failed.
  EXPECT_EQ(no_fork.error().code(), ErrorCode::ForkRecordMissing);
  auto no_move =
      call("relocate_library_skill_to_space", {{"librarySkillId", "x"}, {"workspaceId", "w1"}});
  ASSERT_FALSE(no_move);
  EXPECT_EQ(no_move.error().code(), ErrorCode::RelocateRecordMissing);
}

}  // namespace
}  // namespace tarnix::testing

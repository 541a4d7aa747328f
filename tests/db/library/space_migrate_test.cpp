/*
 * Checks how library entities stored under .spaces are reconciled with what is really on disk, and
 * what start-up does with leftovers. The fixture tests seed entity, attribution and deployment
 * rows plus matching links and directories under a temporary directory, call
 * reconcile_space_copies directly, then compare its counts with the remaining rows and files. The
 * later tests run the ipc-call binary against a temporary HOME, so the same effects are seen
 * through a real process. In those, state must be seeded before the run that is expected to clean
 * it up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/local_management.h"
#include "library/space_migrate.h"
#include "support/failing_fs.h"
#include "support/store_fixture.h"
#include "support/test_dirs.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using records::DeploymentMode;
using records::DeploymentRecord;
using records::DeploymentScope;

class SpaceReconcileTest : public StoreTest {
 protected:
  // The base set-up has to be called explicitly because this override replaces it. The agents
  // directory sits beside the library root, so deployment targets lie outside the tree being
  // reconciled.
  void SetUp() override {
    StoreTest::SetUp();
    root_ = dir_.path() / "library";
    agents_ = dir_.path() / "agent-skills";
    fs::create_directories(root_);
    fs::create_directories(agents_);
  }

  // A space entity with a link deployment and a copy deployment.
  void add_space_entity(const std::string& id, const std::string& rel_path) {
    // A failed ASSERT here returns from this helper only, and the calling test carries on.
    ASSERT_TRUE(lm::insert_library_skill(conn_, make_entity(id, rel_path, hash_of('a'))));
    exec(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, cloud_skill_id, "
        "workspace_id, workspace_type, base_version, base_hash, latest_cloud_version, "
        "latest_cloud_hash) "
        "VALUES ('" +
        id + "', 'u1', 'c-" + id + "', 'w1', 'team', '1', 'h', '1', 'h')");
    fs::create_directories(agents_ / ("copy-" + id));
    // A symlink can be created before its target exists, so each test decides afterwards whether
    // root_ / rel_path becomes a directory, a file, a broken link or nothing.
    fs::create_symlink(root_ / rel_path, agents_ / ("link-" + id));
    add_deployment(id, "d-link-" + id, agents_ / ("link-" + id), DeploymentMode::Symlink);
    add_deployment(id, "d-copy-" + id, agents_ / ("copy-" + id), DeploymentMode::Copy);
  }

  void add_deployment(const std::string& entity, const std::string& id, const fs::path& target,
                      DeploymentMode mode) {
    DeploymentRecord d;
    d.id = id;
    d.library_skill_id = entity;
    d.target_path = target.string();
    d.scope = DeploymentScope::AgentGlobal;
    d.agent_instance_id = "claude-code-" + id;
    d.tool_type = "claude-code";
    d.mode = mode;
    d.deployed_hash = hash_of('a');
    d.last_checked_at = d.created_at = d.updated_at = "2025-03-01T08:15:00+00:00";
    auto inserted = lm::insert_deployment(conn_, d);
    ASSERT_TRUE(inserted) << inserted.error().display();
  }

  // The arguments are pasted into the SQL unescaped, so pass only plain literals without quotes.
  std::int64_t rows(const std::string& table, const std::string& column, const std::string& id) {
    return query_int("SELECT count(*) FROM " + table + " WHERE " + column + " = '" + id + "'");
  }

  fs::path root_;
  fs::path agents_;
};

// Five entities are seeded and three should go: of the .spaces paths, only "alive" resolves to a
// directory. Each of the three has one link and one copy, hence three links removed while the copy
// directories stay, although the rows of both deployments are deleted.
TEST_F(SpaceReconcileTest, VanishedSpaceEntitiesLoseLinksAndRowsButNotCopies) {
  add_space_entity("gone", ".spaces/w1/gone");          // directory never made: missing
  add_space_entity("file", ".spaces/w1/file");          // a regular file stands there
  add_space_entity("dangling", ".spaces/w1/dangling");  // a link to a missing directory
  add_space_entity("alive", ".spaces/w1/alive");
  ASSERT_TRUE(lm::insert_library_skill(conn_, make_entity("flat", "flat", hash_of('b'))));
  fs::create_directories(root_ / ".spaces/w1/alive");
  { std::ofstream(root_ / ".spaces/w1/file") << "x"; }
  // The entry itself exists, but following it leads nowhere, so a check that does not follow links
  // would take this entity for present.
  fs::create_symlink(root_ / "nowhere", root_ / ".spaces/w1/dangling");

  auto counts = library::space_migrate::reconcile_space_copies(conn_, root_);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->entities_removed, 3u);
  EXPECT_EQ(counts->links_removed, 3u);

  for (const std::string id : {"gone", "file", "dangling"}) {
    EXPECT_EQ(rows("library_skills", "id", id), 0) << id;
    EXPECT_EQ(rows("skill_deployments", "library_skill_id", id), 0) << id;
    EXPECT_EQ(rows("library_skill_attributions", "library_skill_id", id), 0) << id;
    // is_symlink inspects the link itself. fs::exists would follow it and return false for a
    // broken link that was still there.
    EXPECT_FALSE(fs::is_symlink(agents_ / ("link-" + id))) << id;
    EXPECT_TRUE(fs::is_directory(agents_ / ("copy-" + id))) << id;
  }
  EXPECT_EQ(rows("library_skills", "id", "alive"), 1);
  EXPECT_EQ(rows("skill_deployments", "library_skill_id", "alive"), 2);
  EXPECT_TRUE(fs::is_symlink(agents_ / "link-alive"));
  EXPECT_EQ(rows("library_skills", "id", "flat"), 1);  // flat entities are not ours to retire
}

TEST_F(SpaceReconcileTest, ALinkThatCannotBeRemovedKeepsTheEntityForTheNextStart) {
  add_space_entity("gone", ".spaces/w1/gone");
  fs_seam::FailingFs failing(fs_seam::real_fs());
  // Makes a Remove fail during the first run, which has a single link to delete.
  failing.fail_at(1, fs_seam::Mutation::Remove);

  auto counts = library::space_migrate::reconcile_space_copies(conn_, root_, failing);
  // The failed removal is not reported as an error: the call succeeds with zero entities removed.
  // All rows stay, including the copy's deployment row, so the next run still knows which link to
  // retry.
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->entities_removed, 0u);
  EXPECT_EQ(rows("library_skills", "id", "gone"), 1);
  EXPECT_EQ(rows("skill_deployments", "library_skill_id", "gone"), 2);
  EXPECT_EQ(rows("library_skill_attributions", "library_skill_id", "gone"), 1);

  // Without the failing file system the same call finishes the job, which shows the first run left
  // a state that can be resumed.
  auto again = library::space_migrate::reconcile_space_copies(conn_, root_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->entities_removed, 1u);
  EXPECT_EQ(rows("library_skills", "id", "gone"), 0);
}

TEST_F(SpaceReconcileTest, AnInvalidRelativePathEndsTheRunWithItsText) {
  // The ".." component makes the path invalid, and the whole call returns an error instead of
  // skipping the entity.
  ASSERT_TRUE(lm::insert_library_skill(conn_, make_entity("bad", ".spaces/w1/../x", hash_of('c'))));
  auto counts = library::space_migrate::reconcile_space_copies(conn_, root_);
  ASSERT_FALSE(counts);
  EXPECT_NE(counts.error().text().find(".."), std::string::npos) << counts.error();
}

}  // namespace
}  // namespace tarnix::testing

namespace tarnix::testing {
namespace {

// Start-up itself (as ipc-call runs it) retires a vanished space entity.
TEST(SpaceReconcileStartUp, StartUpRetiresAVanishedSpaceEntity) {
  TempDir home;
  const fs::path data = home.path() / "data";
  // env -i drops the inherited environment, so the process sees only the temporary HOME and data
  // directory. The command runs twice: first to create the application data, then to reconcile
  // what was seeded in between.
  std::string cmd = "env -i PATH=/usr/bin:/bin HOME='" + home.path().string() +
                    "' XDG_DATA_HOME='" + data.string() + "' '" +
                    tarnix::testing::test_build_dir() + "/ipc-call' e2e_paths >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  const fs::path app = data / "com.tarnix.desktop";
  const fs::path link = home.path() / ".claude" / "skills" / "gone";
  fs::create_directories(link.parent_path());
  fs::create_symlink(home.path() / ".agents/skills/.spaces/w1/gone", link);
  {
    // The inner scope destroys this connection before the second process opens the same database.
    auto conn = db::init_database(app / db::kDatabaseFileName);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        lm::insert_library_skill(*conn, make_entity("gone", ".spaces/w1/gone", hash_of('a'))));
    ASSERT_TRUE(conn->exec(
        "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, "
        "agent_instance_id, tool_type, mode, deployed_hash) VALUES ('d1', 'gone', '" +
        link.string() + "', 'agent_global', 'claude-code', 'claude-code', 'symlink', 'h')"));
  }

  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_FALSE(fs::is_symlink(link));
  auto conn = db::init_database(app / db::kDatabaseFileName);
  ASSERT_TRUE(conn);
  // Counts cannot be negative, so a sum of zero proves that both tables are empty.
  auto stmt = conn->prepare(
      "SELECT (SELECT count(*) FROM library_skills) + (SELECT count(*) FROM skill_deployments)");
  // The last operand tests that a value is present, not that it is nonzero; a count of 0 passes
  // here and is compared below.
  ASSERT_TRUE(stmt && stmt->step() && stmt->int64(0));
  EXPECT_EQ(*stmt->int64(0), 0);

  std::ifstream log(app / "logs" / "brevandor.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("已级联清理被外部删除的托管副本: .spaces/w1/gone"), std::string::npos)
      << text;
  EXPECT_NE(text.find("reconciled space copies: removed 1 missing entities, 1 broken links"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnix::testing

namespace tarnix::testing {
namespace {

// The other library steps of start-up: the device key is registered (so
// e2e_device_key runs) and orphaned staging beside the library root is
// emptied.
TEST(LibraryStartUp, DeviceKeyIsRegisteredAndOrphanedStagingIsEmptied) {
  TempDir home;
  const fs::path staging = home.path() / ".agents" / ".tarnix-staging" / "0f0e0d0c-left-over";
  // The nested directory and file mean that emptying the staging area has to work recursively.
  fs::create_directories(staging / "demo");
  { std::ofstream(staging / "demo" / "SKILL.md") << "---\nname: demo\n---\n"; }

  const fs::path out = home.path() / "out.txt";
  // Standard error goes to the same file as standard output, so any stray diagnostic would break
  // the exact comparison with "null" and a newline.
  std::string cmd = "env -i PATH=/usr/bin:/bin HOME='" + home.path().string() + "' '" +
                    tarnix::testing::test_build_dir() + "/ipc-call' e2e_device_key >'" +
                    out.string() + "' 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream answer(out);
  std::string text((std::istreambuf_iterator<char>(answer)), {});
  EXPECT_EQ(text, "null\n");
  EXPECT_FALSE(fs::exists(staging));
}

}  // namespace
}  // namespace tarnix::testing

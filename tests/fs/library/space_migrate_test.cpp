// Relocation and fork of library entities into workspace spaces, and the
// flat-to-space migration, on real directories, links and a real database.
#include "library/space_migrate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/local_management.h"
#include "support/failing_fs.h"
#include "support/failure.h"
#include "support/sql_rows.h"
#include "support/store_fixture.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace space = library::space_migrate;
using records::DeploymentMode;
using records::DeploymentRecord;
using records::DeploymentScope;

// The error text of a result, empty for a success.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : std::string(tarnix::testing::failure(result.error()));
}

// The front matter names logo.png, the file add_entity writes beside it, so an icon taken from
// here exists on disk.
const char* const kSkillMd = "---\nname: Demo\nicon: logo.png\n---\nbody\n";

// Puts a library and an agent directory side by side in the store's temporary directory. The
// helpers fill them together with the database rows that describe them, so a test can compare disk
// and rows before and after an operation.
class SpaceMigrateTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Link targets and JSON are compared as text below, so both roots are resolved once here, in
    // case the temporary path goes through a link.
    root_ = fs::canonical(dir_.path()) / "library";
    agents_ = fs::canonical(dir_.path()) / "agent-skills";
    fs::create_directories(root_ / ".spaces" / "w1");
    fs::create_directories(agents_);
  }

  // A record with its directory (SKILL.md, an icon and a nested file).
  void add_entity(const std::string& id, const std::string& rel_path) {
    // A failed assertion returns from this helper alone, not from the test that called it.
    ASSERT_TRUE(lm::insert_library_skill(conn_, make_entity(id, rel_path, hash_of('a'))));
    write_text(root_ / rel_path / "SKILL.md", kSkillMd);
    write_text(root_ / rel_path / "logo.png", "png");
    // The script carries the entity's id, so a test can tell whose files a directory holds after a
    // move or copy.
    write_text(root_ / rel_path / "lib" / "run.sh", "echo " + id + "\n");
  }

  // The cloud id is made of the entity and the owner, so one entity can have a pointer for each of
  // several accounts.
  void attribute(const std::string& id, const std::string& owner, const std::string& workspace) {
    exec(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, cloud_skill_id, "
        "workspace_id, workspace_type, base_version, base_hash, latest_cloud_version, "
        "latest_cloud_hash) VALUES ('" +
        id + "', '" + owner + "', 'c-" + id + "-" + owner + "', '" + workspace +
        "', 'team', '1', 'h', '1', 'h')");
  }

  // An agent deployment: a link to the entity's directory, or a copy of it.
  void add_deployment(const std::string& entity, const std::string& rel_path,
                      const std::string& name, DeploymentMode mode) {
    const auto target = agents_ / name;
    if (mode == DeploymentMode::Symlink) {
      // The link holds the absolute path of the entity, so it dangles after a move unless it is
      // made to point to the new place.
      fs::create_symlink(root_ / rel_path, target);
    } else {
      fs::copy(root_ / rel_path, target, fs::copy_options::recursive);
    }
    DeploymentRecord d;
    d.id = "d-" + name;
    d.library_skill_id = entity;
    d.target_path = target.string();
    d.scope = DeploymentScope::AgentGlobal;
    // The name is part of the instance id, so several deployments of one entity stay different
    // from each other.
    d.agent_instance_id = "claude-code-" + name;
    d.tool_type = "claude-code";
    d.mode = mode;
    d.deployed_hash = hash_of('a');
    // A fixed time in the past: if an operation rewrites the row, updated_at no longer matches.
    d.last_checked_at = d.created_at = d.updated_at = "2025-03-01T08:15:00+00:00";
    auto inserted = lm::insert_deployment(conn_, d);
    ASSERT_TRUE(inserted) << inserted.error().display();
  }

  // The rows an operation may change, as text in a fixed order, so a before and after comparison
  // covers place, mode, health and time of update at once.
  std::vector<std::string> tables() {
    auto rows = query_rows(conn_, "SELECT id, slug, rel_path FROM library_skills ORDER BY id");
    for (auto& row : query_rows(conn_,
                                "SELECT id, mode, health_status, updated_at FROM "
                                "skill_deployments ORDER BY id"))
      rows.push_back(row);
    return rows;
  }
  std::vector<std::string> audits() {
    // coalesce turns a missing resource id into "-". The rowid settles the order of events written
    // at the same time.
    return query_rows(conn_,
                      "SELECT operation, resource_type, coalesce(resource_id, '-'), result, "
                      "metadata_json FROM local_audit_events ORDER BY created_at, rowid");
  }
  // The separator keeps the two trees apart, so an entry cannot move from the end of one to the
  // start of the other without changing the text.
  std::string trees() { return tree_snapshot(root_) + "--\n" + tree_snapshot(agents_); }
  // Collects the temporary entries of both directories, since an operation works in the library
  // and among the agents' links.
  std::vector<std::string> hidden() {
    auto out = hidden_working_entries(root_);
    for (auto& entry : hidden_working_entries(agents_)) out.push_back(entry);
    return out;
  }

  fs::path root_;
  fs::path agents_;
};

TEST_F(SpaceMigrateTest, RelocationMovesTheEntityAndRepointsItsLinksOnly) {
  add_entity("e1", "alpha");
  add_deployment("e1", "alpha", "link-a", DeploymentMode::Symlink);
  add_deployment("e1", "alpha", "link-b", DeploymentMode::Symlink);
  add_deployment("e1", "alpha", "copy-c", DeploymentMode::Copy);
  // Taken before the move: a copied deployment does not depend on the entity's place and has to
  // stay as it is.
  const auto copy_before = tree_snapshot(agents_ / "copy-c");

  auto outcome = space::relocate_entity_to_space(conn_, root_, "e1", "w1");
  ASSERT_TRUE(outcome) << outcome.error();
  const auto target = root_ / ".spaces" / "w1" / "alpha";
  // Compares the whole text, so the names and the order of the keys are fixed too. relinked is 2
  // out of three deployments, because the copy is not a link.
  EXPECT_EQ(
      space::to_json(*outcome).dump(),
      R"({"librarySkillId":"e1","slug":"alpha","relPath":".spaces/w1/alpha","libraryPath":")" +
          target.string() + R"(","relinked":2,"alreadyInPlace":false})");
  // symlink_status does not follow links, so this also fails if a link to the new place was left
  // at the old one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "alpha")));
  EXPECT_EQ(read_text(target / "lib" / "run.sh"), "echo e1\n");
  EXPECT_EQ(fs::read_symlink(agents_ / "link-a"), target);
  EXPECT_EQ(fs::read_symlink(agents_ / "link-b"), target);
  EXPECT_EQ(tree_snapshot(agents_ / "copy-c"), copy_before);
  EXPECT_EQ(query_text("SELECT rel_path FROM library_skills WHERE id = 'e1'"), ".spaces/w1/alpha");
  // The link rows are unchanged: the link is still a link.
  EXPECT_EQ(query_int("SELECT count(*) FROM skill_deployments WHERE library_skill_id = 'e1' AND "
                      "updated_at = '2025-03-01T08:15:00+00:00'"),
            3);
  EXPECT_EQ(
      audits(),
      (std::vector<std::string>{
          R"(library_relocate_entity|library_skill|e1|success|{"from":"alpha","relinked":2,"to":".spaces/w1/alpha"})"}));
  EXPECT_TRUE(hidden().empty());
}

TEST_F(SpaceMigrateTest, RelocationInPlaceAnswersAtOnce) {
  // Just the record is added, with no directory behind it. The answer therefore comes from the
  // recorded path, before any file is needed.
  ASSERT_TRUE(lm::insert_library_skill(conn_, make_entity("e1", ".spaces/w1/alpha", hash_of('a'))));
  auto outcome = space::relocate_entity_to_space(conn_, root_, "e1", "w1");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->already_in_place);
  EXPECT_EQ(outcome->relinked, 0u);
  // Nothing was changed, so nothing is logged.
  EXPECT_TRUE(audits().empty());
}

TEST_F(SpaceMigrateTest, RefusalsChangeNothing) {
  add_entity("e1", "alpha");
  add_entity("e2", "beta");
  add_deployment("e1", "alpha", "link-a", DeploymentMode::Symlink);
  // The target does not exist but the name is taken. A check that followed the link would call the
  // place free.
  fs::create_symlink(root_ / "nowhere", root_ / ".spaces" / "w1" / "beta");  // dangling
  // A name may have 255 bytes on the usual Linux file systems, so 300 make even the look at the
  // target fail.
  const std::string long_ws(300, 'w');
  struct Case {
    bool fork;
    std::string id, workspace, error;
  };
  // The workspace id becomes a directory name, so one with a slash or a leading dot is refused:
  // ".spaces/x/../.." would lead back to the library itself. Most refusals appear for relocation
  // and for fork, as both have to check the target.
  const std::vector<Case> cases = {
      {false, "nope", "w1", "relocateRecordMissing"},
      {true, "nope", "w1", "forkRecordMissing"},
      {false, "e1", "x/../..", "invalidWorkspaceId{id=x/../..}"},
      {true, "e1", "a/b", "invalidWorkspaceId{id=a/b}"},
      {false, "e1", ".w", "invalidWorkspaceId{id=.w}"},
      {false, "e2", "w1", "spaceEntityExists{path=" + (root_ / ".spaces/w1/beta").string() + "}"},
      {true, "e2", "w1", "spaceEntityExists{path=" + (root_ / ".spaces/w1/beta").string() + "}"},
      // A target that cannot be examined is not free.
      {false, "e1", long_ws,
       "targetUncheckable{path=" + (root_ / ".spaces" / long_ws / "alpha").string() +
           ",reason=File name too long (os error 36)}"},
      {true, "e1", long_ws,
       "targetUncheckable{path=" + (root_ / ".spaces" / long_ws / "alpha").string() +
           ",reason=File name too long (os error 36)}"},
  };
  // Taken once for all cases. Each case is compared with this state, so one that changed something
  // would be named by its own trace.
  const auto tree_before = trees();
  const auto tables_before = tables();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto result = c.fork
                      ? error_of(space::fork_entity_to_space(conn_, root_, c.id, c.workspace))
                      : error_of(space::relocate_entity_to_space(conn_, root_, c.id, c.workspace));
    EXPECT_EQ(result, c.error);
    EXPECT_EQ(trees(), tree_before);
    EXPECT_EQ(tables(), tables_before);
  }
  EXPECT_TRUE(audits().empty());
}

TEST_F(SpaceMigrateTest, ForkAddsAnUnattributedCopyAndLeavesTheSourceAlone) {
  add_entity("e1", "alpha");
  // Gives the source an attribution, a link and, below, a shown name and a cover, so their absence
  // from the copy means something.
  attribute("e1", "u1", "w9");
  add_deployment("e1", "alpha", "link-a", DeploymentMode::Symlink);
  exec("UPDATE library_skills SET display_name = 'Shown', cover_blob_ref = 'blob' WHERE id = 'e1'");
  const auto source_before = tree_snapshot(root_ / "alpha");

  auto outcome = space::fork_entity_to_space(conn_, root_, "e1", "w1");
  ASSERT_TRUE(outcome) << outcome.error();
  const auto copy = root_ / ".spaces" / "w1" / "alpha";
  EXPECT_EQ(outcome->slug, "alpha");
  EXPECT_EQ(outcome->rel_path, ".spaces/w1/alpha");
  EXPECT_EQ(outcome->library_path, copy);
  EXPECT_EQ(tree_snapshot(copy), source_before);
  EXPECT_EQ(tree_snapshot(root_ / "alpha"), source_before);
  // The deployment still belongs to the source, which has not moved.
  EXPECT_EQ(fs::read_symlink(agents_ / "link-a"), root_ / "alpha");
  const std::string& id = outcome->library_skill_id;
  // The copy keeps the title and the icon but neither the shown name nor the cover, which read as
  // "-". The final 1 is the comparison of the two times: a new row has them equal.
  EXPECT_EQ(query_rows(conn_,
                       "SELECT slug, rel_path, title, coalesce(display_name, '-'), icon, "
                       "icon_source, coalesce(cover_blob_ref, '-'), display_style, icon_tone, "
                       "created_at = updated_at FROM library_skills WHERE id = '" +
                           id + "'"),
            (std::vector<std::string>{
                "alpha|.spaces/w1/alpha|alpha title|-|logo.png|author|-|icon|7|1"}));
  // Neither count can be negative, so a sum of 0 proves that the copy has no attribution and no
  // deployment.
  EXPECT_EQ(query_int("SELECT (SELECT count(*) FROM library_skill_attributions WHERE "
                      "library_skill_id = '" +
                      id +
                      "') + (SELECT count(*) FROM "
                      "skill_deployments WHERE library_skill_id = '" +
                      id + "')"),
            0);
  EXPECT_EQ(query_text("SELECT rel_path FROM library_skills WHERE id = 'e1'"), "alpha");
  // The event is filed under the copy's new id; the source appears in the metadata.
  EXPECT_EQ(audits(), (std::vector<std::string>{
                          "library_fork_entity|library_skill|" + id +
                          R"(|success|{"from":"alpha","sourceId":"e1","to":".spaces/w1/alpha"})"}));
}

TEST_F(SpaceMigrateTest, ForkIntoTheSpaceItOccupiesFirstMovesTheSourceHome) {
  // The source already sits where its copy would go, so the fork has to move it out before it can
  // write there.
  add_entity("e1", ".spaces/w1/alpha");
  // The pointer to wc is inserted first, yet the source goes to wb below, so the order of
  // insertion does not decide its home.
  attribute("e1", "u2", "wc");
  attribute("e1", "u1", "wb");
  auto outcome = space::fork_entity_to_space(conn_, root_, "e1", "w1");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(query_text("SELECT rel_path FROM library_skills WHERE id = 'e1'"), ".spaces/wb/alpha");
  EXPECT_EQ(read_text(root_ / ".spaces/wb/alpha/lib/run.sh"), "echo e1\n");
  // Both places hold the same files: the source in wb and its copy in w1.
  EXPECT_EQ(read_text(root_ / ".spaces/w1/alpha/lib/run.sh"), "echo e1\n");

  // This one has no attribution, so there is no space it could go back to, and the fork is
  // refused.
  add_entity("e2", ".spaces/w1/beta");
  EXPECT_EQ(error_of(space::fork_entity_to_space(conn_, root_, "e2", "w1")),
            "源实体没有可退回的归属空间，无法分家");
}

// Every record's directory holds the entity's files: no content lost, rows
// match the disk.
void expect_consistent(db::Connection& conn, const fs::path& root) {
  // Goes from the rows to the disk, so a record that points to a missing or half-filled directory
  // fails. The expected script is that of e1, so this serves just for tests where e1 and its
  // copies are the sole entities.
  for (const auto& rel_path : query_rows(conn, "SELECT rel_path FROM library_skills")) {
    EXPECT_EQ(read_text(root / rel_path / "lib" / "run.sh"), "echo e1\n") << rel_path;
  }
}

TEST_F(SpaceMigrateTest, AFailureAtAnyFileChangeLosesNothingAndLeavesNoWorkingEntry) {
  using Operation = std::function<bool(fs_seam::FileSystem&)>;
  const std::vector<std::pair<std::string, Operation>> operations = {
      {"relocate",
       [&](fs_seam::FileSystem& f) {
         return space::relocate_entity_to_space(conn_, root_, "e1", "w1", f).has_value();
       }},
      {"fork",
       [&](fs_seam::FileSystem& f) {
         return space::fork_entity_to_space(conn_, root_, "e1", "w1", f).has_value();
       }},
      {"migrate",
       [&](fs_seam::FileSystem& f) {
         // A migration can report success as a whole while its entity stayed where it was, so it
         // counts as done when it also moved one.
         auto report = space::migrate_flat_entities_into_spaces(conn_, root_, "u1", f);
         return report.has_value() && report->moved == 1;
       }},
  };
  for (const auto& [name, operation] : operations) {
    // Each operation is repeated with the failure one change later, until it finishes without
    // reaching it. The number of changes need not be known.
    for (std::size_t n = 1;; ++n) {
      SCOPED_TRACE(name + " failing at change " + std::to_string(n));
      // Done by hand because the loop needs a new fixture each round: the store is taken down
      // before its database file is removed, and SetUp then builds both again. The framework's own
      // TearDown closes the last round.
      TearDown();
      fs::remove_all(root_);
      fs::remove_all(agents_);
      fs::remove(dir_.path() / db::kDatabaseFileName);
      SetUp();
      add_entity("e1", "alpha");
      attribute("e1", "u1", "w1");
      add_deployment("e1", "alpha", "link-a", DeploymentMode::Symlink);
      add_deployment("e1", "alpha", "copy-b", DeploymentMode::Copy);
      // A link from the library into its own spaces, of the kind a migration looks at. Relocation
      // and fork have to leave it alone.
      fs::create_symlink(root_ / ".spaces", root_ / "back");
      const auto tree_before = trees();
      const auto tables_before = tables();

      fs_seam::FailingFs failing(fs_seam::real_fs());
      failing.fail_at(n);
      const bool done = operation(failing);
      // Holds for success and failure alike: temporary entries have to be gone either way.
      EXPECT_TRUE(hidden().empty());
      expect_consistent(conn_, root_);
      if (!done) {
        EXPECT_EQ(tables(), tables_before);
        // For a migration that moved nothing, the rows are compared but the trees are not. The
        // other two have to restore the disk as well.
        if (name != "migrate") {
          EXPECT_EQ(trees(), tree_before);
        }
      }
      // The end depends on the injection, not on `done`, because an operation may succeed although
      // one of its changes failed, and stopping there would skip the later ones.
      if (!failing.injected()) {
        EXPECT_TRUE(done);
        break;
      }
    }
  }
}

TEST_F(SpaceMigrateTest, MigrationMovesOnlyEntitiesOwnedByExactlyOneSpace) {
  // The ids begin with a to g, so the rows come back in the order in which the entities are added
  // here.
  add_entity("a-solo", "solo");  // this account, W1 only: moves
  attribute("a-solo", "u1", "w1");
  add_deployment("a-solo", "solo", "link-solo", DeploymentMode::Symlink);
  add_entity("b-split", "split");  // this account W1, another account W2: stays
  attribute("b-split", "u1", "w1");
  attribute("b-split", "u2", "w2");
  add_entity("c-shared", "shared");  // both accounts W1: moves
  attribute("c-shared", "u1", "w1");
  attribute("c-shared", "u2", "w1");
  add_entity("d-other", "other");  // only another account: kept flat
  attribute("d-other", "u2", "w1");
  add_entity("e-none", "none");    // nobody: kept flat
  add_entity("f-taken", "taken");  // target occupied: note
  attribute("f-taken", "u1", "w1");
  // An empty directory is enough to occupy the target; it needs no record of its own.
  fs::create_directories(root_ / ".spaces/w1/taken");
  add_entity("g-group", "group/grouped");  // not flat: untouched
  attribute("g-group", "u1", "w1");
  // Three links to tell apart: one into a space, one out of the library and one to nothing. The
  // first is removed, the other two stay.
  fs::create_symlink(root_ / ".spaces/w1", root_ / "back-in");
  fs::create_symlink(agents_, root_ / "back-out");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");

  auto report = space::migrate_flat_entities_into_spaces(conn_, root_, "u1");
  ASSERT_TRUE(report) << report.error();
  // The seven entities divide into two moved (solo, shared), two kept flat (other, none), two with
  // a note (split, taken) and the grouped one, which is not counted.
  EXPECT_EQ(report->moved, 2u);
  // Of the two that moved, solo alone has a deployment.
  EXPECT_EQ(report->relinked, 1u);
  EXPECT_EQ(report->kept_flat, 2u);
  EXPECT_EQ(report->link_backs_removed, 1u);
  const std::string taken = (root_ / ".spaces/w1/taken").string();
  // The notes follow the order of the entities. The split one counts its pointers: one to w1 and
  // one to w2.
  EXPECT_EQ(report->degraded,
            (std::vector<std::string>{"split：归属跨多个空间（共 2 条指针），保持平铺待手动收敛",
                                      "taken：目标空间已有同名实体: " + taken}));
  EXPECT_EQ(query_rows(conn_, "SELECT rel_path FROM library_skills ORDER BY id"),
            (std::vector<std::string>{".spaces/w1/solo", "split", ".spaces/w1/shared", "other",
                                      "none", "taken", "group/grouped"}));
  EXPECT_EQ(fs::read_symlink(agents_ / "link-solo"), root_ / ".spaces/w1/solo");
  // Looks at the link itself. fs::exists on the plain path would follow it and say nothing about
  // whether the link was removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "back-in")));
  EXPECT_TRUE(fs::is_symlink(root_ / "back-out"));
  EXPECT_TRUE(fs::is_symlink(root_ / "dangling"));
  const auto events = audits();
  // Two moves and one summary make three events, with the summary last.
  ASSERT_EQ(events.size(), 3u);
  // The summary is about no single entity, so its resource id is missing and reads as "-".
  EXPECT_EQ(events.back(),
            "library_space_migration|library_skill|-|success|{\"degraded\":[\"split："
            "归属跨多个空间（共 2 条指针），保持平铺待手动收敛\",\"taken：目标空间已有同名实体: " +
                taken + "\"],\"keptFlat\":2,\"linkBacksRemoved\":1,\"moved\":2,\"relinked\":1}");

  // A second run moves nothing and writes no summary event.
  auto again = space::migrate_flat_entities_into_spaces(conn_, root_, "u1");
  ASSERT_TRUE(again) << again.error();
  // The counts are unsigned, so a sum of 0 means both are 0. Entities kept flat or noted may show
  // up again, so they are not checked.
  EXPECT_EQ(again->moved + again->link_backs_removed, 0u);
  EXPECT_EQ(audits().size(), 3u);
}

TEST_F(SpaceMigrateTest, MigrationOfAMissingRootReportsNothing) {
  // This entity has one owner and one space and would move if the root existed, so the empty
  // report comes from the missing root and not from a lack of candidates.
  add_entity("e1", "alpha");
  attribute("e1", "u1", "w1");
  auto report = space::migrate_flat_entities_into_spaces(conn_, root_ / "missing", "u1");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->moved + report->kept_flat + report->link_backs_removed, 0u);
  EXPECT_TRUE(report->degraded.empty());
  // With nothing moved or noted, not even a summary is written.
  EXPECT_TRUE(audits().empty());
}

}  // namespace
}  // namespace tarnix::testing

// Removing a library entity with its deployments, and removing one
// deployment: what goes, what each kind of target found at a deployment's
// place allows, what a refused or failing removal leaves (everything as it
// was), and a failure injected at every file change.
#include "commands/deployments/remove.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "library/recovery/journal.h"
#include "support/failing_fs.h"
#include "support/remove_world.h"

namespace tarnix::testing {
namespace {
namespace remove_test {

namespace fs = std::filesystem;
namespace deployments = commands::deployments;
using records::DeploymentMode;

// A refusal of what stands at a target: its code, and the text the journal
// keeps.
struct Refusal {
  ErrorCode code;
  const char* text;
};
// These texts are compared in full with last_error in the journal, so rewording a refusal in the
// command means changing it here too.
constexpr Refusal kForeignLink{ErrorCode::TargetForeignLink, "目标是外部链接，部署记录未授权替换"};
constexpr Refusal kRealDir{ErrorCode::TargetRealDir,
                           "目标是真实目录，无法证明属于本应用，拒绝覆盖"};
constexpr Refusal kRealFile{ErrorCode::TargetRealFile,
                            "目标是真实文件，本应用从不部署裸文件，拒绝操作"};

// Renders each journal row as six fields joined by "|" and ended by a newline, with the word NULL
// for an SQL null; an empty table gives "". The query sets no order, so compare the result as a
// whole only where at most one row is expected.
std::string journal(DeployWorld& w) {
  auto stmt = w.conn().prepare(
      "SELECT operation_type, phase, status, coalesce(library_skill_id, 'NULL'), "
      "coalesce(target_path, 'NULL'), coalesce(last_error, 'NULL') FROM library_operations");
  // A failed prepare is reported here and the loop below is then skipped, so the caller gets an
  // empty string.
  EXPECT_TRUE(stmt);
  std::string out;
  while (stmt) {
    auto row = stmt->step();
    if (!row || !*row) break;
    for (int i = 0; i < 6; ++i) out += stmt->text(i).value_or("?") + (i < 5 ? "|" : "\n");
  }
  return out;
}

// symlink_status looks at the link itself, so a dangling link counts as present. fs::exists(path)
// alone would follow the link and report it gone.
bool present(const fs::path& path) {
  return fs::exists(fs::symlink_status(path));
}

TEST(RemoveFromLibrary, RemovesTheEntityEveryPlacementAndEveryRow) {
  RemoveWorld r;
  // A directory that no row refers to: the removal must leave it as it was.
  const fs::path elsewhere = r.w.world() / "elsewhere";
  write_text(elsewhere / "keep.md", "kept\n");
  auto state = r.state();
  ASSERT_TRUE(deployments::remove_from_library(*state, r.w.library(), r.alpha.id));

  EXPECT_TRUE(r.fully_removed());
  EXPECT_EQ(r.leftovers(), std::vector<std::string>{});
  EXPECT_EQ(read_text(elsewhere / "keep.md"), "kept\n");
  // Once the skill's record is gone the finished row no longer names it. A refused removal, whose
  // record stays, keeps "skill-alpha" in the same field.
  EXPECT_EQ(journal(r.w), "library_remove|database_committed|completed|NULL|NULL|NULL\n");
}

// The world starts with three deployments of one skill: a link, a copy and a project copy. Only
// the copy may go, so the others are checked for kind and content, and the row count must fall
// from three to two.
TEST(RemoveDeployment, RemovesOnePlacementAndItsRowOnly) {
  RemoveWorld r;
  const std::string entity = tree_snapshot(r.entity());
  auto state = r.state();
  ASSERT_TRUE(deployments::remove_deployment(*state, r.alpha.id, "row-copy"));

  EXPECT_FALSE(present(r.copy_target()));
  EXPECT_TRUE(fs::is_symlink(r.link_target()));
  EXPECT_EQ(tree_snapshot(r.project_target()), entity);
  EXPECT_EQ(tree_snapshot(r.entity()), entity);
  EXPECT_EQ(r.w.count("SELECT count(*) FROM skill_deployments WHERE id = 'row-copy'"), 0);
  EXPECT_EQ(r.w.count("SELECT count(*) FROM skill_deployments"), 2);
  EXPECT_EQ(r.w.count("SELECT count(*) FROM library_skills"), 1);
  EXPECT_EQ(r.leftovers(), std::vector<std::string>{});
  // The target_path field holds the deployment's id here, not a path. The skill id stays, since
  // the library record survives.
  EXPECT_EQ(journal(r.w),
            "library_uninstall|database_committed|completed|skill-alpha|row-copy|NULL\n");
}

TEST(RemoveFromLibrary, AnEntityWhoseDirectoryIsGoneStillLosesItsRows) {
  RemoveWorld r;
  // Deleted before the command runs, so the removal cannot count on having an entity directory to
  // move aside.
  fs::remove_all(r.entity());
  auto state = r.state();
  ASSERT_TRUE(deployments::remove_from_library(*state, r.w.library(), r.alpha.id));
  EXPECT_TRUE(r.fully_removed());
  EXPECT_EQ(r.leftovers(), std::vector<std::string>{});
}

// What stands at the Codex target, recorded under `mode` (the link and the
// project copy are as the world made them).
struct TargetCase {
  const char* name;
  // The tests write this into row-copy after `place` has run, so a case can pair either mode with
  // anything standing at the target.
  DeploymentMode mode;
  std::function<void(RemoveWorld&)> place;
  const Refusal* remove_from_library;  // nullptr when accepted
  // Differs from the field above in one case only: a copy row whose place is taken by a link to
  // the entity.
  const Refusal* remove_deployment;
};

// A copy row gives up a real directory, a link row gives up a link to the entity or a dangling
// one, and an ordinary file is refused under both modes. An empty place is no obstacle to a copy
// row. Removing the whole entity is more lenient in one point: it also takes a link to the entity
// under a copy row.
const TargetCase kTargetCases[] = {
    {"copy row, nothing there", DeploymentMode::Copy,
     [](RemoveWorld& r) { fs::remove_all(r.copy_target()); }, nullptr, nullptr},
    {"copy row, a real directory", DeploymentMode::Copy, [](RemoveWorld&) {}, nullptr, nullptr},
    {"copy row, a link to the entity", DeploymentMode::Copy,
     [](RemoveWorld& r) {
       // The copy has to go first, because a link cannot be made at a path that is already taken.
       fs::remove_all(r.copy_target());
       fs::create_directory_symlink(r.entity(), r.copy_target());
     },
     nullptr, &kForeignLink},
    {"copy row, a link elsewhere", DeploymentMode::Copy,
     [](RemoveWorld& r) {
       fs::remove_all(r.copy_target());
       fs::create_directory_symlink(r.w.world() / "elsewhere", r.copy_target());
     },
     &kForeignLink, &kForeignLink},
    {"link row, a link to the entity", DeploymentMode::Symlink,
     [](RemoveWorld& r) {
       fs::remove_all(r.copy_target());
       fs::create_directory_symlink(r.entity(), r.copy_target());
     },
     nullptr, nullptr},
    {"link row, a dangling link", DeploymentMode::Symlink,
     [](RemoveWorld& r) {
       fs::remove_all(r.copy_target());
       // Nothing needs to exist behind the link: under a link row the link itself is what gets
       // removed, so a dangling one is accepted.
       fs::create_directory_symlink(r.w.world() / "gone", r.copy_target());
     },
     nullptr, nullptr},
    {"link row, a real directory", DeploymentMode::Symlink, [](RemoveWorld&) {}, &kRealDir,
     &kRealDir},
    {"copy row, a file", DeploymentMode::Copy,
     [](RemoveWorld& r) {
       fs::remove_all(r.copy_target());
       write_text(r.copy_target(), "a file");
     },
     &kRealFile, &kRealFile},
    {"link row, a file", DeploymentMode::Symlink,
     [](RemoveWorld& r) {
       fs::remove_all(r.copy_target());
       write_text(r.copy_target(), "a file");
     },
     &kRealFile, &kRealFile},
};

TEST(RemoveFromLibrary, EachTargetIsCheckedBeforeAnythingMoves) {
  for (const auto& c : kTargetCases) {
    SCOPED_TRACE(c.name);
    RemoveWorld r;
    c.place(r);
    // The mode is changed before the snapshots below are taken. Changed later, it would show up as
    // a difference in tables() after a refusal.
    r.w.exec(std::string("UPDATE skill_deployments SET mode = '") +
             (c.mode == DeploymentMode::Copy ? "copy" : "symlink") + "' WHERE id = 'row-copy'");
    const std::string tree = r.tree();
    const std::string tables = r.tables();
    auto state = r.state();
    auto removed = deployments::remove_from_library(*state, r.w.library(), r.alpha.id);
    // Acceptance means that all placements went, not just the one under test, hence
    // fully_removed().
    if (c.remove_from_library == nullptr) {
      EXPECT_TRUE(removed) << removed.error();
      EXPECT_TRUE(r.fully_removed());
    } else {
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().code(), c.remove_from_library->code) << removed.error();
      // The link checked first, and accepted, has not moved either.
      EXPECT_EQ(r.tree(), tree);
      EXPECT_EQ(r.tables(), tables);
      // A refusal on account of a target still leaves a journal row, closed as failed in both
      // phase and status. For a copy row with a link elsewhere it reads
      // "library_remove|failed|failed|skill-alpha|NULL|" followed by the foreign-link text.
      // tables() is expected unchanged all the same, so it cannot cover library_operations.
      EXPECT_EQ(journal(r.w), std::string("library_remove|failed|failed|skill-alpha|NULL|") +
                                  c.remove_from_library->text + "\n");
    }
    EXPECT_EQ(r.leftovers(), std::vector<std::string>{});
  }
}

// Runs the same table against the removal of one placement. Under a copy row even a link to the
// entity is refused with TargetForeignLink, though remove_from_library accepts it; under a link
// row such a link is taken.
TEST(RemoveDeployment, EveryLinkCountsAsForeignAndOnlyTheRowsOwnKindIsTaken) {
  for (const auto& c : kTargetCases) {
    SCOPED_TRACE(c.name);
    RemoveWorld r;
    c.place(r);
    r.w.exec(std::string("UPDATE skill_deployments SET mode = '") +
             (c.mode == DeploymentMode::Copy ? "copy" : "symlink") + "' WHERE id = 'row-copy'");
    const std::string tree = r.tree();
    const std::string tables = r.tables();
    auto state = r.state();
    auto removed = deployments::remove_deployment(*state, r.alpha.id, "row-copy");
    if (c.remove_deployment == nullptr) {
      EXPECT_TRUE(removed) << removed.error();
      EXPECT_FALSE(present(r.copy_target()));
      // Two of the three rows stay, so the accepted removal took no other deployment with it.
      EXPECT_EQ(r.w.count("SELECT count(*) FROM skill_deployments"), 2);
    } else {
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().code(), c.remove_deployment->code) << removed.error();
      EXPECT_EQ(r.tree(), tree);
      EXPECT_EQ(r.tables(), tables);
    }
    EXPECT_EQ(r.leftovers(), std::vector<std::string>{});
  }
}

TEST(RemovalRequests, UnknownIdsAreRefusedWithoutTouchingAnything) {
  RemoveWorld r;
  // A second skill that does exist, so that the last request passes the check of the skill and
  // fails only on the deployment. It is added before the snapshots, to be part of the expected
  // state.
  r.w.add_entity("skill-beta", "beta", skill_files("beta"));
  const std::string tree = r.tree();
  const std::string tables = r.tables();
  auto state = r.state();

  // No record: the request is refused before any journal row.
  for (auto removed : {deployments::remove_from_library(*state, r.w.library(), "skill-none"),
                       deployments::remove_deployment(*state, "skill-none", "row-copy")}) {
    // Both requests have already run by the first pass of this loop, since the list is built
    // before it is walked.
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code(), ErrorCode::LibraryRecordMissing);
  }
  EXPECT_EQ(journal(r.w), "");

  // A deployment of another skill is not among this skill's deployments.
  auto removed = deployments::remove_deployment(*state, "skill-beta", "row-copy");
  ASSERT_FALSE(removed);
  // Both ids are known here but do not belong together. The code differs from
  // LibraryRecordMissing, which tells the caller which of the two lookups failed.
  EXPECT_EQ(removed.error().code(), ErrorCode::DeploymentRecordMissing);
  EXPECT_EQ(r.tree(), tree);
  EXPECT_EQ(r.tables(), tables);
}

TEST(Removal, AFailingCommitPutsEverythingBack) {
  for (const bool whole_entity : {true, false}) {
    SCOPED_TRACE(whole_entity ? "remove_from_library" : "remove_deployment");
    RemoveWorld r;
    // The trigger aborts the delete of the record itself, so the removal fails in its database
    // step and not in a file check. The table depends on the command: library_skills for the whole
    // entity, skill_deployments for one placement.
    r.w.exec(std::string("CREATE TRIGGER refuse BEFORE DELETE ON ") +
             (whole_entity ? "library_skills" : "skill_deployments") +
             " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    const std::string tree = r.tree();
    const std::string tables = r.tables();
    auto state = r.state();
    auto removed = whole_entity
                       ? deployments::remove_from_library(*state, r.w.library(), r.alpha.id)
                       : deployments::remove_deployment(*state, r.alpha.id, "row-project");
    ASSERT_FALSE(removed);
    // The code shows that the trigger stopped the removal; an earlier refusal would carry a
    // different one.
    EXPECT_EQ(removed.error().code(), ErrorCode::DatabaseFailed) << removed.error().text();
    EXPECT_EQ(r.tree(), tree);
    EXPECT_EQ(r.tables(), tables);
    EXPECT_EQ(r.leftovers(), std::vector<std::string>{});
  }
}

// A failure at each file change in turn: before the commit everything is
// back as it was; a failure after it (deleting what was moved aside) leaves
// the removal complete and only hidden entries of the removal behind.
TEST(RemovalFaults, EveryChangeCanFailWithoutAHalfRemovedSkill) {
  for (const bool whole_entity : {true, false}) {
    SCOPED_TRACE(whole_entity ? "remove_from_library" : "remove_deployment");
    // Counts the failures that came back as errors. The check after the loop makes sure that the
    // roll-back branch really ran.
    std::size_t failed_before_commit = 0;
    // There is no fixed upper bound: the loop ends with the first n beyond the last change. A
    // removal of five changes would fail at n = 1 to 5 and run through at n = 6.
    for (std::size_t n = 1;; ++n) {
      SCOPED_TRACE("failure at change " + std::to_string(n));
      // Each n gets a new world, as the previous failure may have left a finished removal behind.
      RemoveWorld r;
      const std::string tree = r.tree();
      const std::string tables = r.tables();
      auto state = r.state();
      fs_seam::FailingFs failing(fs_seam::real_fs());
      failing.fail_at(n);
      auto removed =
          whole_entity
              ? deployments::remove_from_library(*state, r.w.library(), r.alpha.id, failing)
              : deployments::remove_deployment(*state, r.alpha.id, "row-project", failing);
      if (!failing.injected()) {
        EXPECT_TRUE(removed) << removed.error();
        EXPECT_EQ(r.leftovers(), std::vector<std::string>{});
        // Ending at 3 or later means that at least two changes were made to fail, so the loop did
        // not pass without testing anything.
        EXPECT_GT(n, 2u);
        break;
      }
      // The answer tells the two sides of the commit apart: an error means all was put back, while
      // a success despite the injected failure means the removal stands.
      if (!removed) {
        ++failed_before_commit;
        EXPECT_EQ(r.tree(), tree) << removed.error();
        EXPECT_EQ(r.tables(), tables) << removed.error();
        EXPECT_EQ(r.leftovers(), std::vector<std::string>{}) << removed.error();
        continue;
      }
      if (whole_entity) {
        EXPECT_TRUE(r.fully_removed());
      } else {
        EXPECT_FALSE(present(r.project_target()));
        EXPECT_EQ(r.w.count("SELECT count(*) FROM skill_deployments"), 2);
      }
      for (const auto& rel : r.leftovers()) {
        // Leftovers can lie in different directories, so only the last part of each path is
        // checked for the prefix.
        const std::string name = fs::path(rel).filename().string();
        EXPECT_TRUE(name.starts_with(".tarnix-uninstall-") ||
                    name.starts_with(".tarnix-library-remove-"))
            << rel;
      }
      // A discard that failed after the commit keeps the journal row
      // pending: the next start deletes what stayed hidden.
      if (!r.leftovers().empty()) {
        // The command's state is dropped first, as it would be when the process ends, and the
        // recovery then works on the world's own connection.
        state.reset();
        auto settled = library::recovery::recover_interrupted_operations(r.w.conn());
        ASSERT_TRUE(settled) << settled.error();
        // One removal was left pending, so exactly one operation is settled.
        EXPECT_EQ(*settled, 1u);
        EXPECT_EQ(r.leftovers(), std::vector<std::string>{});
      }
    }
    EXPECT_GT(failed_before_commit, 0u);
  }
}

}  // namespace remove_test
}  // namespace
}  // namespace tarnix::testing

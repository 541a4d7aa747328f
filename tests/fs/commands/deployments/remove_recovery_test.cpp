// A removal cut short at any file change, as by a kill, then the start-up
// recovery and the reconcile of vanished entities: the skill is either whole
// (record, rows, directory and every placement) or entirely gone, no hidden
// working entry stays and no journal row stays "pending". The same when the
// recovery itself is cut short and run again.
//
// The cut is an exception thrown from the file-system seam in place of its
// Nth change: nothing after it runs, an open transaction is rolled back, and
// the journal row stays as it was, as after a SIGKILL.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/deployments/remove.h"
#include "library/reconcile.h"
#include "library/recovery/journal.h"
#include "support/killing_fs.h"
#include "support/remove_world.h"

namespace tarnix::testing {
namespace {
namespace remove_recovery_test {

namespace fs = std::filesystem;
namespace deployments = commands::deployments;
using fs_seam::real_fs;

// Runs the removal cut at change `n`; true when the cut came.
bool remove_cut_at(RemoveWorld& r, bool whole_entity, std::size_t n) {
  auto state = r.state();
  KillingFs fs(n);
  try {
    auto removed = whole_entity
                       ? deployments::remove_from_library(*state, r.w.library(), r.alpha.id, fs)
                       : deployments::remove_deployment(*state, r.alpha.id, "row-project", fs);
    EXPECT_TRUE(removed) << removed.error();
  } catch (const Killed&) {
  }
  return fs.killed();
}

// The start-up recovery, then the reconcile that retires the records of
// entities whose directory is missing.
void start(RemoveWorld& r) {
  auto recovered = library::recovery::recover_interrupted_operations(r.w.conn());
  EXPECT_TRUE(recovered) << recovered.error();
  auto reconciled = library::reconcile_missing_library_entities(r.w.conn(), r.w.library());
  EXPECT_TRUE(reconciled) << reconciled.error();
}

void expect_settled(RemoveWorld& r, bool whole_entity, const std::string& tree,
                    const std::string& tables, const std::string& when) {
  EXPECT_EQ(r.w.count("SELECT count(*) FROM library_operations WHERE status = 'pending'"), 0)
      << when;
  EXPECT_EQ(r.leftovers(), std::vector<std::string>{}) << when;
  const bool untouched = r.tree() == tree && r.tables() == tables;
  if (whole_entity) {
    EXPECT_TRUE(untouched || r.fully_removed()) << when << "\n" << r.tree() << r.tables();
  } else {
    const bool removed =
        !fs::exists(fs::symlink_status(r.project_target())) &&
        r.w.count("SELECT count(*) FROM skill_deployments WHERE id = 'row-project'") == 0 &&
        r.w.count("SELECT count(*) FROM skill_deployments") == 2;
    EXPECT_TRUE(untouched || removed) << when << "\n" << r.tree() << r.tables();
  }
}

TEST(InterruptedRemoval, StartingAgainFinishesOrUndoesItWhereverItWasCut) {
  for (const bool whole_entity : {true, false}) {
    for (std::size_t n = 1;; ++n) {
      const std::string when = std::string(whole_entity ? "entity" : "deployment") +
                               " removal cut at change " + std::to_string(n);
      RemoveWorld r;
      const std::string tree = r.tree();
      const std::string tables = r.tables();
      if (!remove_cut_at(r, whole_entity, n)) {
        EXPECT_GT(n, 2u) << when;
        break;
      }
      start(r);
      expect_settled(r, whole_entity, tree, tables, when);
    }
  }
}

TEST(InterruptedRemoval, ARecoveryCutShortIsFinishedByTheNextStart) {
  for (std::size_t n = 1;; ++n) {
    bool removal_cut = true;
    for (std::size_t m = 1;; ++m) {
      const std::string when = "removal cut at change " + std::to_string(n) +
                               ", recovery cut at change " + std::to_string(m);
      RemoveWorld r;
      const std::string tree = r.tree();
      const std::string tables = r.tables();
      if (!remove_cut_at(r, /*whole_entity=*/true, n)) {
        removal_cut = false;
        break;
      }
      KillingFs fs(m);
      try {
        // Judged by what it left behind, not by its answer.
        (void)library::recovery::recover_interrupted_operations(r.w.conn(), fs);
      } catch (const Killed&) {
      }
      const bool recovery_cut = fs.killed();
      start(r);
      expect_settled(r, /*whole_entity=*/true, tree, tables, when);
      if (!recovery_cut) break;
    }
    if (!removal_cut) break;
  }
}

}  // namespace remove_recovery_test
}  // namespace
}  // namespace tarnix::testing
